#pragma once
// Who listens on a loopback port: the session secret goes only to a listener that the
// engine's own processes hold.
#include <sys/types.h>

#include <cstdint>

namespace quillo {

// True when at least one TCP listener takes connections to 127.0.0.1:`port` and every such
// listener is a socket of this user held by a process in process group `group`. False when
// another process holds one, or when the system cannot tell.
bool listener_belongs_to_group(std::uint16_t port, pid_t group);

}  // namespace quillo
