/*
 * Does nothing and reports success, whatever process and transform it is given.
 */
#include "process_type.h"

namespace quillo_node {

OSStatus TransformProcessType(const ProcessSerialNumber* /*psn*/,
                              std::uint32_t /*transformState*/) {
    return noErr;
}

}  // namespace quillo_node
