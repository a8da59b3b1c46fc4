/*
 * Shows GTK folder choosers without blocking and keeps each open one in a main-thread list, with
 * its callback and the page that asked for it. A chooser can end through the user's response,
 * through close_folder_choosers for its page, or through stop_folder_choosers. Each way goes
 * through answer, which drops the chooser from the list, disconnects its signals, destroys the
 * dialog and only then runs the callback. Once stopped, requests are answered at once with no
 * folder.
 */
#include "platform/dialogs/folder_chooser.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

namespace quillo::platform {
namespace {

struct OpenChooser {
    GtkWidget* dialog;
    std::function<void(ChosenFolder)> answered;
    std::uint64_t page;
};

// Main thread only, like every chooser.
struct Choosers {
    // Owning raw pointers; each is deleted in answer, after its removal from this list.
    std::vector<OpenChooser*> open;
    bool stopped = false;
};

Choosers& choosers() {
    static Choosers all;
    return all;
}

void answer(OpenChooser* chooser, int response) {
    // Removing and disconnecting first means no later signal of this dialog reaches answer with
    // the pointer deleted below.
    std::erase(choosers().open, chooser);
    g_signal_handlers_disconnect_by_data(chooser->dialog, chooser);
    ChosenFolder chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        // Only an accept that yields a path gives a folder; a cancel, a closed window or a null
        // filename give nullopt. The returned string is newly allocated, hence g_free.
        if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser->dialog))) {
            chosen = std::string(path);
            g_free(path);
        }
    }
    gtk_widget_destroy(chooser->dialog);
    // The callback is moved out before the delete and run last, so it may show or close choosers
    // with this one already gone.
    std::function<void(ChosenFolder)> answered = std::move(chooser->answered);
    delete chooser;
    if (answered) answered(std::move(chosen));
}

}  // namespace

void show_folder_chooser(const FolderChooser& chooser, std::function<void(ChosenFolder)> answered,
                         std::uint64_t page) {
    // After stop_folder_choosers, nothing is shown and the caller hears no folder at once.
    if (choosers().stopped) {
        if (answered) answered(std::nullopt);
        return;
    }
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
    // The page is kept for close_folder_choosers to match.
    auto* open = new OpenChooser{dialog, std::move(answered), page};
    choosers().open.push_back(open);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, int response, gpointer data) {
                         answer(static_cast<OpenChooser*>(data), response);
                     }),
                     open);
    gtk_widget_show(dialog);
}

namespace {

// Answering may run code that asks for another chooser, so each is looked for again.
void cancel_where(const std::function<bool(const OpenChooser&)>& closes) {
    // The list is copied, since answer erases from it and callbacks may add to it. The find then
    // skips any chooser an earlier callback already answered.
    const std::vector<OpenChooser*> up = choosers().open;
    for (OpenChooser* chooser : up) {
        if (std::ranges::find(choosers().open, chooser) != choosers().open.end() &&
            closes(*chooser)) {
            answer(chooser, GTK_RESPONSE_CANCEL);
        }
    }
}

}  // namespace

void close_folder_choosers(std::uint64_t page) {
    // Page 0 stands for no page, so no chooser is closed.
    if (page == 0) return;
    cancel_where([page](const OpenChooser& chooser) { return chooser.page == page; });
}

void stop_folder_choosers() {
    choosers().stopped = true;  // one asked for while answering is refused at once
    cancel_where([](const OpenChooser&) { return true; });
}

}  // namespace quillo::platform
