#include "platform/framework/bridge_message.h"

#include <glib.h>

namespace quillo::platform {
namespace {

// Base64 as GLib reads it, straight into the payload: characters outside the alphabet are
// skipped, and the text ends at a NUL.
RawBytes decode_base64(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    RawBytes bytes(text.size() / 4 * 3 + 3);
    gint state = 0;
    guint save = 0;
    gsize size = g_base64_decode_step(text.data(), text.size(), bytes.data(), &state, &save);
    bytes.resize(size);
    return bytes;
}

}  // namespace

std::optional<BridgeMessage> split_bridge_message(std::string_view text) {
    size_t first = text.find('\n');
    if (first == std::string_view::npos) return std::nullopt;
    size_t second = text.find('\n', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    return BridgeMessage{text.substr(0, first), text.substr(first + 1, second - first - 1),
                         text.substr(second + 1)};
}

Result<BridgeCall> read_bridge_call(std::string_view text) {
    if (text.size() > bridge_max_call) return err(std::string(bridge_call_too_large));
    Json call = Json::parse(text, nullptr, false);
    if (call.is_discarded() || !call.is_array() || call.size() != 3 || !call[0].is_string() ||
        !call[1].is_number_integer()) {
        return err(std::string(bridge_malformed_call));
    }
    BridgeCall read{std::move(call[0].get_ref<std::string&>()), std::nullopt};
    if (call[1] == 0) {
        read.payload = std::move(call[2]);
    } else if (call[1] == 1 && call[2].is_string()) {
        read.payload = decode_base64(call[2].get_ref<const std::string&>());
    }
    return read;
}

}  // namespace quillo::platform
