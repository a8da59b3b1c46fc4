#pragma once
// Where the application keeps its per-user data, where it runs from, and the resources of
// the bundle it runs from (laid out as platform/bundle says).
#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace quillo::platform {

// $XDG_DATA_HOME (else ~/.local/share) joined with the identifier.
Result<std::filesystem::path> app_data_dir(std::string_view identifier);

// The running executable, as it was when first asked (the builder asks at start).
Result<std::filesystem::path> current_executable();

// The folder of the running executable (Contents/MacOS in the bundle).
Result<std::filesystem::path> executable_dir();

// The bundle's Contents/Resources, beside the executable's folder.
Result<std::filesystem::path> resource_dir();

}  // namespace quillo::platform
