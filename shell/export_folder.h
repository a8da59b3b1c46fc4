#pragma once
// "choose_export_folder": the page asks the user, through the native folder chooser, where
// exported files go. Nothing of the choice is kept.
#include <functional>
#include <optional>
#include <string>

#include "platform/framework/app_handle.h"
#include "platform/result.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/unique_function.h"

namespace quillo {

// The blocking step, run on the runtime's pool for blocking work: the chooser to show, which
// starts at `current` when that names an existing folder (a look at the file system).
platform::FolderChooser export_folder_chooser(std::optional<std::string> current);

// The chosen folder, none for a cancel, or the failure text of the blocking task.
using ExportFolderAnswer = Result<std::optional<std::string>>;
using ExportFolderStep = std::function<platform::FolderChooser(std::optional<std::string>)>;

// Hands `step` to the blocking pool, shows its chooser with `show` and returns at once; `done`
// runs once with the answer: on a worker for a failed step, else where `show` answers. No
// thread waits while the chooser is open.
void choose_export_folder(platform::Runtime& runtime, std::optional<std::string> current,
                          platform::UniqueFunction<void(ExportFolderAnswer)> done,
                          platform::FolderChooserShow show,
                          ExportFolderStep step = export_folder_chooser);

}  // namespace quillo
