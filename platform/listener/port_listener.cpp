/*
 * IPv4 counts the loopback and wildcard addresses. IPv6 counts only the all-zero wildcard and the
 * IPv4-mapped forms of those two, so a listener on "::1" alone does not count.
 */
#include "platform/listener/port_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace quillo {

bool reaches_loopback(int family, const std::uint32_t (&address)[4], bool v6only) {
    if (family == AF_INET) {
        return address[0] == htonl(INADDR_LOOPBACK) || address[0] == htonl(INADDR_ANY);
    }
    if (v6only) return false;
    const bool any = address[0] == 0 && address[1] == 0 && address[2] == 0 && address[3] == 0;
    const bool mapped = address[0] == 0 && address[1] == 0 && address[2] == htonl(0xffff) &&
                        (address[3] == htonl(INADDR_LOOPBACK) || address[3] == htonl(INADDR_ANY));
    return any || mapped;
}

}  // namespace quillo
