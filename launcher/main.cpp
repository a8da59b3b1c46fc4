// quillo-node: started by the shell as the engine's process, it hides that process from the
// Dock and then becomes the JavaScript runtime named by QUILLO_NODE_BIN, passing its own
// arguments on. It writes nothing to standard output.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <vector>

#include "exec_runtime.h"
#include "launch_messages.h"
#include "platform/process/standard_descriptors.h"
#include "process_type.h"

using namespace quillo_node;

int main(int argc, char* argv[]) {
    // Neither our messages nor the runtime's output may land in a file opened later.
    if (!quillo::open_standard_descriptors()) std::abort();
    // A message written to a pipe whose reader has gone must fail, not end the launcher.
    std::signal(SIGPIPE, SIG_IGN);

    ProcessSerialNumber psn{0, kCurrentProcess};
    (void)TransformProcessType(&psn, kProcessTransformToUIElementApplication);

    char* runtime = std::getenv("QUILLO_NODE_BIN");
    if (runtime == nullptr || *runtime == '\0') {
        write_to_stderr(kUnsetRuntimeLine);
        std::exit(64);
    }

    std::vector<char*> args;
    args.reserve(static_cast<std::size_t>(argc) + 1);
    args.push_back(runtime);
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);

    // The runtime must start with SIGPIPE at its default, as any program expects.
    std::signal(SIGPIPE, SIG_DFL);
    int error_number = exec_runtime(runtime, args.data());

    // Back in our own code: keep a gone stderr reader from turning 126 into a signal death.
    std::signal(SIGPIPE, SIG_IGN);
    write_to_stderr(exec_failure_line(runtime, error_number));
    std::exit(126);
}
