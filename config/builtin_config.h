#pragma once
// Everything the shell is built with, fixed at build time and compiled into the executable.
#include "platform/framework/app_config.h"

namespace quillo {

using BuiltinConfig = platform::AppConfig;

BuiltinConfig builtin_config();

}  // namespace quillo
