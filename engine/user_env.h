#pragma once
// The engine's PATH and image model, taken once per process from the user's login shell,
// the process environment and a few fixed folders.
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quillo {

struct UserEnv {
    std::string path;                  // folders joined by ":"
    std::optional<std::string> model;  // never empty when present
};

// What the login shell printed; both absent when the probe did not run or failed.
struct ProbeResult {
    std::optional<std::string> path;
    std::optional<std::string> model;
};

// The first call runs discover_user_env and keeps its result, a failed probe included, for
// the rest of the process; concurrent first callers wait for that one run.
const UserEnv& resolve_user_env();

// Reads SHELL, PATH, HOME and CODEX_IMAGEGEN_MODEL from the process and probes SHELL when
// it is set. Never fails.
UserEnv discover_user_env();

// Runs `shell` -lic with the printing script, its output in a private file in the system
// temporary folder; gives up after 3 s or on any failure. The shell runs in a process group
// of its own, which is killed when the probe ends, so nothing it started outlives it.
ProbeResult probe_shell(std::string_view shell);

// The app is exiting: a login shell that is still running is killed with everything it
// started, and its temporary file removed; no probe starts after this.
void stop_probe();

// At most the last 16384 bytes of the open file `fd`, read from its end.
Result<std::string> read_tail(int fd);

// The last two lines of the probe's output as PATH and model.
ProbeResult parse_probe_output(std::string_view bytes);

// probed PATH, then process PATH, then the fixed folders, each folder once (byte for byte)
// and no empty ones.
std::string merge_paths(std::optional<std::string_view> probed_path,
                        std::optional<std::string_view> process_path,
                        std::optional<std::string_view> home);

}  // namespace quillo
