#pragma once
// The framework's state behind every AppHandle. Window and loop members are touched on the
// main thread only; `post` is the one entry point for other threads.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/framework/app.h"
#include "platform/framework/command_bridge.h"
#include "platform/framework/navigation_guard.h"
#include "platform/runtime/fatal.h"
#include "platform/runtime/runtime.h"

namespace quillo::platform {

struct WindowEntry;

class AppCore : public std::enable_shared_from_this<AppCore> {
  public:
    AppConfig config;
    StateRegistry registry;
    std::optional<MenuBar> menu_bar;
    std::vector<MenuEventHandler> menu_event;
    PageLoadHandler page_load;
    std::vector<WindowEventHandler> window_event;
    CommandHandler command_handler;
    CommandBridge bridge;
    SetupHook setup;
    RunEventHandler run_event;
    Runtime runtime;
    WebKitWebContext* web_context = nullptr;
    GMainLoop* loop = nullptr;
    std::map<std::string, std::unique_ptr<WindowEntry>> windows;

    AppHandle handle() { return AppHandle(shared_from_this()); }

    Result<void> post(std::function<void()> task);
    Result<void> create_window(const WindowConfig& window);
    // Packs the menu bar, when there is one, above the window's content.
    void add_menu_bar(WindowEntry& entry, GtkWidget* box);
    WindowEntry* find_window(const std::string& label);
    // Main thread: a close request of the window, as a user's close raises it. The window
    // goes unless a window-event handler prevents that.
    void request_close(WindowEntry& entry);
    void window_destroyed(const std::string& label);
    // Any thread: whether the window exists now.
    bool window_exists(std::string_view label);

    // Main thread. The run-event handler may refuse the request; otherwise the exit event is
    // delivered once and the loop ends.
    void request_exit(std::optional<int> code);
    // Any thread: the program asks to end with `code`, which the process ends with from now
    // on, even when a quit overtakes the request. False once the event loop is gone.
    bool ask_exit(int code);
    // Main thread: each window's web process is killed. A page busy in a script would keep
    // its process running long after ours.
    void end_web_processes();
    // Main thread: the application object agreed to end: the exit event, status 0, with no
    // exit request before it.
    void terminated();
    [[noreturn]] void run_loop();

  private:
    void finish(int code);

    std::mutex labels_mutex_;
    std::set<std::string, std::less<>> live_labels_;  // mirrors `windows` for other threads
    std::mutex post_mutex_;
    bool accepting_ = true;
    std::optional<int> asked_status_;  // under post_mutex_
    bool exiting_ = false;
    int exit_code_ = 0;
};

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
    PageListeners listeners;
    CallingDocument document;
    LastPress last_press;

    void load(std::string url) {
        left_own_pages = left_own_pages || !is_own_page(url);
        requested_url = std::move(url);
        webkit_web_view_load_uri(view, requested_url.c_str());
    }

    // Zoom, from the menu or a drag region's double press.
    void toggle_maximise() {
        GtkWindow* w = GTK_WINDOW(window);
        if (gtk_window_is_maximized(w))
            gtk_window_unmaximize(w);
        else
            gtk_window_maximize(w);
    }
};

}  // namespace quillo::platform
