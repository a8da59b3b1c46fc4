/*
 * Draws 32 bytes with getentropy and writes each one as two lower-case hex digits, high nibble
 * first; for example, byte 0x3c becomes "3c". If getentropy fails, the OS error is returned and no
 * secret is produced.
 */
#include "engine/session_secret.h"

#include <sys/random.h>

#include <array>
#include <cerrno>

#include "platform/process/os_error.h"

namespace quillo {

Result<std::string> make_session_secret() {
    std::array<unsigned char, 32> bytes{};
    if (getentropy(bytes.data(), bytes.size()) != 0) return err(os_error_text(errno));
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 0xf];
    }
    return hex;
}

}  // namespace quillo
