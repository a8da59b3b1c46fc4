#pragma once
// A native chooser for one folder, application-modal, with no parent window. The main loop
// runs on while it is up, never nested inside it, so a quit can end the app whatever
// choosers are open.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quillo::platform {

struct FolderChooser {
    std::string title;
    std::optional<std::string> start_folder;  // passed to the chooser as given
};

// The chosen folder's path as the file system's bytes; none when the user cancelled.
using ChosenFolder = std::optional<std::string>;

// Main thread. Shows the chooser and returns at once; `answered` runs once, on the main
// thread, when the user has answered, when the choosers of `page` are closed or when the
// choosers are stopped. `page` names what asked for it (0: nothing that closes it).
void show_folder_chooser(const FolderChooser& chooser, std::function<void(ChosenFolder)> answered,
                         std::uint64_t page = 0);

// Main thread: the choosers shown for `page` close and are answered as cancelled.
void close_folder_choosers(std::uint64_t page);

// Main thread, when the app ends: every open chooser closes and is answered as cancelled,
// and every later one is answered so at once, without being shown.
void stop_folder_choosers();

}  // namespace quillo::platform
