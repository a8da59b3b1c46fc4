#pragma once
// A start-up fault: the message on standard error, then status 101.
#include <unistd.h>

#include <cstdio>
#include <string_view>

namespace quillo::platform {

[[noreturn]] inline void fatal(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    _exit(101);
}

}  // namespace quillo::platform
