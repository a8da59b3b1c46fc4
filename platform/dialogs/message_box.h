#pragma once
// A modal message box with buttons of the caller's choosing. Main thread only.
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

// Blocks until the user picks a button or dismisses the box (a cancel).
MessageChoice show_message_box(const MessageBox& box);

}  // namespace quillo::platform
