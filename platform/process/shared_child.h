#pragma once
// A started child process that one thread may wait for while another kills it. The child is
// reaped once, under the lock, and its process id is never signalled after the reap, since
// the system may already have handed that id to another process.
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/process/exit_status.h"
#include "platform/process/spawn.h"
#include "platform/result.h"

namespace quillo {

class SharedChild {
  public:
    // Starts the child as spawn_process does.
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
