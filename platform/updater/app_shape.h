#pragma once
// What makes a bundle launchable: Contents/Info.plist naming, under CFBundleExecutable, a
// regular executable file in Contents/MacOS. That file is what the restart starts, so an
// update without it would leave the app dead.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/result.h"

namespace quillo::platform {

// Only this much of an Info.plist is read; a real one is a few KiB.
inline constexpr std::size_t max_plist_bytes = 1 << 20;

// The app's parts as the archive's entries stream past, paths below the bundle folder. A
// later entry of the same path replaces an earlier one, as it would on disk.
class AppShape {
  public:
    // `executable`: a regular file with an execute permission.
    void add(const std::filesystem::path& path, bool executable);
    // A hard link: the same file as `target`.
    void add_hard_link(const std::filesystem::path& path, const std::filesystem::path& target);
    // The content of the regular file Contents/Info.plist.
    void set_plist(std::string text) { plist_ = std::move(text); }

    Result<void> verdict() const;

  private:
    std::optional<std::string> plist_;
    std::map<std::filesystem::path, bool> executable_;
};

// The same for a bundle on disk.
Result<void> check_app(const std::filesystem::path& bundle);

}  // namespace quillo::platform
