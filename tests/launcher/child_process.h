#pragma once
// Runs a program as a real child process with full control of what it starts with: the exact
// argument vector and environment (raw bytes), closed standard descriptors, the SIGPIPE
// disposition and signal mask it inherits, its folder and its descriptor limit.
#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

struct Launch {
    std::vector<std::string> argv;
    std::vector<std::string> env;  // "NAME=value" entries, nothing else is passed
    std::vector<int> closed_fds;   // among 0, 1, 2
    bool ignore_sigpipe = false;
    std::vector<int> blocked_signals;
    std::optional<std::filesystem::path> cwd;
    std::optional<rlim_t> max_fds;
    bool stderr_reader_gone = false;  // stderr is a pipe whose read end is already closed
};

struct Finished {
    pid_t pid = -1;
    int wait_status = 0;
    std::string out;  // everything the child wrote to descriptor 1
    std::string err;  // everything the child wrote to descriptor 2

    bool exited_with(int code) const;
    bool killed_by(int signal) const;
};

// Standard input comes from an empty file and the two outputs go to files, all in `scratch`.
quillo::Result<Finished> run_to_end(const std::filesystem::path& program, const Launch& launch,
                                    const std::filesystem::path& scratch);
