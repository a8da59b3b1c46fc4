#include "standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quillo_node {

namespace {

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

}  // namespace

void take_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (is_open(fd)) continue;
        // The lower descriptors are open by now, so open() hands out exactly this one. No
        // close-on-exec: the runtime inherits it.
        int taken = open("/dev/null", O_RDWR);
        if (taken != fd) std::abort();
    }
}

}  // namespace quillo_node
