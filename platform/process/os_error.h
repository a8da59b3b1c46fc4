#pragma once
// The text under which an operating-system error is reported to the user. Both programs use
// it, the launcher too, so it depends on nothing but the standard library.
#include <string>

namespace quillo {

// The system's message for the error number `code` (thread-safe, unlike strerror).
std::string os_error_message(int code);

// The system's message for `code` followed by " (os error N)".
std::string os_error_text(int code);

}  // namespace quillo
