// An application on the framework with the shell's menu bar, whose page lists the details
// of the "quillo:menu" events it received in its title. The probe prints each title, each close
// request and each run event, so a test can see what choosing an item did.
//
// usage: menu_probe --bad-accelerator    builds a menu with an item that cannot be made
//        menu_probe [ID...]  the ids are handed to the menu handler once the page is ready,
//                            in order, as if their items had been chosen
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/framework/app.h"
#include "probe_support.h"
#include "shell/app_menu.h"
#include "shell/menu_event.h"

extern const quillo::platform::AssetTable quillo_menu_probe_assets;

namespace {

using quillo::platform::AppHandle;
using quillo::test::say;

quillo::platform::AppConfig probe_config() {
    auto config = quillo::test::probe_config("app.quillo.menu-probe", "menu probe", {800, 600},
                                             &quillo_menu_probe_assets);
    config.product_name = "Quillo";
    config.version = "1.4.1";
    config.package.name = "Quillo";
    config.package.version = quillo::platform::SemVer::parse("1.4.1").value();
    return config;
}

WebKitWebView* find_view(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    WebKitWebView* found = nullptr;
    for (GList* c = children; c && !found; c = c->next) found = find_view(GTK_WIDGET(c->data));
    g_list_free(children);
    return found;
}

struct Probe {
    AppHandle app;
    std::vector<std::string> ids;
    bool injected = false;
};

void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* probe = static_cast<Probe*>(data);
    const char* title = webkit_web_view_get_title(view);
    std::string text = title ? title : "";
    say("title: " + text);
    if (text == "ready" && !probe->injected) {
        probe->injected = true;
        for (const std::string& id : probe->ids) quillo::handle_menu_event(probe->app, {id});
    }
}

}  // namespace

int main(int argc, char** argv) {
    quillo::platform::Builder builder;
    if (argc == 2 && std::string(argv[1]) == "--bad-accelerator") {
        builder.menu([](const AppHandle& app) -> quillo::Result<quillo::platform::MenuBar> {
            auto bar = quillo::app_menu(app);
            if (!bar) return bar;
            auto item =
                quillo::platform::custom_item("go-boards", "Boards", true, "CmdOrCtrl+Boards");
            if (!item) return quillo::err(item.error());
            bar->submenus.back().items.push_back(std::move(*item));
            return bar;
        });
    } else {
        builder.menu(quillo::app_menu);
    }
    builder.on_menu_event(quillo::handle_menu_event);
    builder.on_window_event([](const AppHandle&, quillo::platform::WindowEvent& event) {
        if (event.kind() == quillo::platform::WindowEvent::Kind::close_requested) {
            say("close requested " + event.label());
        }
    });
    Probe* probe = nullptr;
    builder.setup([&](quillo::platform::App& app) -> quillo::Result<void> {
        probe = new Probe{app.handle(), std::vector<std::string>(argv + 1, argv + argc)};
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* w = toplevels; w; w = w->next) {
            if (WebKitWebView* view = find_view(GTK_WIDGET(w->data))) {
                g_signal_connect(view, "notify::title", G_CALLBACK(on_title), probe);
            }
        }
        g_list_free(toplevels);
        return {};
    });
    auto app = builder.build(probe_config());
    if (!app) {
        say("build failed: " + app.error());
        return 2;
    }
    app->run([](const AppHandle&, quillo::platform::RunEvent& event) {
        say(event.kind() == quillo::platform::RunEvent::Kind::exit ? "exit" : "exit requested");
    });
}
