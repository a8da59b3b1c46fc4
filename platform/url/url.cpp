#include "platform/url/url.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace quillo::platform {
namespace {

std::string lower(const char* text) {
    std::string s = text ? text : "";
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::optional<std::string> optional_text(const char* text) {
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

int default_port(const std::string& scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return -1;
}

}  // namespace

Result<Url> Url::parse(std::string_view text) {
    // GLib reads up to the first NUL; the rest would be dropped without a word.
    if (text.find('\0') != std::string_view::npos) return err("invalid URL");
    auto url = parse_once(text);
    if (!url) return url;
    // GLib decodes the host even when asked to keep encodings and writes it back raw, so
    // "a://%25b" becomes "a://%b", which it then refuses. A URL whose own text does not
    // read back the same is refused here rather than by whoever reads it next.
    auto again = parse_once(url->str());
    if (!again || again->str() != url->str()) return err("invalid URL");
    return url;
}

Result<Url> Url::parse_once(std::string_view text) {
    std::string owned(text);
    GError* error = nullptr;
    GUri* uri = g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, &error);
    if (uri == nullptr) {
        std::string message = error ? error->message : "invalid URL";
        g_clear_error(&error);
        return err(message);
    }
    // Dot removal can leave a path starting with "//" and no host ("a:/..//b"), which GLib
    // parses but cannot write back.
    const char* path = g_uri_get_path(uri);
    const bool writable = g_uri_get_host(uri) != nullptr || !g_str_has_prefix(path, "//");
    char* normalised = writable ? g_uri_to_string(uri) : nullptr;
    if (normalised == nullptr) {
        g_uri_unref(uri);
        return err("invalid URL");
    }
    Url url(normalised);
    g_free(normalised);
    url.scheme_ = lower(g_uri_get_scheme(uri));
    url.host_ = lower(g_uri_get_host(uri));
    int port = g_uri_get_port(uri);
    if (port >= 0 && port != default_port(url.scheme_)) url.port_ = port;
    url.has_userinfo_ = g_uri_get_userinfo(uri) != nullptr;
    url.path_ = g_uri_get_path(uri);
    url.query_ = optional_text(g_uri_get_query(uri));
    url.fragment_ = optional_text(g_uri_get_fragment(uri));
    g_uri_unref(uri);
    return url;
}

}  // namespace quillo::platform
