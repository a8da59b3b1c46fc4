#include "platform/listener/listener_owner.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/process/unique_fd.h"

namespace quillo {
namespace {

struct Listener {
    ino_t inode;
    uid_t uid;
};

// Whether a listener bound to this address takes connections to 127.0.0.1.
bool reaches_loopback(const inet_diag_msg& msg, bool v6only) {
    const auto* words = msg.id.idiag_src;
    if (msg.idiag_family == AF_INET) {
        return words[0] == htonl(INADDR_LOOPBACK) || words[0] == htonl(INADDR_ANY);
    }
    if (v6only) return false;
    const bool any = words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0;
    const bool mapped = words[0] == 0 && words[1] == 0 && words[2] == htonl(0xffff) &&
                        (words[3] == htonl(INADDR_LOOPBACK) || words[3] == htonl(INADDR_ANY));
    return any || mapped;
}

// Every TCP listener of `family` on `port` that takes loopback connections, from the
// kernel's socket diagnostics; none when the query fails.
std::optional<std::vector<Listener>> loopback_listeners(int family, std::uint16_t port) {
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
    query.request.idiag_states = 1u << TCP_LISTEN;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        return std::nullopt;
    }

    std::vector<Listener> found;
    alignas(nlmsghdr) char buffer[32768];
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
            int attr_left = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *msg));
            for (auto* attr = reinterpret_cast<const rtattr*>(msg + 1); RTA_OK(attr, attr_left);
                 attr = RTA_NEXT(attr, attr_left)) {
                if (attr->rta_type == INET_DIAG_SKV6ONLY) {
                    v6only = *static_cast<const std::uint8_t*>(RTA_DATA(attr)) != 0;
                }
            }
            if (reaches_loopback(*msg, v6only)) found.push_back({msg->idiag_inode, msg->idiag_uid});
        }
    }
}

// The process group of `pid`, from the fifth field of its stat line.
std::optional<pid_t> group_of(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The command name may hold blanks and parentheses; the fields follow its last ")".
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    char state;
    long parent, group;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &parent, &group) != 3) {
        return std::nullopt;
    }
    return static_cast<pid_t>(group);
}

// The inodes of the sockets that the members of `group` hold open.
std::set<ino_t> group_socket_inodes(pid_t group) {
    std::set<ino_t> inodes;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return inodes;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (group_of(pid) != group) continue;
        const std::string fd_dir = "/proc/" + pid + "/fd";
        DIR* fds = ::opendir(fd_dir.c_str());
        if (fds == nullptr) continue;
        while (const dirent* fd = ::readdir(fds)) {
            char target[64];
            const std::string link = fd_dir + "/" + fd->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            unsigned long long inode;
            if (std::sscanf(target, "socket:[%llu]", &inode) == 1) {
                inodes.insert(static_cast<ino_t>(inode));
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return inodes;
}

}  // namespace

bool listener_belongs_to_group(std::uint16_t port, pid_t group) {
    std::vector<Listener> listeners;
    for (int family : {AF_INET, AF_INET6}) {
        auto found = loopback_listeners(family, port);
        if (!found) return false;
        listeners.insert(listeners.end(), found->begin(), found->end());
    }
    if (listeners.empty()) return false;
    const std::set<ino_t> ours = group_socket_inodes(group);
    for (const Listener& listener : listeners) {
        if (listener.inode == 0 || listener.uid != ::geteuid() || !ours.contains(listener.inode)) {
            return false;
        }
    }
    return true;
}

}  // namespace quillo
