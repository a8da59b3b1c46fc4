/*
 * Turns build-time grants into an access list and checks calls against it. resolve_grants indexes
 * every group's permissions and sets by qualified identifier, then expands each grant's named
 * permissions recursively into plain permissions. It also parses each grant's window, web-view and
 * URL patterns and files one entry per origin under each command the permissions allow or deny.
 * check_access refuses a call when a deny entry matches its origin. Otherwise it returns the allow
 * entries whose origin and window or web view match.
 */
#include "platform/framework/access_list.h"

#include <algorithm>

#include "platform/framework/app_scheme.h"

namespace quillo::platform {
namespace {

// Sets nest (the framework's default set is made of the modules' sets); deeper nesting than
// this is a cycle.
constexpr int max_set_depth = 8;

// Holds pointers into the groups passed to resolve_grants, so it is used only within that call.
struct Registry {
    std::map<std::string, const CommandPermission*, std::less<>> permissions;
    std::map<std::string, const PermissionSet*, std::less<>> sets;
};

// Module "fs" and identifier "read" give "fs:read"; the application's own group keeps its bare
// identifiers.
std::string qualified(const std::string& module, const std::string& identifier) {
    return module.empty() ? identifier : module + ":" + identifier;
}

// Appends the permissions an identifier stands for, expanding set members depth-first in their
// order.
Result<void> expand(const Registry& registry, const std::string& identifier, int depth,
                    std::vector<const CommandPermission*>& out) {
    // A permission is looked up first, so when a permission and a set share an identifier, the
    // permission is used.
    if (auto p = registry.permissions.find(identifier); p != registry.permissions.end()) {
        out.push_back(p->second);
        return {};
    }
    auto s = registry.sets.find(identifier);
    if (s == registry.sets.end()) return err("unknown permission `" + identifier + "`");
    // depth counts the sets already entered: a grant's set is at 0, its member set at 1, and so
    // on. A set reached at depth 8 fails, so a cycle such as A to B to A ends in an error instead
    // of endless recursion.
    if (depth >= max_set_depth) return err("permission set `" + identifier + "` nests too deep");
    for (const std::string& member : s->second->members) {
        // The first failure stops the expansion and is returned as is.
        if (auto done = expand(registry, member, depth + 1, out); !done) return done;
    }
    return {};
}

template <class T>
Result<std::vector<T>> parse_all(const std::vector<std::string>& texts) {
    std::vector<T> parsed;
    for (const std::string& text : texts) {
        auto p = T::parse(text);
        // The first text that fails to parse fails the whole list, with its own error.
        if (!p) return err(p.error());
        parsed.push_back(std::move(*p));
    }
    return parsed;
}

std::string dashed(std::string_view name) {
    std::string s(name);
    // "read_file" becomes "read-file".
    std::replace(s.begin(), s.end(), '_', '-');
    return s;
}

bool origin_matches(const AccessOrigin& origin, bool own, const std::optional<Url>& url) {
    // Own-origin entries match only pages of the app scheme; URL entries match only remote pages
    // whose URL parsed.
    if (std::holds_alternative<OwnOrigin>(origin)) return own;
    return !own && url && std::get<UrlPattern>(origin).matches(*url);
}

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
    for (const LabelPattern& p : patterns) {
        if (p.matches(label)) return true;
    }
    return false;
}

}  // namespace

std::string allow_identifier(std::string_view command) { return "allow-" + dashed(command); }
std::string deny_identifier(std::string_view command) { return "deny-" + dashed(command); }

Result<AccessList> resolve_grants(std::span<const PermissionGroup> groups,
                                  std::span<const AccessGrant> grants) {
    Registry registry;
    for (const PermissionGroup& group : groups) {
        for (const CommandPermission& p : group.permissions) {
            // emplace keeps the first entry for a repeated qualified identifier and ignores the
            // later ones.
            registry.permissions.emplace(qualified(group.module, p.identifier), &p);
        }
        for (const PermissionSet& s : group.sets)
            registry.sets.emplace(qualified(group.module, s.identifier), &s);
    }
    AccessList list;
    for (const AccessGrant& grant : grants) {
        auto windows = parse_all<LabelPattern>(grant.windows);
        if (!windows) return err(windows.error());
        auto webviews = parse_all<LabelPattern>(grant.webviews);
        if (!webviews) return err(webviews.error());
        auto remote = parse_all<UrlPattern>(grant.remote_urls);
        if (!remote) return err(remote.error());
        std::vector<AccessOrigin> origins;
        // The own origin comes first, then each remote pattern.
        if (grant.own_origin) origins.emplace_back(OwnOrigin{});
        for (UrlPattern& pattern : *remote) origins.emplace_back(std::move(pattern));

        std::vector<const CommandPermission*> permissions;
        for (const std::string& identifier : grant.permissions) {
            if (auto done = expand(registry, identifier, 0, permissions); !done)
                return err(done.error());
        }
        // Each command gets one entry per origin, all sharing the grant's window and web-view
        // patterns. With no origins, map[command] still creates the key, with an empty list, and
        // such a list admits nothing.
        auto add = [&](AccessMap& map, const std::vector<std::string>& commands) {
            for (const std::string& command : commands) {
                auto& entries = map[command];
                for (const AccessOrigin& origin : origins)
                    entries.push_back({origin, *windows, *webviews});
            }
        };
        for (const CommandPermission* p : permissions) {
            add(list.allowed, p->allow);
            add(list.denied, p->deny);
        }
    }
    return list;
}

std::optional<std::vector<const AccessEntry*>> check_access(const AccessList& list,
                                                            std::string_view command,
                                                            std::string_view window,
                                                            std::string_view webview,
                                                            std::string_view url) {
    std::optional<Url> parsed;
    // A URL that does not parse leaves parsed empty, so own is false and no entry's origin
    // matches, and the call is refused.
    if (auto u = Url::parse(url)) parsed = std::move(*u);
    bool own = parsed && parsed->scheme() == app_scheme;

    // Deny entries are matched by origin alone, so a matching deny refuses whatever the window or
    // web view.
    if (auto denied = list.denied.find(command); denied != list.denied.end()) {
        for (const AccessEntry& entry : denied->second) {
            if (origin_matches(entry.origin, own, parsed)) return std::nullopt;
        }
    }
    auto allowed = list.allowed.find(command);
    if (allowed == list.allowed.end()) return std::nullopt;
    std::vector<const AccessEntry*> admitting;
    for (const AccessEntry& entry : allowed->second) {
        if (!origin_matches(entry.origin, own, parsed)) continue;
        // A matching window pattern or a matching web-view pattern is enough on its own.
        if (any_matches(entry.windows, window) || any_matches(entry.webviews, webview)) {
            admitting.push_back(&entry);
        }
    }
    // An origin match with no window or web-view match is still a refusal.
    if (admitting.empty()) return std::nullopt;
    return admitting;
}

std::string refusal_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace quillo::platform
