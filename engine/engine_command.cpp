#include "engine/engine_command.h"

namespace quillo {

// Paths go as their bytes, which need not be UTF-8: the engine must find them as they are.
std::vector<std::pair<std::string, std::string>> engine_environment(const EngineSettings& s) {
    std::vector<std::pair<std::string, std::string>> env = {
        {"PATH", s.path},
        {"PORT", std::to_string(s.port)},
        {"HOSTNAME", "127.0.0.1"},
        {"NODE_ENV", "production"},
        {"QUILLO_DATA_DIR", s.data_dir.native()},
        {"QUILLO_MEDIA_DIR", s.media_dir.native()},
        {"QUILLO_SESSION", s.secret},
        {"QUILLO_NODE_BIN", s.node_bin.native()},
    };
    if (s.model) env.emplace_back("CODEX_IMAGEGEN_MODEL", *s.model);
    return env;
}

}  // namespace quillo
