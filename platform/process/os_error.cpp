#include "platform/process/os_error.h"

#include <string.h>

namespace quillo {

std::string os_error_text(int code) {
    char buffer[256];
    // GNU strerror_r: returns either `buffer` or a static string.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

}  // namespace quillo
