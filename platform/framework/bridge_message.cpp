#include "platform/framework/bridge_message.h"

#include <glib.h>

namespace quillo::platform {
namespace {

// Base64 as GLib reads it, straight into the payload: characters outside the alphabet are
// skipped, and the text ends at a NUL.
RawBytes decode_base64(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    RawBytes bytes(text.size() / 4 * 3 + 3);
    gint state = 0;
    guint save = 0;
    gsize size = g_base64_decode_step(text.data(), text.size(), bytes.data(), &state, &save);
    bytes.resize(size);
    return bytes;
}

bool is_hex_unit(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return false;
    for (std::size_t i = at; i < at + 4; ++i) {
        if (!g_ascii_isxdigit(text[i])) return false;
    }
    return true;
}

unsigned hex_unit(std::string_view text, std::size_t at) {
    unsigned unit = 0;
    for (std::size_t i = at; i < at + 4; ++i)
        unit = unit * 16 + static_cast<unsigned>(g_ascii_xdigit_value(text[i]));
    return unit;
}

// Where the first "\u" escape of a lone surrogate starts, from `from` (which must not lie
// inside an escape), or npos. Escapes are taken whole from left to right, so the "\u" after an
// escaped backslash is plain text. Valid JSON has backslashes only inside strings.
std::size_t find_lone_surrogate(std::string_view text, std::size_t from) {
    constexpr std::size_t escape = 6;  // "\uXXXX"
    for (std::size_t at = text.find('\\', from); at != std::string_view::npos;
         at = text.find('\\', at)) {
        if (at + 1 >= text.size()) break;
        if (text[at + 1] != 'u' || !is_hex_unit(text, at + 2)) {
            at += 2;
            continue;
        }
        unsigned unit = hex_unit(text, at + 2);
        if (unit < 0xD800 || unit > 0xDFFF) {
            at += escape;
            continue;
        }
        std::size_t next = at + escape;
        bool paired = unit < 0xDC00 && text.substr(next, 2) == "\\u" &&
                      is_hex_unit(text, next + 2) && hex_unit(text, next + 2) >= 0xDC00 &&
                      hex_unit(text, next + 2) <= 0xDFFF;
        if (!paired) return at;
        at = next + escape;
    }
    return std::string_view::npos;
}

// The parser refuses lone surrogates, which JSON.stringify writes as escapes; each becomes the
// escape of U+FFFD, as long. None when the text has none, which is the usual case.
std::optional<std::string> without_lone_surrogates(std::string_view text) {
    std::size_t at = find_lone_surrogate(text, 0);
    if (at == std::string_view::npos) return std::nullopt;
    std::string fixed(text);
    for (; at != std::string_view::npos; at = find_lone_surrogate(fixed, at + 6)) {
        fixed.replace(at, 6, "\\ufffd");
    }
    return fixed;
}

}  // namespace

std::optional<BridgeMessage> split_bridge_message(std::string_view text) {
    size_t first = text.find('\n');
    if (first == std::string_view::npos) return std::nullopt;
    size_t second = text.find('\n', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    return BridgeMessage{text.substr(0, first), text.substr(first + 1, second - first - 1),
                         text.substr(second + 1)};
}

Result<BridgeCall> read_bridge_call(std::string_view text) {
    if (text.size() > bridge_max_call) return err(std::string(bridge_call_too_large));
    std::optional<std::string> fixed = without_lone_surrogates(text);
    Json call = Json::parse(fixed ? std::string_view(*fixed) : text, nullptr, false);
    if (call.is_discarded() || !call.is_array() || call.size() != 3 || !call[0].is_string() ||
        !call[1].is_number_integer()) {
        return err(std::string(bridge_malformed_call));
    }
    BridgeCall read{std::move(call[0].get_ref<std::string&>()), std::nullopt};
    if (call[1] == 0) {
        read.payload = std::move(call[2]);
    } else if (call[1] == 1 && call[2].is_string()) {
        read.payload = decode_base64(call[2].get_ref<const std::string&>());
    }
    return read;
}

}  // namespace quillo::platform
