#pragma once
// Watches one engine process: relays its output lines behind "[next] ", keeps the last
// entries in a log, notices the readiness line and records the process's end.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/output/relay_sink.h"
#include "platform/process/command_event.h"

namespace quillo {

inline constexpr std::size_t kServerLogCapacity = 40;

// One per engine process. The watch task is its only writer; the boot thread reads the
// flags (acquire) and copies the log.
struct ServerWatch {
    std::atomic<bool> ready{false};
    std::atomic<bool> exited{false};

    std::mutex ready_at_lock;
    std::optional<std::chrono::steady_clock::time_point> ready_at;

    mutable std::mutex log_lock;
    std::deque<std::string> log;  // oldest first
};

// Appends `entry`, dropping the oldest entry when the log is full.
void push_log(ServerWatch& watch, std::string entry);

// The whole log, oldest entry first.
std::vector<std::string> copy_log(const ServerWatch& watch);

// Called when an engine that had been ready has ended, with its start generation and the
// time since its latest readiness line (none when no time was recorded).
using ReadyStopHandler = std::function<void(
    std::uint64_t generation, std::optional<std::chrono::steady_clock::duration> uptime)>;

// Handles the events of one engine process until its channel closes.
void watch_server(Events events, std::shared_ptr<ServerWatch> watch, std::uint64_t generation,
                  const ReadyStopHandler& on_ready_stop = {},
                  const RelaySink& sink = RelaySink::standard());

}  // namespace quillo
