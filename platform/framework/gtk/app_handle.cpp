/*
 * AppHandle calls forward to the shared AppCore. Window lookup, run_on_main and exit go through
 * its entry points meant for any thread.
 */
#include "platform/framework/app_handle.h"

#include <unistd.h>

#include <cstdio>

#include "platform/framework/app_paths.h"
#include "platform/framework/gtk/app_core.h"
#include "platform/framework/gtk/relaunch.h"

namespace quillo::platform {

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
    // A failure to find the resource directory is passed on unchanged.
    if (!dir) return dir;
    return *dir / relative;
}

Result<void> AppHandle::run_on_main(std::function<void()> task) const {
    // Fails without running the task once the loop has stopped accepting work.
    return core_->post(std::move(task));
}

void AppHandle::exit(int code) const {
    // With the loop gone, no exit event can be delivered. The process ends at once with this
    // status, flushing output and skipping static destructors as run_loop does.
    if (!core_->ask_exit(code)) {
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(code);
    }
}

void AppHandle::restart() const {
    // Web processes are ended first, since a busy page would otherwise keep its process running.
    core_->end_web_processes();
    relaunch_and_end();
}

}  // namespace quillo::platform
