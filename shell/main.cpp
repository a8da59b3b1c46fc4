#include "platform/framework/termination_signals.h"
#include "platform/process/standard_descriptors.h"
#include "platform/runtime/fatal.h"
#include "shell/run.h"

int main() {
    // A logout or a quit during start-up ends the app through the quit, once the loop runs.
    quillo::platform::block_termination_signals();
    if (auto taken = quillo::open_standard_descriptors(); !taken) {
        quillo::platform::fatal(taken.error());
    }
    quillo::platform::hold_termination_signals();
    quillo::run();
}
