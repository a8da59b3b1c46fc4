/*
 * Turns a pattern's text into fields by parsing it as a URL once the port wildcard is cut out,
 * then matches URLs field by field against those fields. Each component is either a literal or,
 * where unset, any. Text that uses pattern syntax beyond that is refused, never read more loosely.
 */
#include "platform/framework/url_pattern.h"

namespace quillo::platform {
namespace {

// Pattern syntax this reader does not take: named groups, regular expressions, modifiers,
// wildcards inside a component.
constexpr std::string_view pattern_syntax = "*:(){}+?\\";

// False as soon as one character belongs to the pattern syntax and is not in `also_allowed`; an
// empty component is plain.
bool plain(std::string_view component, std::string_view also_allowed = "") {
    for (char c : component) {
        if (pattern_syntax.find(c) != std::string_view::npos &&
            also_allowed.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// "*" for any, else a literal; unset and empty widen to any.
std::optional<std::optional<std::string>> widened(const std::optional<std::string>& component) {
    if (!component || component->empty() || *component == "*") return std::optional<std::string>();
    if (!plain(*component)) return std::nullopt;
    return std::optional<std::string>(*component);
}

}  // namespace

Result<UrlPattern> UrlPattern::parse(std::string_view text) {
    auto refuse = [&](std::string_view why) {
        return err("remote URL pattern `" + std::string(text) +
                   "` cannot be read: " + std::string(why));
    };
    // The one wildcard inside the authority that the URL parser cannot take is the port's.
    std::string concrete(text);
    bool any_port = false;
    size_t authority = concrete.find("://");
    if (authority != std::string::npos) {
        authority += 3;
        size_t end = concrete.find_first_of("/?#", authority);
        if (end == std::string::npos) end = concrete.size();
        if (end - authority >= 2 && concrete.compare(end - 2, 2, ":*") == 0) {
            concrete.erase(end - 2, 2);
            any_port = true;
        }
    }
    auto url = Url::parse(concrete);
    if (!url) return refuse(url.error());
    if (url->has_userinfo()) return refuse("a user or password is not supported");
    if (url->host().empty() || !plain(url->host()) || !plain(url->scheme())) {
        return refuse("the scheme and the host must be literal");
    }
    UrlPattern p;
    p.text_ = std::string(text);
    p.scheme_ = url->scheme();
    p.host_ = url->host();
    p.any_port_ = any_port;
    p.port_ = url->port();
    if (url->path() == "/" || url->path() == "/*" || url->path().empty()) {
        p.path_ = std::nullopt;
    } else if (plain(url->path())) {
        p.path_ = url->path();
    } else {
        return refuse("only a literal path is supported");
    }
    auto search = widened(url->query());
    auto hash = widened(url->fragment());
    if (!search || !hash) return refuse("only a literal search and hash are supported");
    p.search_ = *search;
    p.hash_ = *hash;
    return p;
}

// Every set field must equal the URL's exactly. A URL with userinfo never matches, and a missing
// query or fragment compares as empty.
bool UrlPattern::matches(const Url& url) const {
    if (url.scheme() != scheme_ || url.host() != host_ || url.has_userinfo()) return false;
    if (!any_port_ && url.port() != port_) return false;
    if (path_ && url.path() != *path_) return false;
    if (search_ && url.query().value_or("") != *search_) return false;
    if (hash_ && url.fragment().value_or("") != *hash_) return false;
    return true;
}

}  // namespace quillo::platform
