#pragma once
// The private folders an install works in ("quillo-update-" and six random characters, in the
// temporary folder or beside the bundle). Each is made by the install itself, reached only
// through the descriptor it holds, and locked while its install runs, so that a later install
// or start can tell the folders of installs that ended without cleaning up (killed, or cut
// short by a file that could not be removed yet) from those still in use. Each holds a marker
// naming the bundle it was made for: a folder of the same name without it is the user's, never
// the sweep's.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/unique_fd.h"
#include "platform/result.h"

namespace quillo::platform {

// What an install puts into its work folders, and all it puts there besides the marker: the
// sweep removes a folder only when it holds nothing else.
inline constexpr const char* unpacked_bundle_name = "new_app";
inline constexpr const char* previous_bundle_name = "current_app";
inline constexpr const char* administrator_archive_name = "update.tar.gz";

class WorkFolder {
  public:
    // A new folder in the folder held as `place` (at `place_path`, which only names it in
    // texts) for an install of `bundle`, locked until this is dropped.
    static Result<WorkFolder> create(int place, const std::filesystem::path& place_path,
                                     const std::filesystem::path& bundle);
    // The same in the folder at `place`.
    static Result<WorkFolder> create(const std::filesystem::path& place,
                                     const std::filesystem::path& bundle);
    WorkFolder(WorkFolder&& other) noexcept
        : place_(std::move(other.place_)),
          name_(std::move(other.name_)),
          path_(std::move(other.path_)),
          folder_(std::move(other.folder_)),
          kept_(other.kept_) {}
    WorkFolder& operator=(WorkFolder&&) = delete;
    // Removes the folder and what it holds, as far as can be done now.
    ~WorkFolder();

    // The folder, held open (and locked).
    int fd() const { return folder_.get(); }
    // Where it was made: for texts and for the administrator step, which is given a path.
    const std::filesystem::path& path() const { return path_; }
    // Leaves the folder where it is for good: it holds what the user was told to find there.
    void keep();

  private:
    WorkFolder(UniqueFd place, std::string name, std::filesystem::path path, UniqueFd folder)
        : place_(std::move(place)),
          name_(std::move(name)),
          path_(std::move(path)),
          folder_(std::move(folder)) {}
    UniqueFd place_;
    std::string name_;
    std::filesystem::path path_;
    UniqueFd folder_;
    bool kept_ = false;
};

// Where an install of `bundle` may have worked: the temporary folder and the bundle's folder.
std::vector<std::filesystem::path> work_places(const std::filesystem::path& bundle);

// Removes the work folders in `places` that an install of `bundle` demonstrably made and left:
// private folders of this user that no process holds, whose marker names `bundle` and that hold
// nothing but what an install puts there. Those kept for the user stay, and so does one holding
// a previous bundle unless the bundle is seen in place (it may be the only copy of the app).
void remove_stale_work_folders(const std::vector<std::filesystem::path>& places,
                               const std::filesystem::path& bundle);

}  // namespace quillo::platform
