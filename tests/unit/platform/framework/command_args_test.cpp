/*
 * Tests how `required_bool` and `optional_string` read one key from a command payload and either
 * return its value or return an error text that names the command and the key. Each test is a
 * table of payloads paired with the exact `Result` expected. `expect_same` compares every row, and
 * `SCOPED_TRACE` labels any failing row. The error tables set the exact wording, including how
 * wrong values such as numbers and strings are written back into the message.
 */
#include "platform/framework/command_args.h"

#include <gtest/gtest.h>

#include <string>

namespace quillo::platform {
namespace {

// Every `ready` failure begins with this prefix, and the specific reason follows it.
const std::string ready_error = "invalid args `ready` for command `close_guard_ready`: ";
// Shared by every row where the key cannot be found: an empty object, no payload, and array or
// string payloads that are not objects.
const std::string missing_ready =
    ready_error + "command close_guard_ready missing required key ready";
const std::string current_error = "invalid args `current` for command `choose_export_folder`: ";

// Parses JSON text into a payload, so that table rows can be written as literals.
CommandPayload json(const char* text) { return Json::parse(text); }
// A payload that is not JSON. Only its kind matters to the cases here, not its bytes.
CommandPayload bytes() { return RawBytes{1, 2, 3}; }

template <class T>
void expect_same(const Result<T>& got, const Result<T>& expected) {
    // Success is compared first, so that `value()` or `error()` is read only when both results are
    // on the same side. If `got` failed, its error is printed. The ASSERT leaves only
    // `expect_same`, so the calling loop goes on to its next row.
    ASSERT_EQ(got.ok(), expected.ok()) << (got.ok() ? "" : got.error());
    if (got.ok()) {
        EXPECT_EQ(got.value(), expected.value());
    } else {
        EXPECT_EQ(got.error(), expected.error());
    }
}

// One row: a label for the trace, the payload, and the exact result expected.
struct BoolCase {
    const char* what;
    CommandPayload payload;
    Result<bool> expected;
};

TEST(CommandArgs, RequiredBoolean) {
    const std::string wrong = ready_error + "invalid type: ";
    const BoolCase cases[] = {
        {"true", json(R"({"ready": true})"), true},
        {"false, other keys ignored", json(R"({"other": 1, "ready": false})"), false},
        {"empty object", json("{}"), err(missing_ready)},
        {"no payload", Json(), err(missing_ready)},
        {"array payload", json("[true]"), err(missing_ready)},
        {"string payload", json(R"("ready")"), err(missing_ready)},
        {"raw bytes", bytes(),
         err(ready_error + "command close_guard_ready expected a value for key ready but the IPC "
                           "call used a bytes payload")},
        {"null", json(R"({"ready": null})"), err(wrong + "null, expected a boolean")},
        {"string true", json(R"({"ready": "true"})"),
         err(wrong + "string \"true\", expected a boolean")},
        {"escapes", json(R"({"ready": "a\"b\\c\n\t\r\u0000\u0001\u007f\u0085é"})"),
         err(wrong +
             "string \"a\\\"b\\\\c\\n\\t\\r\\0\\u{1}\\u{7f}\\u{85}é\", expected a boolean")},
        {"integer", json(R"({"ready": 1})"), err(wrong + "integer `1`, expected a boolean")},
        {"negative integer", json(R"({"ready": -7})"),
         err(wrong + "integer `-7`, expected a boolean")},
        {"largest unsigned", json(R"({"ready": 18446744073709551615})"),
         err(wrong + "integer `18446744073709551615`, expected a boolean")},
        {"fraction", json(R"({"ready": 1.5})"),
         err(wrong + "floating point `1.5`, expected a boolean")},
        {"whole float", json(R"({"ready": 1.0})"),
         err(wrong + "floating point `1.0`, expected a boolean")},
        {"negative zero", json(R"({"ready": -0.0})"),
         err(wrong + "floating point `-0.0`, expected a boolean")},
        {"small", json(R"({"ready": 1e-7})"),
         err(wrong + "floating point `0.0000001`, expected a boolean")},
        {"huge", json(R"({"ready": 1e300})"),
         err(wrong + "floating point `1" + std::string(300, '0') + ".0`, expected a boolean")},
        {"beyond unsigned", json(R"({"ready": 18446744073709551616})"),
         err(wrong + "floating point `18446744073709552000.0`, expected a boolean")},
        {"sequence", json(R"({"ready": [true]})"), err(wrong + "sequence, expected a boolean")},
        {"map", json(R"({"ready": {"ready": true}})"), err(wrong + "map, expected a boolean")},
    };
    for (const BoolCase& c : cases) {
        // Puts the row's label on any failure inside the loop body.
        SCOPED_TRACE(c.what);
        expect_same(required_bool(c.payload, "close_guard_ready", "ready"), c.expected);
    }
}

struct StringCase {
    const char* what;
    CommandPayload payload;
    Result<std::optional<std::string>> expected;
};

// Unlike `required_bool`, a missing key, a null, no payload or a non-object payload all give an
// empty optional instead of an error. An empty string is a value, not an absence. A wrong type or
// a bytes payload is still an error.
TEST(CommandArgs, OptionalString) {
    using Text = std::optional<std::string>;
    const StringCase cases[] = {
        {"a path", json(R"({"current": "/tmp/é x"})"), Text("/tmp/é x")},
        {"empty string", json(R"({"current": ""})"), Text("")},
        {"null", json(R"({"current": null})"), Text()},
        {"missing", json("{}"), Text()},
        {"no payload", Json(), Text()},
        {"array payload", json(R"(["/tmp"])"), Text()},
        {"number", json(R"({"current": 5})"),
         err(current_error + "invalid type: integer `5`, expected a string")},
        {"boolean", json(R"({"current": false})"),
         err(current_error + "invalid type: boolean `false`, expected a string")},
        {"raw bytes", bytes(),
         err(current_error + "command choose_export_folder expected a value for key current but "
                             "the IPC call used a bytes payload")},
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The command and key names passed here make up the prefix that `current_error` expects.
        expect_same(optional_string(c.payload, "choose_export_folder", "current"), c.expected);
    }
}

}  // namespace
}  // namespace quillo::platform
