// The lossy UTF-8 decoder: its output is always valid, valid input comes back unchanged, and
// the launcher's own copy of the rule gives the same text.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/lossy_utf8.h"
#include "fuzz_check.h"
#include "launcher/utf8_lossy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string text = quillo::lossy_utf8(input);
    FUZZ_CHECK(quillo::is_valid_utf8(text));
    FUZZ_CHECK(quillo::is_valid_utf8(input) == (text == input));
    FUZZ_CHECK(text == quillo_node::utf8_lossy(input));
    return 0;
}
