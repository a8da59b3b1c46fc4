#include "platform/updater/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process/os_error.h"
#include "platform/process/unique_fd.h"
#include "platform/process/write_all.h"
#include "platform/updater/administrator_step.h"
#include "platform/updater/app_shape.h"
#include "platform/updater/folder_at.h"
#include "platform/updater/unpack.h"
#include "platform/updater/work_folder.h"

namespace quillo::platform {
namespace {

namespace fs = std::filesystem;

bool permission_denied(int code) { return code == EACCES || code == EPERM; }

// The bundle as the install found it: its folder held open, its name there and the folder that
// stood there, which is the only one the install will move aside.
struct Target {
    fs::path path;
    UniqueFd parent;
    std::string name;
    struct stat found {};

    EntryAt entry() const { return {parent.get(), name}; }
    // Whether `entry` is the bundle the install found.
    bool is_at(const EntryAt& entry) const {
        auto st = entry_at(entry.folder, entry.name);
        return st && same_file(*st, found);
    }
};

Result<Target> find_target(const fs::path& bundle) {
    Target target;
    target.path = bundle;
    target.name = bundle.filename().string();
    auto parent = open_folder_path(bundle.has_parent_path() ? bundle.parent_path() : ".");
    if (!parent) return err(parent.error());
    target.parent = std::move(*parent);
    if (fstatat(target.parent.get(), target.name.c_str(), &target.found, AT_SYMLINK_NOFOLLOW) !=
        0) {
        return err(os_error_text(errno));
    }
    return target;
}

// A folder the install may work in, held open.
struct Place {
    fs::path path;
    UniqueFd folder;
};

// "Quillo.app" -> "Quillo (previous version).app"
std::string previous_name(const fs::path& bundle) {
    return bundle.stem().string() + " (previous version)" + bundle.extension().string();
}

// Where the previous bundle ends up when the installed path is left empty: the bundle's folder
// or the home folder, else the work folder, kept for the user.
fs::path keep_previous(WorkFolder& previous, const Target& target, const FileMoves& moves) {
    const EntryAt aside{previous.fd(), previous_bundle_name};
    const std::string name = previous_name(target.path);
    if (!entry_at(target.parent.get(), name) &&
        moves.move(aside, {target.parent.get(), name}) == 0) {
        return target.path.parent_path() / name;
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        auto folder = open_folder_path(home);
        if (folder && !entry_at(folder->get(), name) &&
            moves.move(aside, {folder->get(), name}) == 0) {
            return fs::path(home) / name;
        }
    }
    previous.keep();
    return previous.path() / previous_bundle_name;
}

// How a swap from one work place ended when it did not fail. `cross_device`: a rename between
// the work place and the bundle's folder was refused because they are mounted apart, even if
// on the same volume; `denied`: the bundle's folder does not let this user replace the bundle.
// Either leaves the bundle as it was.
struct Swap {
    enum class Kind { installed, cross_device, denied } kind;
    int error = 0;
};

std::string replaced_meanwhile(const Target& target) {
    return "the app at " + target.path.string() +
           " was replaced by something else during the install";
}

// Puts the unpacked tree in the bundle's place: by one exchange where the system has it, else
// by moving the bundle aside first.
Result<Swap> swap_in(const Target& target, const WorkFolder& unpacked, WorkFolder& previous,
                     const FileMoves& moves) {
    const EntryAt bundle = target.entry();
    const EntryAt fresh{unpacked.fd(), unpacked_bundle_name};
    const EntryAt aside{previous.fd(), previous_bundle_name};

    int rc = moves.exchange(bundle, fresh);
    if (rc == 0) {
        if (target.is_at(fresh)) return Swap{Swap::Kind::installed};
        moves.exchange(bundle, fresh);
        return err(replaced_meanwhile(target));
    }
    if (rc == EXDEV) return Swap{Swap::Kind::cross_device};
    if (!permission_denied(rc)) {
        rc = moves.move(bundle, aside);
        if (rc == EXDEV) return Swap{Swap::Kind::cross_device};
        if (rc == 0) {
            if (!target.is_at(aside)) {
                moves.move(aside, bundle);
                return err(replaced_meanwhile(target));
            }
            rc = moves.move(fresh, bundle);
            if (rc == 0) return Swap{Swap::Kind::installed};
            moves.move(aside, bundle);
        }
    }
    if (!entry_at(bundle.folder, bundle.name)) {
        return err(
            "failed to install the update and to restore the previous app, which was left at " +
            keep_previous(previous, target, moves).string());
    }
    if (permission_denied(rc)) return Swap{Swap::Kind::denied, rc};
    return err(os_error_text(rc));
}

// Unpacks into the work folder the tree that is to become the bundle, ready to be swapped in.
Result<UniqueFd> unpack_fresh(std::span<const std::uint8_t> archive, const WorkFolder& unpacked,
                              const BeforeSwap* before_swap) {
    // Below the work folder, whose marker must not go with it into the bundle.
    if (mkdirat(unpacked.fd(), unpacked_bundle_name, 0700) != 0) return err(os_error_text(errno));
    auto fresh = open_folder_at(unpacked.fd(), unpacked_bundle_name);
    if (!fresh) return err(fresh.error());
    if (auto written = unpack_bundle(archive, fresh->get()); !written) return err(written.error());
    if (auto app = check_app(fresh->get()); !app) return err(app.error());
    if (fchmod(fresh->get(), 0755) != 0) return err(os_error_text(errno));
    if (before_swap) {
        if (auto ready = (*before_swap)(fresh->get()); !ready) return err(ready.error());
    }
    return fresh;
}

std::string archive_not_written(const std::string& why) {
    return std::string(not_moved_text) +
           ": the archive for the administrator step cannot be written: " + why;
}

// The administrator step gets the archive as a file in a work folder of the user's and verifies
// it again by itself.
Result<void> replace_as_administrator(std::span<const std::uint8_t> archive,
                                      const ArchiveProof& proof, const Target& target,
                                      const WorkFolder& folder, const FileMoves& moves) {
    UniqueFd out(openat(folder.fd(), administrator_archive_name,
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return err(archive_not_written(os_error_text(errno)));
    std::string_view bytes(reinterpret_cast<const char*>(archive.data()), archive.size());
    if (auto written = write_all(out.get(), bytes); !written) {
        return err(archive_not_written(written.error()));
    }
    out = UniqueFd();
    const fs::path file = folder.path() / administrator_archive_name;
    return moves.elevated(target.path, file, proof);
}

// The same when no work folder could be made on the bundle's volume: one wherever the user
// can make one, as the step reads the archive whole.
Result<void> replace_as_administrator(std::span<const std::uint8_t> archive,
                                      const ArchiveProof& proof, const Target& target,
                                      const FileMoves& moves) {
    std::string why;
    for (const fs::path& place : work_places(target.path)) {
        auto folder = WorkFolder::create(place, target.path);
        if (folder) return replace_as_administrator(archive, proof, target, *folder, moves);
        if (why.empty()) why = folder.error();
    }
    return err(archive_not_written(why));
}

// Unpacks into work folders in `place` and replaces the bundle with the result, after
// `before_swap` when there is one. The work folders go as this returns, the previous bundle
// with them, as far as that can be done now; what is left goes at a later install or start.
Result<Swap> install_via(const Place& place, std::span<const std::uint8_t> archive,
                         const ArchiveProof& proof, const Target& target, const FileMoves& moves,
                         const BeforeSwap* before_swap = nullptr) {
    auto previous = WorkFolder::create(place.folder.get(), place.path, target.path);
    if (!previous) return err(previous.error());
    auto unpacked = WorkFolder::create(place.folder.get(), place.path, target.path);
    if (!unpacked) return err(unpacked.error());
    auto fresh = unpack_fresh(archive, *unpacked, before_swap);
    if (!fresh) return err(fresh.error());
    auto swap = swap_in(target, *unpacked, *previous, moves);
    if (swap && swap->kind == Swap::Kind::denied && moves.elevated) {
        auto replaced = replace_as_administrator(archive, proof, target, *unpacked, moves);
        if (!replaced) return err(replaced.error());
        return Swap{Swap::Kind::installed};
    }
    // The system notices the changed bundle by its modification time (the administrator step
    // sees to it for the bundle it installs).
    if (swap && swap->kind == Swap::Kind::installed) futimens(fresh->get(), nullptr);
    return swap;
}

// The folders, among the temporary folder and the bundle's, where a rename can reach the
// bundle: on its volume.
std::vector<Place> work_places_for(const Target& target) {
    std::vector<Place> places;
    for (const fs::path& path : work_places(target.path)) {
        auto folder = open_folder_path(path);
        struct stat st {};
        if (folder && fstat(folder->get(), &st) == 0 && st.st_dev == target.found.st_dev) {
            places.push_back({path, std::move(*folder)});
        }
    }
    return places;
}

bool writable(const Place& place) {
    return faccessat(place.folder.get(), ".", W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace

FileMoves system_moves() {
    FileMoves moves;
    moves.exchange = [](const EntryAt& a, const EntryAt& b) {
        return renameat2(a.folder, a.name.c_str(), b.folder, b.name.c_str(), RENAME_EXCHANGE) == 0
                   ? 0
                   : errno;
    };
    moves.move = [](const EntryAt& from, const EntryAt& to) {
        if (renameat2(from.folder, from.name.c_str(), to.folder, to.name.c_str(),
                      RENAME_NOREPLACE) == 0) {
            return 0;
        }
        const int error = errno;
        if (error != EINVAL) return error;
        // A volume without the flag: the look first leaves only a moment for another entry.
        if (entry_at(to.folder, to.name)) return EEXIST;
        return renameat(from.folder, from.name.c_str(), to.folder, to.name.c_str()) == 0 ? 0
                                                                                         : errno;
    };
    moves.elevated = run_administrator_step;
    return moves;
}

Result<void> install_beside(std::span<const std::uint8_t> archive, const fs::path& bundle,
                            const BeforeSwap& before_swap) {
    auto target = find_target(bundle);
    if (!target) return err(target.error());
    Place beside{bundle.parent_path(), UniqueFd(fcntl(target->parent.get(), F_DUPFD_CLOEXEC, 0))};
    if (!beside.folder) return err(os_error_text(errno));
    // Already the administrator: a refusal is final.
    FileMoves moves = system_moves();
    moves.elevated = nullptr;
    auto swap = install_via(beside, archive, {}, *target, moves, &before_swap);
    if (!swap) return err(swap.error());
    if (swap->kind == Swap::Kind::cross_device) return err(os_error_text(EXDEV));
    if (swap->kind == Swap::Kind::denied) return err(os_error_text(swap->error));
    return {};
}

Result<void> install_bundle(std::span<const std::uint8_t> archive, const fs::path& bundle,
                            const FileMoves& moves, const ArchiveProof& proof) {
    auto target = find_target(bundle);
    if (!target) return err(target.error());
    // Nothing is written for an archive that cannot become a working app.
    if (auto inspected = inspect_archive(archive); !inspected) return inspected;

    std::vector<Place> places = work_places_for(*target);
    if (places.empty()) return err("temp directory is not on the same mount point as the app");
    remove_stale_work_folders(work_places(bundle), bundle);
    bool denied = false;
    for (const Place& place : places) {
        // Where the user cannot make a work folder, the user cannot replace the bundle either.
        if (!writable(place)) {
            denied = true;
            continue;
        }
        auto swap = install_via(place, archive, proof, *target, moves);
        if (!swap) return err(swap.error());
        if (swap->kind == Swap::Kind::installed) return {};
        if (swap->kind == Swap::Kind::denied) return err(os_error_text(swap->error));
        // Across mounts of one volume the device is the same but a rename is refused: the
        // place beside the bundle is then tried, as for a temporary folder elsewhere.
    }
    if (!denied) return err(os_error_text(EXDEV));
    if (!moves.elevated) return err(os_error_text(EACCES));
    return replace_as_administrator(archive, proof, *target, moves);
}

}  // namespace quillo::platform
