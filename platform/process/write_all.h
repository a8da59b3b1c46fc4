#pragma once
// Writes every byte, going on after partial writes and interruptions.
#include <string_view>

#include "platform/result.h"

namespace quillo {

Result<void> write_all(int fd, std::string_view bytes);

}  // namespace quillo
