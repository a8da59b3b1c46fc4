#pragma once
// Assembling and running the application: state, handlers and the setup hook are given to
// the builder, which builds the application from its configuration record.
#include <functional>
#include <memory>

#include "platform/framework/app_handle.h"
#include "platform/framework/command.h"
#include "platform/framework/events.h"
#include "platform/framework/menu_hooks.h"

namespace quillo::platform {

class App;

using SetupHook = std::function<Result<void>(App&)>;
using RunEventHandler = std::function<void(const AppHandle&, RunEvent&)>;
using WindowEventHandler = std::function<void(const AppHandle&, WindowEvent&)>;
using PageLoadHandler = std::function<void(const AppHandle&, const PageLoadEvent&)>;

class App {
  public:
    AppHandle handle() const { return AppHandle(core_); }
    // Runs the event loop on the calling (main) thread and ends the process when it ends.
    [[noreturn]] void run(RunEventHandler handler);

  private:
    friend class Builder;
    explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
    std::shared_ptr<AppCore> core_;
};

class Builder {
  public:
    Builder();

    template <class T>
    Builder& manage(std::shared_ptr<T> value) {
        if (!registry_.manage(std::move(value))) duplicate_state(typeid(T).name());
        return *this;
    }
    Builder& menu(MenuBuilder builder);
    Builder& on_menu_event(MenuEventHandler handler);
    Builder& on_page_load(PageLoadHandler handler);
    Builder& on_window_event(WindowEventHandler handler);
    Builder& on_command(CommandHandler handler);
    Builder& setup(SetupHook hook);

    // Takes the configuration over; gives the application or a diagnostic description.
    Result<App> build(AppConfig config);

  private:
    [[noreturn]] static void duplicate_state(const char* type);
    StateRegistry registry_;
    MenuBuilder menu_;
    std::vector<MenuEventHandler> menu_event_;
    PageLoadHandler page_load_;
    std::vector<WindowEventHandler> window_event_;
    CommandHandler command_;
    SetupHook setup_;
};

}  // namespace quillo::platform
