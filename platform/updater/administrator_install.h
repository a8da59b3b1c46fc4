#pragma once
// The administrator step of an install over a bundle the user cannot replace: a program of its
// own in the bundle's Contents/MacOS, run through pkexec as
//   <program> <archive file> <signature> <announced version> <bundle>
// It trusts none of them. The archive file lies where the user's programs can change it, so it
// is read once into memory and verified there with the key built into the program, bound to
// the announced version as the check binds it, which must be newer than the program's own. It
// installs only into the bundle around its own executable, unpacking into a work folder beside
// it that only the administrator can enter. The new bundle goes to the owner of the one it
// replaces with modes every user can run and nothing more (folders and executables 0755, other
// files 0644), and the previous bundle is removed once the new one is in place.
#include <filesystem>
#include <string>

#include "platform/result.h"
#include "platform/semver/semver.h"

namespace quillo::platform {

inline constexpr const char* administrator_install_program = "quillo-update-install";

// What the app hands over besides the archive file: the archive's signature (base64 of the
// minisign file) and the version the release was announced as.
struct ArchiveProof {
    std::string signature;
    std::string version;
};

// What the program trusts, built into it with the configuration of the app it ships with.
struct BuiltInTrust {
    std::string public_key;  // base64 of the minisign public-key file
    SemVer own_version;
};

// `executable` is the program's own file, as the system names it.
Result<void> install_as_administrator(const std::filesystem::path& archive_file,
                                      const ArchiveProof& proof,
                                      const std::filesystem::path& bundle,
                                      const BuiltInTrust& trust,
                                      const std::filesystem::path& executable);

// The program's whole work, `executable` being its own file: 0 when the bundle was replaced;
// otherwise the cause on standard error, the bundle as it was and no work folder left.
int administrator_install_main(int argc, char** argv, const BuiltInTrust& trust,
                               const std::filesystem::path& executable);

}  // namespace quillo::platform
