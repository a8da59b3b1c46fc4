#pragma once
// What the standard menu items do: About, Quit, and the window and editing items, which act
// on the window whose menu bar they belong to. Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/menu/menu.h"

namespace quillo::platform {

// `window` and `view` are the menu bar's window and its web view; null once the window is
// gone, when only About and Quit still act.
void run_standard_item(const StandardItem& item, GtkWindow* window, WebKitWebView* view);

// Zoom, from the menu or a drag region's double press.
void toggle_maximise(GtkWindow* window);

}  // namespace quillo::platform
