// The kernel's socket tables read back for listeners this test itself holds.
#include "platform/listener/proc_net_tcp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/process/unique_fd.h"

namespace quillo {
namespace {

struct BoundListener {
    const char* name;
    int family;
    const char* address;     // bound to, at a port the system picks
    const char* connect_to;  // a connection is left open beside the listener, on its port
    bool reaches_loopback;   // takes connections to 127.0.0.1
};

// Lets gtest print a failing row by its name instead of its bytes.
void PrintTo(const BoundListener& c, std::ostream* os) { *os << c.name; }

// The address `text` of `family` at `port`, with its size.
std::pair<sockaddr_storage, socklen_t> socket_address(int family, const char* text,
                                                      std::uint16_t port) {
    // Zeroed first, so that fields not set below are zero when the address is used.
    sockaddr_storage storage{};
    if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        EXPECT_EQ(::inet_pton(AF_INET, text, &in->sin_addr), 1) << text;
        // The size of the specific address type is returned, because `bind` and `connect` need it
        // and not the size of the storage.
        return {storage, sizeof(sockaddr_in)};
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    EXPECT_EQ(::inet_pton(AF_INET6, text, &in6->sin6_addr), 1) << text;
    return {storage, sizeof(sockaddr_in6)};
}

class ProcNetTcp : public ::testing::TestWithParam<BoundListener> {};

TEST_P(ProcNetTcp, ListsThisProcesssListenerOnItsPort) {
    const BoundListener& c = GetParam();
    UniqueFd listener(::socket(c.family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(listener) << std::strerror(errno);
    if (c.family == AF_INET6) {
        // With `IPV6_V6ONLY` off, a listener on `::` also takes IPv4 connections, which the
        // `Ipv6Any` row depends on.
        const int both = 0;  // whatever the system's default, IPv4 too
        ASSERT_EQ(::setsockopt(listener.get(), IPPROTO_IPV6, IPV6_V6ONLY, &both, sizeof both), 0);
    }
    // Port 0 lets the system pick the port. `getsockname` below writes the chosen port back into
    // the same address.
    auto [address, size] = socket_address(c.family, c.address, 0);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), size), 0)
        << std::strerror(errno);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::uint16_t port =
        ntohs(c.family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                  : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    // The socket's inode from `fstat` is later compared with the inode column of the table.
    struct stat st {};
    ASSERT_EQ(::fstat(listener.get(), &st), 0);

    // The client socket and the accepted socket add entries on the listener's own port. The size
    // check below shows that only the listening entry is returned.
    auto [peer, peer_size] = socket_address(c.family, c.connect_to, port);
    UniqueFd client(::socket(c.family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&peer), peer_size), 0)
        << std::strerror(errno);
    UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted);

    // An empty result means the table could not be read. A result holding an empty list means it
    // was read and no listener matched.
    auto found = proc_listeners(c.family, port);
    ASSERT_TRUE(found);
    if (!c.reaches_loopback) {
        EXPECT_TRUE(found->empty());
        return;
    }
    ASSERT_EQ(found->size(), 1u) << "the listener alone, not the connection on its port";
    EXPECT_EQ(found->front().inode, st.st_ino);
    // The uid column must equal this process's effective uid.
    EXPECT_EQ(found->front().uid, ::geteuid());
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ProcNetTcp,
    ::testing::Values(BoundListener{"Ipv4Loopback", AF_INET, "127.0.0.1", "127.0.0.1", true},
                      BoundListener{"Ipv4Any", AF_INET, "0.0.0.0", "127.0.0.1", true},
                      BoundListener{"Ipv4OtherLoopbackAddress", AF_INET, "127.0.0.2", "127.0.0.2",
                                    false},
                      BoundListener{"Ipv6Any", AF_INET6, "::", "::1", true},
                      BoundListener{"Ipv6Loopback", AF_INET6, "::1", "::1", false},
                      BoundListener{"Ipv6MappedLoopback", AF_INET6, "::ffff:127.0.0.1",
                                    "::ffff:127.0.0.1", true}),
    [](const ::testing::TestParamInfo<BoundListener>& info) { return info.param.name; });

// A well-formed header and line parse, and the line's inode is read back. The port argument
// matches the line's hex port field. Each damaged table below gives no result at all rather than a
// partial list.
TEST(ProcNetTcpText, ATableThatCannotBeReadTellsNothing) {
    const std::string header =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n";
    const std::string listener =
        "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000  "
        "      0 4242 1 0000000000000000 100 0 0 10 0\n";
    ASSERT_TRUE(parse_proc_net_tcp(header + listener, AF_INET, 0x1f90));
    EXPECT_EQ(parse_proc_net_tcp(header + listener, AF_INET, 0x1f90)->front().inode, 4242u);
    struct Case {
        const char* name;
        int family;
        std::string table;
    };
    const Case cases[] = {
        {"empty", AF_INET, ""},
        {"a line cut short", AF_INET, header + listener.substr(0, 40) + "\n"},
        {"an IPv4 address in the IPv6 table", AF_INET6, header + listener},
        {"a port that is not hex", AF_INET, header + "   0: 0100007F:1G90" + listener.substr(19)},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(parse_proc_net_tcp(c.table, c.family, 0x1f90)) << c.name;
    }
}

}  // namespace
}  // namespace quillo
