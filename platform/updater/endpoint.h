#pragma once
// Filling the update endpoints' placeholders, and this platform's names in them.
#include <string>
#include <string_view>
#include <vector>

namespace quillo::platform {

struct UpdateTarget {
    std::string target;       // "linux"
    std::string arch;         // as `uname -m` writes it: "x86_64", "aarch64"
    std::string bundle_type;  // "app"
};

// The platform this build runs on.
UpdateTarget this_target();

// Every occurrence of each placeholder is replaced, the percent-encoded forms first.
std::string fill_endpoint(std::string_view endpoint, const UpdateTarget& target,
                          std::string_view current_version);

// "<target>-<arch>-<bundle>", then "<target>-<arch>": the manifest keys tried in order.
std::vector<std::string> target_keys(const UpdateTarget& target);

}  // namespace quillo::platform
