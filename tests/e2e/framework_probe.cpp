// An application built on the framework alone, which prints every window and run event it
// sees, so a test can check the framework's close and exit paths.
//
// usage: framework_probe close | exit-code | exit-from-thread
#include <cstdio>
#include <string>
#include <thread>

#include "platform/framework/app.h"
#include "probe_support.h"

extern const quillo::platform::AssetTable quillo_framework_probe_assets;

namespace {

using quillo::platform::App;
using quillo::platform::AppHandle;
using quillo::platform::RunEvent;
using quillo::platform::WindowEvent;
using quillo::test::say;

}  // namespace

int main(int argc, char** argv) {
    std::string scenario = argc > 1 ? argv[1] : "";
    int close_requests = 0;
    quillo::platform::Builder builder;
    builder.on_window_event([&](const AppHandle& app, WindowEvent& event) {
        if (event.kind() == WindowEvent::Kind::destroyed) {
            say("window destroyed " + event.label());
            return;
        }
        ++close_requests;
        if (close_requests == 1) {
            event.prevent_close();
            say("close requested, prevented");
            (void)app.window("main")->close();  // the second request goes through
        } else {
            say("close requested, allowed");
        }
    });
    builder.setup([&](App& app) -> quillo::Result<void> {
        AppHandle handle = app.handle();
        if (scenario == "close") {
            (void)handle.window("main")->close();
        } else if (scenario == "exit-code") {
            handle.exit(3);
        } else if (scenario == "exit-from-thread") {
            std::thread([handle] { handle.exit(4); }).detach();
        }
        return {};
    });
    auto app =
        builder.build(quillo::test::probe_config("app.quillo.framework-probe", "framework probe",
                                                 {640, 480}, &quillo_framework_probe_assets));
    if (!app) {
        say("build failed: " + app.error());
        return 2;
    }
    int exits = 0;
    app->run([&](const AppHandle& handle, RunEvent& event) {
        if (event.kind() == RunEvent::Kind::exit_requested) {
            say("exit requested " +
                (event.code() ? "code=" + std::to_string(*event.code()) : std::string("no code")));
            return;
        }
        ++exits;
        say("exit " + std::to_string(exits) + " code=" + std::to_string(*event.code()));
        // A close or exit asked for while exiting must not deliver the exit event again.
        if (auto window = handle.window("main")) (void)window->close();
        handle.exit(9);
    });
}
