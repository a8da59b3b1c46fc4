/*
 * Pulls the CFBundleExecutable value out of plist text by string search, not by parsing XML, and
 * takes the value verbatim.
 */
#include "platform/bundle/info_plist.h"

namespace quillo::platform {

std::optional<std::string> plist_executable(std::string_view text) {
    constexpr std::string_view key_tag = "<key>CFBundleExecutable</key>";
    size_t key = text.find(key_tag);
    if (key == std::string_view::npos) return std::nullopt;
    size_t open = text.find("<string>", key);
    if (open == std::string_view::npos ||
        text.find_first_not_of(" \t\r\n", key + key_tag.size()) != open) {
        return std::nullopt;
    }
    // Skips the 8 characters of "<string>".
    open += 8;
    size_t close = text.find("</string>", open);
    if (close == std::string_view::npos) return std::nullopt;
    std::string name(text.substr(open, close - open));
    // Refuses an empty name and any name that could leave Contents/MacOS: one with a slash, "." or
    // "..".
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        return std::nullopt;
    }
    return name;
}

}  // namespace quillo::platform
