#pragma once
// The shell's own access list with a probe's or a bench's commands added, granted to window
// main like the shell's own commands.
#include <string>
#include <vector>

#include "platform/framework/access_list.h"
#include "platform/result.h"

namespace quillo::test {

// `commands` form the permission group `group`, admitted from the app's own pages and from
// the `remote_urls` patterns.
Result<platform::AccessList> access_list_with(const std::string& group,
                                              const std::vector<std::string>& commands,
                                              std::vector<std::string> remote_urls = {});

}  // namespace quillo::test
