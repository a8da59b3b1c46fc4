// A message as the page side of the command bridge posts it: splitting never reads past the
// message, and a call reads as a name and payload that match its JSON, or is rejected with
// one of the two texts the page may get. Lone surrogate escapes, which the JSON parser
// refuses, read as U+FFFD.
#include "platform/framework/bridge_message.h"

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"

using namespace quillo::platform;
using quillo::Result;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parts = split_bridge_message(text);
    if (!parts) {
        FUZZ_CHECK(text.find('\n') == std::string_view::npos ||
                   text.find('\n', text.find('\n') + 1) == std::string_view::npos);
        return 0;
    }
    FUZZ_CHECK(parts->token.find('\n') == std::string_view::npos);
    FUZZ_CHECK(parts->document_url.find('\n') == std::string_view::npos);
    FUZZ_CHECK(parts->token.size() + parts->document_url.size() + parts->call.size() + 2 == size);
    FUZZ_CHECK(parts->call.data() + parts->call.size() == text.data() + size);

    Result<BridgeCall> call = read_bridge_call(parts->call);
    if (!call) {
        FUZZ_CHECK(call.error() == (parts->call.size() > bridge_max_call ? bridge_call_too_large
                                                                         : bridge_malformed_call));
        return 0;
    }
    Json json = Json::parse(parts->call, nullptr, false);
    if (json.is_discarded()) {
        std::string lower(parts->call);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        FUZZ_CHECK(
            lower.find("\\ud8") != std::string::npos || lower.find("\\ud9") != std::string::npos ||
            lower.find("\\uda") != std::string::npos || lower.find("\\udb") != std::string::npos ||
            lower.find("\\udc") != std::string::npos || lower.find("\\udd") != std::string::npos ||
            lower.find("\\ude") != std::string::npos || lower.find("\\udf") != std::string::npos);
        // With JSON data, the escape stood in the name or the data (base64 may skip it).
        const Json* value = call->payload ? std::get_if<Json>(&*call->payload) : nullptr;
        if (value)
            FUZZ_CHECK((call->name + value->dump()).find("\xEF\xBF\xBD") != std::string::npos);
        return 0;
    }
    FUZZ_CHECK(json.is_array() && json.size() == 3 && json[0] == call->name);
    if (!call->payload) {
        FUZZ_CHECK(json[1] != 0 && (json[1] != 1 || !json[2].is_string()));
    } else if (const Json* value = std::get_if<Json>(&*call->payload)) {
        FUZZ_CHECK(json[1] == 0 && *value == json[2]);
    } else {
        const RawBytes& bytes = std::get<RawBytes>(*call->payload);
        FUZZ_CHECK(json[1] == 1 && bytes.size() <= json[2].get_ref<const std::string&>().size());
    }
    return 0;
}
