// Semantic versions: what parses prints back to a text that parses to the same version.
#include "platform/semver/semver.h"

#include <cstdint>
#include <string_view>

#include "fuzz_check.h"

using quillo::platform::SemVer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto version = SemVer::parse(input);
    if (!version) return 0;
    auto again = SemVer::parse(version->to_string());
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *version);
    return 0;
}
