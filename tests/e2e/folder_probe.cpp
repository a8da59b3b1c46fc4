// An application on the framework whose page asks for an export folder, as the command does
// (the blocking step on the runtime's pool, the chooser bound to the window's page), and
// prints the answer as JSON.
//
// usage: folder_probe [CURRENT]
//        folder_probe --choosers N     N asks at once, without a starting folder
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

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
    // Once the page has loaded, as a page's call comes.
    builder.on_page_load([current, choosers](const quillo::platform::AppHandle& app,
                                             const quillo::platform::PageLoadEvent& event) {
        static bool asked = false;
        if (event.kind != quillo::platform::PageLoadEvent::Kind::finished || asked) return;
        asked = true;
        auto main = app.window("main");
        if (!main) return;
        for (int i = 0; i < choosers; ++i) {
            quillo::choose_export_folder(
                app.runtime(), current,
                [app](quillo::ExportFolderAnswer chosen) {
                    nlohmann::json answer = !chosen   ? nlohmann::json(chosen.error())
                                            : *chosen ? nlohmann::json(**chosen)
                                                      : nlohmann::json(nullptr);
                    std::printf("chosen: %s\n", answer.dump().c_str());
                    std::fflush(stdout);
                    app.exit(0);
                },
                main->page_folder_chooser());
        }
    });
    auto app = builder.build(std::move(config));
    if (!app) return 2;
    app->run([](const quillo::platform::AppHandle&, quillo::platform::RunEvent&) {});
}
