/*
 * Derives bundle paths from an executable's location by plain path arithmetic, without touching
 * the file system. The fixed relative paths all start from contents_in_bundle.
 */
#include "platform/bundle/bundle_layout.h"

namespace quillo::platform {

namespace fs = std::filesystem;

std::optional<fs::path> bundle_of(const fs::path& executable) {
    auto macos = executable.parent_path();
    auto contents = macos.parent_path();
    // Names are compared exactly: /A/X.app/Contents/MacOS/x gives /A/X.app, while a lowercase
    // "macos" folder gives nothing.
    if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
    auto bundle = contents.parent_path();
    // Refuses a Contents folder with no parent, as in Contents/MacOS/x, or at the root, as in
    // /Contents/MacOS/x.
    if (bundle.empty() || bundle == bundle.root_path()) return std::nullopt;
    return bundle;
}

fs::path contents_in_bundle() { return "Contents"; }
fs::path macos_in_bundle() { return contents_in_bundle() / "MacOS"; }
fs::path resources_in_bundle() { return contents_in_bundle() / "Resources"; }
fs::path info_plist_in_bundle() { return contents_in_bundle() / "Info.plist"; }

fs::path resources_beside(const fs::path& executable_dir) {
    // Only the folder's parent is used, its name unchecked: .../Contents/MacOS gives
    // .../Contents/Resources.
    return executable_dir.parent_path() / "Resources";
}

}  // namespace quillo::platform
