#pragma once
// The bundle's Contents/Info.plist, as far as the restart and the update install read it.
#include <optional>
#include <string>
#include <string_view>

namespace quillo::platform {

// The file name that the plist's text gives under CFBundleExecutable; nothing when the key is
// absent or names something other than a plain file name of Contents/MacOS.
std::optional<std::string> plist_executable(std::string_view plist);

}  // namespace quillo::platform
