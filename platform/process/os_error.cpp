#include "platform/process/os_error.h"

#include <string.h>

namespace quillo {

std::string os_error_message(int code) {
    char buffer[256];
    // GNU strerror_r: returns either `buffer` or a static string.
    return strerror_r(code, buffer, sizeof buffer);
}

std::string os_error_text(int code) {
    return os_error_message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace quillo
