#pragma once
// The configuration record the framework is built with. The application fills it at start
// and hands it over; the framework only reads it afterwards.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/framework/access_list.h"
#include "platform/framework/asset_table.h"
#include "platform/semver/semver.h"

namespace quillo::platform {

struct Size {
    double width = 0;
    double height = 0;
};

struct Position {
    double x = 0;
    double y = 0;
};

enum class TitleBarStyle { visible, transparent, overlay };

struct WindowConfig {
    std::string label;
    bool create = true;
    std::string url;  // application-relative: served from the embedded assets
    std::string title;
    Size inner_size;
    std::optional<Size> min_inner_size;
    std::optional<Size> max_inner_size;
    std::optional<Position> position;
    bool center = false;
    TitleBarStyle title_bar_style = TitleBarStyle::visible;
    bool hidden_title = false;
    std::optional<Position> traffic_light_position;
    bool drag_drop_enabled = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    bool focusable = true;
    bool visible = true;
    bool decorations = true;
    bool shadow = true;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool accept_first_mouse = false;
    bool allow_link_preview = true;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
    bool javascript_disabled = false;
    std::optional<bool> devtools;  // unset: the build decides, and ours enables none
};

struct SecurityConfig {
    std::string csp;
    bool complete_script_src = true;  // serve-time nonces and hashes
    bool complete_style_src = true;
    std::optional<std::string> dev_csp;
    std::map<std::string, std::string> extra_headers;
    bool freeze_prototype = false;
    bool isolation_frame = false;
    bool asset_protocol = false;
    std::vector<std::string> asset_scope;
    bool global_api_object = false;
};

struct AppSwitches {
    bool tray_icon = false;
    bool private_apis = false;
};

struct PackagingConfig {
    std::vector<std::string> icons;
    std::vector<std::string> external_binaries;
    std::optional<std::string> copyright;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;
};

struct RgbaIcon {
    uint32_t width = 0;
    uint32_t height = 0;
    const uint8_t* rgba = nullptr;  // width * height * 4 bytes, rows top to bottom
};

// The access list resolved from the grants; the command bridge takes it over at build.
using CommandPermissions = AccessList;

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::optional<std::string> main_binary_name;
    std::optional<std::string> schema;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    AppSwitches app;
    std::string frontend_dist;
    std::optional<std::string> dev_url;
    PackagingConfig packaging;
    std::map<std::string, std::string> plugins;  // section name -> JSON text
    PackageInfo package;
    CommandPermissions permissions;
    RgbaIcon default_window_icon;
    const AssetTable* assets = nullptr;
};

}  // namespace quillo::platform
