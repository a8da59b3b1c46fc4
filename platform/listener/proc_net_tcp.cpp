/*
 * Reads a whole /proc/net TCP table into memory and parses it line by line. It keeps the listening
 * sockets on the asked port whose local address takes connections to 127.0.0.1. A line it cannot
 * read fails the whole table; the line is not skipped.
 */
#include "platform/listener/proc_net_tcp.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>

#include "platform/process/unique_fd.h"

namespace quillo {
namespace {

// The blank-separated fields of one table line.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (true) {
        // Runs of spaces count as one separator, so "  0: 0100007F:1F90" gives the fields "0:" and
        // "0100007F:1F90".
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos) return fields;
        const std::size_t end = std::min(line.find(' ', at), line.size());
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
}

template <typename Number>
bool parse_whole(std::string_view text, Number& value, int base) {
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value, base);
    // The whole text must be consumed, so "1F90x" or an empty field fails.
    return !text.empty() && error == std::errc() && stop == end;
}

// "ADDRESS:PORT" with the address as 32-bit words of eight hex digits each, in memory order.
bool parse_local_address(std::string_view text, int words, std::uint32_t (&address)[4],
                         std::uint16_t& port) {
    const std::size_t colon = text.find(':');
    // The colon must sit right after the address words: at 8 for IPv4 and at 32 for IPv6.
    if (colon != static_cast<std::size_t>(words) * 8) return false;
    for (int i = 0; i < words; ++i) {
        if (!parse_whole(text.substr(static_cast<std::size_t>(i) * 8, 8), address[i], 16)) {
            return false;
        }
    }
    // The port is exactly four hex digits. "0100007F:1F90" gives the word 0x0100007F and port
    // 8080.
    return text.size() - colon - 1 == 4 && parse_whole(text.substr(colon + 1), port, 16);
}

}  // namespace

std::optional<std::vector<PortListener>> parse_proc_net_tcp(std::string_view table, int family,
                                                            std::uint16_t port) {
    const int words = family == AF_INET6 ? 4 : 1;
    std::vector<PortListener> found;
    std::size_t at = table.find('\n');  // past the header line
    if (at == std::string_view::npos) return std::nullopt;
    // A table with only a header line yields an empty list, and one with no newline at all yields
    // none.
    for (++at; at < table.size();) {
        std::size_t end = table.find('\n', at);
        if (end == std::string_view::npos) end = table.size();
        const std::vector<std::string_view> fields = fields_of(table.substr(at, end - at));
        at = end + 1;
        // Blank lines are skipped.
        if (fields.empty()) continue;
        // sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode, ...
        if (fields.size() < 10) return std::nullopt;
        std::uint32_t address[4] = {};
        std::uint16_t local_port = 0;
        unsigned state = 0;
        PortListener listener{};
        if (!parse_local_address(fields[1], words, address, local_port) ||
            !parse_whole(fields[3], state, 16) || !parse_whole(fields[7], listener.uid, 10) ||
            !parse_whole(fields[9], listener.inode, 10)) {
            return std::nullopt;
        }
        // States are written in hex, so a listener shows as 0A, which is TCP_LISTEN.
        if (state != TCP_LISTEN || local_port != port) continue;
        if (reaches_loopback(family, address, false)) found.push_back(listener);
    }
    return found;
}

std::optional<std::vector<PortListener>> proc_listeners(int family, std::uint16_t port) {
    UniqueFd fd(
        ::open(family == AF_INET6 ? "/proc/net/tcp6" : "/proc/net/tcp", O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string table;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        // An interrupted read is retried. A table that grows past the cap is given up whole, not
        // kept in part.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        if (table.size() + static_cast<std::size_t>(n) > proc_net_tcp_max_bytes) {
            return std::nullopt;
        }
        table.append(buffer, static_cast<std::size_t>(n));
    }
    return parse_proc_net_tcp(table, family, port);
}

}  // namespace quillo
