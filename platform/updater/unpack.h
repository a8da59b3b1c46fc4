#pragma once
// Unpacking an update archive (tar.gz holding the bundle under one top-level folder) into a
// folder that becomes the new bundle. Nothing is written outside that folder.
#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/result.h"

namespace quillo::platform {

// Drops the first component of every entry's path. Refuses absolute paths, "..", links that
// lead out of the folder, and entries other than files, folders and links.
Result<void> unpack_bundle(std::span<const std::uint8_t> archive, const std::filesystem::path& into);

}  // namespace quillo::platform
