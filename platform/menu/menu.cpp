/*
 * Makes menu items and gives the fixed label and shortcut of each standard kind. custom_item is
 * the only maker here that can fail: an accelerator text that parse_accelerator rejects comes back
 * as its error, and no item is made.
 */
#include "platform/menu/menu.h"

namespace quillo::platform {
namespace {

// Builds the Accelerator directly, without the parser. Its keys must be spellings that keyval_of
// in gtk_menu_bar.cpp knows, such as "H" or "F11".
Accelerator shortcut(std::uint8_t modifiers, std::string key) {
    return {modifiers, std::move(key)};
}

}  // namespace

Result<MenuItem> custom_item(std::string id, std::string label, bool enabled,
                             std::optional<std::string> accelerator) {
    CustomItem item{std::move(id), std::move(label), enabled, std::nullopt};
    if (accelerator) {
        auto parsed = parse_accelerator(*accelerator);
        if (!parsed) return err(parsed.error());
        item.accelerator = std::move(*parsed);
    }
    return MenuItem(std::move(item));
}

// The about details stay empty here; about_item is the maker that fills them.
MenuItem standard_item(StandardKind kind) { return StandardItem{kind, std::nullopt}; }

MenuItem about_item(AboutDetails details) {
    return StandardItem{StandardKind::about, std::move(details)};
}

MenuItem separator() { return standard_item(StandardKind::separator); }

// Labels that name the application take `app_name`: quit with "Notes" gives "Quit Notes" with
// Control+Q. The value mod_ctrl | mod_alt is 5, Control and Alt together.
StandardLook standard_look(StandardKind kind, const std::string& app_name) {
    switch (kind) {
        case StandardKind::about:
            return {"About " + app_name, std::nullopt};
        case StandardKind::services:
            return {"Services", std::nullopt};
        case StandardKind::hide:
            return {"Hide " + app_name, shortcut(mod_ctrl, "H")};
        case StandardKind::hide_others:
            return {"Hide Others", shortcut(mod_ctrl | mod_alt, "H")};
        case StandardKind::show_all:
            return {"Show All", std::nullopt};
        case StandardKind::quit:
            return {"Quit " + app_name, shortcut(mod_ctrl, "Q")};
        case StandardKind::close_window:
            return {"Close Window", shortcut(mod_ctrl, "W")};
        case StandardKind::undo:
            return {"Undo", shortcut(mod_ctrl, "Z")};
        case StandardKind::redo:
            return {"Redo", shortcut(mod_ctrl | mod_shift, "Z")};
        case StandardKind::cut:
            return {"Cut", shortcut(mod_ctrl, "X")};
        case StandardKind::copy:
            return {"Copy", shortcut(mod_ctrl, "C")};
        case StandardKind::paste:
            return {"Paste", shortcut(mod_ctrl, "V")};
        case StandardKind::select_all:
            return {"Select All", shortcut(mod_ctrl, "A")};
        case StandardKind::full_screen:
            return {"Toggle Full Screen", shortcut(0, "F11")};
        case StandardKind::minimise:
            return {"Minimise", shortcut(mod_ctrl, "M")};
        case StandardKind::zoom:
            return {"Zoom", std::nullopt};
        // Separators have no look. make_item returns before asking for one, and any other caller
        // gets the empty label below.
        case StandardKind::separator:
            break;
    }
    return {"", std::nullopt};
}

}  // namespace quillo::platform
