/*
 * Reports a fatal engine failure in an alert and quits with status 1. give_up posts the work to
 * the main thread, where alert shows a box with "Copy details" and "Quit". Answering it runs the
 * exit, after first piping the text to the platform clipboard tool through copy_to_clipboard when
 * "Copy details" was chosen. If the post itself fails, the app exits at once without an alert.
 */
#include "engine/give_up.h"

#include <fcntl.h>

#include <functional>
#include <vector>

#include "platform/clipboard/clipboard_tool.h"
#include "platform/dialogs/message_box.h"
#include "platform/process/shared_child.h"
#include "platform/process/unique_fd.h"
#include "platform/process/write_all.h"

namespace quillo {

// Both pipe ends are close-on-exec, so the tool gets only the read end that is handed to it as
// standard input.
void copy_to_clipboard(std::string_view text) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!null) return;

    std::vector<std::string> tool = platform::clipboard_tool();
    SpawnCommand command;
    command.program = tool.front();
    command.args.assign(tool.begin() + 1, tool.end());
    command.standard_input = ChildStream::descriptor(read_end.get());
    command.standard_output = ChildStream::descriptor(null.get());
    command.standard_error = ChildStream::descriptor(null.get());
    auto child = SharedChild::spawn(command);
    if (!child) return;
    // The parent drops its read end so that the tool holds the only reader; if the tool quits
    // early, writes fail instead of blocking.
    read_end.reset();

    if (write_all(write_end.get(), text)) {
        write_end.reset();  // the tool sees the end of its input
        (void)(*child)->wait();
    } else {
        (void)(*child)->kill();
        (void)(*child)->wait();
    }
}

void alert(std::string_view headline, std::string_view body, std::string details,
           std::function<void()> closed) {
    // The box shows the headline and body apart; the copied text adds the details after a blank
    // line, e.g. "H\nB\n\nD".
    std::string text = std::string(headline) + "\n\n" + std::string(body);
    std::string copied = std::string(headline) + "\n" + std::string(body) + "\n\n" + details;
    platform::show_message_box(
        {"Quillo can't start", text, platform::MessageLevel::error, {"Copy details", "Quit"}},
        [copied = std::move(copied), closed = std::move(closed)](platform::MessageChoice choice) {
            // Closing the box in any other way skips the copy but still runs closed, so the app
            // quits either way.
            if (choice.kind == platform::MessageChoice::Kind::button &&
                choice.label == "Copy details") {
                copy_to_clipboard(copied);
            }
            if (closed) closed();
        });
}

void give_up(const platform::AppHandle& app, FailureTexts texts, std::string details) {
    auto posted = app.run_on_main([app, texts, details = std::move(details)]() mutable {
        // Main thread only. One alert at a time: its answer ends the app, so a failure
        // reported while it is up adds nothing.
        static bool alert_shown = false;
        if (alert_shown) return;
        alert_shown = true;
        alert(texts.headline, texts.body, std::move(details), [app] { app.exit(1); });
    });
    // With no main thread to post to, there is no way to alert the user, so the app exits at once.
    if (!posted) app.exit(1);
}

}  // namespace quillo
