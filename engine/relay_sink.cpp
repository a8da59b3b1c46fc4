#include "engine/relay_sink.h"

#include <string>

#include "engine/write_all.h"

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
    // A failure has nowhere to be reported; the line still goes to the log.
    (void)write_all(fd, whole);
}

RelaySink RelaySink::standard() { return {{1, &stdout_lock()}, {2, &stderr_lock()}}; }

}  // namespace quillo
