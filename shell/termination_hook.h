#pragma once
// The answer to the application object's question whether it may end: a quit (the menu,
// a termination signal) is held by the close guard like a close of window "main".
// `install` runs once, from setup, on the main thread.
#include <cstdint>

#include "platform/appkit/objc_runtime.h"
#include "platform/framework/app.h"

namespace quillo::macos_quit {

Result<void> install(const platform::AppHandle& app);

// The delegate's `applicationShouldTerminate:`; the three arguments are not used. Answers 1
// to let the application end, 0 to keep it.
std::uint64_t should_terminate(platform::appkit::id receiver, platform::appkit::SEL selector,
                               platform::appkit::id sender);

}  // namespace quillo::macos_quit
