#pragma once
// What a chosen custom item does: the help items open their links, every other id goes to
// the page in window "main" as the DOM event "quillo:menu".
#include <string>
#include <string_view>
#include <variant>

#include "platform/framework/app_handle.h"
#include "platform/menu/menu.h"

namespace quillo {

struct OpenLink {
    std::string url;
};
struct ForwardToPage {
    std::string script;  // evaluated in the web view of window "main"
};
using MenuRoute = std::variant<OpenLink, ForwardToPage>;

MenuRoute route_menu_event(std::string_view id);

// Main thread, once per chosen custom item. Failures of the link opener and of the hand-over
// to the page are dropped.
void handle_menu_event(const platform::AppHandle& app, const platform::MenuEvent& event);

}  // namespace quillo
