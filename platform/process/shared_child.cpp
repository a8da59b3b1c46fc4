#include "platform/process/shared_child.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>

#include "platform/process/os_error.h"

namespace quillo {
namespace {

// Blocks until the child has terminated, without reaping it. Returns 0 or an errno value.
int wait_for_termination(pid_t pid) {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, pid, &info, WEXITED | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (info.si_code == CLD_EXITED || info.si_code == CLD_KILLED ||
            info.si_code == CLD_DUMPED) {
            return 0;
        }
        // A stop or continue report: take it off the queue so the next call blocks again.
        siginfo_t consumed{};
        if (::waitid(P_PID, pid, &consumed, WNOHANG | WSTOPPED | WCONTINUED) != 0) return errno;
    }
}

}  // namespace

Result<std::shared_ptr<SharedChild>> SharedChild::spawn(const SpawnCommand& command) {
    Result<pid_t> pid = spawn_process(command);
    if (!pid) return err(pid.error());
    return std::shared_ptr<SharedChild>(new SharedChild(*pid, command.own_process_group));
}

std::int32_t SharedChild::id() const {
    std::lock_guard lock(inner_lock_);
    return inner_.pid;
}

// The group's id is the child's pid. Until the reap, the child (even as a zombie) keeps
// that id taken and stays in the group, so every member of group -pid is one of ours. After
// the reap the id is only kept by live members and could be handed out again once they are
// gone, so the group is signalled only before the reap, under the lock that the reap takes.
Result<void> SharedChild::kill() {
    std::lock_guard lock(inner_lock_);
    if (inner_.state == State::exited) return {};
    if (::kill(group_ ? -inner_.pid : inner_.pid, SIGKILL) != 0) return err(os_error_text(errno));
    return {};
}

Result<ExitStatus> SharedChild::wait() {
    std::unique_lock lock(inner_lock_);
    state_changed_.wait(lock, [this] { return inner_.state != State::waiting; });
    if (inner_.state == State::exited) return ExitStatus{inner_.exit_status};

    inner_.state = State::waiting;
    const pid_t pid = inner_.pid;
    lock.unlock();
    const int failure = wait_for_termination(pid);
    lock.lock();

    // Sleepers go on only once this thread releases the lock, after the reap below.
    inner_.state = State::not_waiting;
    state_changed_.notify_all();
    if (failure != 0) return err(os_error_text(failure));

    // The child has ended but is not reaped yet: helpers it left in its group end with it,
    // so none keeps the child's pipes or port.
    if (group_) (void)::kill(-pid, SIGKILL);

    Result<ExitStatus> status = reap(pid);
    if (!status) return status;
    inner_.state = State::exited;
    inner_.exit_status = status->raw;
    return status;
}

}  // namespace quillo
