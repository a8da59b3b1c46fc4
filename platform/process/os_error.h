#pragma once
// The text under which an operating-system error is reported to the user.
#include <string>

namespace quillo {

// The system's message for `code` followed by " (os error N)".
std::string os_error_text(int code);

}  // namespace quillo
