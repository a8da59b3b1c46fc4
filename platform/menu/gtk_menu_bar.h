#pragma once
// The window system's side of a menu bar: GTK menus with their accelerators. Main thread
// only; the framework owns the widgets through the window they are packed into.
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "platform/menu/menu.h"

namespace quillo::platform {

struct MenuActions {
    std::function<void(const std::string& id)> custom;
    std::function<void(const StandardItem& item)> standard;
};

// The accelerators go into `accel`, which the caller adds to the window.
GtkWidget* build_gtk_menu_bar(const MenuBar& bar, const std::string& app_name, GtkAccelGroup* accel,
                              MenuActions actions);

}  // namespace quillo::platform
