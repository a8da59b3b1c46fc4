/*
 * Wraps the errno-style writer in a Result: a nonzero error number becomes a failure carrying its
 * text.
 */
#include "platform/process/write_all.h"

#include "platform/process/bare_calls.h"
#include "platform/process/os_error.h"

namespace quillo {

Result<void> write_all(int fd, std::string_view bytes) {
    if (int error = bare::write_all(fd, bytes.data(), bytes.size())) {
        return err(os_error_text(error));
    }
    return {};
}

}  // namespace quillo
