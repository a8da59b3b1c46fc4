#pragma once
// "session.json" in the application data folder: the running engine's origin and session
// secret, for readers outside the shell.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace quillo {

// Writes {"origin":"http://127.0.0.1:<port>","secret":"<secret>"} to
// `data_folder`/session.json, mode 0600, through "session.json.tmp" and a rename. On failure
// the error is the failing step's "<message> (os error N)"; nothing is rolled back.
Result<void> publish_session(const std::filesystem::path& data_folder, std::uint16_t port,
                             std::string_view secret);

// Removes "session.json" and "session.key" from `data_folder`; never fails.
void clear_session(const std::filesystem::path& data_folder) noexcept;

}  // namespace quillo
