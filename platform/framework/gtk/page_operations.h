#pragma once
// The framework's own page operations that this build offers: "window.drag",
// "window.toggle_maximize", "window.title", "event.listen" and "event.unlisten". Every
// other operation of the access list is answered with an error and does nothing.
#include <string>

#include "platform/framework/command.h"

namespace quillo::platform {

struct WindowEntry;

// Main thread, for a call the access list admitted.
void serve_page_operation(WindowEntry& entry, const std::string& key, const CommandPayload& payload,
                          const Responder& responder);

}  // namespace quillo::platform
