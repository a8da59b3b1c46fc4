/*
 * Shows GTK message boxes without blocking, giving each button its index as its response id. Each
 * open box is kept in a main-thread list with its labels and callback. A user response and
 * cancel_message_boxes both end in answer, which removes and destroys the box, maps the response
 * back to a label and runs the callback last.
 */
#include "platform/dialogs/message_box.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace quillo::platform {
namespace {

// warning and error map to their GTK types; info, and any other value, falls through to
// GTK_MESSAGE_INFO.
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

struct OpenBox {
    GtkWidget* dialog;
    std::vector<std::string> buttons;
    std::function<void(MessageChoice)> answered;
};

// Main thread only, like every box.
std::vector<OpenBox*>& open_boxes() {
    static std::vector<OpenBox*> boxes;
    return boxes;
}

void answer(OpenBox* box, int response) {
    std::erase(open_boxes(), box);
    g_signal_handlers_disconnect_by_data(box->dialog, box);
    gtk_widget_destroy(box->dialog);
    MessageChoice choice{MessageChoice::Kind::cancel, {}};
    // Button ids run 0..n-1, so any negative GTK response or out-of-range id reads as a cancel.
    // With buttons {"Save","Discard"}, response 1 gives the button "Discard", while -4 (the window
    // closed) gives a cancel.
    if (response >= 0 && static_cast<size_t>(response) < box->buttons.size()) {
        choice = {MessageChoice::Kind::button, box->buttons[static_cast<size_t>(response)]};
    }
    // Moved out before the box is deleted and called last, so the callback may open new boxes.
    std::function<void(MessageChoice)> answered = std::move(box->answered);
    delete box;
    if (answered) answered(std::move(choice));
}

}  // namespace

void show_message_box(const MessageBox& box, std::function<void(MessageChoice)> answered) {
    // The "%s" format makes any percent signs in the text show literally.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(box.level),
                                               GTK_BUTTONS_NONE, "%s", box.text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
    for (size_t i = 0; i < box.buttons.size(); ++i) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), box.buttons[i].c_str(), static_cast<int>(i));
    }
    // Response 0 is the first button, so focus and Enter start there.
    if (!box.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    // The labels are copied into the box so answer can map an index back to its label.
    auto* open = new OpenBox{dialog, box.buttons, std::move(answered)};
    open_boxes().push_back(open);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, int response, gpointer data) {
                         answer(static_cast<OpenBox*>(data), response);
                     }),
                     open);
    gtk_widget_show(dialog);
}

bool cancel_message_boxes() {
    // Answering may open or close boxes: only those up now are answered, each once.
    const std::vector<OpenBox*> up = open_boxes();
    for (OpenBox* box : up) {
        if (std::ranges::find(open_boxes(), box) != open_boxes().end()) {
            answer(box, GTK_RESPONSE_CANCEL);
        }
    }
    // True when any box was up at the start, including one that a callback closed before its own
    // turn came.
    return !up.empty();
}

}  // namespace quillo::platform
