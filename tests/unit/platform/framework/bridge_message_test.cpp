/*
 * Tests the two steps a bridge message goes through. split_bridge_message cuts the text at its
 * first two line feeds into token, document URL and call. read_bridge_call then turns the call, a
 * three-element JSON array of name, kind and payload, into a name with a JSON or raw-bytes
 * payload, or into a rejection text. An empty call marks the message as an announcement. The size
 * bound is tested apart, since it applies before any parsing.
 */
#include "platform/framework/bridge_message.h"

#include <gtest/gtest.h>

#include <string>

namespace quillo::platform {
namespace {

using namespace std::literals;

// Only the first two line feeds split the text. Later ones stay in the call, and NUL bytes pass
// through, which is why these literals use the `s` and `sv` suffixes. Text with fewer than two
// line feeds gives nothing.
TEST(BridgeMessage, SplitsAtTheFirstTwoLineBreaks) {
    struct Case {
        std::string text;
        std::optional<BridgeMessage> expected;
    };
    const Case cases[] = {
        {"t\nhttp://127.0.0.1:1/\n[\"a\",0,{}]",
         BridgeMessage{"t", "http://127.0.0.1:1/", "[\"a\",0,{}]"}},
        {"t\nu\n", BridgeMessage{"t", "u", ""}},
        {"\n\n", BridgeMessage{"", "", ""}},
        {"t\nu\n[\"a\",0,\"line\\nbreak\"]\n",
         BridgeMessage{"t", "u", "[\"a\",0,\"line\\nbreak\"]\n"}},
        {"t\n\0\n\0"s, BridgeMessage{"t", "\0"sv, "\0"sv}},
        {"", std::nullopt},
        {"token only", std::nullopt},
        {"t\nno second break", std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = split_bridge_message(c.text);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
        if (!got) continue;
        EXPECT_EQ(got->token, c.expected->token) << c.text;
        EXPECT_EQ(got->document_url, c.expected->document_url) << c.text;
        EXPECT_EQ(got->call, c.expected->call) << c.text;
        // A message is an announcement exactly when its call part is empty.
        EXPECT_EQ(got->is_announcement(), c.expected->call.empty()) << c.text;
    }
}

// What the call part reads as: the name and payload, a call to refuse as malformed once its
// name is judged (no payload), or the rejection text.
struct CallCase {
    const char* what;
    std::string call;
    std::optional<std::string> name;        // none: rejected with `rejection`
    std::optional<CommandPayload> payload;  // none with a name: malformed once admitted
    // Set only for rejected calls. It is empty otherwise.
    std::string_view rejection = {};
};

// One text covers every call that is not a well-formed three-element array.
constexpr std::string_view malformed = "the command bridge received a malformed call";

TEST(BridgeMessage, ReadsTheCallOrGivesTheRejectionText) {
    // Kind 0 carries JSON and kind 1 carries base64 text read into bytes ("AAH+/w==" gives 0, 1,
    // 254, 255). Any other kind, or bytes that are not a string, still yields the name but no
    // payload. Lone surrogate escapes become U+FFFD, while a proper pair stays one character.
    const CallCase cases[] = {
        {"object", R"(["probe",0,{"a":[1,"two",null]}])", "probe",
         Json::parse(R"({"a":[1,"two",null]})")},
        {"null, blanks around", R"( [ "n" , 0 , null ] )", "n", Json()},
        {"empty name", R"(["",0,{}])", "", Json::object()},
        {"bytes", R"(["b",1,"AAH+/w=="])", "b", RawBytes{0, 1, 254, 255}},
        {"no bytes", R"(["b",1,""])", "b", RawBytes{}},
        {"base64 read as GLib does: stray characters skipped", R"(["b",1,"AA!H+/w=="])", "b",
         RawBytes{0, 1, 254, 255}},
        {"base64 ends at a NUL", R"(["b",1,"AAH+\u0000/w=="])", "b", RawBytes{0, 1, 254}},
        {"bytes not a string", R"(["b",1,[0,1]])", "b", std::nullopt},
        {"unknown kind", R"(["k",2,{}])", "k", std::nullopt},
        {"negative kind", R"(["k",-1,{}])", "k", std::nullopt},
        {"not JSON", "[\"a\",0,", std::nullopt, std::nullopt, malformed},
        {"empty", "", std::nullopt, std::nullopt, malformed},
        {"not an array", R"({"name":"a"})", std::nullopt, std::nullopt, malformed},
        {"two elements", R"(["a",0])", std::nullopt, std::nullopt, malformed},
        {"four elements", R"(["a",0,{},1])", std::nullopt, std::nullopt, malformed},
        {"name not a string", R"([1,0,{}])", std::nullopt, std::nullopt, malformed},
        {"kind not whole", R"(["a",0.0,{}])", std::nullopt, std::nullopt, malformed},
        {"kind a string", R"(["a","0",{}])", std::nullopt, std::nullopt, malformed},
        {"trailing text", R"(["a",0,{}]x)", std::nullopt, std::nullopt, malformed},
        // JSON.stringify writes a lone surrogate as its escape: it reads as U+FFFD.
        {"lone low surrogate in a text", R"(["a",0,{"s":"x\udc00y"}])", "a",
         Json{{"s", "x\uFFFDy"}}},
        {"lone high surrogate ending a text", R"(["a",0,"x\ud800"])", "a", Json("x\uFFFD")},
        {"high surrogate before a plain escape", R"(["a",0,"\ud800\u0041"])", "a", Json("\uFFFDA")},
        {"high surrogate before a pair", R"(["a",0,"\uD800\ud83d\ude00"])", "a",
         Json("\uFFFD\U0001F600")},
        {"pair reversed", R"(["a",0,"\ude00\ud83d"])", "a", Json("\uFFFD\uFFFD")},
        {"pair kept", R"(["a",0,"\ud83d\ude00"])", "a", Json("\U0001F600")},
        {"in a key", R"(["a",0,{"\udfff":1}])", "a", Json{{"\uFFFD", 1}}},
        {"in the name", R"(["\udc00",0,{}])", "\uFFFD", Json::object()},
        {"after an escaped backslash: plain text", R"(["a",0,"\\udc00"])", "a", Json("\\udc00")},
        {"escape cut short", R"(["a",0,"\ud80"])", std::nullopt, std::nullopt, malformed},
        {"outside a string", R"(["a",0,\udc00])", std::nullopt, std::nullopt, malformed},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.what);
        Result<BridgeCall> got = read_bridge_call(c.call);
        // A case without a name must be rejected with exactly its rejection text.
        if (!c.name) {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), c.rejection);
            continue;
        }
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(got->name, *c.name);
        // A missing payload is compared too, so a call that should be malformed must come back
        // with no payload.
        EXPECT_EQ(got->payload, c.payload);
    }
}

