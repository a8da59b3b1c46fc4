/*
 * Builds the framework's permission groups from one fixed table of modules and operations, and
 * answers whether a dotted key names one of them. framework_permissions walks the table in order.
 * It gives each module a group with allow and deny permissions per operation and a default set. It
 * then appends a framework group whose default set names the page modules' default sets.
 * is_framework_operation reads the same table, so the two agree.
 */
#include "platform/framework/framework_permissions.h"

#include <algorithm>
#include <span>
#include <string>

namespace quillo::platform {
namespace {

// Operations in in_default also join the module's default set. Those in outside_default, such as
// window's drag, get allow and deny permissions but stay out of that set.
struct Module {
    std::string_view name;
    std::vector<std::string_view> in_default;
    std::vector<std::string_view> outside_default;
    bool page_module = true;  // part of "framework:default"
};

// A function-local static: built on the first call and shared by every later one.
const std::vector<Module>& modules() {
    static const std::vector<Module> table = {
        {"app",
         {"name", "version", "identifier", "framework_version", "bundle_type", "register_listener",
          "remove_listener", "supports_multiple_windows"},
         {}},
        {"event", {"listen", "unlisten", "emit", "emit_to"}, {}},
        {"image", {"from_rgba", "from_bytes", "from_path", "rgba", "size"}, {}},
        {"menu",
         {"new_menu",
          "new_item",
          "default_menu",
          "append",
          "prepend",
          "insert",
          "remove",
          "remove_at",
          "items",
          "get",
          "popup",
          "set_as_app_menu",
          "set_as_window_menu",
          "set_as_windows_menu",
          "set_as_help_menu",
          "text",
          "set_text",
          "is_enabled",
          "set_enabled",
          "is_checked",
          "set_checked",
          "set_accelerator",
          "set_icon"},
         {}},
        {"path",
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
          "is_absolute"},
         {}},
        {"resources", {"close"}, {}},
        {"tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
          "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_template",
          "set_show_menu_on_left_click"},
         {}},
        {"webview", {"list", "position", "size", "toggle_devtools"}, {}},
        {"window",
         {"list",
          "scale_factor",
          "inner_position",
          "outer_position",
          "inner_size",
          "outer_size",
          "is_fullscreen",
          "is_minimized",
          "is_maximized",
          "is_focused",
          "is_decorated",
          "is_resizable",
          "is_maximizable",
          "is_minimizable",
          "is_closable",
          "is_visible",
          "is_enabled",
          "is_always_on_top",
          "title",
          "current_monitor",
          "primary_monitor",
          "monitor_from_point",
          "available_monitors",
          "cursor_position",
          "theme",
          "activity_name",
          "scene_identifier",
          "toggle_maximize"},
         {"drag"}},
        // The child-process runner's and the updater's: defined, granted to no page.
        {"runner", {"open", "spawn"}, {}, false},
        {"updater", {"check", "download", "install"}, {}, false},
    };
    return table;
}

void add_operations(PermissionGroup& group, std::span<const std::string_view> operations,
                    PermissionSet* default_set) {
    for (std::string_view op : operations) {
        // Example: module window and operation drag give the key "window.drag". It is listed once
        // in the allow permission and once in the deny permission.
        std::string key = group.module + "." + std::string(op);
        group.permissions.push_back({allow_identifier(op), {key}, {}});
        group.permissions.push_back({deny_identifier(op), {}, {key}});
        // With a null default_set, only the permissions are added.
        if (default_set) default_set->members.push_back(group.module + ":" + allow_identifier(op));
    }
}

}  // namespace

std::vector<PermissionGroup> framework_permissions() {
    std::vector<PermissionGroup> groups;
    // Each group starts with one set, "default", which is what front() refers to below.
    PermissionGroup framework{"framework", {}, {{"default", {}}}};
    for (const Module& m : modules()) {
        PermissionGroup group{std::string(m.name), {}, {{"default", {}}}};
        add_operations(group, m.in_default, &group.sets.front());
        add_operations(group, m.outside_default, nullptr);
        // Modules with page_module false, runner and updater, still get groups with their own
        // default sets, but no place in framework:default.
        if (m.page_module) framework.sets.front().members.push_back(group.module + ":default");
        groups.push_back(std::move(group));
    }
    // The framework group comes after every module group.
    groups.push_back(std::move(framework));
    return groups;
}

bool is_framework_operation(std::string_view key) {
    size_t dot = key.find('.');
    // The key splits at its first dot. A key without a dot, or with nothing after it, matches
    // nothing.
    if (dot == std::string_view::npos) return false;
    for (const Module& m : modules()) {
        // The first module with a matching name decides. Operations outside the default set, and
        // those of non-page modules, count as framework operations too.
        if (m.name != key.substr(0, dot)) continue;
        std::string_view op = key.substr(dot + 1);
        return std::find(m.in_default.begin(), m.in_default.end(), op) != m.in_default.end() ||
               std::find(m.outside_default.begin(), m.outside_default.end(), op) !=
                   m.outside_default.end();
    }
    return false;
}

}  // namespace quillo::platform
