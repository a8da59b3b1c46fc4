#pragma once
// The public half of the key that signs updates: a minisign public-key file (comment line and
// key line) in standard base64. The secret half is kept by the maker, never in this repository.
#include <string_view>

namespace quillo {

inline constexpr std::string_view updater_public_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTg4N0JDRDRDRUQzMUY0RgpSV1JQSDlQTzFMeUg2QndjQzVOekp6Nlp6U0F5ZFNmZkZBQUx4aHFVQlU2VThxMExqT1BmRkxwUQo=";

}  // namespace quillo
