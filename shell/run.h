#pragma once
#include "platform/framework/app.h"

namespace quillo {

// Builds and runs the application; never returns.
[[noreturn]] void run();

Result<void> setup(platform::App& app);

void handle_run_event(const platform::AppHandle& app, platform::RunEvent& event);

}  // namespace quillo
