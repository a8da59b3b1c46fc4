/*
 * Carries out a chosen standard item on a GTK window and its WebKit view. About and Quit act
 * without a window. The window items call GTK's window functions, and the editing items run WebKit
 * editing commands in the view.
 */
#include "platform/menu/standard_actions.h"

#include "platform/appkit/application.h"
#include "platform/dialogs/about_dialog.h"

namespace quillo::platform {
namespace {

// Returns false before the window is realised, while it has no GdkWindow, as well as when the flag
// is not set.
bool has_state(GtkWindow* window, GdkWindowState state) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk != nullptr && (gdk_window_get_state(gdk) & state) != 0;
}

void editing_command(WebKitWebView* view, const char* command) {
    webkit_web_view_execute_editing_command(view, command);
}

}  // namespace

void toggle_maximise(GtkWindow* window) {
    if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
    else
        gtk_window_maximize(window);
}

void run_standard_item(const StandardItem& item, GtkWindow* window, WebKitWebView* view) {
    // An about item made by standard_item rather than about_item has no details and shows nothing.
    if (item.kind == StandardKind::about) {
        if (item.about) {
            show_about_dialog(item.about->name, item.about->version, item.about->copyright);
        }
        return;
    }
    if (item.kind == StandardKind::quit) {
        // As the system's quit does: the application's delegate may hold it.
        appkit::shared_application().terminate(nullptr);
        return;
    }
    // Every kind past this point needs the window or the view, so a menu bar whose window is gone
    // ignores them.
    if (window == nullptr || view == nullptr) return;
    switch (item.kind) {
        case StandardKind::close_window:
            gtk_window_close(window);
            break;
        case StandardKind::minimise:
            gtk_window_iconify(window);
            break;
        case StandardKind::zoom:
            toggle_maximise(window);
            break;
        case StandardKind::full_screen:
            // Reads the GdkWindow state. An unrealised window counts as not full screen, so this
            // call makes it full screen.
            if (has_state(window, GDK_WINDOW_STATE_FULLSCREEN))
                gtk_window_unfullscreen(window);
            else
                gtk_window_fullscreen(window);
            break;
        case StandardKind::undo:
            editing_command(view, WEBKIT_EDITING_COMMAND_UNDO);
            break;
        case StandardKind::redo:
            editing_command(view, WEBKIT_EDITING_COMMAND_REDO);
            break;
        case StandardKind::cut:
            editing_command(view, WEBKIT_EDITING_COMMAND_CUT);
            break;
        case StandardKind::copy:
            editing_command(view, WEBKIT_EDITING_COMMAND_COPY);
            break;
        case StandardKind::paste:
            editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
            break;
        case StandardKind::select_all:
            editing_command(view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
            break;
        default:
            break;  // no counterpart here; those items are not choosable
    }
}

}  // namespace quillo::platform
