/*
 * Builds the launcher's standard error lines, each with the same prefix and a closing line feed,
 * and writes them whole, dropping any write failure.
 */
#include "launch_messages.h"

#include <unistd.h>

#include "platform/process/os_error.h"
#include "platform/process/write_all.h"
#include "platform/text/lossy_utf8.h"

namespace quillo_node {

namespace {

constexpr std::string_view kPrefix = "[quillo-node] ";
constexpr char kUnsetLine[] = "[quillo-node] QUILLO_NODE_BIN not set by the desktop app\n";
static_assert(sizeof(kUnsetLine) - 1 == 57, "this line has a fixed length of 57 bytes");

}  // namespace

// Leaves out the array's terminating NUL, so the view holds exactly the 57 bytes.
const std::string_view kUnsetRuntimeLine{kUnsetLine, sizeof(kUnsetLine) - 1};

std::string exec_failure_line(std::string_view runtime, int error_number) {
    std::string line{kPrefix};
    line += "failed to exec ";
    // The name comes from the environment; lossy_utf8 keeps invalid bytes out of the message.
    line += quillo::lossy_utf8(runtime);
    line += ": ";
    line += quillo::os_error_text(error_number);
    line += '\n';
    return line;
}

void write_to_stderr(std::string_view line) { (void)quillo::write_all(STDERR_FILENO, line); }

}  // namespace quillo_node
