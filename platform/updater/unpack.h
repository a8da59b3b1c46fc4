#pragma once
// Unpacking an update archive (tar.gz holding the bundle under one top-level folder) into a
// folder that becomes the new bundle. Nothing is written outside that folder.
#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/result.h"

namespace quillo::platform {

// What an archive may unpack to; the README lists both. Only a signed archive gets this
// far, but without them one small archive could fill the disk or keep the install (on the
// main thread) busy for minutes.
struct UnpackBounds {
    std::uint64_t bytes = std::uint64_t{2} << 30;  // 2 GiB: the entries' sizes added up
    std::uint64_t entries = 100'000;
    // An entry's path as the archive writes it: as long as a path may be on the system the
    // bundle is made for, which keeps every path of the unpacked bundle well within this one's.
    std::size_t path_bytes = 1024;
};

// Reads every entry without writing anything: the same judge as `unpack_bundle`, so the same
// rules, bounds and texts, and a launchable app (`check_app`) among the entries. Cheap next
// to the download, so an archive that cannot install is refused before it is announced.
Result<void> inspect_archive(std::span<const std::uint8_t> archive,
                             const UnpackBounds& bounds = {});

// Drops the first component of every entry's path, which must be the same for all. Refuses
// absolute paths, "..", links (hard or symbolic, alone or in a chain) that lead out of the
// folder, entries written through a link or below a file, entries other than files, folders
// and links, and archives over the bounds.
// Every entry is made relative to descriptors held on the folders made for it, from `into`
// (held open) down, so nothing is written through a link put in place meanwhile.
Result<void> unpack_bundle(std::span<const std::uint8_t> archive, int into,
                           const UnpackBounds& bounds = {});
// The same into the folder at `into`.
Result<void> unpack_bundle(std::span<const std::uint8_t> archive, const std::filesystem::path& into,
                           const UnpackBounds& bounds = {});

}  // namespace quillo::platform
