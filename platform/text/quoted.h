#pragma once
// A text between double quotation marks, as error messages show what they were given:
// quotation marks, backslashes and control characters escaped with a backslash.
#include <string>
#include <string_view>

namespace quillo::platform {

// \" \\ \0 \t \r \n by name, other control characters (U+0000-U+001F, U+007F-U+009F) as
// \u{hex}; a byte that is not part of valid UTF-8 as \xHH. All else is copied unchanged.
std::string quote(std::string_view text);

}  // namespace quillo::platform
