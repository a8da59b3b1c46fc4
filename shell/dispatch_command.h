#pragma once
// The one handler for the page's own commands: finds the command by its exact name, reads
// its arguments, runs its body and answers the call. Called by the command bridge on the
// main thread for every admitted call that is not a framework operation.
#include "platform/framework/command.h"

namespace quillo {

// True when the name is a command (the call is answered, or a task that answers it runs);
// false releases the call unanswered and runs nothing.
bool dispatch_command(platform::CommandCall call);

}  // namespace quillo
