#include "platform/process/standard_descriptors.h"
#include "platform/runtime/fatal.h"
#include "shell/run.h"

int main() {
    if (auto taken = quillo::open_standard_descriptors(); !taken) {
        quillo::platform::fatal(taken.error());
    }
    quillo::run();
}
