#pragma once
// The application's task runtime. The shell's tasks block for long stretches (an engine's
// output reader lives as long as the engine), so each task gets a thread of its own rather
// than a slot in a fixed pool that a few of them could exhaust.
#include <utility>

#include "platform/runtime/thread.h"

namespace quillo::platform {

class Runtime {
public:
    // Runs the task (which may be move-only) on a thread of its own; never blocks the caller.
    template <class F>
    void spawn(F&& task) {
        spawn_detached(std::forward<F>(task));
    }
};

}  // namespace quillo::platform
