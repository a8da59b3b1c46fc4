#pragma once
// The running program's own file, as the system knows it: not argv[0] or PATH, which whoever
// starts the program chooses, and not a link that started it.
#include <filesystem>

#include "platform/result.h"

namespace quillo {

// Read anew on every call; the error is the system's text.
Result<std::filesystem::path> own_executable();

}  // namespace quillo
