/*
 * Asks the system for the running program's path in a PATH_MAX buffer and returns it as a
 * filesystem path, or the error text.
 */
#include "platform/process/own_executable.h"

#include <errno.h>
#include <limits.h>

#include "platform/process/bare_calls.h"
#include "platform/process/os_error.h"

namespace quillo {

Result<std::filesystem::path> own_executable() {
    char path[PATH_MAX];
    if (bare::own_executable(path, sizeof path) < 0) return err(os_error_text(errno));
    return std::filesystem::path(path);
}

}  // namespace quillo
