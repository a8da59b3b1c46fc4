// The baseline: a bare GTK + WebKitGTK program that shows the boot page from a custom scheme,
// reading the files straight from loading/. Reports its load-finished like the bench build
// of the shell does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Reads the whole file as bytes; when the file cannot be opened, nothing is read and the body
// comes back empty.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    std::string body = read_file(std::string(BENCH_LOADING_DIR) + path);
    const char* type = path.ends_with(".html") ? "text/html" : "image/jpeg";
    // g_bytes_new copies the body, so the stream stays valid after the local string is gone.
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_content_type(response, type);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Only the finished event is reported; the monotonic time is printed in nanoseconds, so tv_sec 12
// and tv_nsec 5 print as 12000000005.
void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "[bench] finished bare://localhost/index.html monotonic_ns=%lld\n",
                 static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
}

}  // namespace

int main() {
    gtk_init(nullptr, nullptr);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // Connected before the load starts, so the finished event cannot be missed.
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(view, "bare://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
}
