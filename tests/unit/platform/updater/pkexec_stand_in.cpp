#include "pkexec_stand_in.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/support/in_child.h"
#include "tests/support/temp_dir.h"

namespace quillo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* pkexec = "/usr/bin/pkexec";

std::string failed(const std::string& what) {
    return "cannot set up the stand-in pkexec: " + what + ": " + std::strerror(errno);
}

// In the child's own mount namespace: the stand-in over the machine's pkexec, or over its
// absence (an overlay of /usr/bin with `layer` on top); the null device, which cannot be run,
// over the machine's pkexec when there should be none.
std::string put_in_place(const std::string& script, const fs::path& layer) {
    if (unshare(CLONE_NEWNS) != 0) return failed("unshare");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("mount");
    struct stat st {};
    const bool present = lstat(pkexec, &st) == 0;
    if (script.empty()) {
        if (present && mount("/dev/null", pkexec, nullptr, MS_BIND, nullptr) != 0) {
            return failed("bind /dev/null");
        }
        return "";
    }
    const fs::path stand_in = layer / "pkexec";
    std::ofstream(stand_in) << "#!/bin/sh\n" << script;
    if (chmod(stand_in.c_str(), 0755) != 0) return failed("chmod");
    if (present) {
        if (mount(stand_in.c_str(), pkexec, nullptr, MS_BIND, nullptr) != 0) return failed("bind");
    } else {
        // The layer's own mode becomes /usr/bin's, which every user must be able to enter.
        if (chmod(layer.c_str(), 0755) != 0) return failed("chmod layer");
        const std::string options = "lowerdir=" + layer.string() + ":/usr/bin";
        if (mount("overlay", "/usr/bin", "overlay", MS_RDONLY, options.c_str()) != 0) {
            return failed("overlay");
        }
    }
    return "";
}

}  // namespace

std::string with_pkexec(const std::string& script, const std::function<std::string()>& step) {
    TempDir layer;  // outlives the child, whose mounts go with it
    return in_child([&] {
        if (std::string why = put_in_place(script, layer.path()); !why.empty()) return why;
        return step();
    });
}

}  // namespace quillo::test
