/*
 * Collects the application's menu, handlers and setup hook; build then opens the window system and
 * moves all of them into one shared AppCore, which the returned App holds. Menu and window event
 * handlers accumulate in the order they were added, while each other setter replaces whatever was
 * set before.
 */
#include <csignal>
#include <cstdio>

#include "platform/framework/app_paths.h"
#include "platform/framework/gtk/app_core.h"
#include "platform/framework/gtk/asset_server.h"

namespace quillo::platform {

// A write to a closed pipe (the engine's, the clipboard tool's, our own output) must come
// back as an error, not end the shell.
Builder::Builder() { std::signal(SIGPIPE, SIG_IGN); }

void Builder::duplicate_state(const char* type) {
    fatal(std::string("state for type '") + type + "' is already being managed");
}

Builder& Builder::menu(MenuBuilder builder) {
    menu_ = std::move(builder);
    return *this;
}

Builder& Builder::on_menu_event(MenuEventHandler handler) {
    menu_event_.push_back(std::move(handler));
    return *this;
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
    // Fails when no display can be opened; the error names DISPLAY's value, or says that it is
    // unset.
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
    // The thread that calls build becomes the bridge's main thread here, and the bridge compares
    // against it to decide where replies are answered and released.
    core->bridge.take_access_list(std::move(core->config.permissions));
    core->setup = std::move(setup_);
    core->menu_event = std::move(menu_event_);
    if (menu_) {
        // The menu is built from the core's handle before any web context exists; if it fails,
        // build returns that error and creates nothing more.
        auto bar = menu_(core->handle());
        if (!bar) return err(bar.error());
        core->menu_bar = std::move(*bar);
    }
    core->web_context = webkit_web_context_new();
    // The core's own copy of the config is passed, because the scheme handler keeps a pointer to
    // it, and that copy must outlive the context the core also holds.
    register_asset_scheme(core->web_context, core->config);
    core->loop = g_main_loop_new(nullptr, FALSE);
    return App(std::move(core));
}

}  // namespace quillo::platform