// The bound holds for the call as sent, whatever it holds, and is checked before it is read.
TEST(BridgeMessage, SizeBound) {
    // The frame is a call whose string payload is empty. at_bound fills that string with x's so
    // the whole call is exactly bridge_max_call bytes.
    const std::string frame = R"(["s",0,""])";
    std::string at_bound = R"(["s",0,")" + std::string(bridge_max_call - frame.size(), 'x') + "\"]";
    ASSERT_EQ(at_bound.size(), bridge_max_call);
    Result<BridgeCall> read = read_bridge_call(at_bound);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(std::get<Json>(*read->payload).get_ref<const std::string&>().size(),
              bridge_max_call - frame.size());

    std::string over = at_bound;
    // One more x goes inside the closing quote, so the call stays well formed and is refused only
    // for being one byte over.
    over.insert(over.size() - 2, "x");
    Result<BridgeCall> refused = read_bridge_call(over);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "the call is larger than 16 MiB");
    // Text that is not a call at all gets the same answer once it is too large.
    Result<BridgeCall> junk = read_bridge_call(std::string(bridge_max_call + 1, '['));
    ASSERT_FALSE(junk.ok());
    EXPECT_EQ(junk.error(), "the call is larger than 16 MiB");
}

}  // namespace
}  // namespace quillo::platform
