#pragma once
// The page side of the command bridge. The relay runs in an isolated script world of the top
// frame, the only place that can post to the bridge's message handler; the shim gives the
// top frame's page `window.quilloBridge` and its drag regions. They find each other once, at
// document start before any page script runs, and then talk over a detached element only
// they hold, in DOM events carrying strings.
#include <cstddef>
#include <string_view>

namespace quillo::platform {

inline constexpr std::string_view bridge_handler_name = "quillo";
inline constexpr std::string_view bridge_world_name = "quillo-bridge";

// The scripts (bridge_relay.js, bridge_shim.js), NUL-terminated.
// Messages arrive as "<document token>\n<document URL>\n<call>": a call is
// "[<name>,<kind>,<data>]", kind 0 with a JSON value as data, kind 1 with the bytes in base64;
// an empty call is the document announcing its token. Answers go back as "1<JSON>" or
// "0<error text>".
std::string_view bridge_relay_script();
// A call is at most this many bytes; the relay refuses a larger one before it is posted (its
// `maxCall`), with this text.
inline constexpr std::size_t bridge_max_call = 16 * 1024 * 1024;
inline constexpr std::string_view bridge_call_too_large = "the call is larger than 16 MiB";
std::string_view bridge_shim_script();

// Evaluated in the isolated world: hands a framework event to the page's shim.
inline constexpr std::string_view bridge_emit_function = "quilloRelayEmit";

}  // namespace quillo::platform
