/*
 * Turns a command's payload into typed arguments. When that fails, it builds error texts that name
 * the command, the key and the value that arrived. Each reader refuses a raw-bytes payload first,
 * then looks the key up with member, then checks the type. describe_json, with float_text for
 * doubles, renders the offending value inside invalid_type's text, and invalid_args wraps it all
 * in an Error.
 */
#include "platform/framework/command_args.h"

#include <charconv>
#include <cstdlib>

#include "platform/text/quoted.h"

namespace quillo::platform {
namespace {

// The shortest digits that read back as the same double, written out without an exponent
// and always with a decimal point, so 1e300 shows all its places and -0.0 keeps its sign.
std::string float_text(double value) {
    // Scientific form puts exactly one digit before the point, so the exponent alone fixes where
    // the point goes: 1.5 gives "1.5e+00", 0.001 gives "1e-03" and 123.0 gives "1.23e+02".
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    (void)ec;  // 64 bytes hold any double in scientific form
    std::string_view text(buf, static_cast<size_t>(end - buf));
    std::string sign;
    if (text.front() == '-') {
        sign = "-";
        text.remove_prefix(1);
    }
    size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    // atoi reads the exponent's sign too, so "+02" gives 2 and "-03" gives -3.
    int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    // The first digit stands at place `exponent`; `point` digits go before the point.
    long point = static_cast<long>(exponent) + 1;
    std::string out;
    // For 0.001, exponent -3 makes point -2: "0." plus two zeros plus "1" gives "0.001".
    if (point <= 0) {
        out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
    } else {
        out = digits.substr(0, static_cast<size_t>(point)) + "." +
              digits.substr(static_cast<size_t>(point));
    }
    return sign + out;
}

// For example, the integer 3 checked against "a boolean" gives "invalid type: integer `3`,
// expected a boolean".
std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + describe_json(value) + ", expected " + std::string(expected);
}

// The key is named before the command: key path of command open gives "invalid args `path` for
// command `open`: " followed by the message.
Error invalid_args(std::string_view command, std::string_view key, const std::string& message) {
    return err("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
               "`: " + message);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " expected a value for key " + std::string(key) +
           " but the IPC call used a bytes payload";
}

// The value under `key`, or none when the payload is no object or lacks the key.
const Json* member(const Json& payload, std::string_view key) {
    if (!payload.is_object()) return nullptr;
    auto it = payload.find(key);
    return it == payload.end() ? nullptr : &*it;
}

}  // namespace

std::string describe_json(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + float_text(value.get<double>()) + "`";
        case Json::value_t::string:
            return "string " + quote(value.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "byte array";
        // A discarded value has no case of its own and falls through to "unit value".
        case Json::value_t::discarded:
            break;
    }
    return "unit value";
}

Result<bool> required_bool(const CommandPayload& payload, std::string_view command,
                           std::string_view key) {
    // Raw bytes are refused before any lookup, so the bytes message wins even when the key would
    // also be missing.
    if (std::holds_alternative<RawBytes>(payload)) {
        return invalid_args(command, key, bytes_payload(command, key));
    }
    const Json* value = member(std::get<Json>(payload), key);
    if (value == nullptr) {
        return invalid_args(
            command, key,
            "command " + std::string(command) + " missing required key " + std::string(key));
    }
    // A present null is not a missing key here: it fails as "invalid type: null, expected a
    // boolean".
    if (!value->is_boolean()) return invalid_args(command, key, invalid_type(*value, "a boolean"));
    return value->get<bool>();
}

Result<std::optional<std::string>> optional_string(const CommandPayload& payload,
                                                   std::string_view command, std::string_view key) {
    if (std::holds_alternative<RawBytes>(payload)) {
        return invalid_args(command, key, bytes_payload(command, key));
    }
    const Json* value = member(std::get<Json>(payload), key);
    // Unlike required_bool, an explicit null counts as left out. An absent key, null and a
    // non-object payload all give an empty optional, with no error.
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return invalid_args(command, key, invalid_type(*value, "a string"));
    return std::optional<std::string>(value->get<std::string>());
}

}  // namespace quillo::platform
