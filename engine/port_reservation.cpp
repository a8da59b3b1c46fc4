/*
 * Reserves a loopback port by holding a listening socket on it. Each candidate in [first, end) is
 * tried in order and the first that binds and listens is kept. If none does, port 0 lets the
 * system choose, and getsockname reads back which port it picked.
 */
#include "engine/port_reservation.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/process/os_error.h"

namespace quillo {
namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// SO_REUSEADDR lets a port whose old connections linger in TIME_WAIT be bound again. On any
// failure the socket is closed by UniqueFd and the OS error text is returned.
Result<UniqueFd> listen_on(uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return err(os_error_text(errno));
    int on = 1;
    if (setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        return err(os_error_text(errno));
    }
    sockaddr_in address = loopback(port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), SOMAXCONN) != 0) {
        return err(os_error_text(errno));
    }
    return fd;
}

}  // namespace

Result<ReservedPort> reserve_port(uint16_t first, uint16_t end) {
    // A candidate's own failure is discarded; only an error from the fallback reaches the caller.
    for (uint32_t port = first; port < end; ++port) {
        if (auto fd = listen_on(static_cast<uint16_t>(port))) {
            return ReservedPort{std::move(*fd), static_cast<uint16_t>(port)};
        }
    }
    auto fd = listen_on(0);
    if (!fd) return err(fd.error());
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    if (getsockname(fd->get(), reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
        return err(os_error_text(errno));
    }
    // The bound port comes back in network byte order, so ntohs converts it.
    return ReservedPort{std::move(*fd), ntohs(bound.sin_port)};
}

}  // namespace quillo
