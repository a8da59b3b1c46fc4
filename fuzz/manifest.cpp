// Release manifests as an endpoint may answer: every input gives a manifest or a reason, and
// a manifest names its archives one way only.
#include "platform/updater/manifest.h"

#include <cstdint>
#include <string_view>

#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto manifest = quillo::platform::parse_manifest(input);
    if (!manifest) {
        FUZZ_CHECK(!manifest.error().empty());
        return 0;
    }
    FUZZ_CHECK(manifest->platforms.has_value() != manifest->archive.has_value());
    auto again = quillo::platform::SemVer::parse(manifest->version.to_string());
    FUZZ_CHECK(again.ok() && *again == manifest->version);
    return 0;
}
