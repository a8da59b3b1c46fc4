/*
 * Decides whether a bundle on disk, held open as a folder descriptor, is launchable, and leaves
 * the verdict itself to app_verdict so that a bundle on disk and an archive's tree are held to one
 * rule. holder_of walks from the bundle descriptor one folder at a time; regular and read_plist
 * open the last name in the folder it returns, and check_app hands app_verdict the plist text and
 * a test for an executable regular file.
 */
#include "platform/updater/app_shape.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/bundle/bundle_layout.h"
#include "platform/bundle/info_plist.h"
#include "platform/process/unique_fd.h"
#include "platform/updater/folder_at.h"

namespace quillo::platform {
namespace {

namespace fs = std::filesystem;

// The folder holding `path` below the bundle, reached one folder at a time.
UniqueFd holder_of(int bundle, const fs::path& path) {
    // The walk works on a duplicate, so replacing `folder` never closes the caller's `bundle`; a
    // path with no folders gets this duplicate back.
    UniqueFd folder(fcntl(bundle, F_DUPFD_CLOEXEC, 0));
    for (const fs::path& part : path.parent_path()) {
        // "." and ".." are refused so the walk stays below the bundle; a failed open leaves
        // `folder` empty, which the next part or the caller sees.
        if (!folder || part == ".." || part == ".") return UniqueFd();
        auto next = open_folder_at(folder.get(), part.string());
        folder = next ? std::move(*next) : UniqueFd();
    }
    return folder;
}

// What stands at `path` below the bundle when it is a regular file.
std::optional<struct stat> regular(int bundle, const fs::path& path) {
    UniqueFd folder = holder_of(bundle, path);
    if (!folder) return std::nullopt;
    auto st = entry_at(folder.get(), path.filename().string());
    if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
    return st;
}

std::optional<std::string> read_plist(int bundle) {
    const fs::path path = info_plist_in_bundle();
    UniqueFd folder = holder_of(bundle, path);
    if (!folder) return std::nullopt;
    // O_NOFOLLOW refuses a link as the last name; O_NONBLOCK keeps the open from waiting on a
    // FIFO, which fstat then turns away.
    UniqueFd in(openat(folder.get(), path.filename().c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!in || fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // A longer file is cut at max_plist_bytes rather than refused, and a read error keeps what was
    // read so far.
    std::string text(max_plist_bytes, '\0');
    std::size_t size = 0;
    while (size < text.size()) {
        ssize_t n = read(in.get(), text.data() + size, text.size() - size);
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
    }
    text.resize(size);
    return text;
}

}  // namespace

Result<void> app_verdict(const std::optional<std::string>& plist,
                         const std::function<bool(const fs::path&)>& executable) {
    const std::string no_app = "the update archive holds no app: ";
    if (!plist) return err(no_app + "`Contents/Info.plist` is missing below its top-level folder");
    auto name = plist_executable(*plist);
    if (!name) {
        return err(no_app + "`Contents/Info.plist` names no executable under `CFBundleExecutable`");
    }
    if (!executable(macos_in_bundle() / *name)) {
        return err(no_app + "`Contents/MacOS/" + *name +
                   "`, which `Contents/Info.plist` names, is not an executable file");
    }
    return {};
}

Result<void> check_app(int bundle) {
    // Any execute bit passes: mode 0744 does, 0644 does not.
    return app_verdict(read_plist(bundle), [bundle](const fs::path& path) {
        auto st = regular(bundle, path);
        return st && (st->st_mode & 0111) != 0;
    });
}

}  // namespace quillo::platform
