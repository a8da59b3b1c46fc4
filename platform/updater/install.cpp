#include "platform/updater/install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/bundle/bundle_layout.h"
#include "platform/process/os_error.h"
#include "platform/process/spawn.h"
#include "platform/process/unique_fd.h"
#include "platform/process/write_all.h"
#include "platform/updater/administrator_step.h"
#include "platform/updater/unpack.h"
#include "platform/updater/work_folder.h"

namespace quillo::platform {
namespace {

namespace fs = std::filesystem;

bool permission_denied(int code) { return code == EACCES || code == EPERM; }

// Runs a program (a bare name is found in PATH) and waits for it; true when it exited with
// status 0.
bool run_program(const std::vector<std::string>& args) {
    SpawnCommand command;
    command.program = args.front();
    command.args.assign(args.begin() + 1, args.end());
    command.search_path = true;
    command.standard_input = ChildStream::null_device();
    Result<ExitStatus> status = run_to_end(command);
    return status && status->code() == 0;
}

bool same_device(const fs::path& a, dev_t device) {
    struct stat st {};
    return stat(a.c_str(), &st) == 0 && st.st_dev == device;
}

bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0;
}

// "Quillo.app" -> "Quillo (previous version).app"
std::string previous_name(const fs::path& bundle) {
    return bundle.stem().string() + " (previous version)" + bundle.extension().string();
}

// Where the previous bundle ends up when the installed path is left empty.
fs::path keep_previous(const fs::path& previous, const fs::path& bundle, const FileMoves& moves) {
    std::vector<fs::path> places{bundle.parent_path()};
    if (const char* home = std::getenv("HOME"); home && *home) places.emplace_back(home);
    for (const fs::path& place : places) {
        fs::path target = place / previous_name(bundle);
        if (!exists_no_follow(target) && moves.move(previous, target) == 0) return target;
    }
    return previous;
}

// How an attempt from one work place ended when it did not fail. `cross_device`: a rename
// between the work place and the bundle's folder was refused because they are mounted apart,
// even if on the same volume; nothing has been moved.
enum class Attempt { installed, cross_device };

// The administrator step gets the archive as a file in the user's work folder and verifies
// it again by itself.
Result<void> replace_as_administrator(std::span<const std::uint8_t> archive,
                                      const ArchiveProof& proof, const fs::path& bundle,
                                      const fs::path& folder, const FileMoves& moves) {
    const fs::path file = folder / "update.tar.gz";
    UniqueFd out(open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    std::string_view bytes(reinterpret_cast<const char*>(archive.data()), archive.size());
    if (!out || !write_all(out.get(), bytes)) return err("Failed to move the new app into place");
    out = UniqueFd();
    return moves.elevated(bundle, file, proof);
}

// Unpacks into work folders in `base` and replaces the bundle with the result, after
// `before_swap` when there is one.
Result<Attempt> install_via(const fs::path& base, std::span<const std::uint8_t> archive,
                            const ArchiveProof& proof, const fs::path& bundle,
                            const FileMoves& moves, const BeforeSwap* before_swap = nullptr) {
    auto previous_folder = WorkFolder::create(base, bundle);
    if (!previous_folder) return err(previous_folder.error());
    auto unpack_folder = WorkFolder::create(base, bundle);
    if (!unpack_folder) return err(unpack_folder.error());

    // Below the work folder, whose marker must not go with it into the bundle.
    const fs::path fresh = unpack_folder->path() / "new_app";
    if (mkdir(fresh.c_str(), 0700) != 0) return err(os_error_text(errno));
    if (auto unpacked = unpack_bundle(archive, fresh); !unpacked) return err(unpacked.error());
    if (auto app = check_app(fresh); !app) return err(app.error());
    if (chmod(fresh.c_str(), 0755) != 0) return err(os_error_text(errno));
    if (before_swap) {
        if (auto ready = (*before_swap)(fresh); !ready) return err(ready.error());
    }

    const fs::path previous = previous_folder->path() / "current_app";
    std::string failure;
    bool replaced = false;
    bool needs_rights = false;

    int rc = moves.exchange(bundle, fresh);
    if (rc == EXDEV) return Attempt::cross_device;
    if (rc == 0) {
        replaced = true;
    } else if (permission_denied(rc)) {
        needs_rights = true;
    } else {
        rc = moves.move(bundle, previous);
        if (rc == EXDEV) return Attempt::cross_device;
        if (rc == 0) {
            rc = moves.move(fresh, bundle);
            if (rc == 0) {
                replaced = true;
            } else if (moves.move(previous, bundle) != 0) {
                // Left for the restore below.
            }
        }
        if (!replaced) {
            if (permission_denied(rc)) {
                needs_rights = true;
            } else {
                failure = os_error_text(rc);
            }
        }
    }
    if (needs_rights && !moves.elevated) {
        failure = os_error_text(rc);
    } else if (needs_rights) {
        auto elevated =
            replace_as_administrator(archive, proof, bundle, unpack_folder->path(), moves);
        replaced = elevated.ok();
        if (!replaced) failure = elevated.error();
    }

    if (!replaced) {
        if (exists_no_follow(bundle)) return err(failure);
        fs::path kept = keep_previous(previous, bundle, moves);
        if (kept == previous) previous_folder->keep();
        return err(
            "failed to install the update and to restore the previous app, which was left at " +
            kept.string());
    }

    // The system notices the changed bundle by its modification time.
    run_program({"touch", "--", bundle.string()});
    // The work folders go as this returns, the previous bundle with them, as far as that can
    // be done now; what is left goes at a later install or start.
    return Attempt::installed;
}

}  // namespace

FileMoves system_moves() {
    FileMoves moves;
    moves.exchange = [](const fs::path& a, const fs::path& b) {
        return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0
                                                                                         : errno;
    };
    moves.move = [](const fs::path& from, const fs::path& to) {
        return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    };
    moves.elevated = run_administrator_step;
    return moves;
}

Result<void> install_beside(std::span<const std::uint8_t> archive, const fs::path& bundle,
                            const BeforeSwap& before_swap) {
    FileMoves moves = system_moves();
    moves.elevated = nullptr;
    auto attempt = install_via(bundle.parent_path(), archive, {}, bundle, moves, &before_swap);
    if (!attempt) return err(attempt.error());
    if (*attempt == Attempt::cross_device) return err(os_error_text(EXDEV));
    return {};
}

Result<void> install_bundle(std::span<const std::uint8_t> archive, const fs::path& bundle,
                            const FileMoves& moves, const ArchiveProof& proof) {
    struct stat bundle_stat {};
    if (lstat(bundle.c_str(), &bundle_stat) != 0) return err(os_error_text(errno));
    // Nothing is written for an archive that cannot become a working app.
    if (auto inspected = inspect_archive(archive); !inspected) return inspected;

    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    const fs::path beside = bundle.parent_path();
    std::vector<fs::path> bases;
    if (!ec && same_device(temp, bundle_stat.st_dev)) bases.push_back(temp);
    if (same_device(beside, bundle_stat.st_dev) && (bases.empty() || bases[0] != beside)) {
        bases.push_back(beside);
    }
    if (bases.empty()) return err("temp directory is not on the same mount point as the app");

    remove_stale_work_folders(work_places(bundle));
    for (const fs::path& base : bases) {
        auto attempt = install_via(base, archive, proof, bundle, moves);
        if (!attempt) return err(attempt.error());
        if (*attempt == Attempt::installed) return {};
        // Across mounts of one volume the device is the same but a rename is refused: the
        // place beside the bundle is then tried, as for a temporary folder elsewhere.
    }
    return err(os_error_text(EXDEV));
}

}  // namespace quillo::platform
