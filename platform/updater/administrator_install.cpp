#include "platform/updater/administrator_install.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/process/os_error.h"
#include "platform/process/unique_fd.h"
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

Result<void> hand_over_entry(const fs::path& path, uid_t owner, gid_t group) {
    struct stat st {};
    if (lchown(path.c_str(), owner, group) != 0 || lstat(path.c_str(), &st) != 0) {
        return err(path.string() + ": " + os_error_text(errno));
    }
    if (!S_ISLNK(st.st_mode) && chmod(path.c_str(), st.st_mode & 07755) != 0) {
        return err(path.string() + ": " + os_error_text(errno));
    }
    return {};
}

// Gives every entry of `tree` to the owner and takes write permission from group and others,
// following no link. Only the administrator can enter the work folder, so each path is still
// the entry that was unpacked there.
Result<void> hand_over(const fs::path& tree, uid_t owner, gid_t group) {
    if (auto given = hand_over_entry(tree, owner, group); !given) return given;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(tree, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (auto given = hand_over_entry(it->path(), owner, group); !given) return given;
    }
    if (ec) return err(tree.string() + ": " + ec.message());
    return {};
}

}  // namespace

std::string archive_digest(std::span<const std::uint8_t> bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> hash;
    crypto_hash_sha256(hash.data(), bytes.data(), bytes.size());
    std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex;
    sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
    return hex.data();
}

Result<void> install_as_administrator(const fs::path& archive_file, std::string_view digest,
                                      const fs::path& bundle) {
    if (!bundle.is_absolute() || !archive_file.is_absolute()) {
        return err("the bundle and the archive must be given by absolute paths");
    }
    struct stat bundle_stat {};
    if (lstat(bundle.c_str(), &bundle_stat) != 0) return err(os_error_text(errno));
    if (!S_ISDIR(bundle_stat.st_mode)) return err(bundle.string() + " is not a folder");

    auto archive = read_archive(archive_file);
    if (!archive) return err(archive.error());
    if (archive_digest(*archive) != digest) {
        return err("the update archive " + archive_file.string() +
                   " is not the one that was verified");
    }

    // Work folders of earlier administrator steps that ended before cleaning up.
    remove_stale_work_folders({bundle.parent_path()}, bundle);
    return install_beside(*archive, bundle, [&](int fresh) {
        return hand_over("/proc/self/fd/" + std::to_string(fresh) + "/.", bundle_stat.st_uid,
                         bundle_stat.st_gid);
    });
}

int administrator_install_main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ARCHIVE SHA256 BUNDLE\n", argc > 0 ? argv[0] : "");
        return 2;
    }
    auto installed = install_as_administrator(argv[1], argv[2], argv[3]);
    if (installed) return 0;
    std::fprintf(stderr, "%s\n", installed.error().c_str());
    return 1;
}

}  // namespace quillo::platform
