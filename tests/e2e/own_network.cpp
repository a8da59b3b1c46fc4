/*
 * Puts the process in a new network namespace and brings its loopback up; a failure returns that
 * step's name with errno's text, success returns empty.
 */
#include "own_network.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillo::test {
namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::string enter_own_network() {
    if (unshare(CLONE_NEWNET) != 0) return errno_text("a network namespace of its own");
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno_text("socket");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    int rc = ioctl(fd, SIOCGIFFLAGS, &request);
    // Reads the current flags first, so that adding IFF_UP keeps the rest.
    if (rc == 0) {
        request.ifr_flags |= IFF_UP;
        rc = ioctl(fd, SIOCSIFFLAGS, &request);
    }
    // Built before close, so close cannot change errno first.
    std::string error = rc == 0 ? "" : errno_text("loopback up");
    close(fd);
    return error;
}

}  // namespace quillo::test
