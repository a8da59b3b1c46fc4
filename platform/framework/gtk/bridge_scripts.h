#pragma once
// The page side of the command bridge. The relay runs in an isolated script world of the top
// frame, the only place that can post to the bridge's message handler; the shim gives the
// top frame's page `window.quilloBridge` and its drag regions. They find each other once, at
// document start before any page script runs, and then talk over a detached element only
// they hold, in DOM events carrying strings.
#include <string_view>

#include "platform/framework/bridge_message.h"

namespace quillo::platform {

inline constexpr std::string_view bridge_handler_name = "quillo";
inline constexpr std::string_view bridge_world_name = "quillo-bridge";

// The scripts (bridge_relay.js, bridge_shim.js), NUL-terminated. The relay posts messages as
// bridge_message.h reads them, refusing a call over `bridge_max_call` itself (its `maxCall`)
// and cutting one over `bridge_piece_length` (its `pieceLength`); answers go back as
// "1<JSON>" or "0<error text>".
std::string_view bridge_relay_script();
std::string_view bridge_shim_script();

// Evaluated in the isolated world: hands a framework event to the page's shim.
inline constexpr std::string_view bridge_emit_function = "quilloRelayEmit";

}  // namespace quillo::platform
