// A page call's arguments, as JSON when the input is JSON and as raw bytes otherwise: reading
// them never fails in any way but an error text, and what is read is what was sent.
#include "platform/framework/command_args.h"

#include <cstdint>
#include <string_view>

#include "fuzz_check.h"

using namespace quillo::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Json json = Json::parse(data, data + size, nullptr, false);
    CommandPayload payload =
        json.is_discarded() ? CommandPayload(RawBytes(data, data + size)) : CommandPayload(json);
    if (!json.is_discarded()) FUZZ_CHECK(!describe_json(json).empty());

    auto flag = required_bool(payload, "fuzz", "flag");
    if (flag)
        FUZZ_CHECK(json.is_object() && json.at("flag").get<bool>() == *flag);
    else
        FUZZ_CHECK(!flag.error().empty());

    auto current = optional_string(payload, "fuzz", "current");
    if (current && *current) FUZZ_CHECK(json.at("current").get<std::string>() == **current);
    if (!current) FUZZ_CHECK(!current.error().empty());
    return 0;
}
