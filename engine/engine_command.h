#pragma once
// How the engine is launched: quillo-node beside the shell, its arguments and the settings
// it receives through the environment.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/runner.h"

namespace quillo {

struct EngineSettings {
    std::string path;  // merged search path
    uint16_t port;
    std::filesystem::path data_dir;
    std::filesystem::path media_dir;
    std::string secret;
    std::filesystem::path node_bin;
    std::optional<std::string> model;
};

inline const std::vector<std::string> engine_arguments = {"--disable-warning=ExperimentalWarning",
                                                          "-r", "./sidecar-guard.js", "server.js"};

// The variables added to the inherited environment, in the order they are set.
std::vector<std::pair<std::string, std::string>> engine_environment(const EngineSettings& s);

}  // namespace quillo
