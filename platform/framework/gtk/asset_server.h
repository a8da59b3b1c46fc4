#pragma once
// The application's own origin: a custom URI scheme served from the embedded asset table.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "platform/framework/app_config.h"
#include "platform/framework/app_scheme.h"

namespace quillo::platform {

// The address of an application-relative path at the own origin.
std::string app_url(std::string_view relative);

// `config` must outlive the context.
void register_asset_scheme(WebKitWebContext* context, const AppConfig& config);

}  // namespace quillo::platform
