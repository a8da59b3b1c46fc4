#pragma once
// Which windows may call which commands from which pages: the application's own
// permissions and the grants, resolved into the access list at build time.
#include <vector>

#include "platform/framework/access_list.h"

namespace quillo {

// One allow and one deny permission per page command.
std::vector<platform::PermissionGroup> own_permissions();

std::vector<platform::AccessGrant> access_grants();

// Fails when a grant names an unknown permission or a pattern that cannot be read.
Result<platform::AccessList> access_list();

}  // namespace quillo
