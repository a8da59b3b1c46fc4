// Loads a test page through the application's asset server in a real web view and prints
// what the page saw under the served policy ("title ..."), so a test can check that the web
// view enforces what we serve.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/framework/gtk/asset_server.h"

extern const quillo::platform::AssetTable quillo_csp_probe_assets;

namespace {

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
    const char* title = webkit_web_view_get_title(view);
    if (title == nullptr || std::string_view(title).substr(0, 4) != "csp:") return;
    std::printf("title %s\n", title + 4);
    gtk_main_quit();
}

}  // namespace

int main() {
    if (!gtk_init_check(nullptr, nullptr)) return 2;
    static quillo::platform::AppConfig config;
    config.security.csp =
        "default-src 'self'; script-src 'self'; script-src-attr 'none'; style-src 'self'";
    config.assets = &quillo_csp_probe_assets;
    WebKitWebContext* context = webkit_web_context_new();
    quillo::platform::register_asset_scheme(context, config);
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
    webkit_web_view_load_uri(view, quillo::platform::app_url("probe.html").c_str());
    gtk_widget_show_all(window);
    g_timeout_add_seconds(
        30, [](gpointer) -> gboolean { std::exit(3); }, nullptr);
    gtk_main();
    std::fflush(stdout);
    return 0;
}
