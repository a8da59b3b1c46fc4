/*
 * Decides whether the loopback listeners on a port belong to a given process group. It collects
 * the listeners for both address families, then checks each socket inode against the sockets the
 * group's processes hold open under /proc. A source that cannot answer makes the whole answer
 * unknown, and an empty list makes it other.
 */
#include "platform/listener/listener_owner.h"

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/listener/proc_net_tcp.h"
#include "platform/listener/socket_diag.h"
#include "platform/process/unique_fd.h"

namespace quillo {
namespace {

bool kernel_has_family(int family) {
    UniqueFd probe(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Only a refusal of the family itself counts as absent. Any other failure, such as running out
    // of descriptors, leaves the family assumed present, so a source is still asked.
    return probe || errno != EAFNOSUPPORT;
}

// The listeners of `family` on `port`; none when no source can tell.
std::optional<std::vector<PortListener>> listeners_of(int family, std::uint16_t port) {
    if (!kernel_has_family(family)) return std::vector<PortListener>();
    if (auto found = diag_listeners(family, port)) return found;
    return proc_listeners(family, port);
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
    // Scanning starts after the last ")" and reads state, parent, then group. For "42 (a) b) S 1
    // 42 ..." the scan starts at " S 1 42" and yields group 42.
    if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &parent, &group) != 3) {
        return std::nullopt;
    }
    return static_cast<pid_t>(group);
}

// The inodes of the sockets that the members of `group` hold open; none without a process
// table.
std::optional<std::set<ino_t>> group_socket_inodes(pid_t group) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return std::nullopt;
    std::set<ino_t> inodes;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        // Only numeric entries are processes.
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (group_of(pid) != group) continue;
        const std::string fd_dir = "/proc/" + pid + "/fd";
        DIR* fds = ::opendir(fd_dir.c_str());
        // A process that ends, or whose descriptors cannot be listed, during the walk is passed
        // over.
        if (fds == nullptr) continue;
        while (const dirent* fd = ::readdir(fds)) {
            char target[64];
            const std::string link = fd_dir + "/" + fd->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            unsigned long long inode;
            // Socket links read like "socket:[12345]". Other descriptors, such as files and pipes,
            // fail the scan and are skipped.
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

ListenerOwner listener_owner(std::uint16_t port, pid_t group) {
    std::vector<PortListener> listeners;
    for (int family : {AF_INET, AF_INET6}) {
        auto found = listeners_of(family, port);
        if (!found) return ListenerOwner::unknown;
        listeners.insert(listeners.end(), found->begin(), found->end());
    }
    if (listeners.empty()) return ListenerOwner::other;
    const std::optional<std::set<ino_t>> ours = group_socket_inodes(group);
    if (!ours) return ListenerOwner::unknown;
    for (const PortListener& listener : listeners) {
        // One listener that is not ours is enough to answer other. An inode of 0 leaves nothing to
        // match, and a different effective user or a socket outside the group does the same.
        if (listener.inode == 0 || listener.uid != ::geteuid() || !ours->contains(listener.inode)) {
            return ListenerOwner::other;
        }
    }
    return ListenerOwner::group;
}

}  // namespace quillo
