#pragma once
// The application's menu: a builder the framework calls once while it builds the
// application, and handlers for the custom items the user chooses. Both run on the main
// thread.
#include <functional>

#include "platform/framework/app_handle.h"
#include "platform/menu/menu.h"

namespace quillo::platform {

// Its error fails the build.
using MenuBuilder = std::function<Result<MenuBar>(const AppHandle&)>;
using MenuEventHandler = std::function<void(const AppHandle&, const MenuEvent&)>;

}  // namespace quillo::platform
