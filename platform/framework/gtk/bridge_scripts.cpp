#include "platform/framework/gtk/bridge_scripts.h"

// bridge_relay.js and bridge_shim.js, embedded at build time with a NUL after each.
extern const unsigned char quillo_bridge_relay_js[];
extern const unsigned char quillo_bridge_shim_js[];

namespace quillo::platform {

std::string_view bridge_relay_script() {
    return reinterpret_cast<const char*>(quillo_bridge_relay_js);
}

std::string_view bridge_shim_script() {
    return reinterpret_cast<const char*>(quillo_bridge_shim_js);
}

}  // namespace quillo::platform
