#pragma once
// Shared pieces of the engine process tests.
#include <sys/types.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/command_event.h"
#include "platform/process/runner.h"

namespace quillo {

// Readable events in failure messages.
void PrintTo(const CommandEvent& event, std::ostream* os);

}  // namespace quillo

namespace quillo::test {

// The per-process temporary folder that HOME, TMPDIR and XDG_DATA_HOME point into.
const std::filesystem::path& temp_dir();

// The helper child program that the process tests start.
std::filesystem::path helper_path();

// Helper steps that write `bytes` to standard output / error in one write call.
std::string out_step(std::string_view bytes);
std::string err_step(std::string_view bytes);

// The helper started through the runner with `steps`, leading a process group of its own
// when asked; a failed start fails the test.
SpawnedCommand spawn_helper(std::vector<std::string> steps, bool own_group = false);

CommandEvent out(std::string bytes);
CommandEvent err(std::string bytes);
CommandEvent exited(int code);
CommandEvent killed(int signal);

// The events of a channel with the lines of each output event taken apart: one event per
// line, so that expectations do not depend on how many lines one read of a pipe brought.
class LineByLine {
  public:
    explicit LineByLine(Events& events) : events_(events) {}
    std::optional<CommandEvent> recv();

  private:
    Events& events_;
    std::deque<OutputLine> lines_;
};

// Every event until the channel closes, one per line.
std::vector<CommandEvent> collect(Events& events);

// The calling thread's id.
pid_t thread_id();

// The system call that thread `tid` of this process sits in, -1 when it runs.
long current_syscall(pid_t tid);
// Whether thread `tid` of this process sleeps in the kernel waiting for `lock` (a mutex,
// whose lock word comes first).
bool sleeps_on(pid_t tid, const void* lock);

// The children of this process that have not ended.
std::vector<pid_t> live_children();

// Blocks until `condition` holds. For states that raise no event (a thread entering a system
// call), so it looks every millisecond.
void await(const std::function<bool()>& condition);

// Whether `pid` has ended (a zombie that nobody reaps counts as ended); the second polls for
// that, since the end of a process we did not start raises no event here.
bool gone_or_zombie(pid_t pid);
bool ends_within(pid_t pid, std::chrono::milliseconds timeout);
// Writes into the pipe `fd` until it holds all it can, as a reader that stopped reading
// leaves it; returns how many bytes it holds.
std::size_t fill_pipe(int fd);

// Everything readable from `fd` until its write end is closed.
std::string read_all(int fd);

}  // namespace quillo::test
