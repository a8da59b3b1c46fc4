// The floor for page-call round trips: a bare GTK + WebKitGTK program whose page awaits a
// script message with reply in a tight loop, answered at once with null, as the shell's
// commands are. Prints "bare: N calls in X ms" and quits. With TOTALS, the page also stops
// when it has made each of them and waits for "bare: at T calls" to be answered, so that the
// memory benchmark can read its web process.
//
// usage: bare_round_trip [CALLS [TOTALS...]]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
    if (jsc_value_is_string(value)) {  // a total reached, or the final timing
        char* text = jsc_value_to_string(value);
        std::printf("bare: %s\n", text);
        std::fflush(stdout);
        if (!g_str_has_prefix(text, "at ")) gtk_main_quit();
        g_free(text);
    }
    JSCValue* null = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, null);
    g_object_unref(null);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    int calls = argc > 1 ? std::atoi(argv[1]) : 20000;
    std::string totals;
    for (int i = 2; i < argc; ++i) totals += std::to_string(std::atoi(argv[i])) + ",";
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
        "const totals = [" +
        totals +
        "];"
        "for (let i = 0; i < n; i++) {"
        "  if (totals.includes(i)) await post('at ' + i + ' calls');"
        "  await post({ready: true});"
        "}"
        "if (totals.includes(n)) await post('at ' + n + ' calls');"
        "const ms = performance.now() - t0;"
        "post(n + ' calls in ' + ms.toFixed(1) + ' ms, ' + Math.round(n * 1000 / ms) + ' calls/s');"
        "})();</script>";
    webkit_web_view_load_html(view, page.c_str(), "http://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
}
