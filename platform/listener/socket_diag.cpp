/*
 * Asks the kernel over a netlink socket for every TCP listener of one address family. It reads the
 * multipart reply until the done message and keeps the listeners on the port that reach 127.0.0.1.
 * A failed send or receive, an error message or a closed socket makes the answer none, so the
 * caller can turn to /proc.
 */
#include "platform/listener/socket_diag.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/process/unique_fd.h"

namespace quillo {

std::optional<std::vector<PortListener>> diag_listeners(int family, std::uint16_t port) {
    UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd) return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    query.request.sdiag_family = static_cast<std::uint8_t>(family);
    query.request.sdiag_protocol = IPPROTO_TCP;
    // The kernel filters by state from this bitmask. The request sets no socket id, so the port is
    // filtered below.
    query.request.idiag_states = 1u << TCP_LISTEN;
    // A zeroed netlink address, with pid 0, sends the request to the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        return std::nullopt;
    }

    std::vector<PortListener> found;
    alignas(nlmsghdr) char buffer[32768];
    // A reply can span several datagrams, so receiving goes on until a done message ends it.
    for (;;) {
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return std::nullopt;
        int left = static_cast<int>(n);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE) return found;
            if (header->nlmsg_type == NLMSG_ERROR) return std::nullopt;
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
            const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            if (ntohs(msg->id.idiag_sport) != port) continue;
            bool v6only = false;
            // The attributes follow the message within its length. The v6only flag is read from
            // them and stays false when the attribute is absent.
            int attr_left = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *msg));
            for (auto* attr = reinterpret_cast<const rtattr*>(msg + 1); RTA_OK(attr, attr_left);
                 attr = RTA_NEXT(attr, attr_left)) {
                if (attr->rta_type == INET_DIAG_SKV6ONLY) {
                    v6only = *static_cast<const std::uint8_t*>(RTA_DATA(attr)) != 0;
                }
            }
            std::uint32_t address[4];
            std::memcpy(address, msg->id.idiag_src, sizeof address);
            if (reaches_loopback(msg->idiag_family, address, v6only)) {
                found.push_back({msg->idiag_inode, msg->idiag_uid});
            }
        }
    }
}

}  // namespace quillo
