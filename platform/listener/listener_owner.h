#pragma once
// Who listens on a loopback port: the session secret goes only to a listener that the
// engine's own processes hold.
#include <sys/types.h>

#include <cstdint>

namespace quillo {

enum class ListenerOwner {
    group,    // at least one listener, and every one a socket of this user held by the group
    other,    // nobody listens, or another process or user holds a listener
    unknown,  // neither the socket diagnostics nor /proc can tell
};

// Who holds the TCP listeners that take connections to 127.0.0.1:`port`, against process
// group `group`. The kernel's socket diagnostics are asked first, the socket tables in
// /proc/net where that query cannot be made; an address family the kernel does not have
// has no listeners.
ListenerOwner listener_owner(std::uint16_t port, pid_t group);

}  // namespace quillo
