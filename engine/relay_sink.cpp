#include "engine/relay_sink.h"

#include <errno.h>
#include <unistd.h>

#include <string>

namespace quillo {

std::mutex& stdout_lock() {
    static std::mutex lock;
    return lock;
}

std::mutex& stderr_lock() {
    static std::mutex lock;
    return lock;
}

void RelayStream::write_line(std::string_view prefix, std::string_view line) const {
    std::string whole;
    whole.reserve(prefix.size() + line.size() + 1);
    whole.append(prefix).append(line).push_back('\n');
    std::lock_guard guard(*lock);
    std::string_view rest = whole;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere to report it; the line still goes to the log
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

RelaySink RelaySink::standard() { return {{1, &stdout_lock()}, {2, &stderr_lock()}}; }

}  // namespace quillo
