#pragma once
// Accelerator texts such as "CmdOrCtrl+Shift+N": modifiers joined by '+', then one key.
// "CmdOrCtrl" is the platform's primary modifier, Control here.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quillo::platform {

enum Modifier : std::uint8_t {
    mod_ctrl = 1,
    mod_shift = 2,
    mod_alt = 4,
    mod_super = 8,
};

struct Accelerator {
    std::uint8_t modifiers = 0;
    // One printable ASCII character (letters upper-case), or a key name of the fixed list in
    // accelerator.cpp ("F11", "Enter", "Up", ...).
    std::string key;

    bool operator==(const Accelerator&) const = default;
};

Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace quillo::platform
