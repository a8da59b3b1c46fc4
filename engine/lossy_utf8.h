#pragma once
// Bytes that should be UTF-8 but may not be: checked, or read with every invalid sequence
// replaced by U+FFFD.
#include <string>
#include <string_view>

namespace quillo {

bool is_valid_utf8(std::string_view bytes);

// Each maximal invalid subsequence becomes one U+FFFD, as Unicode recommends.
std::string lossy_utf8(std::string_view bytes);

}  // namespace quillo
