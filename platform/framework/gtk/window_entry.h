#pragma once
// One window of the application: its toolkit window, its web view and what the framework
// keeps per page. Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/framework/app_config.h"
#include "platform/framework/gtk/command_bridge.h"
#include "platform/framework/gtk/navigation_guard.h"
#include "platform/framework/reload_pacing.h"
#include "platform/menu/standard_actions.h"

namespace quillo::platform {

class AppCore;

struct WindowEntry {
    AppCore* core;
    std::string label;
    GtkWidget* window;
    WebKitWebView* view;
    // The address last asked for: the view reports no address yet when a navigation that
    // moves to another web process starts.
    std::string requested_url;
    // The application has sent the window to a page that is not its own: none of its own
    // pages is shown there again (navigation_guard.h).
    bool left_own_pages = false;
    bool shows_own_page = false;  // the committed page is one of the application's own
    // Names the page the window shows, or the one on its way; a load gives the next page a
    // new number (work bound to a page goes with it: its folder choosers).
    std::uint64_t page = 0;
    PageListeners listeners;
    CallingDocument document;
    LastPress last_press;
    // After the page's web process ended on its own: how soon the page is loaded again, the
    // timeout of a reload that waits, and whether the page-load hook has already been told
    // that the next load started (it is, at the end, so that nothing the lost page set up
    // outlives it while the reload waits).
    ReloadPacing reload_pacing;
    guint waiting_reload = 0;
    bool start_reported = false;

    WindowEntry() = default;
    WindowEntry(const WindowEntry&) = delete;
    WindowEntry& operator=(const WindowEntry&) = delete;
    ~WindowEntry() { cancel_waiting_reload(); }

    void cancel_waiting_reload() {
        if (waiting_reload != 0) g_source_remove(waiting_reload);
        waiting_reload = 0;
    }

    // A new load supersedes a reload still waiting.
    void load(std::string url) {
        cancel_waiting_reload();
        left_own_pages = left_own_pages || !is_own_page(url);
        requested_url = std::move(url);
        webkit_web_view_load_uri(view, requested_url.c_str());
    }

    // Zoom, from the menu or a drag region's double press.
    void toggle_maximise() { platform::toggle_maximise(GTK_WINDOW(window)); }
};

// The window and its view, made from the configuration, with the page asked for on its way:
// the view, the bridge, the navigation guard and the menu bar are set up, and closes, the
// window's end and page loads are reported to the application.
std::unique_ptr<WindowEntry> open_window(AppCore& core, const WindowConfig& config);

// The window's page is gone or going: what is bound to it goes, and the next page gets a
// number of its own.
void replace_page(WindowEntry& entry);

// A close request, the user's or the program's: true when a window-event handler prevented it.
bool close_prevented(WindowEntry& entry);

}  // namespace quillo::platform
