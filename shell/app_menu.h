#pragma once
// The application's menu bar: six submenus of standard items and the custom items whose
// ids reach `handle_menu_event`.
#include "platform/framework/app_handle.h"
#include "platform/menu/menu.h"

namespace quillo {

// Main thread, once, while the application is built. The first item that cannot be made
// fails the whole menu.
Result<platform::MenuBar> app_menu(const platform::AppHandle& app);

}  // namespace quillo
