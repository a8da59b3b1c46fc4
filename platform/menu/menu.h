#pragma once
// A menu bar as data: submenus of standard items and custom items. The application builds
// it once; the framework turns it into the window system's menus.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/menu/accelerator.h"
#include "platform/result.h"

namespace quillo::platform {

// What the about item shows, and nothing else.
struct AboutDetails {
    std::string name;
    std::string version;
    std::optional<std::string> copyright;
};

enum class StandardKind {
    about,
    services,
    hide,
    hide_others,
    show_all,
    quit,
    close_window,
    undo,
    redo,
    cut,
    copy,
    paste,
    select_all,
    full_screen,
    minimise,
    zoom,
    separator,
};

struct StandardItem {
    StandardKind kind;
    std::optional<AboutDetails> about;  // the about item only
};

struct CustomItem {
    std::string id;
    std::string label;
    bool enabled = true;
    std::optional<Accelerator> accelerator;
};

using MenuItem = std::variant<StandardItem, CustomItem>;

struct Submenu {
    std::string title;
    std::vector<MenuItem> items;
};

struct MenuBar {
    std::vector<Submenu> submenus;
};

// Fails when the accelerator text cannot be parsed.
Result<MenuItem> custom_item(std::string id, std::string label, bool enabled,
                             std::optional<std::string> accelerator);
MenuItem standard_item(StandardKind kind);
MenuItem about_item(AboutDetails details);
MenuItem separator();

// The menu layer's label and shortcut of a standard item; `app_name` names the application
// in the labels that carry it.
struct StandardLook {
    std::string label;
    std::optional<Accelerator> shortcut;
};
StandardLook standard_look(StandardKind kind, const std::string& app_name);

// Choosing a custom item, by click or by its accelerator.
struct MenuEvent {
    std::string id;
};

}  // namespace quillo::platform
