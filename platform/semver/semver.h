#pragma once
// Semantic versions as semver.org writes them: MAJOR.MINOR.PATCH[-PRE][+BUILD].
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quillo::platform {

struct SemVer {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::string pre;    // empty when there is no pre-release part
    std::string build;  // empty when there is no build metadata

    static Result<SemVer> parse(std::string_view text);
    std::string to_string() const;
    bool operator==(const SemVer&) const = default;
    // Precedence: major, minor, patch; a pre-release sorts before its release; remaining
    // ties are broken by the build metadata, where none sorts first.
    std::strong_ordering operator<=>(const SemVer& other) const;
};

}  // namespace quillo::platform
