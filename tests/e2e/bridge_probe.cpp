// An application built on the framework alone, with the shell's configuration and access
// list plus a few test commands of its own, whose page drives the command bridge and prints
// what every call gave. The shell's own commands get no handler here, so they answer
// "not found".
//
// usage: bridge_probe [page]   (the embedded page to open: "index.html", the default,
//                               "bench.html?calls=N", the round-trip benchmark, or
//                               "large.html?mode=one|many|stream", calls near the size bound)
#include <glib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "config/builtin_config.h"
#include "platform/framework/app.h"
#include "probe_support.h"
#include "tests/support/extra_commands.h"

extern const quillo::platform::AssetTable quillo_bridge_probe_assets;

namespace {

using quillo::platform::AppHandle;
using quillo::platform::CommandCall;
using quillo::platform::Json;
using quillo::platform::RawBytes;
using quillo::test::say;

// What arrived, as the page can compare it.
Json describe(const quillo::platform::CommandPayload& payload) {
    if (const RawBytes* bytes = std::get_if<RawBytes>(&payload)) {
        std::string hex;
        for (uint8_t b : *bytes) {
            static const char digits[] = "0123456789abcdef";
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        return {{"bytes", hex}};
    }
    return {{"json", std::get<Json>(payload)}};
}

// The most memory this process has held so far, in KiB (VmHWM).
long peak_memory_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// How many of this process's threads bear the name the bridge gives its reading threads.
int reading_threads() {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "bridge-reader") ++count;
    }
    return count;
}

// The processor time the calling thread has used so far. Unlike the wall clock, it does not
// grow while the thread waits for a core on a loaded machine.
std::chrono::nanoseconds thread_cpu_time() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Since the last reset: the longest gap between the ticks of a 2 ms timer on the main loop,
// and the main thread's processor time when the reset was made there.
struct MainLoopWatch {
    using Clock = std::chrono::steady_clock;
    Clock::time_point last = Clock::now();
    Clock::duration longest{};
    std::chrono::nanoseconds cpu_at_start = thread_cpu_time();

    static gboolean tick(gpointer data) {
        auto* watch = static_cast<MainLoopWatch*>(data);
        Clock::time_point now = Clock::now();
        watch->longest = std::max(watch->longest, now - watch->last);
        watch->last = now;
        return G_SOURCE_CONTINUE;
    }
};
MainLoopWatch watch;

quillo::BuiltinConfig probe_config(const std::string& page) {
    quillo::BuiltinConfig config = quillo::builtin_config();
    config.identifier = "app.quillo.bridge-probe";
    config.windows[0].url = page;
    config.windows[0].title = "bridge probe";
    config.assets = &quillo_bridge_probe_assets;
    // The test commands, granted like the shell's own.
    auto list = quillo::test::access_list_with(
        "probe",
        {"probe_report", "probe_echo", "probe_later", "probe_emit", "probe_drop", "probe_fail",
         "probe_fail_bytes", "probe_peak_memory", "probe_size", "probe_watch_start", "probe_watch",
         "probe_reading_threads"},
        {"http://localhost:*", "http://127.0.0.1:*"});
    if (!list) {
        say("access list: " + list.error());
        std::exit(2);
    }
    config.permissions = std::move(*list);
    return config;
}

bool handle(CommandCall call) {
    const Json* args = std::get_if<Json>(&call.payload);
    auto text = [&](const char* key) {
        return args && args->is_object() && args->contains(key) && (*args)[key].is_string()
                   ? (*args)[key].get<std::string>()
                   : std::string();
    };
    if (call.name == "probe_report") {
        std::string line = text("line");
        say(line);
        call.responder.resolve(nullptr);
        if (line == "done") call.app.exit(0);
        return true;
    }
    if (call.name == "probe_echo") {
        call.responder.resolve(describe(call.payload));
        return true;
    }
    if (call.name == "probe_later") {
        std::thread([responder = call.responder, value = describe(call.payload)] {
            responder.resolve({{"later", value}});
        }).detach();
        return true;
    }
    if (call.name == "probe_emit") {
        call.app.window("main")->emit(text("event"), text("json"));
        call.responder.resolve(nullptr);
        return true;
    }
    if (call.name == "probe_drop") return true;  // owns the call and never answers it
    if (call.name == "probe_fail") {
        call.responder.reject("failed: \"quoted\" \\ ünïcödé");
        return true;
    }
    if (call.name == "probe_fail_bytes") {  // a stray byte, a cut sequence, a surrogate's bytes
        call.responder.reject("bytes: \xff, \xe2\x82, \xed\xa0\x80 end");
        return true;
    }
    if (call.name == "probe_peak_memory") {
        call.responder.resolve(peak_memory_kib());
        return true;
    }
    if (call.name == "probe_size") {  // a small answer to a large call
        const Json* s = args && args->is_object() && args->contains("s") ? &args->at("s") : nullptr;
        call.responder.resolve(s && s->is_string() ? s->get_ref<const std::string&>().size() : 0);
        return true;
    }
    if (call.name == "probe_reading_threads") {
        call.responder.resolve(reading_threads());
        return true;
    }
    if (call.name == "probe_watch_start") {
        watch = {};
        call.responder.resolve(nullptr);
        return true;
    }
    if (call.name == "probe_watch") {
        MainLoopWatch::tick(&watch);
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        auto stall = duration_cast<milliseconds>(watch.longest);
        auto cpu = duration_cast<milliseconds>(thread_cpu_time() - watch.cpu_at_start);
        call.responder.resolve({{"stall_ms", stall.count()},
                                {"main_cpu_ms", cpu.count()},
                                {"peak_mib", peak_memory_kib() / 1024}});
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    quillo::platform::Builder builder;
    builder.on_command(handle);
    auto app = builder.build(probe_config(argc > 1 ? argv[1] : "index.html"));
    if (!app) {
        say("build failed: " + app.error());
        return 2;
    }
    g_timeout_add(2, MainLoopWatch::tick, &watch);
    app->run([](const AppHandle&, quillo::platform::RunEvent&) {});
}
