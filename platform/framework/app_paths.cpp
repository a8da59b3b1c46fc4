#include "platform/framework/app_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/bundle/bundle_layout.h"
#include "platform/process/os_error.h"
#include "platform/process/own_executable.h"

namespace quillo::platform {

namespace {

// Entries larger than this are not a home we would trust anyway.
constexpr size_t max_passwd_entry = 1 << 20;

// HOME, else the user's entry in the password database, as every desktop program does.
Result<std::filesystem::path> home_dir() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::filesystem::path(home);
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int rc;
    while ((rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < max_passwd_entry) {
        buffer.resize(buffer.size() * 2);
    }
    if (rc == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        return std::filesystem::path(found->pw_dir);
    }
    std::string why = rc != 0 ? "the password database failed: " + os_error_message(rc)
                              : "the password database has no home for this user";
    return err("unknown path: HOME is not set and " + why);
}

}  // namespace

Result<std::filesystem::path> app_data_dir(std::string_view identifier) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is invalid and must be ignored.
    if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / identifier;
    auto home = home_dir();
    if (!home) return err(home.error());
    return *home / ".local" / "share" / identifier;
}

Result<std::filesystem::path> current_executable() {
    // Read once: an installed update moves the running file away, and the restart must still
    // find the bundle it was started from.
    static const Result<std::filesystem::path> exe = own_executable();
    return exe;
}

Result<std::filesystem::path> executable_dir() {
    auto exe = current_executable();
    if (!exe) return exe;
    if (!exe->has_parent_path()) return err("unknown path: the executable has no folder");
    return exe->parent_path();
}

Result<std::filesystem::path> resource_dir() {
    auto exe_dir = executable_dir();
    if (!exe_dir) return err(exe_dir.error());
    return resources_beside(*exe_dir);
}

}  // namespace quillo::platform
