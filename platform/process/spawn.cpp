/*
 * Turns a SpawnCommand into posix_spawn file actions and attributes, starts the child and returns
 * its pid; run_to_end then reaps that child. SpawnSetup owns both posix objects. Stream copies are
 * queued before null-device opens, the child closes every descriptor from 3 up, and an optional
 * chdir follows. argv and envp only point into the command's strings, so the command must outlive
 * the call.
 */
#include "platform/process/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include "platform/process/os_error.h"

// The inherited environment, passed on unchanged when the command gives none.
extern char** environ;

namespace quillo {
namespace {

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The file actions run in order in the child. The copies come first, so that a descriptor of
// ours numbered 0, 1 or 2 is not replaced by the null device before it is copied.
int add_stream_actions(posix_spawn_file_actions_t& actions, const ChildStream (&streams)[3]) {
    int rc = 0;
    // Stops at the first failing call, so rc carries that error out.
    for (int target = 0; target < 3 && rc == 0; ++target) {
        if (streams[target].kind == ChildStream::Kind::descriptor) {
            // The copy made by dup2 lacks close-on-exec, so it survives the exec even when the
            // source descriptor has the flag.
            rc = posix_spawn_file_actions_adddup2(&actions, streams[target].fd, target);
        }
    }
    for (int target = 0; target < 3 && rc == 0; ++target) {
        if (streams[target].kind == ChildStream::Kind::null_device) {
            rc = posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                                  target == 0 ? O_RDONLY : O_WRONLY, 0);
        }
    }
    return rc;
}

int add_attributes(posix_spawnattr_t& attr, bool own_process_group) {
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // SETSIGMASK applies the empty mask. SETSIGDEF puts SIGPIPE back from ignored to its default
    // in the child.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    int rc = posix_spawnattr_setsigmask(&attr, &empty);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
    if (rc == 0 && own_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 gives the child a group whose id is the child's own pid.
        rc = posix_spawnattr_setpgroup(&attr, 0);
    }
    if (rc == 0) rc = posix_spawnattr_setflags(&attr, flags);
    return rc;
}

}  // namespace

Result<pid_t> spawn_process(const SpawnCommand& command) {
    SpawnSetup setup;
    const ChildStream streams[3] = {command.standard_input, command.standard_output,
                                    command.standard_error};
    int rc = add_stream_actions(setup.actions, streams);
    // Queued after the copies, so the child keeps only 0, 1 and 2 open.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (rc == 0 && command.working_dir) {
        rc = posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_dir->c_str());
    }
    if (rc == 0) rc = add_attributes(setup.attr, command.own_process_group);
    if (rc != 0) return err(os_error_text(rc));

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    // Both argv and envp must end with a null pointer.
    argv.push_back(nullptr);

    std::vector<char*> envp;
    char** env = environ;
    if (command.environment) {
        for (const std::string& entry : *command.environment) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        envp.push_back(nullptr);
        env = envp.data();
    }

    pid_t pid = -1;
    // glibc's posix_spawn reports a failed chdir or exec in the child as its result.
    const auto start = command.search_path ? posix_spawnp : posix_spawn;
    // posix_spawn returns an error number instead of setting errno, so rc goes straight into the
    // error text.
    rc = start(&pid, command.program.c_str(), &setup.actions, &setup.attr, argv.data(), env);
    if (rc != 0) return err(os_error_text(rc));
    return pid;
}

Result<ExitStatus> run_to_end(const SpawnCommand& command) {
    Result<pid_t> pid = spawn_process(command);
    if (!pid) return err(pid.error());
    // The pid never reaches the caller, so the child is reaped here.
    return reap(*pid);
}

}  // namespace quillo
