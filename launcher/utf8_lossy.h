#pragma once
#include <string>
#include <string_view>

namespace quillo_node {

// The bytes read as UTF-8, each invalid sequence (its longest start that could still have
// become a valid character, or else a single byte) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace quillo_node
