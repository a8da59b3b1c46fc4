#pragma once
// A native chooser for one folder. Callable from any thread: off the main thread it is shown
// on the main thread while the caller blocks until the user has answered. Application-modal,
// with no parent window.
#include <optional>
#include <string>

namespace quillo::platform {

struct FolderChooser {
    std::string title;
    std::optional<std::string> start_folder;  // passed to the chooser as given
};

// The chosen folder's path as the file system's bytes; none when the user cancelled.
std::optional<std::string> choose_folder(const FolderChooser& chooser);

}  // namespace quillo::platform
