#include "platform/updater/work_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>

#include "platform/process/os_error.h"

namespace quillo::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view prefix = "quillo-update-";
// Beside a previous bundle that the install left for the user.
constexpr const char* kept_marker = ".kept-for-the-user";

// Exactly what mkdtemp makes of "quillo-update-XXXXXX".
bool work_folder_name(const std::string& name) {
    return name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
           std::all_of(name.begin() + prefix.size(), name.end(),
                       [](unsigned char c) { return std::isalnum(c); });
}

UniqueFd open_folder(const fs::path& path) {
    return UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

Result<WorkFolder> WorkFolder::create(const fs::path& place) {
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
        if (fstat(lock.get(), &st) == 0 && st.st_nlink > 0)
            return WorkFolder(pattern, std::move(lock));
    }
    return err("the update's work folders in " + place.string() + " keep disappearing");
}

WorkFolder::~WorkFolder() {
    if (path_.empty() || kept_) return;
    remove_once(path_);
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
    std::vector<fs::path> entries;
    std::error_code ec;
    for (auto it = fs::directory_iterator(path, ec); !ec && it != fs::end(it); it.increment(ec)) {
        entries.push_back(it->path());
    }
    for (const fs::path& entry : entries) remove_once(entry);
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
            struct stat st {};
            if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
                continue;
            }
            UniqueFd lock = open_folder(folder);
            if (!lock || flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;  // in use
            if (faccessat(lock.get(), kept_marker, F_OK, AT_SYMLINK_NOFOLLOW) == 0) continue;
            remove_once(folder);
        }
    }
}

}  // namespace quillo::platform
