/*
 * Assembles the fixed application configuration compiled into the executable. It sets up one main
 * window, a content security policy, bundle icons and an external binary, an updater plugin
 * section stored as a JSON string, package metadata, the default window icon, boot assets and
 * command permissions. Each anonymous helper builds one piece. builtin_config throws when the
 * version string fails to parse or the access list fails, so a malformed build-time setting stops
 * startup instead of yielding a partial configuration.
 */
#include "config/builtin_config.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "config/access_grants.h"
#include "config/updater_settings.h"

extern const quillo::platform::AssetTable quillo_boot_assets;
extern const unsigned char quillo_window_icon_rgba[];

namespace quillo {
namespace {

using platform::Position;
using platform::Size;
using platform::WindowConfig;

// The window is created at startup under the label "main", which the boot code looks up to
// navigate once the engine is ready. It starts at 1400x900, cannot shrink below 900x600, and has
// no maximum size or fixed position.
WindowConfig main_window() {
    WindowConfig w;
    w.label = "main";
    w.create = true;
    w.url = "index.html";
    w.title = "Quillo";
    w.inner_size = Size{1400.0, 900.0};
    w.min_inner_size = Size{900.0, 600.0};
    w.max_inner_size = std::nullopt;
    w.position = std::nullopt;
    w.center = false;
    w.title_bar_style = platform::TitleBarStyle::overlay;
    w.hidden_title = true;
    w.traffic_light_position = Position{14.0, 24.0};
    w.drag_drop_enabled = false;
    w.allow_link_preview = true;
    w.devtools = std::nullopt;
    return w;
}

// Scripts may come only from the app itself and never from inline attributes, while inline style
// attributes are allowed; the page may connect only to the IPC endpoints.
constexpr const char* content_security_policy =
    "default-src 'self'; "
    "script-src 'self'; "
    "script-src-attr 'none'; "
    "style-src 'self' https://fonts.googleapis.com; "
    "style-src-attr 'unsafe-inline'; "
    "font-src 'self' https://fonts.gstatic.com; "
    "img-src 'self' data:; "
    "connect-src ipc: http://ipc.localhost; "
    "object-src 'none'; "
    "base-uri 'none'; "
    "form-action 'self'; "
    "frame-src 'none'; "
    "frame-ancestors 'none'";

// Endpoints become a JSON array in the order updater_settings lists them, and an empty list still
// yields an empty array; pubkey is copied as it is.
std::string updater_section() {
    nlohmann::json section = nlohmann::json::object();
    section["endpoints"] = nlohmann::json::array();
    for (std::string_view endpoint : updater_settings::endpoints) {
        section["endpoints"].push_back(endpoint);
    }
    section["pubkey"] = updater_settings::pubkey;
    return section.dump();
}

}  // namespace

BuiltinConfig builtin_config() {
    BuiltinConfig c;
    c.product_name = "Quillo";
    c.version = "1.4.1";
    c.identifier = "app.quillo.desktop";
    c.windows.push_back(main_window());
    c.security.csp = content_security_policy;
    c.security.complete_script_src = true;
    c.security.complete_style_src = true;
    c.frontend_dist = "./loading";
    c.packaging.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};
    c.packaging.external_binaries = {"binaries/quillo-node"};
    c.plugins.emplace("updater", updater_section());
    // Parsed from the same string stored in c.version, so the two cannot disagree; because that
    // string is fixed in source, a failure is a logic_error.
    auto version = platform::SemVer::parse(c.version);
    if (!version) throw std::logic_error("package version does not parse: " + version.error());
    c.package = {"Quillo", *version, "Quillo", "Quillo desktop app", "quillo-desktop"};
    c.default_window_icon = {32, 32, quillo_window_icon_rgba};
    c.assets = &quillo_boot_assets;
    // A permission list that fails to build aborts configuration with its error text.
    auto access = access_list();
    if (!access) throw std::runtime_error("command permissions: " + access.error());
    c.permissions = std::move(*access);
    return c;
}

}  // namespace quillo
