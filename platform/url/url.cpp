#include "platform/url/url.h"

#include <glib.h>

namespace quillo::platform {

Result<Url> Url::parse(std::string_view text) {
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
    g_uri_unref(uri);
    if (normalised == nullptr) return err("invalid URL");
    Url url(normalised);
    g_free(normalised);
    return url;
}

}  // namespace quillo::platform
