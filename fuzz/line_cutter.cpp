// The engine's line cutter, fed in pieces: the first byte says where to split the rest.
// Whatever the pieces, the lines put back together are the input, each complete line ends
// in its terminator and holds no line feed before it.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/line_cutter.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = data[0] % 16 + 1;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    quillo::LineCutter cutter;
    std::string joined;
    auto take_lines = [&] {
        while (auto line = cutter.next()) {
            FUZZ_CHECK(!line->empty());
            char last = line->back();
            FUZZ_CHECK(last == '\n' || last == '\r');
            FUZZ_CHECK(line->find('\n') == line->size() - 1 || line->find('\n') == std::string::npos);
            joined += *line;
        }
    };
    for (size_t at = 0; at < input.size(); at += piece) {
        cutter.feed(input.substr(at, piece));
        take_lines();
    }
    if (auto rest = cutter.finish()) joined += *rest;
    FUZZ_CHECK(joined == input);
    return 0;
}
