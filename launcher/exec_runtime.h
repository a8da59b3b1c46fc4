#pragma once

namespace quillo_node {

// Replaces the process with `runtime`, as execvp does (a name without a slash is searched in
// PATH, "/bin:/usr/bin" when unset), but never hands a file that is not a program for this
// machine to /bin/sh: that is ENOEXEC like any other failure. Returns only on failure, with
// the error number to report.
int exec_runtime(const char* runtime, char* const argv[]);

}  // namespace quillo_node
