#pragma once
// A network namespace of the test process's own, with only loopback up.
#include <string>

namespace quillo::test {

// Moves this process (and so every app it starts) into a fresh network namespace and brings
// its loopback up. Call before any thread exists. Answers why it failed, or empty.
std::string enter_own_network();

}  // namespace quillo::test
