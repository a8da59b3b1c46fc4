#include "platform/dialogs/about_dialog.h"

#include <gtk/gtk.h>

namespace quillo::platform {

void show_about_dialog(const std::string& name, const std::string& version,
                       const std::optional<std::string>& copyright) {
    static GtkWidget* open = nullptr;
    if (open != nullptr) {
        gtk_window_present(GTK_WINDOW(open));
        return;
    }
    GtkWidget* dialog = gtk_about_dialog_new();
    GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
    gtk_about_dialog_set_program_name(about, name.c_str());
    gtk_about_dialog_set_version(about, version.c_str());
    if (copyright) gtk_about_dialog_set_copyright(about, copyright->c_str());
    // Without this the box falls back to a generic icon, which is not one of the details given.
    gtk_about_dialog_set_logo_icon_name(about, "");
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { open = nullptr; }),
                     nullptr);
    open = dialog;
    gtk_widget_show(dialog);
}

}  // namespace quillo::platform
