#pragma once
// Where relayed engine lines go: the shell's standard output and standard error, each with
// the lock that every whole-line writer of that stream in the shell takes.
#include <mutex>
#include <string_view>

namespace quillo {

std::mutex& stdout_lock();
std::mutex& stderr_lock();

struct RelayStream {
    int fd;
    std::mutex* lock;

    // `prefix` + `line` + a line feed, written with one write call under the lock (repeated
    // only for the rest after a partial write). A failed write drops the line.
    void write_line(std::string_view prefix, std::string_view line) const;
};

struct RelaySink {
    RelayStream out;
    RelayStream err;

    // File descriptors 1 and 2 with the process-wide stream locks.
    static RelaySink standard();
};

}  // namespace quillo
