// The lossy UTF-8 decoder: its output is always valid, and valid input comes back unchanged.
#include "platform/text/lossy_utf8.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string text = quillo::lossy_utf8(input);
    FUZZ_CHECK(quillo::is_valid_utf8(text));
    FUZZ_CHECK(quillo::is_valid_utf8(input) == (text == input));
    return 0;
}
