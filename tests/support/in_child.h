#pragma once
// Runs a step in a forked child, which may change what the whole process sees (a private mount
// namespace) without touching the test, and hands back the text the step gives.
#include <functional>
#include <string>

namespace quillo::test {

// The text `step` gives in the child; "child failed" when none came back.
std::string in_child(const std::function<std::string()>& step);

}  // namespace quillo::test
