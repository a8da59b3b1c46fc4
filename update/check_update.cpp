/*
 * Answers whether an update is ready, downloading it when one is found. An update already held in
 * Pending is reported at once; otherwise an Updater built from the options checks, downloads and
 * stores the pair under Pending's locks. After storing it, the ready script is announced. The app
 * overload takes Pending, the options and the main window's eval from the app.
 */
#include "update/check_update.h"

#include <utility>

#include "update/updater_config.h"

namespace quillo {

using Json = nlohmann::json;

std::string update_ready_script(const std::string& version) {
    return "window.dispatchEvent(new CustomEvent('quillo:update-ready',{detail:{version:" +
           Json(version).dump() + "}}))";
}

Result<Json> check_update(Pending& pending, Result<platform::UpdaterOptions> options,
                          const std::function<void(std::string script)>& announce) {
    {
        std::lock_guard lock(pending.lock);
        // A pair already downloaded is reported without checking or downloading again.
        if (pending.pair) {
            Json ready = Json::object();
            ready["ready"] = true;
            ready["version"] = pending.pair->update.version;
            return ready;
        }
    }
    if (!options) return err(options.error());
    auto updater = platform::Updater::build(std::move(*options));
    if (!updater) return err(updater.error());
    auto found = updater->check();
    if (!found) return err(found.error());
    // When the check finds nothing newer, the answer is ready false.
    if (!*found) return Json{{"ready", false}};
    platform::Update update = std::move(**found);
    // The version is copied now because update is moved into pending below.
    std::string version = update.version;
    {
        // downloading lets one download run at a time; lock is taken only to store the pair, so
        // readers of pending aren't held up by the download.
        std::lock_guard one_at_a_time(pending.downloading);
        auto archive = updater->download(update);
        if (!archive) return err(archive.error());
        std::lock_guard lock(pending.lock);
        pending.pair = PendingUpdate{std::move(update), std::move(*archive)};
    }
    // Announced after both locks are released.
    announce(update_ready_script(version));
    Json ready = Json::object();
    ready["ready"] = true;
    ready["version"] = version;
    return ready;
}

Result<Json> check_update(const platform::AppHandle& app) {
    return check_update(app.state<Pending>(), updater_options(app.config()),
                        [&app](std::string script) {
                            // With no main window, the announcement is dropped, but the result is
                            // still returned.
                            if (auto main = app.window("main")) main->eval(std::move(script));
                        });
}

Result<Json> update_check(const platform::AppHandle& app) { return check_update(app); }

}  // namespace quillo
