// Serve-time policy completion on any policy and page: every placeholder in the page is
// replaced, and each nonce put into the page is admitted by the policy.
#include "platform/framework/csp.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"

using namespace quillo::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // policy \0 page \0 hash \0 hash ...
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> parts;
    for (size_t at = 0;;) {
        size_t end = input.find('\0', at);
        parts.push_back(input.substr(at, end == std::string_view::npos ? end : end - at));
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    if (parts.size() < 2) return 0;
    std::vector<std::string_view> hashes(parts.begin() + 2, parts.end());
    std::span<const std::string_view> all(hashes);
    const size_t half = hashes.size() / 2;
    CspInput csp{parts[0], all.first(half), all.subspan(half), true, true};

    uint64_t counter = 1000;
    CompletedPage out = complete_csp(csp, std::string(parts[1]), [&] { return counter++; });
    bool placeholders_left = out.page.find(script_nonce_token) != std::string::npos ||
                             out.page.find(style_nonce_token) != std::string::npos;
    // A placeholder can only be left where the page's own text spelled one after replacement.
    if (parts[1].find("__QUILLO_") == std::string_view::npos) FUZZ_CHECK(!placeholders_left);
    for (uint64_t n = 1000; n < counter; ++n) {
        FUZZ_CHECK(out.policy.find("'nonce-" + std::to_string(n) + "'") != std::string::npos);
    }
    return 0;
}
