#include "platform/updater/tree_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "platform/process/os_error.h"
#include "platform/process/write_all.h"
#include "platform/updater/folder_at.h"

namespace quillo::platform {
namespace {

std::vector<std::string> split(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string not_written(int code) { return "could not be written: " + os_error_text(code); }

// The entry's times as the archive gives them; the system's clock for those it lacks.
void entry_times(archive_entry* entry, timespec times[2]) {
    times[0] = {0, UTIME_OMIT};
    times[1] = {0, UTIME_OMIT};
    if (archive_entry_atime_is_set(entry)) {
        times[0] = {archive_entry_atime(entry), archive_entry_atime_nsec(entry)};
    }
    if (archive_entry_mtime_is_set(entry)) {
        times[1] = {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
    }
}

// The process's umask, which applies to the folders' modes as the system applies it to the
// files': read where reading it does not change it for the other threads a moment.
mode_t process_umask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Umask:"))
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 022;
}

bool is_folder(int at, const std::string& name) {
    auto st = entry_at(at, name);
    return st && S_ISDIR(st->st_mode);
}

}  // namespace

Result<int> TreeWriter::folder(const std::vector<std::string>& parts, std::size_t count) {
    std::size_t kept = 0;
    while (kept < chain_.size() && kept < count && chain_[kept].first == parts[kept]) ++kept;
    chain_.resize(kept);
    while (chain_.size() < count) {
        const int at = chain_.empty() ? root_ : chain_.back().second.get();
        const std::string& name = parts[chain_.size()];
        auto next = open_folder_at(at, name);
        if (!next && errno == ENOENT) {
            // A folder the archive lists only by the entries below it.
            if (mkdirat(at, name.c_str(), 0755) != 0 && errno != EEXIST) {
                return err(not_written(errno));
            }
            next = open_folder_at(at, name);
        }
        if (!next) return err(not_written(errno));
        chain_.emplace_back(name, std::move(*next));
    }
    return count == 0 ? root_ : chain_.back().second.get();
}

void TreeWriter::forget_below(std::size_t depth) {
    if (chain_.size() > depth) chain_.resize(depth);
}

Result<void> TreeWriter::write(const Placed& placed, archive* in, archive_entry* entry) {
    const std::vector<std::string> parts = split(placed.path);
    if (parts.empty()) return err(not_written(EINVAL));
    auto at = folder(parts, parts.size() - 1);
    if (!at) return err(at.error());
    const std::string& name = parts.back();
    const mode_t type = archive_entry_filetype(entry);
    const bool makes_folder = !placed.hard_link && type == AE_IFDIR;

    // What stands at the name goes first: an earlier entry of the path, or an empty folder
    // that the entry replaces.
    if (placed.replaces || (!makes_folder && is_folder(*at, name))) {
        forget_below(parts.size() - 1);
        const int flags = placed.replaces ? 0 : AT_REMOVEDIR;
        if (unlinkat(*at, name.c_str(), flags) != 0) return err(not_written(errno));
    }

    timespec times[2];
    entry_times(entry, times);
    if (placed.hard_link) {
        const std::vector<std::string> target = split(*placed.hard_link);
        if (target.empty()) return err(not_written(EINVAL));
        // Entered apart from the chain, which stays on the entry's own folders.
        TreeWriter other(root_);
        auto target_at = other.folder(target, target.size() - 1);
        if (!target_at) return err(target_at.error());
        if (linkat(*target_at, target.back().c_str(), *at, name.c_str(), 0) != 0) {
            return err(not_written(errno));
        }
        if (!placed.writes_data) return {};
        // The file both names share gets the link's data and mode.
        UniqueFd out(openat(*at, name.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
        if (!out) return err(not_written(errno));
        if (fchmod(out.get(), (archive_entry_perm(entry) & 0777) & ~process_umask()) != 0) {
            return err(not_written(errno));
        }
        return write_data(out.get(), in, entry);
    }
    if (type == AE_IFLNK) {
        const char* target = archive_entry_symlink(entry);
        if (symlinkat(target ? target : "", *at, name.c_str()) != 0) {
            return err(not_written(errno));
        }
        utimensat(*at, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
        return {};
    }
    if (makes_folder) {
        // Writable until the end, when it gets its own mode.
        if (mkdirat(*at, name.c_str(), 0700) != 0 && !(errno == EEXIST && is_folder(*at, name))) {
            return err(not_written(errno));
        }
        Folder made{placed.path, static_cast<mode_t>(archive_entry_perm(entry) & 0777), {}};
        made.times[0] = times[0];
        made.times[1] = times[1];
        folders_.push_back(std::move(made));
        return {};
    }
    return write_file(*at, name, in, entry);
}

Result<void> TreeWriter::write_file(int at, const std::string& name, archive* in,
                                    archive_entry* entry) {
    // The process's umask applies, as to every file the app makes.
    const mode_t mode = archive_entry_perm(entry) & 0777;
    UniqueFd out(
        openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out) return err(not_written(errno));
    return write_data(out.get(), in, entry);
}

Result<void> TreeWriter::write_data(int out, archive* in, archive_entry* entry) {
    la_int64_t end = 0;
    while (true) {
        const void* block;
        size_t size;
        la_int64_t offset;
        int rc = archive_read_data_block(in, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK) return err(archive_error_string(in));
        // A sparse file's holes are skipped over.
        if (offset != end && lseek(out, offset, SEEK_SET) < 0) {
            return err(not_written(errno));
        }
        auto written = write_all(out, {static_cast<const char*>(block), size});
        if (!written) return err("could not be written: " + written.error());
        end = offset + static_cast<la_int64_t>(size);
    }
    const la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : end;
    if (size > end && ftruncate(out, size) != 0) return err(not_written(errno));
    timespec times[2];
    entry_times(entry, times);
    futimens(out, times);
    return {};
}

Result<void> TreeWriter::finish() {
    const mode_t mask = process_umask();
    // Last listed first: a folder's entries follow it, and a folder that loses its owner's
    // search permission cannot be entered afterwards.
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
        const std::vector<std::string> parts = split(it->path);
        auto made = folder(parts, parts.size());
        if (!made) return err(it->path + ": " + made.error());
        if (fchmod(*made, it->mode & ~mask) != 0) return err(it->path + ": " + not_written(errno));
        futimens(*made, it->times);
    }
    chain_.clear();
    return {};
}

}  // namespace quillo::platform
