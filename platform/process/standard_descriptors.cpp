#include "platform/process/standard_descriptors.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/process/os_error.h"

namespace quillo {

Result<void> open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower ones are open by now, so this is the descriptor open() hands out.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened != fd) {
            return err("cannot open /dev/null on a closed standard stream: " +
                       os_error_message(errno));
        }
    }
    return {};
}

}  // namespace quillo
