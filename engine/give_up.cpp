#include "engine/give_up.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <vector>

#include "engine/unique_fd.h"
#include "platform/clipboard/clipboard_tool.h"
#include "platform/dialogs/message_box.h"

extern char** environ;

namespace quillo {
namespace {

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void wait_for(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

void copy_to_clipboard(std::string_view text) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, read_end.get(), 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The shell ignores SIGPIPE; the tool gets the default back.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv = platform::clipboard_tool();
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return;
    read_end.reset();

    if (write_all(write_end.get(), text)) {
        write_end.reset();  // the tool sees the end of its input
        wait_for(pid);
    } else {
        ::kill(pid, SIGKILL);
        wait_for(pid);
    }
}

void alert(std::string_view headline, std::string_view body, std::string_view details) {
    std::string text = std::string(headline) + "\n\n" + std::string(body);
    platform::MessageChoice choice = platform::show_message_box(
        {"Quillo can't start", text, platform::MessageLevel::error, {"Copy details", "Quit"}});
    if (choice.kind == platform::MessageChoice::Kind::button && choice.label == "Copy details") {
        copy_to_clipboard(std::string(headline) + "\n" + std::string(body) + "\n\n" +
                          std::string(details));
    }
}

void give_up(const platform::AppHandle& app, FailureTexts texts, std::string details) {
    auto posted = app.run_on_main([app, texts, details = std::move(details)] {
        alert(texts.headline, texts.body, details);
        app.exit(1);
    });
    if (!posted) app.exit(1);
}

}  // namespace quillo
