#pragma once
// Where the Help menu leads: the product website (the terms and privacy pages are below its
// home page) and the support mailbox.
#include <string_view>

namespace quillo {

inline constexpr std::string_view product_website = "https://quillo.app";
inline constexpr std::string_view support_email = "support@quillo.app";

}  // namespace quillo
