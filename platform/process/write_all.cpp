#include "platform/process/write_all.h"

#include <unistd.h>

#include <cerrno>

#include "platform/process/os_error.h"

namespace quillo {

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(os_error_text(errno));
        }
        if (n == 0) return err(os_error_text(EIO));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace quillo
