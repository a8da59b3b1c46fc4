#pragma once
// Reading what the page side of the command bridge posts. Pure: no toolkit, no web engine,
// callable from any thread.
//
// A message is "<document token>\n<document URL>\n<call>". A call is
// "[<name>,<kind>,<data>]", kind 0 with a JSON value as data, kind 1 with the bytes in base64;
// an empty call is the document announcing its token. A long call comes in pieces: each but
// its last part is posted first as "+<text>", then the message whose call part ends it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/framework/command.h"
#include "platform/result.h"

namespace quillo::platform {

// A call is at most this many bytes; the page side refuses a larger one before it is posted,
// with the same text.
inline constexpr std::size_t bridge_max_call = 16 * 1024 * 1024;
inline constexpr std::string_view bridge_call_too_large = "the call is larger than 16 MiB";
inline constexpr std::string_view bridge_malformed_call =
    "the command bridge received a malformed call";

// Each piece is taken out of the script engine on the main thread, so its length bounds how
// long that blocks; the page side cuts calls longer than this many UTF-16 units.
inline constexpr std::size_t bridge_piece_length = 1024 * 1024;
inline constexpr char bridge_piece_mark = '+';
// Calls up to this many bytes are read on the main thread as they come: for them a hop to a
// reading thread and back costs more than the reading.
inline constexpr std::size_t bridge_inline_read = 64 * 1024;

// A message's parts, viewing the message.
struct BridgeMessage {
    std::string_view token;
    std::string_view document_url;
    std::string_view call;

    bool is_announcement() const { return call.empty(); }
};

inline bool is_bridge_piece(std::string_view text) {
    return !text.empty() && text.front() == bridge_piece_mark;
}

// None when the message lacks either line break. Reads only up to the second line break.
std::optional<BridgeMessage> split_bridge_message(std::string_view text);

struct BridgeCall {
    std::string name;
    // None when the kind is unknown or the data does not fit it. Such a call is still judged
    // by its name first: only an admitted one is refused as malformed.
    std::optional<CommandPayload> payload;
};

// The call part of a message, or the text its caller is rejected with: the too-large text
// for more than `bridge_max_call` bytes (checked before anything is read), the malformed-call
// text for anything but the shape above.
Result<BridgeCall> read_bridge_call(std::string_view call);

}  // namespace quillo::platform
