/*
 * Restarts the application by starting a new instance and then ending this one at once with _exit.
 * The arguments are read from /proc/self/cmdline. When the executable lies in a bundle, the macOS
 * open tool is tried first and waited for; next comes the bundle's own executable, named in its
 * Info.plist; last comes the running executable itself.
 */
#include "platform/framework/gtk/relaunch.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/bundle/bundle_layout.h"
#include "platform/bundle/info_plist.h"
#include "platform/framework/app_paths.h"
#include "platform/process/spawn.h"

namespace quillo::platform {
namespace {

namespace fs = std::filesystem;

// This process's arguments after the first.
std::vector<std::string> own_arguments() {
    // The kernel separates and ends each argument with a NUL byte. For "app\0-v\0" the splits fall
    // at 3 and 6, giving "app" and "-v", and the loop stops at 7, the size, so the final NUL adds
    // no empty argument.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\0', at);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    // The first entry is the program itself; the new instance gets only the rest.
    if (!args.empty()) args.erase(args.begin());
    return args;
}

// CFBundleExecutable of the bundle's Info.plist, when it names a file of Contents/MacOS.
std::optional<std::string> bundle_executable(const fs::path& plist) {
    std::ifstream in(plist);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return plist_executable(text);
}

enum class Streams { inherit, stdin_null, all_null };

SpawnCommand launch_command(const std::string& program, const std::vector<std::string>& args,
                            Streams streams) {
    SpawnCommand command;
    command.program = program;
    command.args = args;
    // Both stdin_null and all_null put standard input on the null device; only all_null silences
    // output and errors as well.
    if (streams != Streams::inherit) command.standard_input = ChildStream::null_device();
    if (streams == Streams::all_null) {
        command.standard_output = ChildStream::null_device();
        command.standard_error = ChildStream::null_device();
    }
    return command;
}

// Starts the program and waits for it; true when it exited with status 0.
bool launch_and_wait(const std::string& program, const std::vector<std::string>& args,
                     Streams streams) {
    Result<ExitStatus> status = run_to_end(launch_command(program, args, streams));
    // A spawn error or any status other than 0 gives false.
    return status && status->code() == 0;
}

// Starts the program and leaves it: this process ends right after, and the new instance
// goes on without it.
void launch(const std::string& program, const std::vector<std::string>& args, Streams streams) {
    (void)spawn_process(launch_command(program, args, streams));
}

}  // namespace

void relaunch_and_end() {
    // _exit skips flushing the stdio buffers, so pending output is written now.
    std::fflush(stdout);
    std::fflush(stderr);
    std::vector<std::string> args = own_arguments();
    auto exe = current_executable();
    std::optional<fs::path> bundle = exe ? bundle_of(*exe) : std::nullopt;
    if (bundle) {
        std::vector<std::string> open_args{"-n", bundle->string(), "--args"};
        open_args.insert(open_args.end(), args.begin(), args.end());
        if (access("/usr/bin/open", X_OK) == 0 &&
            launch_and_wait("/usr/bin/open", open_args, Streams::stdin_null)) {
            _exit(0);
        }
        if (auto name = bundle_executable(*bundle / info_plist_in_bundle())) {
            // This start is not waited for, and all three of its streams go to the null device.
            launch((*bundle / macos_in_bundle() / *name).string(), args, Streams::all_null);
            _exit(0);
        }
    }
    if (exe) launch(exe->string(), args, Streams::inherit);
    _exit(0);
}

}  // namespace quillo::platform
