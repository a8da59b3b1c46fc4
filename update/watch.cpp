#include "update/watch.h"

#include <thread>

#include "engine/startup.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/thread.h"
#include "update/check_update.h"

namespace quillo {

void watch_loop(const WatchSchedule& schedule,
                const std::function<void(std::chrono::seconds)>& sleep,
                const std::function<bool()>& running, const std::function<void()>& check) {
    sleep(schedule.first);
    while (true) {
        if (running()) check();
        sleep(schedule.pause);
    }
}

void spawn_watch(platform::AppHandle app) {
    platform::spawn_detached([app = std::move(app)] {
        watch_loop(
            WatchSchedule{}, [](std::chrono::seconds d) { std::this_thread::sleep_for(d); },
            [&app] { return app.state<Running>().value.load(std::memory_order_acquire); },
            [&app] {
                // This thread waits on the runtime for the check and drops its result.
                (void)app.runtime().spawn_blocking([app] { return check_update(app); }).wait();
            });
    });
}

}  // namespace quillo
