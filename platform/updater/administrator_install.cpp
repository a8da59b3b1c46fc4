#include "platform/updater/administrator_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "platform/bundle/bundle_layout.h"
#include "platform/process/os_error.h"
#include "platform/process/unique_fd.h"
#include "platform/updater/folder_at.h"
#include "platform/updater/install.h"
#include "platform/updater/updater.h"
#include "platform/updater/work_folder.h"

namespace quillo::platform {
namespace {

namespace fs = std::filesystem;

Result<Bytes> read_archive(const fs::path& file) {
    // O_NONBLOCK: a FIFO put in the file's place cannot hold the step up.
    UniqueFd in(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in) return err(os_error_text(errno));
    struct stat st {};
    if (fstat(in.get(), &st) != 0) return err(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return err("the update archive " + file.string() + " is not a file");
    const std::uint64_t bound = archive_limits().max_body_bytes;
    Bytes bytes;
    std::array<std::uint8_t, 1 << 16> chunk;
    while (true) {
        ssize_t n = read(in.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(os_error_text(errno));
        if (n == 0) return bytes;
        if (bytes.size() + static_cast<std::uint64_t>(n) > bound) {
            return err("the update archive " + file.string() + " is larger than the limit");
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    }
}

// Every user can run the app and read what it holds; nobody but the owner changes it, and no
// set-id or sticky bit comes from the archive.
mode_t runnable_mode(const struct stat& st) {
    if (S_ISDIR(st.st_mode) || (st.st_mode & 0111) != 0) return 0755;
    return 0644;
}

Result<void> hand_over_open(int fd, uid_t owner, gid_t group, const std::string& name) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || fchown(fd, owner, group) != 0 ||
        fchmod(fd, runnable_mode(st)) != 0) {
        return err(name + ": " + os_error_text(errno));
    }
    return {};
}

// Gives one entry to the owner with a runnable mode, following no link. Only the administrator
// can enter the work folder, and each entry is opened without following links and changed
// through that descriptor.
Result<void> hand_over_entry(int at, const std::string& name, const struct stat& st, uid_t owner,
                             gid_t group, const std::string& path) {
    if (S_ISLNK(st.st_mode)) {
        if (fchownat(at, name.c_str(), owner, group, AT_SYMLINK_NOFOLLOW) != 0) {
            return err(path + ": " + os_error_text(errno));
        }
        return {};
    }
    const int flags = S_ISDIR(st.st_mode) ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK;
    UniqueFd entry(openat(at, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!entry) return err(path + ": " + os_error_text(errno));
    return hand_over_open(entry.get(), owner, group, path);
}

// The tree held open as `tree` and everything below it.
Result<void> hand_over(int tree, uid_t owner, gid_t group, const std::string& where) {
    auto below = walk_below(
        tree, where,
        [&](int at, const std::string& name, const struct stat& st, const std::string& path) {
            return hand_over_entry(at, name, st, owner, group, path);
        });
    if (!below) return below;
    return hand_over_open(tree, owner, group, where);
}

Result<void> newer_than_own(const std::string& announced, const SemVer& own) {
    auto version = SemVer::parse(announced);
    if (!version) return err(version.error());
    if (*version > own) return {};
    return err("the update's version " + version->to_string() +
               " is not newer than the installed app's version " + own.to_string());
}

}  // namespace

Result<void> install_as_administrator(const fs::path& archive_file, const ArchiveProof& proof,
                                      const fs::path& bundle, const BuiltInTrust& trust,
                                      const fs::path& executable) {
    std::optional<fs::path> own = bundle_of(executable);
    if (!own) {
        return err("the install program " + executable.string() +
                   " does not lie in a bundle's Contents/MacOS folder");
    }
    if (bundle != *own) {
        return err("the install program of " + own->string() +
                   " installs into that bundle only, not into " + bundle.string());
    }
    if (!archive_file.is_absolute()) return err("the archive must be given by an absolute path");
    struct stat bundle_stat {};
    if (lstat(own->c_str(), &bundle_stat) != 0) return err(os_error_text(errno));
    if (!S_ISDIR(bundle_stat.st_mode)) return err(own->string() + " is not a folder");

    auto archive = read_archive(archive_file);
    if (!archive) return err(archive.error());
    if (auto verified = verify_archive(*archive, trust.public_key, proof.signature, proof.version);
        !verified) {
        return verified;
    }
    // A signed archive of an older release would otherwise install as well as a new one.
    if (auto newer = newer_than_own(proof.version, trust.own_version); !newer) return newer;

    // Work folders of earlier administrator steps that ended before cleaning up.
    remove_stale_work_folders({own->parent_path()}, *own);
    return install_beside(*archive, *own, [&](int fresh) {
        return hand_over(fresh, bundle_stat.st_uid, bundle_stat.st_gid, "the unpacked update");
    });
}

int administrator_install_main(int argc, char** argv, const BuiltInTrust& trust,
                               const fs::path& executable) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s ARCHIVE SIGNATURE VERSION BUNDLE\n",
                     argc > 0 ? argv[0] : "");
        return 2;
    }
    auto installed = install_as_administrator(argv[1], ArchiveProof{argv[2], argv[3]}, argv[4],
                                              trust, executable);
    if (installed) return 0;
    std::fprintf(stderr, "%s\n", installed.error().c_str());
    return 1;
}

}  // namespace quillo::platform
