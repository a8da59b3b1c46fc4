/*
 * Builds each toolkit window around a web view from its configuration and keeps its entry in the
 * core under its label. It connects the toolkit's close, destroy and load signals to the core's
 * handlers. Window handles carry only a label: their setters post work to the main loop, where the
 * label is looked up again and the work is dropped if the window is gone by then. A close goes
 * through the same window-event handlers whether the user or the program asks, and only an
 * unprevented request destroys the window.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/appkit/application.h"
#include "platform/framework/app_core.h"
#include "platform/framework/asset_server.h"

namespace quillo::platform {
namespace {

// A close request, the user's or the program's: the window-event handlers may prevent it.
bool close_prevented(WindowEntry& entry) {
    WindowEvent event(WindowEvent::Kind::close_requested, entry.label);
    // Every handler sees the same event, so the answer is what the event reports after the last
    // one.
    for (auto& handler : entry.core->window_event) handler(entry.core->handle(), event);
    return event.close_prevented();
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    // TRUE stops the toolkit from destroying the window. FALSE lets the default destroy go ahead,
    // which then reaches on_destroy.
    return close_prevented(*static_cast<WindowEntry*>(data)) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    entry->core->window_destroyed(std::string(entry->label));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent load, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    if (!entry->core->page_load) return;
    // Only the start and the end of a load are reported; the steps in between are dropped.
    if (load != WEBKIT_LOAD_STARTED && load != WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri(view);
    PageLoadEvent event{
        load == WEBKIT_LOAD_STARTED ? PageLoadEvent::Kind::started : PageLoadEvent::Kind::finished,
        entry->label, uri && *uri ? uri : entry->requested_url};
    entry->core->page_load(entry->core->handle(), event);
}

void set_icon(GtkWindow* window, const RgbaIcon& icon) {
    if (icon.rgba == nullptr) return;
    // Eight bits per channel with alpha make four bytes per pixel, so a 32 by 32 icon has rows of
    // 128 bytes. The pixel data is used in place, and no function is given to free it.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(window, pixbuf);
    // The window holds its own reference to the icon, so this one is released.
    g_object_unref(pixbuf);
}

// Settings the window system has no counterpart for (overlay title bar, hidden title, the
// position of the window buttons, link preview) stay in the record only.
void apply_window_settings(GtkWindow* window, const WindowConfig& config, const AppConfig& app) {
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(config.inner_size.width),
                                static_cast<int>(config.inner_size.height));
    // Zeroed so that the fields of a bound that is not set hold no garbage. The hints tell the
    // toolkit which fields count, and no call is made when neither bound is set.
    GdkGeometry geometry{};
    int hints = 0;
    if (config.min_inner_size) {
        geometry.min_width = static_cast<int>(config.min_inner_size->width);
        geometry.min_height = static_cast<int>(config.min_inner_size->height);
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_inner_size) {
        geometry.max_width = static_cast<int>(config.max_inner_size->width);
        geometry.max_height = static_cast<int>(config.max_inner_size->height);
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

// The boot page's ground (#08090B) behind the page and, until the web process has drawn its
// first frame, in the window itself: never the toolkit's light grey.
constexpr GdkRGBA ground{8 / 255.0, 9 / 255.0, 11 / 255.0, 1.0};

void paint_ground(GtkWidget* window) {
    GtkCssProvider* css = gtk_css_provider_new();
    // This is the window's own background, below the web view, in the same colour as `ground`.
    gtk_css_provider_load_from_data(css, "window { background-color: #08090b; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context keeps the provider, so this reference is released.
    g_object_unref(css);
}

WebKitWebView* make_view(WebKitWebContext* context, const WindowConfig& config) {
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "is-ephemeral", config.incognito, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Developer tools stay off unless the configuration turns them on.
    webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(false));
    webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
    webkit_web_view_set_background_color(view, &ground);
    return view;
}

}  // namespace

Result<void> AppCore::create_window(const WindowConfig& config) {
    // Labels are unique: a second window with a label already in use is refused before anything is
    // built.
    if (windows.contains(config.label)) {
        return err("a window with the label `" + config.label + "` already exists");
    }
    auto entry = std::make_unique<WindowEntry>();
    entry->core = this;
    entry->label = config.label;
    entry->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    entry->view = make_view(web_context, config);
    // The bridge and the navigation guard are attached before the first load below, so the first
    // page already runs with them.
    bridge.attach(*entry);
    guard_navigation(*entry);
    paint_ground(entry->window);
    apply_window_settings(GTK_WINDOW(entry->window), config, this->config);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    add_menu_bar(*entry, box);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(entry->view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(entry->window), box);
    // The entry lives on the heap, and only the unique_ptr moves into `windows`, so the pointer
    // given to these signals stays valid.
    g_signal_connect(entry->window, "delete-event", G_CALLBACK(on_delete), entry.get());
    g_signal_connect(entry->window, "destroy", G_CALLBACK(on_destroy), entry.get());
    g_signal_connect(entry->view, "load-changed", G_CALLBACK(on_load_changed), entry.get());
    entry->load(app_url(config.url));
    if (config.visible) gtk_widget_show_all(entry->window);
    {
        // The label set is updated under labels_mutex_; the window map is updated without it.
        std::lock_guard lock(labels_mutex_);
        live_labels_.insert(config.label);
    }
    windows.emplace(config.label, std::move(entry));
    return {};
}

void AppCore::request_close(WindowEntry& entry) {
    // An unprevented request destroys the widget, and the destroy signal then reports the window
    // as gone.
    if (!close_prevented(entry)) gtk_widget_destroy(entry.window);
}

Result<void> Window::close() const {
    // Not as a delete event through the toolkit, which drops it while a modal dialog (a
    // folder chooser) is up.
    return core_->post([core = core_.get(), label = label_] {
        // The window may be gone by the time the task runs; then nothing happens.
        if (WindowEntry* entry = core->find_window(label)) core->request_close(*entry);
    });
}

Result<std::string> Window::title() const {
    // The title is read directly rather than posted, so callers off the main thread are refused
    // instead of waiting for the loop.
    if (!appkit::is_main_thread()) return err("a window's title is read on the main thread");
    WindowEntry* entry = core_->find_window(label_);
    if (entry == nullptr) return err("window `" + label_ + "` not found");
    const char* title = gtk_window_get_title(GTK_WINDOW(entry->window));
    return std::string(title ? title : "");
}

Result<void> Window::set_title(std::string title) const {
    return core_->post([core = core_.get(), label = label_, title = std::move(title)] {
        if (WindowEntry* entry = core->find_window(label)) {
            gtk_window_set_title(GTK_WINDOW(entry->window), title.c_str());
        }
    });
}

void Window::navigate(const Url& url) const {
    (void)core_->post([core = core_.get(), label = label_, url = url.str()] {
        if (WindowEntry* entry = core->find_window(label)) entry->load(url);
    });
}

void Window::emit(std::string event, std::string json) const {
    (void)core_->post(
        [core = core_.get(), label = label_, event = std::move(event), json = std::move(json)] {
            if (WindowEntry* entry = core->find_window(label))
                core->bridge.emit(*entry, event, json);
        });
}

void Window::eval(std::string script) const {
    (void)core_->post([core = core_.get(), label = label_, script = std::move(script)] {
        if (WindowEntry* entry = core->find_window(label)) {
            // No cancellable and no callback are given, so the script's result and any error are
            // ignored.
            webkit_web_view_evaluate_javascript(entry->view, script.c_str(),
                                                static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
    });
}

}  // namespace quillo::platform
