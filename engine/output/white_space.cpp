#include "engine/output/white_space.h"

#include <cstddef>
#include <cstdint>

namespace quillo {

// The property's complete list; it has not changed since Unicode 6.3.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_trailing_white_space(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        // Step back over continuation bytes to the start of the last character.
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        const auto* p = reinterpret_cast<const std::uint8_t*>(text.data() + start);
        char32_t c;
        switch (end - start) {
            case 1:
                c = p[0];
                break;
            case 2:
                c = (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
                break;
            case 3:
                c = (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
                break;
            default:
                return text.substr(0, end);  // four-byte characters are never blanks
        }
        if (!is_white_space(c)) break;
        end = start;
    }
    return text.substr(0, end);
}

}  // namespace quillo
