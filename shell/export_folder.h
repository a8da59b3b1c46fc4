#pragma once
// "choose_export_folder": the page asks the user, through the native folder chooser, where
// exported files go. Nothing of the choice is kept.
#include <functional>
#include <optional>
#include <string>

#include "platform/result.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/unique_function.h"

namespace quillo {

// The blocking step, run on the runtime's pool for blocking work: shows the chooser (on the
// main thread) and waits. `current` is the starting folder when it names an existing one.
// Gives the chosen folder as text, or none when the user cancelled.
std::optional<std::string> pick_export_folder(std::optional<std::string> current);

// The chosen folder, none for a cancel, or the failure text of the blocking task.
using ExportFolderAnswer = Result<std::optional<std::string>>;
using ExportFolderStep = std::function<std::optional<std::string>(std::optional<std::string>)>;

// Hands `step` to the blocking pool and returns at once; `done` runs on a worker with the
// answer once the step has ended. No thread of the worker pool waits meanwhile.
void choose_export_folder(platform::Runtime& runtime, std::optional<std::string> current,
                          platform::UniqueFunction<void(ExportFolderAnswer)> done,
                          ExportFolderStep step = pick_export_folder);

}  // namespace quillo
