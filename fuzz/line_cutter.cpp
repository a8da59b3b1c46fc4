// The engine's line cutter, fed in pieces: the first byte sets the piece size and the line
// bound. Whatever they are, the lines put back together are the input; each piece handed
// out ends in its terminator or says that its line goes on, and none outgrows the bound.
#include "platform/process/line_cutter.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = data[0] % 16 + 1;
    const size_t max_line = data[0] / 16 + 4;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    quillo::LineCutter cutter(max_line);
    std::string joined;
    auto take_lines = [&] {
        while (auto line = cutter.next()) {
            FUZZ_CHECK(!line->empty());
            FUZZ_CHECK(line->size() <= max_line + 2);  // "\r\n" is a terminator too
            char last = line->back();
            FUZZ_CHECK(last == '\n' || last == '\r' || cutter.continues());
            size_t feed = line->find('\n');
            FUZZ_CHECK(feed == std::string::npos || feed == line->size() - 1);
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
