#pragma once
#include <string_view>

namespace quillo {

// "[quillo] " + text + a line feed on standard error, as one whole line.
void diagnostic(std::string_view text);

}  // namespace quillo
