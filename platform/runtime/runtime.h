#pragma once
// The application's task runtime. The shell's tasks block for long stretches (an engine's
// output reader lives as long as the engine), so each task gets a thread of its own rather
// than a slot in a fixed pool that a few of them could exhaust.
#include <functional>

namespace quillo::platform {

class Runtime {
public:
    // Runs the task on a detached thread; never blocks the caller.
    void spawn(std::function<void()> task);
};

}  // namespace quillo::platform
