#include "platform/updater/administrator_step.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/bundle/bundle_layout.h"
#include "platform/process/os_error.h"
#include "platform/process/spawn.h"

namespace quillo::platform {
namespace {

namespace fs = std::filesystem;

// By its absolute path: one found through PATH could be any program of the user's, which
// would then be handed what the administrator types.
constexpr const char* pkexec_path = "/usr/bin/pkexec";

// Another user can write it, or make it writable as its owner. In a sticky folder others may
// add entries but not move root's, so such a folder passes when what lies in it does.
bool others_can_change(const struct stat& st) {
    if (st.st_uid != 0) return true;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return false;
    return !(S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX));
}

}  // namespace

Result<void> only_root_can_change(const fs::path& path) {
    const fs::path absolute = path.lexically_normal();
    if (!absolute.is_absolute()) return err("not an absolute path: " + path.string());
    for (fs::path at = absolute;; at = at.parent_path()) {
        struct stat st {};
        if (lstat(at.c_str(), &st) != 0) return err(at.string() + ": " + os_error_text(errno));
        // The app's own path holds no link; one there now was put since it started.
        if (S_ISLNK(st.st_mode)) {
            return err("Not asking for administrator rights: `" + at.string() +
                       "` has become a link since the app started");
        }
        if (others_can_change(st)) {
            return err("Not asking for administrator rights: a user other than root can change `" +
                       at.string() + "`, and with it the program that would run as root");
        }
        if (at == at.root_path()) return {};
    }
}

Result<void> run_administrator_step(const fs::path& bundle, const fs::path& archive_file,
                                    const ArchiveProof& proof) {
    const fs::path program = bundle / macos_in_bundle() / administrator_install_program;
    if (auto safe = only_root_can_change(program); !safe) return safe;
    SpawnCommand command;
    command.program = pkexec_path;
    command.args = {program.string(), archive_file.string(), proof.signature, proof.version,
                    bundle.string()};
    command.standard_input = ChildStream::null_device();
    Result<ExitStatus> status = run_to_end(command);
    if (!status || status->code() != 0) return err(not_moved_text);
    return {};
}

}  // namespace quillo::platform
