#pragma once
// The updater's settings as the application's configuration holds them: read here, above the
// updater, so that the updater takes plain values and knows nothing of the framework.
#include "platform/framework/app_config.h"
#include "platform/result.h"
#include "platform/updater/updater.h"

namespace quillo {

// The "updater" section of the configuration, its version and the running executable.
Result<platform::UpdaterOptions> updater_options(const platform::AppConfig& config);

}  // namespace quillo
