#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/runtime/fatal.h"
#include "shell/run.h"

namespace {

// A descriptor among 0, 1 and 2 that is closed would be handed to the next file the process
// opens (the display connection, say), and relayed lines would be written into it. So each
// closed one is opened on /dev/null before anything else.
void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower ones are open by now, so this is the descriptor open() hands out.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened != fd) {
            quillo::platform::fatal(std::string("cannot open /dev/null on a closed standard stream: ") +
                                    std::strerror(errno));
        }
    }
}

}  // namespace

int main() {
    open_standard_descriptors();
    quillo::run();
}
