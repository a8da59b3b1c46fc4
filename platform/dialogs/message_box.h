#pragma once
// A modal message box with buttons of the caller's choosing. Main thread only.
#include <functional>
#include <string>
#include <vector>

namespace quillo::platform {

enum class MessageLevel { info, warning, error };

struct MessageBox {
    std::string title;
    std::string text;
    MessageLevel level = MessageLevel::info;
    std::vector<std::string> buttons;  // in the order shown; focus starts on the first
};

struct MessageChoice {
    enum class Kind { button, cancel };
    Kind kind;
    std::string label;  // the chosen button's label
};

// Shows the box and returns at once; the main loop runs on, not nested inside the box.
// `answered` runs once, on the main thread, when the user picks a button or dismisses the box
// (a cancel), or when cancel_message_boxes answers for the user.
void show_message_box(const MessageBox& box, std::function<void(MessageChoice)> answered);

// Answers every box that is up as a cancel, as if the user had dismissed it (a signal that
// ends the app while one is up). False when none was up.
bool cancel_message_boxes();

}  // namespace quillo::platform
