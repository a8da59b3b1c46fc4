// The one URL parser: any text either parses or gives an error text; a parsed URL's own
// text parses again to the same text.
#include "platform/url/url.h"

#include <cstdint>
#include <string_view>

#include "fuzz_check.h"

using quillo::platform::Url;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto url = Url::parse(input);
    if (!url) {
        FUZZ_CHECK(!url.error().empty());
        return 0;
    }
    auto again = Url::parse(url->str());
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(again->str() == url->str());
    return 0;
}
