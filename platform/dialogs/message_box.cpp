#include "platform/dialogs/message_box.h"

#include <gtk/gtk.h>

namespace quillo::platform {
namespace {

GtkMessageType message_type(MessageLevel level) {
    switch (level) {
        case MessageLevel::warning:
            return GTK_MESSAGE_WARNING;
        case MessageLevel::error:
            return GTK_MESSAGE_ERROR;
        case MessageLevel::info:
            break;
    }
    return GTK_MESSAGE_INFO;
}

}  // namespace

MessageChoice show_message_box(const MessageBox& box) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(box.level),
                                               GTK_BUTTONS_NONE, "%s", box.text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
    for (size_t i = 0; i < box.buttons.size(); ++i) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), box.buttons[i].c_str(), static_cast<int>(i));
    }
    if (!box.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    if (response >= 0 && static_cast<size_t>(response) < box.buttons.size()) {
        return {MessageChoice::Kind::button, box.buttons[static_cast<size_t>(response)]};
    }
    return {MessageChoice::Kind::cancel, {}};
}

}  // namespace quillo::platform
