/*
 * Hands a link to GIO's launcher for the default handler. On failure it returns GIO's message, or
 * a plain text when none came, and frees the GError.
 */
#include "platform/opener/url_opener.h"

#include <gio/gio.h>

namespace quillo::platform {

Result<void> open_url(const std::string& url) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
    std::string text = error ? error->message : "cannot open " + url;
    if (error) g_error_free(error);
    return err(text);
}

}  // namespace quillo::platform
