#pragma once
// Bytes that should be UTF-8 but may not be: checked, or read with every invalid sequence
// replaced by U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

namespace quillo {

bool is_valid_utf8(std::string_view bytes);

// Each maximal invalid subsequence becomes one U+FFFD, as Unicode recommends.
std::string lossy_utf8(std::string_view bytes);
// The same, appended to `text`.
void append_lossy_utf8(std::string& text, std::string_view bytes);

// The length of `bytes` without a UTF-8 sequence that its end cuts short, so that the bytes
// up to there and the rest decode apart as they would together.
std::size_t utf8_cut_point(std::string_view bytes);

}  // namespace quillo
