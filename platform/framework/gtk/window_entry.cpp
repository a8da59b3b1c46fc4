#include "platform/framework/gtk/window_entry.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include "platform/dialogs/folder_chooser.h"
#include "platform/framework/gtk/app_core.h"
#include "platform/framework/gtk/asset_server.h"

namespace quillo::platform {
namespace {

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    return close_prevented(*static_cast<WindowEntry*>(data)) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    entry->core->window_destroyed(std::string(entry->label));
}

void report_page_load(WindowEntry& entry, PageLoadEvent::Kind kind, std::string url) {
    if (!entry.core->page_load) return;
    entry.core->page_load(entry.core->handle(), PageLoadEvent{kind, entry.label, std::move(url)});
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent load, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    if (load == WEBKIT_LOAD_STARTED) replace_page(*entry);
    if (load != WEBKIT_LOAD_STARTED && load != WEBKIT_LOAD_FINISHED) return;
    if (load == WEBKIT_LOAD_STARTED && std::exchange(entry->start_reported, false)) return;
    const char* uri = webkit_web_view_get_uri(view);
    report_page_load(
        *entry,
        load == WEBKIT_LOAD_STARTED ? PageLoadEvent::Kind::started : PageLoadEvent::Kind::finished,
        uri && *uri ? uri : entry->requested_url);
}

gboolean on_reload_due(gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    entry->waiting_reload = 0;
    entry->load(entry->requested_url);
    return G_SOURCE_REMOVE;
}

void say_reload(const WindowEntry& entry, ReloadPacing::Clock::duration pause) {
    if (pause == ReloadPacing::Clock::duration::zero()) {
        std::fprintf(stderr,
                     "[quillo] the web process of window \"%s\" ended; loading its page again\n",
                     entry.label.c_str());
        return;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(pause).count();
    std::fprintf(stderr,
                 "[quillo] the web process of window \"%s\" ended again soon after a reload; "
                 "loading its page again in %lld s\n",
                 entry.label.c_str(), static_cast<long long>(seconds));
}

// A web process that ended on its own (a crash, the memory limit) took the page with it: the
// view loads again what it showed, or, while the window was on its way to a page the
// application sent it to, that page. The reload's start is reported now, so what the lost
// page armed is disarmed at once; the reload itself waits when the page keeps ending.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // ours, at a close or the exit
    auto* entry = static_cast<WindowEntry*>(data);
    replace_page(*entry);
    const char* shown = webkit_web_view_get_uri(view);
    bool on_its_way = entry->left_own_pages && (shown == nullptr || is_own_page(shown));
    std::string url = on_its_way || shown == nullptr || *shown == '\0' ? entry->requested_url
                                                                       : std::string(shown);
    if (!entry->start_reported) {
        entry->start_reported = true;
        report_page_load(*entry, PageLoadEvent::Kind::started, url);
    }
    ReloadPacing::Reload reload = entry->reload_pacing.after_end(ReloadPacing::Clock::now());
    say_reload(*entry, reload.pause);
    if (reload.pause == ReloadPacing::Clock::duration::zero()) {
        entry->load(std::move(url));
        return;
    }
    entry->cancel_waiting_reload();
    entry->requested_url = std::move(url);  // what the view shows again after the wait
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(reload.pause).count();
    entry->waiting_reload = g_timeout_add(static_cast<guint>(ms), on_reload_due, entry);
}

void set_icon(GtkWindow* window, const RgbaIcon& icon) {
    if (icon.rgba == nullptr) return;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
}

// Settings the window system has no counterpart for (overlay title bar, hidden title, the
// position of the window buttons, link preview) stay in the record only.
// The sizes are the page's: the window adds `above`, the height of what it holds over the page
// (the menu bar).
void apply_window_settings(GtkWindow* window, const WindowConfig& config, const AppConfig& app,
                           int above) {
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(config.inner_size.width),
                                static_cast<int>(config.inner_size.height) + above);
    GdkGeometry geometry{};
    int hints = 0;
    if (config.min_inner_size) {
        geometry.min_width = static_cast<int>(config.min_inner_size->width);
        geometry.min_height = static_cast<int>(config.min_inner_size->height) + above;
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_inner_size) {
        geometry.max_width = static_cast<int>(config.max_inner_size->width);
        geometry.max_height = static_cast<int>(config.max_inner_size->height) + above;
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints != 0) {
        gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                      static_cast<GdkWindowHints>(hints));
    }
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_keep_below(window, config.always_on_bottom);
    gtk_window_set_accept_focus(window, config.focusable);
    gtk_window_set_focus_on_map(window, config.focus);
    if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (config.position) {
        gtk_window_move(window, static_cast<int>(config.position->x),
                        static_cast<int>(config.position->y));
    }
    if (config.visible_on_all_workspaces) gtk_window_stick(window);
    if (config.maximized) gtk_window_maximize(window);
    if (config.fullscreen) gtk_window_fullscreen(window);
    set_icon(window, app.default_window_icon);
}

// What the box's children ask for in height. A hidden widget asks for nothing, so they are
// shown first: they show with the window in any case.
int natural_height(GtkWidget* box) {
    int total = 0;
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    for (GList* child = children; child != nullptr; child = child->next) {
        int natural = 0;
        gtk_widget_show_all(GTK_WIDGET(child->data));
        gtk_widget_get_preferred_height(GTK_WIDGET(child->data), nullptr, &natural);
        total += natural;
    }
    g_list_free(children);
    return total;
}

// The boot page's ground (#08090B) behind the page and, until the web process has drawn its
// first frame, in the window itself: never the toolkit's light grey.
constexpr GdkRGBA ground{8 / 255.0, 9 / 255.0, 11 / 255.0, 1.0};

void paint_ground(GtkWidget* window) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #08090b; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

WebKitWebView* make_view(WebKitWebContext* context, const WindowConfig& config) {
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "is-ephemeral", config.incognito, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(false));
    webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
    webkit_web_view_set_background_color(view, &ground);
    return view;
}

}  // namespace

void replace_page(WindowEntry& entry) {
    static std::uint64_t last_page = 0;  // main thread only
    close_folder_choosers(entry.page);
    entry.page = ++last_page;
}

bool close_prevented(WindowEntry& entry) {
    WindowEvent event(WindowEvent::Kind::close_requested, entry.label);
    for (auto& handler : entry.core->window_event) handler(entry.core->handle(), event);
    return event.close_prevented();
}

std::unique_ptr<WindowEntry> open_window(AppCore& core, const WindowConfig& config) {
    auto entry = std::make_unique<WindowEntry>();
    entry->core = &core;
    entry->label = config.label;
    replace_page(*entry);
    entry->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    entry->view = make_view(core.web_context, config);
    core.bridge.attach(*entry);
    guard_navigation(*entry);
    paint_ground(entry->window);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    core.add_menu_bar(*entry, box);
    const int above = natural_height(box);  // the menu bar's, before the view goes in
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(entry->view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(entry->window), box);
    apply_window_settings(GTK_WINDOW(entry->window), config, core.config, above);
    g_signal_connect(entry->window, "delete-event", G_CALLBACK(on_delete), entry.get());
    g_signal_connect(entry->window, "destroy", G_CALLBACK(on_destroy), entry.get());
    g_signal_connect(entry->view, "load-changed", G_CALLBACK(on_load_changed), entry.get());
    g_signal_connect(entry->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     entry.get());
    entry->load(app_url(config.url));
    if (config.visible) gtk_widget_show_all(entry->window);
    return entry;
}

}  // namespace quillo::platform
