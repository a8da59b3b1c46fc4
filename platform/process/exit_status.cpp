/*
 * Turns a raw wait status into an exit code or a terminating signal. Also reaps a child with a
 * blocking waitpid, which starts again whenever a signal interrupts it.
 */
#include "platform/process/exit_status.h"

#include <errno.h>
#include <sys/wait.h>

#include "platform/process/os_error.h"

namespace quillo {

std::optional<int> ExitStatus::code() const {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
    if (WIFSIGNALED(raw)) return WTERMSIG(raw);
    return std::nullopt;
}

Result<ExitStatus> reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return err(os_error_text(errno));
    }
    return ExitStatus{status};
}

}  // namespace quillo
