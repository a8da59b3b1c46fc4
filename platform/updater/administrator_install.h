#pragma once
// The administrator step of an install over a bundle the user cannot replace: a program of its
// own in the bundle's Contents/MacOS, run through pkexec as
//   <program> <archive file> <SHA-256 of the archive, hex> <bundle>
// The archive file lies where the user's programs can change it, so it is read once into
// memory, checked against the digest of the bytes the app verified, and unpacked into a work
// folder beside the bundle that only the administrator can enter. The new bundle goes to the
// owner of the one it replaces, without write permission for others, and the previous bundle
// is removed once the new one is in place.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quillo::platform {

inline constexpr const char* administrator_install_program = "quillo-update-install";

// The SHA-256 of `bytes` in lowercase hex: what the app passes and the step checks.
std::string archive_digest(std::span<const std::uint8_t> bytes);

Result<void> install_as_administrator(const std::filesystem::path& archive_file,
                                      std::string_view digest, const std::filesystem::path& bundle);

// The program's whole work: 0 when the bundle was replaced; otherwise the cause on standard
// error, the bundle as it was and no work folder left.
int administrator_install_main(int argc, char** argv);

}  // namespace quillo::platform
