#pragma once
// Unicode's White_Space property, for trimming text the engine wrote.
#include <string_view>

namespace quillo {

bool is_white_space(char32_t c);

// `text` (valid UTF-8) without the characters with the White_Space property at its end.
std::string_view trim_trailing_white_space(std::string_view text);

}  // namespace quillo
