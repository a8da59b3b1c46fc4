#pragma once
// minisign signatures, checked with libsodium: Ed25519 over the bytes ("Ed", legacy) or over
// their BLAKE2b-512 hash ("ED", prehashed), plus the global signature over the trusted comment.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quillo::platform {

// `public_key` and `signature` are the standard base64 of the minisign files. Gives the
// signature's trusted comment (without its "trusted comment: " prefix).
Result<std::string> minisign_verify(std::span<const std::uint8_t> data, std::string_view public_key,
                                    std::string_view signature);

// The trusted comment's first tab-separated field that begins with "version:" must name the
// announced version; a comment without that field is accepted.
Result<void> check_signed_version(std::string_view trusted_comment,
                                  std::string_view announced_version);

}  // namespace quillo::platform
