/*
 * Makes a work folder through WorkFolder::create in a forked child, writes a bundle named
 * `content` into it and sends its path to the parent over a pipe. The child then exits, kills
 * itself or pauses, with no destructor running. The parent reads the path and, unless the child
 * stays running, reaps it.
 */
#include "left_work_folder.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/updater/work_folder.h"
#include "update_fixture.h"

namespace quillo::test {

namespace fs = std::filesystem;

std::pair<fs::path, pid_t> install_work_folder(const fs::path& place, const fs::path& bundle,
                                               const std::string& content, Ended ended) {
    int ready[2];
    // On pipe failure this gives an empty path and pid 0.
    if (pipe(ready) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        auto folder = platform::WorkFolder::create(place, bundle);
        if (!folder) _exit(1);
        make_bundle(folder->path() / content, "stale");
        std::string path = folder->path().string();
        if (write(ready[1], path.data(), path.size()) != static_cast<ssize_t>(path.size())) {
            _exit(1);
        }
        close(ready[1]);
        if (ended == Ended::killed) raise(SIGKILL);
        if (ended == Ended::running) pause();
        _exit(0);  // as a kill would: no destructor runs
    }
    // The parent closes its write end so that the read below ends with zero bytes if the child
    // exits before writing, which gives an empty path.
    close(ready[1]);
    std::string path(4096, '\0');
    ssize_t n = read(ready[0], path.data(), path.size());
    close(ready[0]);
    path.resize(n > 0 ? static_cast<size_t>(n) : 0);
    // A running child is not waited for; the caller kills and reaps it.
    if (ended != Ended::running) waitpid(pid, nullptr, 0);
    return {path, pid};
}

}  // namespace quillo::test
