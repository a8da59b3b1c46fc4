// What one oversized page call costs the shell's process: an own-origin page makes a call of
// MIB mebibytes through the real bridge; the process prints its resident memory before the
// call, its peak, and the longest gap between ticks of a 2 ms timer on the main loop while
// the call was on its way and refused.
//
// usage: oversized_call [MIB]   (256 by default; needs a display)
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "config/builtin_config.h"
#include "platform/framework/app.h"
#include "tests/support/extra_commands.h"

extern const quillo::platform::AssetTable quillo_oversized_call_assets;

namespace {

using quillo::platform::CommandCall;
using quillo::platform::Json;
using Clock = std::chrono::steady_clock;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

struct Ticker {
    Clock::time_point last = Clock::now();
    Clock::duration longest{};
};
Ticker ticker;

gboolean tick(gpointer) {
    Clock::time_point now = Clock::now();
    if (now - ticker.last > ticker.longest) ticker.longest = now - ticker.last;
    ticker.last = now;
    return G_SOURCE_CONTINUE;
}

long rss_before = 0;

bool handle(CommandCall call) {
    if (call.name == "bench_start") {
        rss_before = status_kib("VmRSS");
        ticker = {};
        call.responder.resolve(nullptr);
        return true;
    }
    if (call.name == "bench_echo") {
        call.responder.resolve(nullptr);
        return true;
    }
    if (call.name == "bench_done") {
        const Json* args = std::get_if<Json>(&call.payload);
        std::string outcome =
            args && args->contains("outcome") ? (*args)["outcome"].get<std::string>() : "?";
        long peak = status_kib("VmHWM");
        std::printf("call: %s\n", outcome.c_str());
        std::printf("rss before the call: %ld MiB, peak: %ld MiB, growth: %ld MiB\n",
                    rss_before / 1024, peak / 1024, (peak - rss_before) / 1024);
        std::printf("longest main-loop stall: %.1f ms (timer every 2 ms)\n",
                    std::chrono::duration<double, std::milli>(ticker.longest).count());
        std::fflush(stdout);
        call.responder.resolve(nullptr);
        call.app.exit(0);
        return true;
    }
    return false;
}

quillo::BuiltinConfig bench_config(const std::string& page) {
    quillo::BuiltinConfig config = quillo::builtin_config();
    config.identifier = "app.quillo.bench-oversized";
    config.windows[0].url = page;
    config.windows[0].title = "oversized call";
    config.assets = &quillo_oversized_call_assets;
    auto list =
        quillo::test::access_list_with("bench", {"bench_start", "bench_echo", "bench_done"});
    if (!list) {
        std::fprintf(stderr, "access list: %s\n", list.error().c_str());
        std::exit(2);
    }
    config.permissions = std::move(*list);
    return config;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mib = argc > 1 ? argv[1] : "256";
    quillo::platform::Builder builder;
    builder.on_command(handle);
    auto app = builder.build(bench_config("oversized.html?mib=" + mib));
    if (!app) {
        std::fprintf(stderr, "build failed: %s\n", app.error().c_str());
        return 2;
    }
    g_timeout_add(2, tick, nullptr);
    app->run([](const quillo::platform::AppHandle&, quillo::platform::RunEvent&) {});
}
