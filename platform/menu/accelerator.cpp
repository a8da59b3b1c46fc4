/*
 * Turns accelerator text into an Accelerator. Every part that ends in '+' before the last one must
 * be a modifier name, matched without regard to case, and its bit is OR'ed into the set. What
 * remains is the key, which key_of brings to one spelling. So "cmdorctrl+shift+n" gives modifiers
 * 3 (Control and Shift) and key "N". Each error quotes the whole text and the part that failed.
 */
#include "platform/menu/accelerator.h"

#include <array>
#include <cctype>
#include <optional>

namespace quillo::platform {
namespace {

// Equality of ASCII letters without regard to case. The cast to unsigned char keeps bytes above
// 0x7f from reaching tolower as negative values, which it does not accept.
bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

struct ModifierName {
    std::string_view name;
    std::uint8_t bit;
};

constexpr std::array<ModifierName, 11> modifier_names{{
    {"CmdOrCtrl", mod_ctrl},
    {"CommandOrControl", mod_ctrl},
    {"CmdOrControl", mod_ctrl},
    {"CommandOrCtrl", mod_ctrl},
    {"Ctrl", mod_ctrl},
    {"Control", mod_ctrl},
    {"Shift", mod_shift},
    {"Alt", mod_alt},
    {"Option", mod_alt},
    {"Cmd", mod_super},
    {"Super", mod_super},
}};

// Every name here has a key on the window system's side (gtk_menu_bar.cpp).
constexpr std::array<std::string_view, 40> key_names{
    "F1",     "F2",   "F3",  "F4",     "F5",       "F6",  "F7",    "F8",     "F9",        "F10",
    "F11",    "F12",  "F13", "F14",    "F15",      "F16", "F17",   "F18",    "F19",       "F20",
    "F21",    "F22",  "F23", "F24",    "Space",    "Tab", "Enter", "Escape", "Backspace", "Delete",
    "Insert", "Home", "End", "PageUp", "PageDown", "Up",  "Down",  "Left",   "Right",     "Plus",
};

// A single printable ASCII character other than space stands for itself, with letters upper-cased
// ("q" gives "Q"); a space must be written "Space". Longer tokens match "Return" or "Esc" as
// aliases, or any name of key_names, and come back in that list's spelling ("pageup" gives
// "PageUp").
std::optional<std::string> key_of(std::string_view token) {
    if (token.size() == 1) {
        unsigned char c = static_cast<unsigned char>(token[0]);
        if (c > ' ' && c < 0x7f) return std::string(1, static_cast<char>(std::toupper(c)));
        return std::nullopt;
    }
    if (same_word(token, "Return")) return std::string("Enter");
    if (same_word(token, "Esc")) return std::string("Escape");
    for (std::string_view name : key_names) {
        if (same_word(token, name)) return std::string(name);
    }
    return std::nullopt;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
    auto fail = [&](const std::string& why) {
        return err("invalid accelerator \"" + std::string(text) + "\": " + why);
    };
    Accelerator accelerator;
    std::string_view rest = text;
    while (true) {
        // Each round takes the text up to the next '+'. With "Ctrl++" the first round takes "Ctrl"
        // and leaves "+", which the break below keeps whole as the key.
        size_t plus = rest.find('+');
        // A trailing "++" names the plus key itself.
        if (plus == std::string_view::npos || (plus == 0 && rest.size() == 1)) break;
        std::string_view token = rest.substr(0, plus);
        if (token.empty()) return fail("empty part");
        bool known = false;
        for (const ModifierName& m : modifier_names) {
            // Two names of one modifier, as in "Ctrl+Control", only set the same bit again and are
            // accepted.
            if (same_word(token, m.name)) {
                accelerator.modifiers |= m.bit;
                known = true;
            }
        }
        if (!known) return fail("unknown modifier \"" + std::string(token) + "\"");
        rest.remove_prefix(plus + 1);
    }
    // An empty text, or one that ends in a modifier and '+' such as "Ctrl+", ends here.
    if (rest.empty()) return fail("no key");
    auto key = key_of(rest);
    if (!key) return fail("unknown key \"" + std::string(rest) + "\"");
    accelerator.key = *key;
    return accelerator;
}

}  // namespace quillo::platform
