// The floor for page-call round trips: a bare GTK + WebKitGTK program whose page awaits a
// script message with reply in a tight loop, answered at once with null, as the shell's
// commands are. Prints "bare: N calls in X ms" and quits.
//
// usage: bare_round_trip [CALLS]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
    if (jsc_value_is_string(value)) {  // the page's final message: its timing
        char* text = jsc_value_to_string(value);
        std::printf("bare: %s\n", text);
        std::fflush(stdout);
        g_free(text);
        gtk_main_quit();
    }
    JSCValue* null = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, null);
    g_object_unref(null);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    int calls = argc > 1 ? std::atoi(argv[1]) : 20000;
    gtk_init(nullptr, nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare",
                                                                           nullptr);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    std::string page =
        "<!doctype html><script>(async () => {"
        "const post = (m) => window.webkit.messageHandlers.bare.postMessage(m);"
        "const n = " +
        std::to_string(calls) +
        ";"
        "for (let i = 0; i < 200; i++) await post({ready: true});"  // warm-up
        "const t0 = performance.now();"
        "for (let i = 0; i < n; i++) await post({ready: true});"
        "const ms = performance.now() - t0;"
        "post(n + ' calls in ' + ms.toFixed(1) + ' ms, ' + Math.round(n * 1000 / ms) + ' calls/s');"
        "})();</script>";
    webkit_web_view_load_html(view, page.c_str(), "http://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
}
