#include "engine/readiness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <thread>

#include "engine/diagnostic.h"
#include "platform/listener/listener_owner.h"
#include "platform/process/unique_fd.h"

namespace quillo {

bool try_connect(uint16_t port, std::chrono::milliseconds timeout) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        return true;
    }
    if (errno != EINPROGRESS) return false;
    pollfd p{fd.get(), POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

Readiness wait_until_ready(const ServerWatch& watch, uint16_t port, pid_t engine_group,
                           const ReadinessTiming& timing) {
    auto deadline = std::chrono::steady_clock::now() + timing.deadline;
    // `ready` is stored before `exited`, so an exited engine that had been ready is seen so.
    auto exited = [&]() -> std::optional<Readiness> {
        if (!watch.exited.load(std::memory_order_acquire)) return std::nullopt;
        return watch.ready.load(std::memory_order_acquire) ? Readiness::stood_down
                                                           : Readiness::never_came_up;
    };
    if (auto end = exited()) return *end;
    while (true) {
        if (watch.ready.load(std::memory_order_acquire) &&
            try_connect(port, timing.connect_timeout)) {
            const ListenerOwner owner = listener_owner(port, engine_group);
            if (owner == ListenerOwner::group) return Readiness::connected;
            if (owner == ListenerOwner::unknown) {
                // Waiting for an answer that never comes would only end in the start-failure
                // alert; the connection is the best this system can check.
                diagnostic("cannot tell which process listens on port " + std::to_string(port) +
                           ", so the engine is taken to be the one that accepted");
                return Readiness::connected;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) return Readiness::never_came_up;
        // The engine announces readiness on a pipe and then starts listening; there is no
        // event for "accepts connections", so the port is polled at a fixed pace.
        std::this_thread::sleep_for(timing.pause);
        if (auto end = exited()) return *end;
    }
}

}  // namespace quillo
