#pragma once
// The private folders an install works in ("quillo-update-" and six random characters, in the
// temporary folder or beside the bundle). Each is locked while its install runs, so that a
// later install or start can tell the folders of installs that ended without cleaning up
// (killed, or cut short by a file that could not be removed yet) from those still in use.
// Each holds a marker naming the bundle it was made for: a folder of the same name without it
// is the user's, never the sweep's.
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/process/unique_fd.h"
#include "platform/result.h"

namespace quillo::platform {

class WorkFolder {
  public:
    // A new folder in `place` for an install of `bundle`, locked until this is dropped.
    static Result<WorkFolder> create(const std::filesystem::path& place,
                                     const std::filesystem::path& bundle);
    WorkFolder(WorkFolder&& other) noexcept
        : path_(std::exchange(other.path_, {})),
          lock_(std::move(other.lock_)),
          kept_(other.kept_) {}
    WorkFolder& operator=(WorkFolder&&) = delete;
    // Removes the folder and what it holds, as far as can be done now.
    ~WorkFolder();

    const std::filesystem::path& path() const { return path_; }
    // Leaves the folder where it is for good: it holds what the user was told to find there.
    void keep();

  private:
    WorkFolder(std::filesystem::path path, UniqueFd lock)
        : path_(std::move(path)), lock_(std::move(lock)) {}
    std::filesystem::path path_;
    UniqueFd lock_;
    bool kept_ = false;
};

// Removes `path` and what it holds, visiting each entry once: what cannot be removed now is
// left. On a FUSE volume a file that is still open (the running app's executable) comes back
// as a new hidden file each time it is deleted, so insisting would never end.
void remove_once(const std::filesystem::path& path);

// Where an install of `bundle` may have worked: the temporary folder and the bundle's folder.
std::vector<std::filesystem::path> work_places(const std::filesystem::path& bundle);

// Removes the work folders in `places` that an install made (their marker), that belong to
// this user and that no process holds, except those kept for the user and those holding a
// previous bundle while nothing stands at the bundle's path (the only copy of the app).
void remove_stale_work_folders(const std::vector<std::filesystem::path>& places);

}  // namespace quillo::platform
