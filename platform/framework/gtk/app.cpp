#include "platform/framework/app.h"

#include "platform/appkit/application.h"
#include "platform/framework/gtk/app_core.h"

namespace quillo::platform {

namespace {

// The framework's application delegate: answers nothing yet, so a request to end the
// application ends it until someone adds an answer.
void install_delegate(AppCore& core) {
    static appkit::Class delegate_class = appkit::objc_allocateClassPair(
        appkit::objc_allocateClassPair(nullptr, "BaseObject"), "AppDelegate");
    appkit::Application& app = appkit::shared_application();
    app.set_delegate(appkit::class_createInstance(delegate_class));
    app.set_end([&core] { core.terminated(); });
}

}  // namespace

void App::run(RunEventHandler handler) {
    core_->run_event = std::move(handler);
    install_delegate(*core_);
    // The loop is ready once it dispatches its first source: create the windows, then set up.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* app = static_cast<App*>(data);
            AppCore& core = *app->core_;
            for (const WindowConfig& window : core.config.windows) {
                if (!window.create) continue;
                if (auto created = core.create_window(window); !created) fatal(created.error());
            }
            if (core.setup) {
                if (auto done = core.setup(*app); !done) fatal(done.error());
            }
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    core_->run_loop();
}

}  // namespace quillo::platform
