// The access list's URL patterns: any pattern text and URL (split at the first line feed)
// parse or fail cleanly; a pattern that parses reads the same again from its own text and
// matches the same URLs.
#include "platform/framework/url_pattern.h"

#include <cstdint>
#include <string_view>

#include "fuzz_check.h"

using namespace quillo::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find('\n');
    auto pattern = UrlPattern::parse(input.substr(0, split));
    if (!pattern) return 0;
    auto again = UrlPattern::parse(pattern->text());
    FUZZ_CHECK(again.ok());
    if (split == std::string_view::npos) return 0;
    auto url = Url::parse(input.substr(split + 1));
    if (!url) return 0;
    FUZZ_CHECK(pattern->matches(*url) == again->matches(*url));
    return 0;
}
