/*
 * Stores the application's menu builder and menu event handlers, and gives each window its own
 * toolkit menu bar when the application has one. A custom item raises a MenuEvent for every
 * registered handler, in order. A standard item acts on the window its bar was built for; that
 * window is found again by label each time the item is chosen, so an item of a closed window does
 * nothing.
 */
#include "platform/appkit/application.h"
#include "platform/dialogs/about_dialog.h"
#include "platform/framework/app_core.h"
#include "platform/menu/gtk_menu_bar.h"

namespace quillo::platform {
namespace {

bool has_state(GtkWidget* window, GdkWindowState state) {
    // A window not yet realized has no GdkWindow and counts as having no state.
    GdkWindow* gdk = gtk_widget_get_window(window);
    return gdk != nullptr && (gdk_window_get_state(gdk) & state) != 0;
}

void editing_command(WebKitWebView* view, const char* command) {
    webkit_web_view_execute_editing_command(view, command);
}

// The standard items act on the window whose menu bar they belong to, which is the front
// window whenever its menu or accelerators are in use.
void run_standard(AppCore& core, const std::string& label, const StandardItem& item) {
    // About and quit need no window, so they run even after the window is gone.
    if (item.kind == StandardKind::about) {
        if (item.about) show_about_dialog(*item.about);
        return;
    }
    if (item.kind == StandardKind::quit) {
        // As the system's quit does: the application's delegate may hold it.
        appkit::shared_application().terminate(nullptr);
        return;
    }
    WindowEntry* entry = core.find_window(label);
    if (entry == nullptr) return;
    GtkWindow* window = GTK_WINDOW(entry->window);
    switch (item.kind) {
        case StandardKind::close_window:
            // This asks to close the way the title bar's button does, so the delete event and its
            // close-requested handlers may still keep the window open.
            gtk_window_close(window);
            break;
        case StandardKind::minimise:
            gtk_window_iconify(window);
            break;
        case StandardKind::zoom:
            entry->toggle_maximise();
            break;
        case StandardKind::full_screen:
            // The toggle reads the window's current state, not the configuration.
            if (has_state(entry->window, GDK_WINDOW_STATE_FULLSCREEN))
                gtk_window_unfullscreen(window);
            else
                gtk_window_fullscreen(window);
            break;
        case StandardKind::undo:
            editing_command(entry->view, WEBKIT_EDITING_COMMAND_UNDO);
            break;
        case StandardKind::redo:
            editing_command(entry->view, WEBKIT_EDITING_COMMAND_REDO);
            break;
        case StandardKind::cut:
            editing_command(entry->view, WEBKIT_EDITING_COMMAND_CUT);
            break;
        case StandardKind::copy:
            editing_command(entry->view, WEBKIT_EDITING_COMMAND_COPY);
            break;
        case StandardKind::paste:
            editing_command(entry->view, WEBKIT_EDITING_COMMAND_PASTE);
            break;
        case StandardKind::select_all:
            editing_command(entry->view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
            break;
        default:
            break;  // no counterpart here; those items are not choosable
    }
}

}  // namespace

Builder& Builder::menu(MenuBuilder builder) {
    menu_ = std::move(builder);
    return *this;
}

Builder& Builder::on_menu_event(MenuEventHandler handler) {
    // Handlers accumulate, and each one is called for every custom item chosen.
    menu_event_.push_back(std::move(handler));
    return *this;
}

void AppCore::add_menu_bar(WindowEntry& entry, GtkWidget* box) {
    if (!menu_bar) return;
    GtkAccelGroup* accel = gtk_accel_group_new();
    // The window holds the group from here on, so dropping the local reference below leaves the
    // accelerators working.
    gtk_window_add_accel_group(GTK_WINDOW(entry.window), accel);
    MenuActions actions;
    actions.custom = [this](const std::string& id) {
        MenuEvent event{id};
        for (auto& handler : menu_event) handler(handle(), event);
    };
    // The label is copied rather than the entry, so a choice made after the window closed finds
    // nothing instead of a freed record.
    actions.standard = [this, label = entry.label](const StandardItem& item) {
        run_standard(*this, label, item);
    };
    GtkWidget* bar = build_gtk_menu_bar(*menu_bar, config.product_name, accel, std::move(actions));
    g_object_unref(accel);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
}

}  // namespace quillo::platform
