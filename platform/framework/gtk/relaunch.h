#pragma once
// The application restart: a new instance of the bundle (or of the executable) is started,
// then this process ends with status 0, without the exit event.

namespace quillo::platform {

[[noreturn]] void relaunch_and_end();

}  // namespace quillo::platform
