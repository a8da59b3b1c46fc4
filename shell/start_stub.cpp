// quillo-desktop, the program the bundle starts: it holds the termination signals and becomes
// the shell program beside it. The shell's own code cannot catch them before its main runs,
// and loading its libraries takes the best part of a second; this program links nothing but
// the C library and the platform's bare calls on it, so its first step comes at once. The blocked
// signals, and any that arrives meanwhile, pass through the exec to the shell, which takes them
// over as a quit.
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "platform/process/bare_calls.h"

namespace {

constexpr char kShellProgram[] = "quillo-shell";

// Writes "[quillo] failed to exec <path>: <reason> (os error N)" and ends with status 126.
[[noreturn]] void fail(const char* path, int error_number) {
    // A gone reader of standard error must not turn the status into a signal's.
    signal(SIGPIPE, SIG_IGN);
    char reason[256];
    char line[PATH_MAX + 512];
    snprintf(line, sizeof line, "[quillo] failed to exec %s: %s (os error %d)\n", path,
             quillo::bare::error_message(error_number, reason, sizeof reason), error_number);
    (void)quillo::bare::write_all(STDERR_FILENO, line, strlen(line));
    _exit(126);
}

}  // namespace

int main(int, char* argv[]) {
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    sigaddset(&termination, SIGINT);
    sigaddset(&termination, SIGHUP);
    sigprocmask(SIG_BLOCK, &termination, nullptr);

    // Beside this program, wherever it was started from: not from argv[0] or PATH.
    char path[PATH_MAX];
    if (int error = quillo::bare::beside_own_executable(kShellProgram, path, sizeof path)) {
        fail(path, error);
    }

    execv(path, argv);
    fail(path, errno);
}
