#pragma once
// Installing a verified update archive over the application bundle, keeping the previous
// bundle until the new one is in place and putting it back when the replacement fails. Every
// step acts through descriptors held on the bundle's folder and on work folders the install
// made itself, so a rename or a link put in place by someone else can make it fail, never make
// it act elsewhere.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "platform/result.h"
#include "platform/updater/administrator_install.h"

namespace quillo::platform {

// The entry `name` in the folder held open as `folder`.
struct EntryAt {
    int folder;
    std::string name;
};

// How entries are swapped and moved: the system calls, unless a test has to provoke a failure
// that cannot be caused for real. The functions give 0 or an errno value.
struct FileMoves {
    std::function<int(const EntryAt& a, const EntryAt& b)> exchange;
    // Never over an entry that is there.
    std::function<int(const EntryAt& from, const EntryAt& to)> move;
    // The same replacement with administrator rights, done from the archive written to
    // `archive_file`, which the step verifies again against `proof`.
    std::function<Result<void>(const std::filesystem::path& bundle,
                               const std::filesystem::path& archive_file,
                               const ArchiveProof& proof)>
        elevated;
};

// The administrator step is the bundle's own install program (administrator_step.h), run
// through pkexec.
FileMoves system_moves();

// Replaces `bundle` with the archive's content. Runs on the main thread: the administrator
// prompt may be shown, and the administrator step is handed `proof`.
Result<void> install_bundle(std::span<const std::uint8_t> archive,
                            const std::filesystem::path& bundle,
                            const FileMoves& moves = system_moves(),
                            const ArchiveProof& proof = {});

// Runs on the unpacked tree, held open as `fresh`, just before it replaces the bundle.
using BeforeSwap = std::function<Result<void>(int fresh)>;

// The administrator step's replacement: the same as `install_bundle`, with work folders
// beside the bundle only, `before_swap` on the unpacked tree and no further rights to ask for.
Result<void> install_beside(std::span<const std::uint8_t> archive,
                            const std::filesystem::path& bundle, const BeforeSwap& before_swap);

}  // namespace quillo::platform
