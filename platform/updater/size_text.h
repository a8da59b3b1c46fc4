#pragma once
// A size bound as the updater's texts name it: "2 GiB", "512 MiB", "64 KiB", "1000 bytes".
#include <cstdint>
#include <string>

namespace quillo::platform {

// In the largest unit that divides it.
std::string size_text(std::uint64_t bytes);

}  // namespace quillo::platform
