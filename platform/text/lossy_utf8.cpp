#include "platform/text/lossy_utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quillo {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `at`, or, as a negative number, the length of the
// maximal subpart of one that is cut short or broken (at least one byte).
std::ptrdiff_t sequence_at(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length;
    std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return -1;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size()) return -static_cast<std::ptrdiff_t>(i);
        const std::uint8_t next = byte(at + i);
        const bool fits = i == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
        if (!fits) return -static_cast<std::ptrdiff_t>(i);
    }
    return static_cast<std::ptrdiff_t>(length);
}

// Where the run of ASCII bytes from `at` ends: eight bytes at a time, since engine output
// is mostly ASCII.
std::size_t ascii_run(std::string_view bytes, std::size_t at) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    while (at + 8 <= bytes.size()) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + at, 8);
        if (word & kHighBits) break;
        at += 8;
    }
    while (at < bytes.size() && static_cast<std::uint8_t>(bytes[at]) < 0x80) ++at;
    return at;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const std::ptrdiff_t length = sequence_at(bytes, at);
        if (length < 0) return false;
        at += static_cast<std::size_t>(length);
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string text;
    append_lossy_utf8(text, bytes);
    return text;
}

void append_lossy_utf8(std::string& text, std::string_view bytes) {
    text.reserve(text.size() + bytes.size());
    std::size_t valid_from = 0;  // start of the run of valid bytes not yet copied
    for (std::size_t at = ascii_run(bytes, 0); at < bytes.size(); at = ascii_run(bytes, at)) {
        const std::ptrdiff_t length = sequence_at(bytes, at);
        if (length > 0) {
            at += static_cast<std::size_t>(length);
            continue;
        }
        text.append(bytes.substr(valid_from, at - valid_from));
        text.append(kReplacement);
        at += static_cast<std::size_t>(-length);
        valid_from = at;
    }
    text.append(bytes.substr(valid_from));
}

std::size_t utf8_cut_point(std::string_view bytes) {
    // A sequence is at most four bytes: its lead lies among the last three when it is cut.
    std::size_t lead = bytes.size();
    while (lead > 0 && bytes.size() - lead < 3) {
        --lead;
        if ((static_cast<std::uint8_t>(bytes[lead]) & 0xC0) != 0x80) break;
    }
    if (lead == bytes.size()) return lead;
    const std::ptrdiff_t length = sequence_at(bytes, lead);
    const bool cut_short = length < 0 && lead + static_cast<std::size_t>(-length) == bytes.size();
    return cut_short ? lead : bytes.size();
}

}  // namespace quillo
