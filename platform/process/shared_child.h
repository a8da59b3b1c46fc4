#pragma once
// A started child process that one thread may wait for while another kills it. The child is
// reaped once, under the lock, and its process id is never signalled after the reap, since
// the system may already have handed that id to another process.
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace quillo {

// A wait status as the system reported it at the reap.
struct ExitStatus {
    int raw = 0;

    // The exit code of a child that exited, none for one that a signal ended.
    std::optional<int> code() const;
    // The signal that ended the child, none for one that exited.
    std::optional<int> signal() const;
};

// Everything about the process to start; the caller sets it all.
struct SpawnCommand {
    std::filesystem::path program;
    std::vector<std::string> args;  // without argv[0], which is `program`
    std::optional<std::filesystem::path> working_dir;
    // The whole environment as "KEY=VALUE" entries; none inherits the caller's.
    std::optional<std::vector<std::string>> environment;
    // Descriptors that become the child's standard streams; -1 leaves the caller's own.
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    // The child leads a process group of its own; kill and the child's end then reach every
    // process of that group, so helpers it started cannot outlive it.
    bool own_process_group = false;
};

class SharedChild {
  public:
    // The child gets only its three standard streams, an empty signal mask and the default
    // SIGPIPE action; every other descriptor of this process stays behind.
    static Result<std::shared_ptr<SharedChild>> spawn(const SpawnCommand& command);

    SharedChild(const SharedChild&) = delete;
    SharedChild& operator=(const SharedChild&) = delete;

    std::int32_t id() const;

    // SIGKILL, unless the child has been reaped already; then nothing is sent. With its own
    // process group, the whole group gets it.
    Result<void> kill();

    // Blocks until the child has terminated; a stopped or continued child is not terminated.
    // With its own process group, the rest of the group is killed before the reap. After the
    // reap every call returns the same status at once.
    Result<ExitStatus> wait();

  private:
    SharedChild(pid_t pid, bool group) : inner_{pid, State::not_waiting, 0}, group_(group) {}

    enum class State { not_waiting, waiting, exited };
    struct SharedChildInner {
        pid_t pid;
        State state;
        int exit_status;  // meaningful once `state` is exited
    };

    mutable std::mutex inner_lock_;
    SharedChildInner inner_;
    const bool group_;
    std::condition_variable state_changed_;
};

}  // namespace quillo
