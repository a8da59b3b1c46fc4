#pragma once
// Installing a verified update archive over the application bundle, keeping the previous
// bundle until the new one is in place and putting it back when the replacement fails.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "platform/result.h"

namespace quillo::platform {

// How paths are swapped and moved: the system calls, unless a test has to provoke a failure
// that cannot be caused for real. The functions give 0 or an errno value.
struct FileMoves {
    std::function<int(const std::filesystem::path& a, const std::filesystem::path& b)> exchange;
    std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> move;
    // The same replacement with administrator rights (bundle, new bundle, previous-bundle
    // place); true when it succeeded.
    std::function<bool(const std::filesystem::path& bundle, const std::filesystem::path& fresh,
                       const std::filesystem::path& previous)>
        elevated;
};

FileMoves system_moves();

// Replaces `bundle` with the archive's content. Runs on the main thread: the administrator
// prompt may be shown.
Result<void> install_bundle(std::span<const std::uint8_t> archive,
                            const std::filesystem::path& bundle,
                            const FileMoves& moves = system_moves());

}  // namespace quillo::platform
