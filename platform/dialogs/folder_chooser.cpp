#include "platform/dialogs/folder_chooser.h"

#include <gtk/gtk.h>

#include <future>

namespace quillo::platform {
namespace {

std::optional<std::string> run_chooser(const FolderChooser& chooser) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        chooser.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
        GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* files = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(files, FALSE);
    gtk_file_chooser_set_create_folders(files, TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    if (chooser.start_folder)
        gtk_file_chooser_set_current_folder(files, chooser.start_folder->c_str());
    std::optional<std::string> chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (char* path = gtk_file_chooser_get_filename(files)) {
            chosen = std::string(path);
            g_free(path);
        }
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

}  // namespace

std::optional<std::string> choose_folder(const FolderChooser& chooser) {
    if (g_main_context_is_owner(g_main_context_default())) return run_chooser(chooser);
    struct Call {
        FolderChooser chooser;
        std::promise<std::optional<std::string>> answer;
    };
    auto* call = new Call{chooser, {}};
    auto answer = call->answer.get_future();
    // An idle source, not g_main_context_invoke: that one runs the chooser on this thread
    // when no loop owns the context.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Call*>(data);
            c->answer.set_value(run_chooser(c->chooser));
            return G_SOURCE_REMOVE;
        },
        call, [](gpointer data) { delete static_cast<Call*>(data); });
    return answer.get();
}

}  // namespace quillo::platform
