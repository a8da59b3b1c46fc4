#pragma once
// The application's about box: the name, the version and the copyright given, and nothing
// else. Main thread only; a second request brings the open box to the front.
#include <optional>
#include <string>

namespace quillo::platform {

void show_about_dialog(const std::string& name, const std::string& version,
                       const std::optional<std::string>& copyright);

}  // namespace quillo::platform
