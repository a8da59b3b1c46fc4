#include "exec_runtime.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace quillo_node {

namespace {

// The C library's search path when PATH is unset.
constexpr const char* kDefaultPath = "/bin:/usr/bin";

}  // namespace

int exec_runtime(const char* runtime, char* const argv[]) {
    if (std::strchr(runtime, '/') != nullptr) {
        execv(runtime, argv);
        return errno;
    }
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : kDefaultPath;
    bool denied = false;
    int last = ENOENT;
    for (;;) {
        std::size_t colon = folders.find(':');
        std::string_view folder = folders.substr(0, colon);
        // An empty entry is the working folder.
        std::string candidate =
            folder.empty() ? std::string(runtime) : std::string(folder) + "/" + runtime;
        execv(candidate.c_str(), argv);
        last = errno;
        switch (last) {
            case EACCES:
                denied = true;
                break;
            case ENOENT:
            case ESTALE:
            case ENOTDIR:
            case ENODEV:
            case ETIMEDOUT:
                break;
            default:  // found, but it cannot run (ENOEXEC among others): stop here
                return last;
        }
        if (colon == std::string_view::npos) break;
        folders.remove_prefix(colon + 1);
    }
    return denied ? EACCES : last;
}

}  // namespace quillo_node
