#include "shell/dispatch_command.h"

#include <string_view>

#include "platform/framework/command_args.h"
#include "platform/runtime/runtime.h"
#include "shell/close_guard.h"

namespace quillo {
namespace {

using platform::CommandCall;
using platform::Json;

// A body that gives no value: null on success, its text as the rejection otherwise.
void answer(const CommandCall& call, const Result<void>& done) {
    if (done) {
        call.responder.resolve(Json());
    } else {
        call.responder.reject(done.error());
    }
}

void run_close_after_save(CommandCall& call) { answer(call, close_after_save(call.app)); }

void run_close_guard_ready(CommandCall& call) {
    auto ready = platform::required_bool(call.payload, call.name, "ready");
    if (!ready) return call.responder.reject(ready.error());
    close_guard_ready(call.app, *ready);
    call.responder.resolve(Json());
}

// For an arm that runs on the asynchronous runtime: the call moves into a task on a worker,
// where `body` answers it. The worker queue is bounded, so a page that floods it gets a
// clear refusal rather than a call that never ends.
[[maybe_unused]] void run_in_task(CommandCall& call, void (*body)(CommandCall& call)) {
    platform::Responder responder = call.responder;
    platform::Runtime& runtime = call.app.runtime();
    if (!runtime.spawn_task([call = std::move(call), body]() mutable { body(call); })) {
        responder.reject("too many commands are waiting to run");
    }
}

// Each command and the arm that answers it; a command arrives with its body by adding a
// row. Arms that run on the main thread answer before they return; an arm for the runtime
// hands the call to `run_in_task`.
struct Arm {
    std::string_view name;
    void (*run)(CommandCall& call);
};

constexpr Arm arms[] = {
    {"close_after_save", run_close_after_save},
    {"close_guard_ready", run_close_guard_ready},
};

}  // namespace

bool dispatch_command(CommandCall call) {
    for (const Arm& arm : arms) {
        // Byte for byte: no case folding, trimming or prefix match.
        if (call.name == arm.name) {
            arm.run(call);
            return true;
        }
    }
    return false;
}

}  // namespace quillo
