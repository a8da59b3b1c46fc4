#pragma once
// How a child process ended, and the blocking reap that tells it.
#include <sys/types.h>

#include <optional>

#include "platform/result.h"

namespace quillo {

// A wait status as the system reported it at the reap.
struct ExitStatus {
    int raw = 0;

    // The exit code of a child that exited, none for one that a signal ended.
    std::optional<int> code() const;
    // The signal that ended the child, none for one that exited.
    std::optional<int> signal() const;
};

// Blocks until the child `pid` has ended and reaps it; an interrupted wait goes on. After it
// the id is free and may belong to another process, so the caller drops it.
Result<ExitStatus> reap(pid_t pid);

}  // namespace quillo
