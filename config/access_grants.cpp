/*
 * Builds the application's own permissions and its grants, then resolves them, together with the
 * framework's permission groups, into the access list. Each of the five page commands gets one
 * allow and one deny permission. The boot-page grant takes the framework's default set, while the
 * grant for the loopback pages lists the page commands' allow permissions plus two window
 * permissions. The groups are merged before resolving, so a grant can name the application's
 * permissions and the framework's alike.
 */
#include "config/access_grants.h"

#include "platform/framework/framework_permissions.h"

namespace quillo {
namespace {

constexpr const char* page_commands[] = {"choose_export_folder", "close_after_save",
                                         "close_guard_ready", "update_check", "update_restart"};

}  // namespace

std::vector<platform::PermissionGroup> own_permissions() {
    platform::PermissionGroup group;
    for (const char* command : page_commands) {
        // The allow entry puts the command in its second field and the deny entry in its third.
        group.permissions.push_back({platform::allow_identifier(command), {command}, {}});
        group.permissions.push_back({platform::deny_identifier(command), {}, {command}});
    }
    return {group};
}

std::vector<platform::AccessGrant> access_grants() {
    // The boot page gets the framework's default operations; the engine's pages, on the
    // loopback host, only the page commands and the two a drag region calls.
    platform::AccessGrant boot_page{{"main"}, {}, true, {}, {"framework:default"}};
    platform::AccessGrant pages{
        {"main"}, {}, true, {"http://localhost:*", "http://127.0.0.1:*"}, {}};
    for (const char* command : page_commands)
        pages.permissions.push_back(platform::allow_identifier(command));
    pages.permissions.push_back("window:allow-drag");
    pages.permissions.push_back("window:allow-toggle-maximize");
    return {boot_page, pages};
}

Result<platform::AccessList> access_list() {
    std::vector<platform::PermissionGroup> groups = own_permissions();
    // The framework's groups are appended after the application's own.
    for (auto& group : platform::framework_permissions()) groups.push_back(std::move(group));
    return platform::resolve_grants(groups, access_grants());
}

}  // namespace quillo
