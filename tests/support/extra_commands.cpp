/*
 * Builds a resolved access list for tests: the shell's own permission groups, one extra group of
 * allow permissions for the given commands, then the framework's groups. The grant list is the
 * shell's own grants plus one new grant for window "main" that names every added permission. The
 * result is what platform::resolve_grants makes of these, errors included.
 */
#include "tests/support/extra_commands.h"

#include "config/access_grants.h"
#include "platform/framework/framework_permissions.h"

namespace quillo::test {

Result<platform::AccessList> access_list_with(const std::string& group,
                                              const std::vector<std::string>& commands,
                                              std::vector<std::string> remote_urls) {
    std::vector<platform::PermissionGroup> groups = own_permissions();
    platform::PermissionGroup extra{group, {}, {}};
    platform::AccessGrant grant{{"main"}, {}, true, std::move(remote_urls), {}};
    for (const std::string& name : commands) {
        // Each command becomes its own permission, named by platform::allow_identifier. The grant
        // refers to it as "group:identifier".
        extra.permissions.push_back({platform::allow_identifier(name), {name}, {}});
        grant.permissions.push_back(group + ":" + platform::allow_identifier(name));
    }
    groups.push_back(std::move(extra));
    for (auto& framework_group : platform::framework_permissions()) {
        groups.push_back(std::move(framework_group));
    }
    auto grants = access_grants();
    grants.push_back(std::move(grant));
    return platform::resolve_grants(groups, grants);
}

}  // namespace quillo::test
