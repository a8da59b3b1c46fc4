#pragma once
// The scheme of the application's own origin, whose pages come from the embedded assets.
#include <string_view>

namespace quillo::platform {

inline constexpr std::string_view app_scheme = "quillo";

}  // namespace quillo::platform
