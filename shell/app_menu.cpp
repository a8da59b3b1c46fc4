#include "shell/app_menu.h"

#include <vector>

namespace quillo {
namespace {

using platform::StandardKind;

// Its strings are literals, so the pointers stay valid for the program's life.
struct Custom {
    const char* id;
    const char* label;
    const char* accelerator;  // none when null
};

// One item in menu order: custom, or standard.
struct Entry {
    // The implicit constructors let the plan mix Custom{...} and StandardKind values in one braced
    // list. `standard` is read only when `custom` is empty; for a custom entry it keeps separator
    // and is ignored.
    Entry(Custom c) : custom(c) {}
    Entry(StandardKind k) : standard(k) {}
    std::optional<Custom> custom;
    StandardKind standard = StandardKind::separator;
};

struct SubmenuPlan {
    std::string title;
    std::vector<Entry> entries;
};

// A separator is a standard item like any other, so the plan lists it as one.
constexpr StandardKind separator = StandardKind::separator;

// Rebuilt on each call; the app name is its only input and titles the first submenu, which holds
// About, Services, Hide and Quit.
std::vector<SubmenuPlan> plan(const std::string& app_name) {
    return {
        {app_name,
         {StandardKind::about, Custom{"check-updates", "Check for Updates\u2026", nullptr},
          separator, Custom{"settings", "Settings\u2026", "CmdOrCtrl+,"}, separator,
          StandardKind::services, separator, StandardKind::hide, StandardKind::hide_others,
          StandardKind::show_all, separator, StandardKind::quit}},
        {"File",
         {Custom{"new-board", "New Board", "CmdOrCtrl+N"}, separator, StandardKind::close_window}},
        {"Edit",
         {StandardKind::undo, StandardKind::redo, separator, StandardKind::cut, StandardKind::copy,
          StandardKind::paste, StandardKind::select_all}},
        {"View",
         {Custom{"go-boards", "Boards", "CmdOrCtrl+1"},
          Custom{"go-projects", "Projects", "CmdOrCtrl+2"},
          Custom{"go-assets", "Assets", "CmdOrCtrl+3"}, Custom{"go-stats", "Stats", "CmdOrCtrl+4"},
          separator, StandardKind::full_screen}},
        {"Window",
         {StandardKind::minimise, StandardKind::zoom, separator, StandardKind::close_window}},
        {"Help",
         {Custom{"whats-new", "What\u2019s New", nullptr},
          Custom{"help-site", "Quillo Website", nullptr},
          Custom{"help-support", "Contact Support", nullptr}, separator,
          Custom{"help-terms", "Terms", nullptr}, Custom{"help-privacy", "Privacy", nullptr}}},
    };
}

// About is the one standard kind that needs details, so it alone goes through `about_item`.
Result<platform::MenuItem> make_item(const Entry& entry, const platform::AboutDetails& about) {
    if (!entry.custom) {
        if (entry.standard == StandardKind::about) return platform::about_item(about);
        return platform::standard_item(entry.standard);
    }
    const Custom& c = *entry.custom;
    std::optional<std::string> accelerator;
    // A null accelerator becomes an empty optional, not an empty string: Check for Updates gets
    // none, Settings gets CmdOrCtrl+,.
    if (c.accelerator) accelerator = c.accelerator;
    return platform::custom_item(c.id, c.label, true, std::move(accelerator));
}

}  // namespace

Result<platform::MenuBar> app_menu(const platform::AppHandle& app) {
    const platform::AppConfig& config = app.config();
    const std::string& name = config.package.name;
    const platform::AboutDetails about{name, config.package.version.to_string(),
                                       config.packaging.copyright};
    platform::MenuBar bar;
    for (const SubmenuPlan& submenu : plan(name)) {
        platform::Submenu built{submenu.title, {}};
        for (const Entry& entry : submenu.entries) {
            auto item = make_item(entry, about);
            if (!item) return err(item.error());
            built.items.push_back(std::move(*item));
        }
        bar.submenus.push_back(std::move(built));
    }
    return bar;
}

}  // namespace quillo
