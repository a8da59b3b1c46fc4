#pragma once
// Telling the user that the engine cannot be started, then quitting with status 1.
#include <functional>
#include <string>
#include <string_view>

#include "platform/framework/app_handle.h"

namespace quillo {

struct FailureTexts {
    std::string_view headline;
    std::string_view body;
};

inline constexpr FailureTexts engine_failure_texts{
    "Quillo couldn't start its engine.",
    "Quit and open Quillo again. If this keeps happening, copy the details and write to "
    "support."};

// Any thread. Hands the alert to the main thread and returns at once.
void give_up(const platform::AppHandle& app, FailureTexts texts, std::string details);

// Main thread. Shows the alert and returns; once it is answered, "Copy details" puts the
// texts and the details on the clipboard, then `closed` runs. The details are never shown,
// only copied.
void alert(std::string_view headline, std::string_view body, std::string details,
           std::function<void()> closed);

// Writes `text` to the clipboard tool; every failure is dropped.
void copy_to_clipboard(std::string_view text);

}  // namespace quillo
