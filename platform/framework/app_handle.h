#pragma once
// The handle to the running application: cheap to copy and usable from any thread, but for
// the few operations marked "main thread", which need the live windows.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dialogs/folder_chooser.h"
#include "platform/framework/app_config.h"
#include "platform/framework/state_registry.h"
#include "platform/result.h"
#include "platform/url/url.h"

namespace quillo::platform {

class AppCore;
class Runtime;

using FolderChooserShow =
    std::function<void(FolderChooser chooser, std::function<void(ChosenFolder)> answered)>;

// A window looked up by label. Its operations, but for `title`, are handed to the main thread
// and return at once; a window that is gone by then ignores them. Handing one over fails once
// the event loop is gone.
class Window {
  public:
    const std::string& label() const { return label_; }
    // Raises the same close request as a user's close.
    Result<void> close() const;
    // Main thread only: the title needs the live window.
    Result<std::string> title() const;
    Result<void> set_title(std::string title) const;
    void navigate(const Url& url) const;
    void eval(std::string script) const;
    // Main thread, to bind the page the window shows now. The function it returns may be
    // called from any thread: it shows a folder chooser for that page and returns at once.
    // Each closes, answered as cancelled, once a load replaces that page (or had already);
    // the answer runs on the main thread. The loop gone, nothing is shown or answered.
    FolderChooserShow page_folder_chooser() const;
    // Hands a framework event with its JSON payload to the window's page, if the page listens
    // to it ("event.listen"); it arrives there as a DOM event of that name on `window`.
    void emit(std::string event, std::string json) const;

  private:
    friend class AppHandle;
    Window(std::shared_ptr<AppCore> core, std::string label)
        : core_(std::move(core)), label_(std::move(label)) {}
    std::shared_ptr<AppCore> core_;
    std::string label_;
};

class AppHandle {
  public:
    explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    template <class T>
    T& state() const {
        return registry().get<T>();
    }
    // The window with this label while it exists.
    std::optional<Window> window(std::string_view label) const;
    const AppConfig& config() const;
    Runtime& runtime() const;
    Result<std::filesystem::path> data_dir() const;
    Result<std::filesystem::path> resource(std::string_view relative) const;

    // Fails once the event loop is gone.
    Result<void> run_on_main(std::function<void()> task) const;
    // Asks the run-event handler, then ends the process with the status. From the moment it
    // is asked, that is the status however the app ends (a quit that comes first included),
    // unless the handler refuses the request. When the event loop can no longer take the
    // request, the process ends with the status at once.
    void exit(int code) const;
    // Main thread. Starts a new instance of the application and ends this process with
    // status 0, without the exit event.
    [[noreturn]] void restart() const;

  private:
    const StateRegistry& registry() const;
    std::shared_ptr<AppCore> core_;
};

}  // namespace quillo::platform
