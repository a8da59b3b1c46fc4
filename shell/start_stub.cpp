// quillo-desktop, the program the bundle starts: it holds the termination signals and becomes
// the shell program beside it. The shell's own code cannot catch them before its main runs,
// and loading its libraries takes the best part of a second; this program links nothing but
// the C library, so its first step comes at once. The blocked signals, and any that arrives
// meanwhile, pass through the exec to the shell, which takes them over as a quit.
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr char kShellProgram[] = "quillo-shell";

void write_all(int fd, const char* text) {
    for (size_t left = strlen(text); left > 0;) {
        ssize_t n = write(fd, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// Writes "[quillo] failed to exec <path>: <reason> (os error N)" and ends with status 126.
[[noreturn]] void fail(const char* path, int error_number) {
    // A gone reader of standard error must not turn the status into a signal's.
    signal(SIGPIPE, SIG_IGN);
    char reason[256];
    char line[PATH_MAX + 512];
    // GNU strerror_r: returns either `reason` or a static string.
    snprintf(line, sizeof line, "[quillo] failed to exec %s: %s (os error %d)\n", path,
             strerror_r(error_number, reason, sizeof reason), error_number);
    write_all(STDERR_FILENO, line);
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
    ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length < 0) fail("/proc/self/exe", errno);
    const size_t read = static_cast<size_t>(length);
    char* folder_end = static_cast<char*>(memrchr(path, '/', read));
    size_t folder_length = folder_end == nullptr ? 0 : static_cast<size_t>(folder_end - path) + 1;
    if (read == sizeof path || folder_length + sizeof kShellProgram > sizeof path) {
        path[read == sizeof path ? sizeof path - 1 : read] = '\0';
        fail(path, ENAMETOOLONG);
    }
    memcpy(path + folder_length, kShellProgram, sizeof kShellProgram);

    execv(path, argv);
    fail(path, errno);
}
