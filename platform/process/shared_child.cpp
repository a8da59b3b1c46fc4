#include "platform/process/shared_child.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "platform/process/os_error.h"

extern char** environ;

namespace quillo {
namespace {

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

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

std::optional<int> ExitStatus::code() const {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
    if (WIFSIGNALED(raw)) return WTERMSIG(raw);
    return std::nullopt;
}

Result<std::shared_ptr<SharedChild>> SharedChild::spawn(const SpawnCommand& command) {
    SpawnSetup setup;
    int rc = 0;
    const int streams[3] = {command.stdin_fd, command.stdout_fd, command.stderr_fd};
    for (int target = 0; target < 3 && rc == 0; ++target) {
        if (streams[target] >= 0) {
            rc = posix_spawn_file_actions_adddup2(&setup.actions, streams[target], target);
        }
    }
    // Descriptors that another part of the process opened without O_CLOEXEC must not leak.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (rc == 0 && command.working_dir) {
        rc = posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_dir->c_str());
    }
    // The shell may block signals for its own handling or ignore SIGPIPE; the engine should
    // start with the defaults.
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &empty);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (command.own_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        if (rc == 0) rc = posix_spawnattr_setpgroup(&setup.attr, 0);
    }
    if (rc == 0) rc = posix_spawnattr_setflags(&setup.attr, flags);
    if (rc != 0) return err(os_error_text(rc));

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    std::vector<char*> envp;
    char** env = environ;
    if (command.environment) {
        for (const std::string& entry : *command.environment) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        envp.push_back(nullptr);
        env = envp.data();
    }

    pid_t pid = -1;
    // glibc's posix_spawn reports a failed chdir or exec in the child as its result.
    rc = posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attr, argv.data(), env);
    if (rc != 0) return err(os_error_text(rc));
    return std::shared_ptr<SharedChild>(new SharedChild(pid, command.own_process_group));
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

    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped < 0) return err(os_error_text(errno));
    inner_.state = State::exited;
    inner_.exit_status = status;
    return ExitStatus{status};
}

}  // namespace quillo
