#pragma once
// Loopback listeners from the kernel's socket diagnostics (a netlink query).
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/listener/port_listener.h"

namespace quillo {

// Every TCP listener of `family` on `port` that takes connections to 127.0.0.1. None when
// the query cannot be made or the kernel answers it with an error (a sandbox that refuses
// the socket, a family without a diagnostics handler).
std::optional<std::vector<PortListener>> diag_listeners(int family, std::uint16_t port);

}  // namespace quillo
