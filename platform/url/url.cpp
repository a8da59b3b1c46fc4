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
    char* normalised = g_uri_to_string(uri);
    Url url(normalised);
    g_free(normalised);
    g_uri_unref(uri);
    return url;
}

}  // namespace quillo::platform
