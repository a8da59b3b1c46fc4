#include "update/watch.h"

#include <thread>

#include "engine/startup.h"
#include "platform/bundle/bundle_layout.h"
#include "platform/framework/app_paths.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/thread.h"
#include "platform/updater/work_folder.h"
#include "update/check_update.h"

namespace quillo {

void watch_loop(const WatchSchedule& schedule,
                const std::function<void(std::chrono::seconds)>& sleep,
                const std::function<bool()>& running, const std::function<void()>& check,
                const std::function<void()>& tidy) {
    sleep(schedule.first);
    tidy();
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
            },
            [] {
                // Work folders of installs that ended without cleaning up: by now the process
                // that held them (the instance that restarted into this one) has ended.
                auto executable = platform::current_executable();
                if (!executable) return;
                if (auto bundle = platform::bundle_of(*executable)) {
                    platform::remove_stale_work_folders(platform::work_places(*bundle), *bundle);
                }
            });
    });
}

}  // namespace quillo
