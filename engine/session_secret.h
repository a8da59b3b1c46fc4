#pragma once
#include <string>

#include "platform/result.h"

namespace quillo {

// 32 bytes from the system's entropy source as 64 lower-case hexadecimal characters.
Result<std::string> make_session_secret();

}  // namespace quillo
