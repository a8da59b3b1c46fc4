#pragma once
// A TCP listener on a loopback port as the kernel lists it, whichever source asked.
#include <sys/types.h>

#include <cstdint>

namespace quillo {

struct PortListener {
    ino_t inode;
    uid_t uid;
};

// Whether a listener of `family` bound to `address` (four 32-bit words as they lie in
// memory; IPv4 uses the first) takes connections to 127.0.0.1. An IPv6 listener that accepts
// only IPv6 (`v6only`) does not.
bool reaches_loopback(int family, const std::uint32_t (&address)[4], bool v6only);

}  // namespace quillo
