/*
 * Consumes the engine's command events until the stream ends, and turns each into shared
 * ServerWatch state. Output bytes are decoded lossily, trimmed of trailing Unicode white space,
 * relayed with a "[next] " prefix to the matching standard stream, and appended to a bounded log.
 * A standard-output line containing "Ready in " raises `ready` and stamps `ready_at`. Termination
 * logs the exit code, then raises `exited`, and for an engine that had been ready, hands the
 * generation and its uptime to the stop handler. The atomics are read by other threads; the log
 * and `ready_at` each sit behind their own lock.
 */
#include "engine/output_watch.h"

#include <string_view>
#include <utility>
#include <variant>

#include "engine/lossy_utf8.h"
#include "engine/white_space.h"

namespace quillo {
namespace {

// Only the relayed copy carries this prefix; the log keeps the bare entry.
constexpr std::string_view kPrefix = "[next] ";
// Matched anywhere in a standard-output line; the same text on standard error never marks
// readiness.
constexpr std::string_view kReadyMarker = "Ready in ";

// Trimming shortens the decoded string in place, e.g. "done \r" loses the carriage return (0x0D)
// and the space (0x20) and becomes "done".
std::string to_line(std::string_view bytes) {
    std::string text = lossy_utf8(bytes);
    text.resize(trim_trailing_white_space(text).size());
    return text;
}

// The line is written to the stream before it enters the log.
void relay_entry(ServerWatch& watch, const RelayStream& stream, std::string entry) {
    stream.write_line(kPrefix, entry);
    push_log(watch, std::move(entry));
}

void on_output(ServerWatch& watch, const RelaySink& sink, const OutputLine& output) {
    std::string line = to_line(output.bytes);
    if (output.stream == Stream::err) {
        relay_entry(watch, sink.err, std::move(line));
        return;
    }
    // Every matching line stamps the time again, so uptime counts from the latest marker.
    if (line.find(kReadyMarker) != std::string::npos) {
        watch.ready.store(true, std::memory_order_release);
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard guard(watch.ready_at_lock);
        watch.ready_at = now;
    }
    relay_entry(watch, sink.out, std::move(line));
}

void on_terminated(ServerWatch& watch, const RelaySink& sink, const Terminated& end,
                   std::uint64_t generation, const ReadyStopHandler& on_ready_stop) {
    // Reads "server exited: Some(1)" for exit code 1, or "server exited: None" when there is no
    // code.
    std::string entry = "server exited: ";
    entry += end.code ? "Some(" + std::to_string(*end.code) + ")" : "None";
    relay_entry(watch, sink.err, std::move(entry));
    // Set only now, so that whoever sees the flag finds the entry in the log.
    watch.exited.store(true, std::memory_order_release);
    // An engine that never was ready is the boot thread's to report, not to restart.
    if (!watch.ready.load(std::memory_order_acquire)) return;
    // Stays empty if `ready` was seen without a stamp in `ready_at`.
    std::optional<std::chrono::steady_clock::duration> uptime;
    {
        std::lock_guard guard(watch.ready_at_lock);
        if (watch.ready_at) uptime = std::chrono::steady_clock::now() - *watch.ready_at;
    }
    // The generation is passed on so the handler can tell which start this stop belongs to.
    if (on_ready_stop) on_ready_stop(generation, uptime);
}

}  // namespace

// When the log is full, the oldest entry is dropped to make room, so the log never holds more than
// kServerLogCapacity entries.
void push_log(ServerWatch& watch, std::string entry) {
    std::lock_guard guard(watch.log_lock);
    if (watch.log.size() >= kServerLogCapacity) watch.log.pop_front();
    watch.log.push_back(std::move(entry));
}

// The copy is taken under the lock, so callers get a snapshot that later pushes do not change.
std::vector<std::string> copy_log(const ServerWatch& watch) {
    std::lock_guard guard(watch.log_lock);
    return {watch.log.begin(), watch.log.end()};
}

// Returns once recv() yields nothing. Events other than output and errors are handled as the
// engine's termination.
void watch_server(Events events, std::shared_ptr<ServerWatch> watch, std::uint64_t generation,
                  const ReadyStopHandler& on_ready_stop, const RelaySink& sink) {
    while (std::optional<CommandEvent> event = events.recv()) {
        if (const auto* output = std::get_if<OutputLine>(&*event)) {
            on_output(*watch, sink, *output);
        } else if (const auto* error = std::get_if<CommandError>(&*event)) {
            // Command errors are relayed and logged, but they do not set `exited`.
            relay_entry(*watch, sink.err, "server error: " + error->text);
        } else {
            on_terminated(*watch, sink, std::get<Terminated>(*event), generation, on_ready_stop);
        }
    }
}

}  // namespace quillo
