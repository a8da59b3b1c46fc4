// The main of the end-to-end tests. Each test process runs in a network namespace of its own,
// so the apps of tests that run side by side never compete for the engine's loopback ports,
// and no test depends on which ports of the machine are free.
#include <gtest/gtest.h>

#include <cstdio>

#include "own_network.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests)) {
        std::string error = quillo::test::enter_own_network();
        if (!error.empty()) {
            std::fprintf(stderr,
                         "the end-to-end tests need a network namespace (run as root): %s\n",
                         error.c_str());
            return 1;
        }
    }
    return RUN_ALL_TESTS();
}
