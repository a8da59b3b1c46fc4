#include "platform/updater/work_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <optional>
#include <string>

#include "platform/process/os_error.h"
#include "platform/process/write_all.h"

namespace quillo::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view prefix = "quillo-update-";
// Beside a previous bundle that the install left for the user.
constexpr const char* kept_marker = ".kept-for-the-user";
// Written by the install into the folder it has just made; holds the bundle's path.
constexpr const char* made_marker = ".quillo-update-work";
// Where the install moves the previous bundle.
constexpr const char* previous_name = "current_app";

// Exactly what mkdtemp makes of "quillo-update-XXXXXX".
bool work_folder_name(const std::string& name) {
    return name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
           std::all_of(name.begin() + prefix.size(), name.end(),
                       [](unsigned char c) { return std::isalnum(c); });
}

UniqueFd open_folder(const fs::path& path) {
    return UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool owned_by_us(const struct stat& st) { return st.st_uid == geteuid(); }

// The bundle named by the marker in the open folder; nothing when the folder has no marker
// of ours.
std::optional<fs::path> marked_bundle(int folder) {
    UniqueFd marker(openat(folder, made_marker, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!marker || fstat(marker.get(), &st) != 0 || !S_ISREG(st.st_mode) || !owned_by_us(st)) {
        return std::nullopt;
    }
    std::string path(PATH_MAX, '\0');
    ssize_t n = read(marker.get(), path.data(), path.size());
    if (n <= 0) return std::nullopt;
    path.resize(static_cast<size_t>(n));
    return fs::path(path);
}

bool exists_no_follow(const fs::path& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Whether the sweep may take the folder, which it holds open and locked.
bool stale(int folder) {
    struct stat st {};
    if (fstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || !owned_by_us(st)) return false;
    auto bundle = marked_bundle(folder);
    if (!bundle) return false;
    if (faccessat(folder, kept_marker, F_OK, AT_SYMLINK_NOFOLLOW) == 0) return false;
    // Killed between moving the bundle aside and moving the new one in: this is the app.
    bool holds_previous = faccessat(folder, previous_name, F_OK, AT_SYMLINK_NOFOLLOW) == 0;
    return !holds_previous || exists_no_follow(*bundle);
}

}  // namespace

Result<WorkFolder> WorkFolder::create(const fs::path& place, const fs::path& bundle) {
    // A sweep in another process may take a folder in the moment before it is locked; the
    // lock then holds a folder that is gone, and another one is made.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string pattern = (place / (std::string(prefix) + "XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) return err(os_error_text(errno));
        UniqueFd lock = open_folder(pattern);
        if (!lock) {
            int error = errno;
            rmdir(pattern.c_str());
            return err(os_error_text(error));
        }
        flock(lock.get(), LOCK_EX);
        struct stat st {};
        if (fstat(lock.get(), &st) != 0 || st.st_nlink == 0) continue;
        WorkFolder folder(pattern, std::move(lock));
        UniqueFd marker(openat(folder.lock_.get(), made_marker,
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!marker) return err(os_error_text(errno));
        if (auto written = write_all(marker.get(), bundle.string()); !written) {
            return err(written.error());
        }
        return folder;
    }
    return err("the update's work folders in " + place.string() + " keep disappearing");
}

namespace {

// The entries of `folder` as they are now.
std::vector<fs::path> entries_of(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::end(it); it.increment(ec)) {
        entries.push_back(it->path());
    }
    return entries;
}

// The marker goes last, once nothing else is left, so that what cannot be removed yet (a file
// a process still holds on a FUSE volume) is still swept later.
void remove_work_folder(const fs::path& folder) {
    for (const fs::path& entry : entries_of(folder)) {
        if (entry.filename() != made_marker) remove_once(entry);
    }
    if (entries_of(folder).size() > 1) return;
    unlink((folder / made_marker).c_str());
    rmdir(folder.c_str());
}

}  // namespace

WorkFolder::~WorkFolder() {
    if (path_.empty() || kept_) return;
    remove_work_folder(path_);
}

void WorkFolder::keep() {
    kept_ = true;
    UniqueFd marker(open((path_ / kept_marker).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
}

void remove_once(const fs::path& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        unlink(path.c_str());
        return;
    }
    // The entries as they are now; what appears while they are removed is left alone.
    for (const fs::path& entry : entries_of(path)) remove_once(entry);
    rmdir(path.c_str());
}

std::vector<fs::path> work_places(const fs::path& bundle) {
    std::vector<fs::path> places;
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (!ec) places.push_back(temp);
    if (bundle.has_parent_path() && bundle.parent_path() != temp)
        places.push_back(bundle.parent_path());
    return places;
}

void remove_stale_work_folders(const std::vector<fs::path>& places) {
    for (const fs::path& place : places) {
        std::vector<fs::path> found;
        std::error_code ec;
        for (auto it = fs::directory_iterator(place, ec); !ec && it != fs::end(it);
             it.increment(ec)) {
            if (work_folder_name(it->path().filename().string())) found.push_back(it->path());
        }
        for (const fs::path& folder : found) {
            UniqueFd lock = open_folder(folder);
            if (!lock || flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;  // in use
            if (stale(lock.get())) remove_work_folder(folder);
        }
    }
}

}  // namespace quillo::platform
