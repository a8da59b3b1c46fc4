#pragma once
// Loopback listeners for the listener-owner and readiness tests: one of this process, and one
// held by a child that leads its own process group, as the engine does.
#include <sys/types.h>

#include <cstdint>

#include "platform/process/unique_fd.h"

namespace quillo::test {

struct LoopbackListener {
    UniqueFd fd;
    std::uint16_t port = 0;
};

// A listener on 127.0.0.1 at a port the system picks, so parallel tests never share one. A
// failure fails the test and leaves the descriptor empty.
LoopbackListener loopback_listener();

class ChildListener {
  public:
    ChildListener();
    ~ChildListener();
    ChildListener(const ChildListener&) = delete;
    ChildListener& operator=(const ChildListener&) = delete;

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }

  private:
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace quillo::test
