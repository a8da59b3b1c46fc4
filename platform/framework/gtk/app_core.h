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
#include "platform/framework/gtk/command_bridge.h"
#include "platform/framework/gtk/window_entry.h"
#include "platform/runtime/fatal.h"
#include "platform/runtime/runtime.h"

namespace quillo::platform {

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

}  // namespace quillo::platform
