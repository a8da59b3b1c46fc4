#include "shell/termination_hook.h"

#include <atomic>

#include "platform/appkit/application.h"
#include "shell/close_guard.h"

namespace quillo::macos_quit {
namespace {

namespace appkit = platform::appkit;

// Set once by `install`, never cleared: the added method's only way to the application.
std::atomic<const platform::AppHandle*> APP{nullptr};

appkit::SEL should_terminate_sel() {
    static appkit::SEL sel = appkit::sel_registerName(appkit::should_terminate_selector);
    return sel;
}

}  // namespace

Result<void> install(const platform::AppHandle& app) {
    if (!appkit::is_main_thread()) return err("quit hook must install on the main thread");
    std::shared_ptr<appkit::Object> delegate = appkit::shared_application().delegate();
    if (!delegate) return err("application delegate is unavailable");
    appkit::Class cls = appkit::object_getClass(delegate.get());
    appkit::SEL sel = should_terminate_sel();
    if (appkit::class_getInstanceMethod(cls, sel) != nullptr) {
        return err("application delegate already handles termination");
    }
    auto* copy = new platform::AppHandle(app);
    const platform::AppHandle* empty = nullptr;
    if (!APP.compare_exchange_strong(empty, copy, std::memory_order_acq_rel)) {
        delete copy;
        return err("quit hook already installed");
    }
    if (!appkit::class_addMethod(cls, sel, reinterpret_cast<appkit::IMP>(&should_terminate),
                                 appkit::should_terminate_types)) {
        return err("could not install application termination hook");
    }
    return {};
}

std::uint64_t should_terminate(appkit::id, appkit::SEL, appkit::id) {
    const platform::AppHandle* app = APP.load(std::memory_order_acquire);
    if (app == nullptr) return appkit::terminate_now;
    if (!app->state<CloseGuard>().blocks()) return appkit::terminate_now;
    std::optional<platform::Window> main = app->window("main");
    if (!main) return appkit::terminate_now;
    // The close request meets the guard again in the window-event handler, which holds it
    // and tells the page once for this quit.
    (void)main->close();
    return appkit::terminate_cancel;
}

}  // namespace quillo::macos_quit
