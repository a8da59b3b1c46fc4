#pragma once
// What makes a bundle launchable: Contents/Info.plist naming, under CFBundleExecutable, a
// regular executable file in Contents/MacOS. That file is what the restart starts, so an
// update without it would leave the app dead.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/result.h"

namespace quillo::platform {

// Only this much of an Info.plist is read; a real one is a few KiB.
inline constexpr std::size_t max_plist_bytes = 1 << 20;

// The one verdict for an archive and a bundle on disk: `plist` is the text of
// Contents/Info.plist when it is a regular file, `executable` tells whether a path below the
// bundle folder is a regular file with an execute permission.
Result<void> app_verdict(const std::optional<std::string>& plist,
                         const std::function<bool(const std::filesystem::path&)>& executable);

// The same for a bundle on disk, held open as `bundle`: nothing is reached through a link.
Result<void> check_app(int bundle);

}  // namespace quillo::platform
