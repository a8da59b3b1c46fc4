#include "platform/dialogs/about_dialog.h"

#include <gtk/gtk.h>

namespace quillo::platform {

void show_about_dialog(const AboutDetails& details) {
    static GtkWidget* open = nullptr;
    if (open != nullptr) {
        gtk_window_present(GTK_WINDOW(open));
        return;
    }
    GtkWidget* dialog = gtk_about_dialog_new();
    GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
    gtk_about_dialog_set_program_name(about, details.name.c_str());
    gtk_about_dialog_set_version(about, details.version.c_str());
    if (details.copyright) gtk_about_dialog_set_copyright(about, details.copyright->c_str());
    // Without this the box falls back to a generic icon, which is not one of the details.
    gtk_about_dialog_set_logo_icon_name(about, "");
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { open = nullptr; }),
                     nullptr);
    open = dialog;
    gtk_widget_show(dialog);
}

}  // namespace quillo::platform
