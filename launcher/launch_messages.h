#pragma once
#include <string>
#include <string_view>

namespace quillo_node {

// The whole line for an unset or empty QUILLO_NODE_BIN, line feed included.
extern const std::string_view kUnsetRuntimeLine;

// "[quillo-node] failed to exec <runtime>: <system text> (os error <n>)" and a line feed.
std::string exec_failure_line(std::string_view runtime, int error_number);

// Writes all of `line` to descriptor 2. A failed write is dropped: there is nowhere left to
// report it, and the exit status still tells what happened.
void write_to_stderr(std::string_view line);

}  // namespace quillo_node
