#pragma once
// What the probe apps share: how they report to their test, and the one window they open.
#include <cstdio>
#include <string>
#include <utility>

#include "platform/framework/app_config.h"

namespace quillo::test {

// One line on standard output, at once, for the test that reads it.
inline void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// An app with one window "main" on the embedded index.html, under a policy of its own origin.
inline platform::AppConfig probe_config(std::string identifier, std::string title,
                                        platform::Size size, const platform::AssetTable* assets) {
    platform::AppConfig config;
    config.identifier = std::move(identifier);
    platform::WindowConfig window;
    window.label = "main";
    window.url = "index.html";
    window.title = std::move(title);
    window.inner_size = size;
    config.windows.push_back(window);
    config.security.csp = "default-src 'self'";
    config.assets = assets;
    return config;
}

}  // namespace quillo::test
