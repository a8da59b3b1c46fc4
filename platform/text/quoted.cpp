/*
 * Builds the quoted form one code point at a time: a NUL byte or a byte GLib rejects as UTF-8 is
 * escaped alone, and a valid character is escaped when it is a quotation mark, backslash or
 * control character, else copied as its original bytes.
 */
#include "platform/text/quoted.h"

#include <glib.h>

#include <cstdio>

namespace quillo::platform {
namespace {

void escape_code_point(std::string& out, gunichar c) {
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\n':
            out += "\\n";
            return;
        default:
            break;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
    out += buf;
}

bool is_control(gunichar c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

}  // namespace

std::string quote(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    size_t i = 0;
    while (i < text.size()) {
        const char* at = text.data() + i;
        if (*at == '\0') {  // GLib reads a NUL byte as the end of the text
            out += "\\0";
            ++i;
            continue;
        }
        gunichar c = g_utf8_get_char_validated(at, static_cast<gssize>(text.size() - i));
        // -1 marks an invalid sequence and -2 one cut short by the end; either way only the first
        // byte is escaped and decoding resumes at the next.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(*at));
            out += buf;
            ++i;
            continue;
        }
        size_t length = static_cast<size_t>(g_utf8_next_char(at) - at);
        if (c == '"' || c == '\\' || is_control(c)) {
            escape_code_point(out, c);
        } else {
            out.append(at, length);
        }
        i += length;
    }
    out += '"';
    return out;
}

}  // namespace quillo::platform
