#pragma once
// Where things lie in the application bundle: the one description of its layout, shared by
// the framework (resources, restart) and the updater (what an update must hold).
#include <filesystem>
#include <optional>

namespace quillo::platform {

// The bundle whose Contents/MacOS folder holds `executable`; nothing outside a bundle.
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& executable);

// Paths below the bundle folder.
std::filesystem::path contents_in_bundle();    // Contents
std::filesystem::path macos_in_bundle();       // Contents/MacOS
std::filesystem::path resources_in_bundle();   // Contents/Resources
std::filesystem::path info_plist_in_bundle();  // Contents/Info.plist

// The bundle's Contents/Resources, beside `executable_dir` (its Contents/MacOS).
std::filesystem::path resources_beside(const std::filesystem::path& executable_dir);

}  // namespace quillo::platform
