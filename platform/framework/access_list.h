#pragma once
// The command-permission registry: which window may call which command from which origin.
// Named permissions are resolved once, at build time, into the access list; the command
// bridge owns the list afterwards and checks every call against it. Read-only once built,
// so checks need no lock.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/framework/label_pattern.h"
#include "platform/framework/url_pattern.h"
#include "platform/result.h"

namespace quillo::platform {

// Admits or refuses commands by name (command keys: the application's own names, or
// "module.operation" for the framework's page operations).
struct CommandPermission {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// Stands for its members (qualified identifiers of permissions or sets) in their order.
struct PermissionSet {
    std::string identifier;
    std::vector<std::string> members;
};

// The application's own permissions (empty `module`), or one module of the framework, whose
// identifiers grants name as "module:identifier".
struct PermissionGroup {
    std::string module;
    std::vector<CommandPermission> permissions;
    std::vector<PermissionSet> sets;
};

// A build-time declaration of which windows may call what, from where.
struct AccessGrant {
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    bool own_origin = false;
    std::vector<std::string> remote_urls;
    std::vector<std::string> permissions;
};

struct OwnOrigin {};
using AccessOrigin = std::variant<OwnOrigin, UrlPattern>;

struct AccessEntry {
    AccessOrigin origin;
    std::vector<LabelPattern> windows;
    std::vector<LabelPattern> webviews;
};

using AccessMap = std::map<std::string, std::vector<AccessEntry>, std::less<>>;

struct AccessList {
    AccessMap allowed;
    AccessMap denied;
};

// Fails on an identifier that names nothing and on a pattern that cannot be read.
Result<AccessList> resolve_grants(std::span<const PermissionGroup> groups,
                                  std::span<const AccessGrant> grants);

// The entries that admit the call, or none for a refusal. `url` is the page's in the calling
// web view; a page of the application's scheme is of the own origin, every other is remote.
std::optional<std::vector<const AccessEntry*>> check_access(const AccessList& list,
                                                            std::string_view command,
                                                            std::string_view window,
                                                            std::string_view webview,
                                                            std::string_view url);

// The text a refused call is rejected with.
std::string refusal_text(std::string_view command);

}  // namespace quillo::platform
