#include "shell/dispatch_command.h"

#include <string_view>

#include "platform/framework/command_args.h"
#include "platform/runtime/runtime.h"
#include "shell/close_guard.h"
#include "shell/export_folder.h"
#include "update/check_update.h"
#include "update/update_restart.h"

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

void run_update_restart(CommandCall& call) { answer(call, update_restart(call.app)); }

// The check waits on the network, so it runs on the blocking pool and the answer follows on
// a worker.
void run_update_check(CommandCall& call) {
    platform::Responder responder = call.responder;
    call.app.runtime()
        .spawn_blocking([app = call.app] { return update_check(app); })
        .then([responder](platform::BlockingOutcome<Result<Json>> outcome) {
            if (!outcome.ok()) return responder.reject(outcome.error().text());
            const Result<Json>& result = outcome.value();
            if (result) {
                responder.resolve(result.value());
            } else {
                responder.reject(result.error());
            }
        });
}

// For an arm that runs on the asynchronous runtime: the call moves into a task on a worker,
// where `body` answers it. The worker queue is bounded, so a page that floods it gets a
// clear refusal rather than a call that never ends.
template <class Body>
void run_in_task(CommandCall& call, Body body) {
    platform::Responder responder = call.responder;
    platform::Runtime& runtime = call.app.runtime();
    if (!runtime.spawn_task(
            [call = std::move(call), body = std::move(body)]() mutable { body(call); })) {
        responder.reject("too many commands are waiting to run");
    }
}

void run_choose_export_folder(CommandCall& call, platform::FolderChooserShow show) {
    auto current = platform::optional_string(call.payload, call.name, "current");
    if (!current) return call.responder.reject(current.error());
    choose_export_folder(
        call.app.runtime(), std::move(*current),
        [responder = call.responder](ExportFolderAnswer folder) {
            if (!folder) return responder.reject(folder.error());
            responder.resolve(*folder ? Json(**folder) : Json());
        },
        std::move(show));
}

// The chooser belongs to the page that called: bound here, on the main thread, while that
// page is the window's, it closes with the page.
void start_choose_export_folder(CommandCall& call) {
    platform::FolderChooserShow show = [](platform::FolderChooser,
                                          std::function<void(platform::ChosenFolder)> answered) {
        answered(std::nullopt);
    };
    if (auto window = call.app.window(call.window)) show = window->page_folder_chooser();
    run_in_task(call, [show = std::move(show)](CommandCall& c) mutable {
        run_choose_export_folder(c, std::move(show));
    });
}

// Each command and the arm that answers it; a command arrives with its body by adding a
// row. Arms that run on the main thread answer before they return; an arm for the runtime
// hands the call to `run_in_task`.
struct Arm {
    std::string_view name;
    void (*run)(CommandCall& call);
};

constexpr Arm arms[] = {
    {"choose_export_folder", start_choose_export_folder},
    {"close_after_save", run_close_after_save},
    {"close_guard_ready", run_close_guard_ready},
    {"update_check", [](CommandCall& call) { run_in_task(call, run_update_check); }},
    {"update_restart", run_update_restart},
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
