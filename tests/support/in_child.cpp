/*
 * Runs a step in a forked child and carries its text back through a pipe. The parent reads until
 * end of file, then reaps the child.
 */
#include "tests/support/in_child.h"

#include <sys/wait.h>
#include <unistd.h>

namespace quillo::test {

std::string in_child(const std::function<std::string()>& step) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string out = step();
        (void)!write(fds[1], out.data(), out.size());
        _exit(0);
    }
    // The parent closes its write end, so the read loop sees end of file once the child's end
    // closes. If fork failed, it sees end of file at once and returns "child failed".
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return pid > 0 ? out : "child failed";
}

}  // namespace quillo::test
