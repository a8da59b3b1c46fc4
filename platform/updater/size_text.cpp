/*
 * Names a byte count in GiB, MiB or KiB only when it divides exactly: 3145728 gives "3 MiB", 1536
 * gives "1536 bytes".
 */
#include "platform/updater/size_text.h"

namespace quillo::platform {

std::string size_text(std::uint64_t bytes) {
    if (bytes == 0) return "0 bytes";
    if (bytes % (1 << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
    if (bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes % (1 << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace quillo::platform
