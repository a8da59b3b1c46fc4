#include "update/watch.h"

#include <future>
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
                // The check runs on the runtime; this thread waits for it to finish and drops
                // its result.
                auto done = std::make_shared<std::promise<void>>();
                auto finished = done->get_future();
                app.runtime().spawn([app, done] {
                    (void)check_update(app);
                    done->set_value();
                });
                finished.wait();
            });
    });
}

}  // namespace quillo
