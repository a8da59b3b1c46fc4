#include "child_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillo::test {

LoopbackListener loopback_listener() {
    LoopbackListener listener;
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The `&&` chain stops at the first call that fails, so `errno` in the message comes from that
    // call.
    const bool listening =
        fd && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::listen(fd.get(), SOMAXCONN) == 0 &&
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) == 0;
    EXPECT_TRUE(listening) << "no loopback listener: " << std::strerror(errno);
    // On failure the returned listener has an empty descriptor and port 0.
    if (!listening) return listener;
    listener.fd = std::move(fd);
    listener.port = ntohs(address.sin_port);
    return listener;
}

ChildListener::ChildListener() {
    LoopbackListener listener = loopback_listener();
    port_ = listener.port;
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    // The fork comes after the listener is created, so the child inherits the socket.
    // `SOCK_CLOEXEC` would only close it at an exec.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::close(ready[0]);
        ::close(ready[1]);  // tells the parent that the group is made
        for (;;) ::pause();
    }
    ::close(ready[1]);
    // The parent closed its own write end first, so this read ends only when the child closes its
    // write end, after `setpgid`.
    char byte;
    (void)::read(ready[0], &byte, 1);
    ::close(ready[0]);
    // Once `listener` is closed on return, only the child holds it.
}

// SIGKILL ends the child's pause loop, and `waitpid` then reaps it.
ChildListener::~ChildListener() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

}  // namespace quillo::test
