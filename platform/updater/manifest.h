#pragma once
// The release manifest that an update endpoint answers with. `parse_manifest` is pure: text
// in, manifest or the reader's text out.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/semver/semver.h"

namespace quillo::platform {

struct ReleaseArchive {
    std::string url;
    std::string signature;
};

struct Manifest {
    SemVer version;
    std::optional<std::string> pub_date;
    // With "platforms", its entries; without it, the top-level "url" and "signature" hold
    // the one archive for every platform.
    std::optional<std::map<std::string, ReleaseArchive>> platforms;
    std::optional<ReleaseArchive> archive;
};

// A JSON value that is not a valid manifest fails with the reason.
Result<Manifest> read_manifest(const nlohmann::json& value);

// Text that is not JSON fails with the JSON reader's text; otherwise as `read_manifest`.
Result<Manifest> parse_manifest(std::string_view text);

// The JSON reader's text for text that is not JSON; nothing when it parses.
Result<nlohmann::json> parse_json(std::string_view text);

// RFC 3339 date-time, such as 2026-12-13T16:30:00Z or 2026-12-13T16:30:00.5+01:00.
bool is_rfc3339(std::string_view text);

}  // namespace quillo::platform
