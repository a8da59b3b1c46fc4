#pragma once
// Loopback listeners from the kernel's socket tables in /proc/net/tcp and /proc/net/tcp6.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/listener/port_listener.h"

namespace quillo {

// A table larger than this is not read: the answer would come too late to matter.
inline constexpr std::size_t proc_net_tcp_max_bytes = 32 * 1024 * 1024;

// The listeners on `port` in one table of `family` (its header line first) that take
// connections to 127.0.0.1. The table does not show whether an IPv6 listener accepts IPv4
// too, so every IPv6 wildcard listener counts. None when a line cannot be read.
std::optional<std::vector<PortListener>> parse_proc_net_tcp(std::string_view table, int family,
                                                            std::uint16_t port);

// The same from the table of `family`; none when it cannot be read.
std::optional<std::vector<PortListener>> proc_listeners(int family, std::uint16_t port);

}  // namespace quillo
