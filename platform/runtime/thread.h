#pragma once
// Starting a detached thread. A shell that cannot start its threads cannot work, so failing
// to start one ends the process like any other start-up fault.
#include <pthread.h>

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/runtime/fatal.h"

namespace quillo::platform {

[[noreturn]] inline void thread_spawn_failed(const std::system_error& error) {
    fatal(std::string("failed to spawn thread: ") + error.what());
}

template <class F>
void spawn_detached(F&& task) {
    try {
        std::thread(std::forward<F>(task)).detach();
    } catch (const std::system_error& e) {
        thread_spawn_failed(e);
    }
}

// Names the calling thread (at most 15 bytes) as tools and tests see it. Threads it starts
// afterwards take the name too.
inline void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace quillo::platform
