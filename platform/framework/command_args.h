#pragma once
// Reading a page call's named arguments out of its payload, with the texts the page gets
// back when an argument cannot be read.
#include <optional>
#include <string>
#include <string_view>

#include "platform/framework/command.h"
#include "platform/result.h"

namespace quillo::platform {

// The value that came, as the argument error describes it: "null", "boolean `true`",
// "integer `3`", "floating point `1.5`", "string \"…\"", "sequence" or "map".
std::string describe_json(const Json& value);

// A boolean the command needs: a missing key, a payload that is not an object, raw bytes
// or another type fail.
Result<bool> required_bool(const CommandPayload& payload, std::string_view command,
                           std::string_view key);

// A string the page may leave out: a missing key, a payload that is not an object and null
// all give none; raw bytes and another type fail.
Result<std::optional<std::string>> optional_string(const CommandPayload& payload,
                                                   std::string_view command, std::string_view key);

}  // namespace quillo::platform
