/*
 * Builds the large configuration on its own thread, hands it to the framework builder with the
 * shared state, handlers and setup, then runs the event loop with handle_run_event. Setup installs
 * the quit hook, starts boot on a detached thread and starts the update watch. Exit requests go to
 * the close guard; any other run event runs the teardown.
 */
#include "shell/run.h"

#include <pthread.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <stdexcept>

#include "config/builtin_config.h"
#include "engine/boot.h"
#include "engine/output/relay_sink.h"
#include "engine/session_file.h"
#include "engine/sidecar.h"
#include "engine/startup.h"
#include "engine/user_env.h"
#include "platform/process/os_error.h"
#include "platform/runtime/fatal.h"
#include "platform/runtime/thread.h"
#include "shell/app_menu.h"
#include "shell/close_guard.h"
#include "shell/dispatch_command.h"
#include "shell/menu_event.h"
#include "shell/termination_hook.h"
#include "update/pending.h"
#include "update/watch.h"

namespace quillo {
namespace {

constexpr size_t config_thread_stack = 8 * 1024 * 1024;

// Written by build_config on the other thread and read only after pthread_join, which orders the
// write before the read; an empty slot means construction threw.
struct ConfigThread {
    std::optional<BuiltinConfig> config;
};

void* build_config(void* arg) {
    auto* slot = static_cast<ConfigThread*>(arg);
    // Every exception stops here, so a failure reaches the caller as an empty slot and
    // make_config's own fatal message.
    try {
#ifdef QUILLO_FAIL_CONFIG_THREAD
        throw std::runtime_error("configuration failure injected by a test build");
#endif
        slot->config = builtin_config();
    } catch (...) {
        // Reported by the joining thread; the slot stays empty.
    }
    return nullptr;
}

// The record is large, so it is built on a thread with a generous stack.
BuiltinConfig make_config() {
    ConfigThread slot;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, config_thread_stack);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_config, &slot);
    pthread_attr_destroy(&attr);
    // pthread_create returns its error number and does not set errno, so rc itself is rendered.
    if (rc != 0) {
        platform::fatal("unable to create thread with 8MiB stack: " + os_error_text(rc));
    }
    pthread_setname_np(thread, "gen-app-context");
    // The slot lives on this stack, so the join must come before the slot is read or goes out of
    // scope.
    pthread_join(thread, nullptr);
    if (!slot.config) platform::fatal("the generated application context failed during creation");
    return std::move(*slot.config);
}

#ifdef QUILLO_BENCH_PAGE_LOADS
// Benchmark builds only: page loads with a monotonic timestamp, without the query (which
// carries the session secret).
void report_page_load(const platform::AppHandle& app, const platform::PageLoadEvent& event) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::string url = event.url.substr(0, event.url.find('?'));
    std::fprintf(stderr, "[bench] %s %s monotonic_ns=%lld\n",
                 event.kind == platform::PageLoadEvent::Kind::started ? "started" : "finished",
                 url.c_str(), static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
    handle_page_load(app, event);
}
#endif

}  // namespace

void run() {
    BuiltinConfig config = make_config();

    platform::Builder builder;
    builder.manage(std::make_shared<Sidecar>());
    builder.manage(std::make_shared<Startup>());
    builder.manage(std::make_shared<Running>());
    builder.manage(std::make_shared<CloseGuard>());
    builder.manage(std::make_shared<Pending>());
    builder.menu(app_menu);
    builder.on_menu_event(handle_menu_event);
#ifdef QUILLO_BENCH_PAGE_LOADS
    builder.on_page_load(report_page_load);
#else
    builder.on_page_load(handle_page_load);
#endif
    builder.on_window_event(handle_window_event);
    builder.on_command(dispatch_command);
    builder.setup(setup);

    auto app = builder.build(std::move(config));
    if (!app) platform::fatal("error while running Quillo: " + app.error());
    app->run(handle_run_event);
}

Result<void> setup(platform::App& app) {
    if (auto installed = macos_quit::install(app.handle()); !installed) return installed;
    platform::spawn_detached([handle = app.handle()] { boot(handle); });
    spawn_watch(app.handle());
    return {};
}

void handle_run_event(const platform::AppHandle& app, platform::RunEvent& event) {
    // An exit request only meets the close guard and returns without teardown, so a held request
    // leaves the engine, the session and the probe running.
    if (event.kind() == platform::RunEvent::Kind::exit_requested) {
        handle_exit_request(app, event);
        return;
    }
    // Running is cleared before the engine is stopped, so code that reads it sees the app as
    // ending while the stop runs.
    app.state<Running>().value.store(false);
    stop_engine_for_good(app.state<Startup>(), app.state<Sidecar>());
    // The session is cleared only when the framework knows a data folder; without one that step is
    // skipped.
    if (auto data_dir = app.data_dir()) clear_session(*data_dir);
    stop_probe();
    // Lines relayed so far reach the terminal before the process ends, unless it stalls.
    RelaySink::standard().out->flush();
    RelaySink::standard().err->flush();
}

}  // namespace quillo
