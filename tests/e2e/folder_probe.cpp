// An application on the framework that asks for an export folder from a thread other than
// the main thread, as the runtime's blocking pool does, and prints the answer as JSON.
//
// usage: folder_probe [CURRENT]
//        folder_probe --choosers N     N threads ask at once, without a starting folder
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/framework/app.h"
#include "shell/export_folder.h"

extern const quillo::platform::AssetTable quillo_folder_probe_assets;

int main(int argc, char** argv) {
    std::optional<std::string> current;
    int choosers = 1;
    if (argc > 2 && std::string(argv[1]) == "--choosers") {
        choosers = std::stoi(argv[2]);
    } else if (argc > 1) {
        current = argv[1];
    }
    quillo::platform::AppConfig config;
    config.identifier = "app.quillo.folder-probe";
    quillo::platform::WindowConfig window;
    window.label = "main";
    window.url = "index.html";
    window.title = "folder probe";
    window.inner_size = {640, 480};
    config.windows.push_back(window);
    config.security.csp = "default-src 'self'";
    config.assets = &quillo_folder_probe_assets;

    quillo::platform::Builder builder;
    builder.setup([current, choosers](quillo::platform::App& app) -> quillo::Result<void> {
        for (int i = 0; i < choosers; ++i) {
            std::thread([current, handle = app.handle()] {
                auto chosen = quillo::pick_export_folder(current);
                nlohmann::json answer = chosen ? nlohmann::json(*chosen) : nlohmann::json(nullptr);
                std::printf("chosen: %s\n", answer.dump().c_str());
                std::fflush(stdout);
                handle.exit(0);
            }).detach();
        }
        return {};
    });
    auto app = builder.build(std::move(config));
    if (!app) return 2;
    app->run([](const quillo::platform::AppHandle&, quillo::platform::RunEvent&) {});
}
