#include "engine/engine_command.h"

#include "platform/text/lossy_utf8.h"

namespace quillo {

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::vector<std::pair<std::string, std::string>> engine_environment(const EngineSettings& s) {
    std::vector<std::pair<std::string, std::string>> env = {
        {"PATH", s.path},
        {"PORT", std::to_string(s.port)},
        {"HOSTNAME", "127.0.0.1"},
        {"NODE_ENV", "production"},
        {"QUILLO_DATA_DIR", path_text(s.data_dir)},
        {"QUILLO_MEDIA_DIR", path_text(s.media_dir)},
        {"QUILLO_SESSION", s.secret},
        {"QUILLO_NODE_BIN", path_text(s.node_bin)},
    };
    if (s.model) env.emplace_back("CODEX_IMAGEGEN_MODEL", *s.model);
    return env;
}

}  // namespace quillo
