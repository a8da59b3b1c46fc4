// The application restart: start a new instance of the bundle (or of the executable), then
// end this process with status 0 without the exit event.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/framework/app_core.h"
#include "platform/framework/app_handle.h"
#include "platform/framework/app_paths.h"

// The spawned program gets this process's environment unchanged.
extern char** environ;

namespace quillo::platform {
namespace {

namespace fs = std::filesystem;

// This process's arguments after the first.
std::vector<std::string> own_arguments() {
    // The data is split at NUL bytes, and the first argument, the program, is dropped so that only
    // the user's arguments are passed on.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\0', at);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    if (!args.empty()) args.erase(args.begin());
    return args;
}

// CFBundleExecutable of the bundle's Info.plist, when it names a file of Contents/MacOS.
std::optional<std::string> plist_executable(const fs::path& plist) {
    std::ifstream in(plist);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The value must follow its key with only whitespace between. The key tag is 29 characters
    // long, so the search starts right after "</key>". For example,
    // "<key>CFBundleExecutable</key>\n  <string>app</string>" gives "app".
    size_t key = text.find("<key>CFBundleExecutable</key>");
    if (key == std::string::npos) return std::nullopt;
    size_t open = text.find("<string>", key);
    if (open == std::string::npos ||
        text.find_first_not_of(" \t\r\n", key + 29) != open) {
        return std::nullopt;
    }
    // Adding 8 skips the "<string>" tag itself.
    open += 8;
    size_t close = text.find("</string>", open);
    if (close == std::string::npos) return std::nullopt;
    std::string name = text.substr(open, close - open);
    // A name containing a slash, or naming the directory or its parent, is refused, so the path
    // joined under Contents/MacOS stays a file of that folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        return std::nullopt;
    }
    return name;
}

enum class Streams { inherit, stdin_null, all_null };

// Starts the program; with `wait`, true only when it exited with status 0.
bool launch(const std::string& program, const std::vector<std::string>& args, Streams streams,
            bool wait) {
    // posix_spawn takes non-const pointers. These point into program and args, which outlive the
    // call, and the list ends with a null pointer.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams != Streams::inherit) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (streams == Streams::all_null) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // Nothing of this instance (engine pipes, sockets) is handed to the next one.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&empty);
    // Ignored dispositions and the signal mask carry over into the child, so SIGPIPE goes back to
    // its default and no signal stays blocked.
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn gives false whether or not the caller waits.
    if (rc != 0) return false;
    if (!wait) return true;
    int status = 0;
    // A waitpid interrupted by a signal is retried; any other failure gives false.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    // A child ended by a signal counts as a failure too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

void AppHandle::restart() const {
    // This comes before anything else, since the _exit calls below run no destructors or exit
    // handlers.
    core_->end_web_processes();
    std::fflush(stdout);
    std::fflush(stderr);
    std::vector<std::string> args = own_arguments();
    auto exe = current_executable();
    std::optional<fs::path> bundle = exe ? bundle_of(*exe) : std::nullopt;
    if (bundle) {
        std::vector<std::string> open_args{"-n", bundle->string(), "--args"};
        open_args.insert(open_args.end(), args.begin(), args.end());
        // The open tool is waited for, and only a status of 0 ends the restart here; otherwise the
        // bundle's executable is started directly.
        if (access("/usr/bin/open", X_OK) == 0 &&
            launch("/usr/bin/open", open_args, Streams::stdin_null, true)) {
            _exit(0);
        }
        if (auto name = plist_executable(*bundle / "Contents" / "Info.plist")) {
            launch((*bundle / "Contents" / "MacOS" / *name).string(), args, Streams::all_null, false);
            _exit(0);
        }
    }
    // The process ends with status 0 whether or not any start succeeded.
    if (exe) launch(exe->string(), args, Streams::inherit, false);
    _exit(0);
}

}  // namespace quillo::platform
