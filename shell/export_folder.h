#pragma once
// "choose_export_folder": the page asks the user, through the native folder chooser, where
// exported files go. Nothing of the choice is kept.
#include <optional>
#include <string>

namespace quillo {

// The blocking step, run on the runtime's pool for blocking work: shows the chooser (on the
// main thread) and waits. `current` is the starting folder when it names an existing one.
// Gives the chosen folder as text, or none when the user cancelled.
std::optional<std::string> pick_export_folder(std::optional<std::string> current);

}  // namespace quillo
