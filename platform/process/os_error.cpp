/*
 * Turns an error number into the system's message, with the number added for reports.
 */
#include "platform/process/os_error.h"

#include "platform/process/bare_calls.h"

namespace quillo {

std::string os_error_message(int code) {
    char buffer[256];
    return bare::error_message(code, buffer, sizeof buffer);
}

std::string os_error_text(int code) {
    // For code 2 the text ends in " (os error 2)".
    return os_error_message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace quillo
