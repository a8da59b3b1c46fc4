/*
 * Serves the application's own URI scheme inside WebKit: each request's path goes with the
 * registered config to serve_asset, and respond turns the resulting AssetResponse into a WebKit
 * response carrying its status, content type and, when one is set, a Content-Security-Policy
 * header. app_url builds addresses at that origin, which register_asset_scheme also marks as
 * secure and CORS-enabled.
 */
#include "platform/framework/gtk/asset_server.h"

#include <libsoup/soup.h>

#include "platform/framework/asset_response.h"

namespace quillo::platform {
namespace {

void respond(WebKitURISchemeRequest* request, AssetResponse response) {
    // The body moves to the heap so the GBytes can use it without a copy; the free function
    // deletes that string when the last reference to the bytes goes.
    auto* text = new std::string(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* reply =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(reply, response.status, nullptr);
    webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (response.csp) {
        soup_message_headers_append(headers, "Content-Security-Policy", response.csp->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

std::string app_url(std::string_view relative) {
    while (relative.starts_with('/')) relative.remove_prefix(1);
    return std::string(app_scheme) + "://localhost/" + std::string(relative);
}

void register_asset_scheme(WebKitWebContext* context, const AppConfig& config) {
    std::string scheme(app_scheme);
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
            const char* path = webkit_uri_scheme_request_get_path(request);
            // A request without a path is served as the empty path.
            respond(request, serve_asset(*static_cast<const AppConfig*>(data), path ? path : ""));
        },
        const_cast<AppConfig*>(&config), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace quillo::platform
