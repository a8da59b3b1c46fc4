#pragma once
// The system's default handler for a web or mail link.
#include <string>

#include "platform/result.h"

namespace quillo::platform {

// Main thread. Fails when no handler exists or it cannot be started.
Result<void> open_url(const std::string& url);

}  // namespace quillo::platform
