#pragma once
// The administrator step runs /usr/bin/pkexec by that path. Tests put a stand-in there, or take
// it away, only inside a private mount namespace of a forked child, so the machine's own
// folder never changes.
#include <functional>
#include <string>

namespace quillo::test {

// The text `step` gives in a child where /usr/bin/pkexec is a shell script of `script`, or
// where nothing runs at that path when `script` is empty; the cause when that cannot be set up.
std::string with_pkexec(const std::string& script, const std::function<std::string()>& step);

}  // namespace quillo::test
