#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "platform/appkit/application.h"
#include "platform/framework/app_core.h"
#include "platform/framework/app_paths.h"
#include "platform/framework/asset_server.h"

namespace quillo::platform {

// A write to a closed pipe (the engine's, the clipboard tool's, our own output) must come
// back as an error, not end the shell.
Builder::Builder() { std::signal(SIGPIPE, SIG_IGN); }

void Builder::duplicate_state(const char* type) {
    fatal(std::string("state for type '") + type + "' is already being managed");
}

Builder& Builder::on_page_load(PageLoadHandler handler) {
    page_load_ = std::move(handler);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
    window_event_.push_back(std::move(handler));
    return *this;
}

Builder& Builder::on_command(CommandHandler handler) {
    command_ = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Result<App> Builder::build(AppConfig config) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return err("failed to initialise the window system: cannot open display " +
                   std::string(g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "(DISPLAY unset)"));
    }
    g_set_prgname("quillo-desktop");
    (void)current_executable();
    auto core = std::make_shared<AppCore>();
    core->config = std::move(config);
    core->registry = std::move(registry_);
    core->page_load = std::move(page_load_);
    core->window_event = std::move(window_event_);
    core->command_handler = std::move(command_);
    core->bridge.take_access_list(std::move(core->config.permissions));
    core->setup = std::move(setup_);
    core->menu_event = std::move(menu_event_);
    if (menu_) {
        auto bar = menu_(core->handle());
        if (!bar) return err(bar.error());
        core->menu_bar = std::move(*bar);
    }
    core->web_context = webkit_web_context_new();
    register_asset_scheme(core->web_context, core->config);
    core->loop = g_main_loop_new(nullptr, FALSE);
    return App(std::move(core));
}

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

std::optional<Window> AppHandle::window(std::string_view label) const {
    // A window found here may still be gone by the time an operation reaches the main
    // thread; the operation then does nothing.
    if (!core_->window_exists(label)) return std::nullopt;
    return Window(core_, std::string(label));
}

const AppConfig& AppHandle::config() const { return core_->config; }
Runtime& AppHandle::runtime() const { return core_->runtime; }
const StateRegistry& AppHandle::registry() const { return core_->registry; }

Result<std::filesystem::path> AppHandle::data_dir() const {
    return app_data_dir(core_->config.identifier);
}

Result<std::filesystem::path> AppHandle::resource(std::string_view relative) const {
    auto dir = resource_dir();
    if (!dir) return dir;
    return *dir / relative;
}

Result<void> AppHandle::run_on_main(std::function<void()> task) const {
    return core_->post(std::move(task));
}

void AppHandle::exit(int code) const {
    if (!core_->ask_exit(code)) {
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(code);
    }
}

}  // namespace quillo::platform
