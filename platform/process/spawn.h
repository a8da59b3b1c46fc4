#pragma once
// Starting a child process: the one place that calls posix_spawn. The child gets only its
// three standard streams, none of the other descriptors of this process (also none that
// another part of the process opened without O_CLOEXEC), an empty signal mask and SIGPIPE at
// its default. Those are the two signal settings this process changes for itself (it ignores
// SIGPIPE and blocks signals on some threads); handlers it installed fall back to the default
// at exec anyway.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/exit_status.h"
#include "platform/result.h"

namespace quillo {

// What the child gets as one of its standard streams.
struct ChildStream {
    enum class Kind { inherit, null_device, descriptor };
    Kind kind = Kind::inherit;
    int fd = -1;  // the caller's descriptor, for `descriptor`

    // The caller's own stream of the same number.
    static ChildStream inherit() { return {}; }
    // "/dev/null", read-only as standard input and write-only as output or error.
    static ChildStream null_device() { return {Kind::null_device, -1}; }
    // A copy of the caller's descriptor `fd`; the caller keeps (and closes) its own.
    static ChildStream descriptor(int fd) { return {Kind::descriptor, fd}; }
};

// Everything about the process to start; the caller sets it all.
struct SpawnCommand {
    std::filesystem::path program;
    std::vector<std::string> args;  // without argv[0], which is `program`
    // A program name without a slash is looked up in this process's PATH, as a shell does.
    bool search_path = false;
    std::optional<std::filesystem::path> working_dir;
    // The whole environment as "KEY=VALUE" entries; none inherits the caller's.
    std::optional<std::vector<std::string>> environment;
    ChildStream standard_input;
    ChildStream standard_output;
    ChildStream standard_error;
    // The child leads a process group of its own, so that one signal to the group reaches
    // every helper it started.
    bool own_process_group = false;
};

// Starts the child and returns its process id; the caller owns the child and reaps it (see
// exit_status.h). On failure, a failed chdir or exec in the child included, the system's
// error text.
Result<pid_t> spawn_process(const SpawnCommand& command);

// Starts the child and blocks until it has ended and is reaped.
Result<ExitStatus> run_to_end(const SpawnCommand& command);

}  // namespace quillo
