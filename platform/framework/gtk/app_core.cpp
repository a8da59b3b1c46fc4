#include "platform/framework/gtk/app_core.h"

#include <unistd.h>

#include <cstdio>

#include "platform/appkit/application.h"
#include "platform/dialogs/folder_chooser.h"
#include "platform/dialogs/message_box.h"
#include "platform/framework/termination_signals.h"
#include "platform/menu/gtk_menu_bar.h"
#include "platform/menu/standard_actions.h"

namespace quillo::platform {
namespace {

// A termination signal asks the application object to end, exactly as a quit does, so the
// delegate may hold it.
void on_termination_signal(int) {
    // A box that is up is answered as dismissed; its answer decides how the app ends.
    if (cancel_message_boxes()) return;
    appkit::shared_application().terminate(nullptr);
}

// The dialog that holds the toolkit's grab, if a modal one does.
GtkWindow* modal_dialog() {
    GtkWidget* grab = gtk_grab_get_current();
    GtkWidget* top = grab != nullptr ? gtk_widget_get_toplevel(grab) : nullptr;
    if (top == nullptr || !GTK_IS_WINDOW(top) || !gtk_window_get_modal(GTK_WINDOW(top))) {
        return nullptr;
    }
    return GTK_WINDOW(top);
}

// The toolkit drops a close request of every window but a modal dialog (a folder chooser, the
// start-failure alert) while one is up. Ours still go to the window-event handlers, so a
// close then is handled as any close.
void route_event(GdkEvent* event, gpointer data) {
    GtkWindow* dialog = event->type == GDK_DELETE ? modal_dialog() : nullptr;
    if (dialog != nullptr) {
        auto* core = static_cast<AppCore*>(data);
        for (auto& [label, entry] : core->windows) {
            if (gtk_widget_get_window(entry->window) != event->any.window) continue;
            if (GTK_WINDOW(entry->window) == dialog) break;
            core->request_close(*entry);
            return;
        }
    }
    gtk_main_do_event(event);
}

}  // namespace

Result<void> AppCore::post(std::function<void()> task) {
    std::lock_guard lock(post_mutex_);
    if (!accepting_) return err("the event loop is gone");
    using Task = std::function<void()>;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Task*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
    return {};
}

Result<void> AppCore::create_window(const WindowConfig& config) {
    if (windows.contains(config.label)) {
        return err("a window with the label `" + config.label + "` already exists");
    }
    std::unique_ptr<WindowEntry> entry = open_window(*this, config);
    {
        std::lock_guard lock(labels_mutex_);
        live_labels_.insert(config.label);
    }
    windows.emplace(config.label, std::move(entry));
    return {};
}

void AppCore::request_close(WindowEntry& entry) {
    if (!close_prevented(entry)) gtk_widget_destroy(entry.window);
}

void AppCore::add_menu_bar(WindowEntry& entry, GtkWidget* box) {
    if (!menu_bar) return;
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(entry.window), accel);
    MenuActions actions;
    actions.custom = [this](const std::string& id) {
        MenuEvent event{id};
        for (auto& handler : menu_event) handler(handle(), event);
    };
    // The standard items act on the window whose menu bar they belong to, which is the front
    // window whenever its menu or accelerators are in use.
    actions.standard = [this, label = entry.label](const StandardItem& item) {
        WindowEntry* target = find_window(label);
        run_standard_item(item, target ? GTK_WINDOW(target->window) : nullptr,
                          target ? target->view : nullptr);
    };
    GtkWidget* bar = build_gtk_menu_bar(*menu_bar, config.product_name, accel, std::move(actions));
    g_object_unref(accel);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
}

WindowEntry* AppCore::find_window(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
}

void AppCore::window_destroyed(const std::string& label) {
    WindowEvent event(WindowEvent::Kind::destroyed, label);
    for (auto& handler : window_event) handler(handle(), event);
    if (WindowEntry* entry = find_window(label)) {
        // Its page is done with, and a busy one would keep its process running long after the
        // window, and after the app when this was the last window.
        webkit_web_view_terminate_web_process(entry->view);
        close_folder_choosers(entry->page);
        g_signal_handlers_disconnect_by_data(entry->view, entry);
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(entry->view),
                                             entry);
        g_signal_handlers_disconnect_by_data(entry->window, entry);
    }
    windows.erase(label);
    {
        std::lock_guard lock(labels_mutex_);
        live_labels_.erase(label);
    }
    if (windows.empty()) request_exit(std::nullopt);
}

bool AppCore::window_exists(std::string_view label) {
    std::lock_guard lock(labels_mutex_);
    return live_labels_.contains(label);
}

void AppCore::terminated() {
    if (!exiting_) finish(0);
}

void AppCore::request_exit(std::optional<int> code) {
    if (exiting_) return;
    RunEvent event = RunEvent::exit_requested(code);
    if (run_event) run_event(handle(), event);
    if (event.exit_prevented()) {
        std::lock_guard lock(post_mutex_);
        if (code && asked_status_ == code) asked_status_.reset();
        return;
    }
    finish(code.value_or(0));
}

bool AppCore::ask_exit(int code) {
    {
        std::lock_guard lock(post_mutex_);
        if (!accepting_) return false;
        if (!asked_status_) asked_status_ = code;
    }
    return post([this, code] { request_exit(code); }).ok();
}

void AppCore::end_web_processes() {
    for (auto& [label, entry] : windows) webkit_web_view_terminate_web_process(entry->view);
}

void AppCore::finish(int code) {
    exiting_ = true;
    // Dialogs still up are answered as dismissed, and no new one opens. Their answers come
    // first, so that a status they ask for (the start-failure alert's) is the one we end with.
    cancel_message_boxes();
    stop_folder_choosers();
    {
        std::lock_guard lock(post_mutex_);
        if (asked_status_) code = *asked_status_;
    }
    exit_code_ = code;
    RunEvent event = RunEvent::exit(code);
    if (run_event) run_event(handle(), event);
    {
        std::lock_guard lock(post_mutex_);
        accepting_ = false;
    }
    end_web_processes();
    // Destroying the views lets WebKit end its other helper processes before we go.
    std::vector<GtkWidget*> remaining;
    for (auto& [label, entry] : windows) remaining.push_back(entry->window);
    for (GtkWidget* window : remaining) gtk_widget_destroy(window);
    g_main_loop_quit(loop);
}

void AppCore::run_loop() {
    watch_termination_signals(on_termination_signal);
    gdk_event_handler_set(route_event, this, nullptr);
    g_main_loop_run(loop);
    std::fflush(stdout);
    std::fflush(stderr);
    // Detached engine threads may still hold shared state; skip static destructors.
    _exit(exit_code_);
}

}  // namespace quillo::platform
