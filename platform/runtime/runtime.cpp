#include "platform/runtime/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace quillo::platform {

void Runtime::spawn(std::function<void()> task) {
    try {
        std::thread(std::move(task)).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
        std::fflush(stderr);
        std::_Exit(101);
    }
}

}  // namespace quillo::platform
