#pragma once
// The framework's own page operations, as permission data: every module has an allow and a
// deny permission per operation ("module:allow-<operation>", underscores as dashes) and a
// "module:default" set; "framework:default" is the union of the page modules' sets. Keys
// are "module.operation".
#include <string_view>
#include <vector>

#include "platform/framework/access_list.h"

namespace quillo::platform {

std::vector<PermissionGroup> framework_permissions();

// Whether the key names one of the framework's operations (served by the framework, never
// handed to the application's command handler).
bool is_framework_operation(std::string_view key);

}  // namespace quillo::platform
