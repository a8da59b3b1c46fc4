/*
 * Starts the engine sidecar on a background thread and hands window "main" to it once it answers.
 * boot claims the Running flag, advances the shared start generation under start_lock, then spawns
 * boot_server. boot_server clears the old session, reserves a port and calls start_server, which
 * launches quillo-node and a watch task. It then waits for readiness, and either publishes the
 * session and navigates, or kills its processes and reports. Throughout, StartCheck compares the
 * captured generation with Startup's current one, so a superseded or unwanted start kills only its
 * own processes and stays silent.
 */
#include "engine/boot.h"

#include "engine/diagnostic.h"
#include "engine/engine_command.h"
#include "engine/give_up.h"
#include "engine/readiness.h"
#include "engine/revive.h"
#include "engine/session_file.h"
#include "engine/session_secret.h"
#include "engine/sidecar.h"
#include "engine/startup.h"
#include "engine/user_env.h"
#include "platform/process/os_error.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/thread.h"
#include "platform/url/url.h"

namespace quillo {
namespace {

// Whether work of `generation` may still act: it is the current start and one is wanted.
struct StartCheck {
    Startup& startup;
    Running& running;
    uint64_t generation;

    // Any later increment of the shared counter, such as a newer boot, makes this false for good.
    bool current() const {
        return startup.generation.load(std::memory_order_acquire) == generation;
    }
    // Failures are reported only while this holds, so a start abandoned because an engine is no
    // longer wanted ends without an alert.
    bool wanted() const { return current() && running.value.load(std::memory_order_acquire); }
};

// A line feed goes between entries only, with none at the end; an empty vector gives an empty
// string.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

// create_directories also succeeds when the directory already exists; any failure becomes its OS
// error text.
Result<std::filesystem::path> make_media_dir(const platform::AppHandle& app) {
    auto data_dir = app.data_dir();
    if (!data_dir) return data_dir;
    std::filesystem::path media = *data_dir / "generated";
    std::error_code ec;
    std::filesystem::create_directories(media, ec);
    if (ec) return err(os_error_text(ec.value()));
    return media;
}

// Runs under start_lock from boot_server. If the session file cannot be written, this generation's
// engine is killed, the user is alerted and the window is not touched.
void publish_and_navigate(const platform::AppHandle& app, uint64_t generation,
                          const std::filesystem::path& data_dir, uint16_t port,
                          const std::string& secret) {
    if (auto published = publish_session(data_dir, port, secret); !published) {
        kill_generation(app.state<Sidecar>(), generation);
        give_up(app, engine_failure_texts, "failed to write session file: " + published.error());
        return;
    }
    auto url = platform::Url::parse("http://127.0.0.1:" + std::to_string(port) +
                                    "/__quillo/session?k=" + secret);
    if (!url) return;
    if (auto window = app.window("main")) window->navigate(*url);
}

}  // namespace

// The lock and the ended flag keep starts from racing with shutdown. The exchange makes a call a
// no-op while Running is already true. With the counter at 3, this start becomes generation 4.
void boot(const platform::AppHandle& app) {
    Startup& startup = app.state<Startup>();
    std::lock_guard lock(startup.start_lock);
    if (startup.ended) return;
    if (app.state<Running>().value.exchange(true)) return;
    uint64_t generation = startup.generation.fetch_add(1) + 1;
    platform::spawn_detached([app, generation] { boot_server(app, generation); });
}

// Every lookup that can fail is done before anything is spawned, so an error here leaves no
// process behind.
Result<std::optional<StartedServer>> start_server(const platform::AppHandle& app,
                                                  uint64_t generation, ReservedPort reserved) {
    auto server_js = app.resource("server/server.js");
    if (!server_js) return err(server_js.error());
    if (!server_js->has_parent_path()) return err("bundled server directory not found");
    auto data_dir = app.data_dir();
    if (!data_dir) return err(data_dir.error());
    auto media_dir = make_media_dir(app);
    if (!media_dir) return err(media_dir.error());
    auto secret = make_session_secret();
    if (!secret) return err(secret.error());
    const UserEnv& user_env = resolve_user_env();

    auto command = Command::sidecar("quillo-node");
    if (!command) return err(command.error());
    auto node_bin = app.resource("server/node-bin/node");
    if (!node_bin) return err(node_bin.error());
    // The working directory is server.js's folder so the relative script arguments resolve there;
    // a process group of its own lets the whole engine tree be killed at once.
    command->current_dir(server_js->parent_path()).args(engine_arguments).own_process_group();
    for (auto& [key, value] :
         engine_environment({user_env.path, reserved.port, *data_dir, *media_dir, *secret,
                             *node_bin, user_env.model})) {
        command->env(std::move(key), std::move(value));
    }

    // The reserving listener is closed only now, just before the spawn, so the engine can bind the
    // port.
    reserved.listener.reset();
    auto engine =
        spawn_and_register(app.state<Startup>(), app.state<Sidecar>(), generation, *command);
    if (!engine) return err(engine.error());
    // An empty optional means a newer start superseded this one before its spawn, so nothing was
    // started.
    if (!*engine) return std::optional<StartedServer>();

    // Shared by the watch task, which writes it, and the boot thread, which reads its flags and
    // log; revive is called only for an engine that had been ready.
    auto watch = std::make_shared<ServerWatch>();
    app.runtime().spawn([app, events = std::move((*engine)->events), watch, generation]() mutable {
        watch_server(std::move(events), watch, generation,
                     [app](uint64_t stopped, std::optional<Uptime> uptime) {
                         revive(app, stopped, uptime);
                     });
    });
    return std::optional<StartedServer>(
        StartedServer{std::move(*secret), (*engine)->group, std::move(watch)});
}

void boot_server(const platform::AppHandle& app, uint64_t generation) {
    StartCheck check{app.state<Startup>(), app.state<Running>(), generation};
    auto data_dir = app.data_dir();
    if (!data_dir) {
        give_up(app, engine_failure_texts, "missing app data directory: " + data_dir.error());
        return;
    }
    {
        // The old session is cleared only by the current generation, under the lock, so a stale
        // thread cannot remove a newer start's file.
        std::lock_guard lock(check.startup.start_lock);
        if (!check.current()) return;
        clear_session(*data_dir);
    }

    auto reserved = reserve_port();
    if (!reserved) {
        if (check.wanted()) {
            diagnostic("failed to reserve sidecar port: " + reserved.error());
            give_up(app, engine_failure_texts, reserved.error());
        }
        return;
    }
    uint16_t port = reserved->port;
    auto started = start_server(app, generation, std::move(*reserved));
    if (!started) {
        if (check.wanted()) {
            diagnostic("failed to start server on port " + std::to_string(port) + ": " +
                       started.error());
            give_up(app, engine_failure_texts, started.error());
        }
        return;
    }
    // Superseded before the spawn: there is nothing of ours to clean up.
    if (!started->has_value()) return;
    StartedServer& server = **started;

    Sidecar& sidecar = app.state<Sidecar>();
    // Superseded after the spawn: our engine is killed quietly, without a report.
    if (!check.current()) {
        kill_generation(sidecar, generation);
        return;
    }
    // Under this name until the start is decided; it starts no thread from here on.
    platform::name_this_thread("engine-wait");
    const Readiness readiness = wait_until_ready(*server.watch, port, server.engine_group);
    // The engine was ready and has stopped since: its output watch hands that to revive.
    if (readiness == Readiness::stood_down) {
        if (!check.wanted()) kill_generation(sidecar, generation);
        return;
    }
    if (readiness == Readiness::connected) {
        // The lock serialises publishing against a new boot, so a start that stops being wanted
        // meanwhile kills its engine instead of navigating.
        std::lock_guard lock(check.startup.start_lock);
        if (check.wanted()) {
            publish_and_navigate(app, generation, *data_dir, port, server.secret);
        } else {
            kill_generation(sidecar, generation);
        }
        return;
    }
    // Any other readiness result is a failed start; the engine's last log lines become the copied
    // details.
    if (check.wanted()) {
        kill_generation(sidecar, generation);
        std::string details = join_lines(copy_log(*server.watch));
        diagnostic("server never came up on port " + std::to_string(port));
        give_up(app, engine_failure_texts, std::move(details));
    } else {
        // No one wants this start any more, so its engine is killed without telling the user.
        kill_generation(sidecar, generation);
    }
}

}  // namespace quillo
