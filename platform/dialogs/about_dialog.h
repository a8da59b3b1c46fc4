#pragma once
// The about box of the application menu: the details given and nothing else. Main thread
// only; a second request brings the open box to the front.
#include "platform/menu/menu.h"

namespace quillo::platform {

void show_about_dialog(const AboutDetails& details);

}  // namespace quillo::platform
