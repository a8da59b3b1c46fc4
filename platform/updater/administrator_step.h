#pragma once
// The app's side of the administrator step (administrator_install.h): it asks for rights only
// to run a program that nobody but root could have changed, since that program, run as root,
// then decides what the next update installs.
#include <filesystem>

#include "platform/result.h"
#include "platform/updater/administrator_install.h"

namespace quillo::platform {

// What the user reads when the new app could not be put in place, by the install or by the
// administrator step.
inline constexpr const char* not_moved_text = "Failed to move the new app into place";

// Refuses, naming it, the program, the bundle or a folder above them that a user other than
// root could change; then runs the bundle's install program through /usr/bin/pkexec. Any
// failure of the program itself: `not_moved_text`.
Result<void> run_administrator_step(const std::filesystem::path& bundle,
                                    const std::filesystem::path& archive_file,
                                    const ArchiveProof& proof);

// Whether a user other than root can write `path` or any folder it lies in, or can replace
// one of them; an error text names the first such one.
Result<void> only_root_can_change(const std::filesystem::path& path);

}  // namespace quillo::platform
