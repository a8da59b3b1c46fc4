#include "engine/session_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/process/os_error.h"
#include "platform/process/unique_fd.h"
#include "platform/process/write_all.h"

namespace quillo {
namespace {

constexpr const char* kSessionFile = "session.json";
constexpr const char* kKeyFile = "session.key";

Error last_os_error() { return err(os_error_text(errno)); }

// mkdir -p with mode 0777 (the umask applies); an existing folder is fine.
Result<void> create_folder_all(const std::filesystem::path& folder) {
    if (folder.empty()) return {};
    if (::mkdir(folder.c_str(), 0777) == 0) return {};
    int e = errno;
    if (e == ENOENT && folder.has_relative_path() && folder.parent_path() != folder) {
        if (auto parent = create_folder_all(folder.parent_path()); !parent) return parent;
        if (::mkdir(folder.c_str(), 0777) == 0) return {};
        e = errno;
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return err(os_error_text(e));
}

std::string session_json(std::uint16_t port, std::string_view secret) {
    // A map sorted by name gives "origin" before "secret".
    std::map<std::string, std::string> members{
        {"origin", "http://127.0.0.1:" + std::to_string(port)},
        {"secret", std::string(secret)},
    };
    return nlohmann::json(members).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Result<void> publish_session(const std::filesystem::path& data_folder, std::uint16_t port,
                             std::string_view secret) {
    const std::string bytes = session_json(port, secret);
    const std::filesystem::path target = data_folder / kSessionFile;
    if (auto made = create_folder_all(target.parent_path()); !made) return made;

    std::filesystem::path temp = target;
    temp.replace_filename(target.filename().string() + ".tmp");

    // Whatever stands at the temporary name (a file left by a failed write, or a link or
    // FIFO planted there) goes, and the file is made fresh: the secret never lands in a
    // link's target, and this open, made under the start lock, cannot block on a FIFO.
    // A folder there is not removed: its error is the result.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return last_os_error();
    UniqueFd file(::open(temp.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (file.get() < 0) return last_os_error();
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return last_os_error();
    if (!S_ISREG(st.st_mode)) return err(os_error_text(EINVAL));
    if (::fchmod(file.get(), 0600) != 0) return last_os_error();
    if (auto written = write_all(file.get(), bytes); !written) return written;
    // A close error after a complete write is not reported: nothing was flushed anyway.
    file.reset();

    if (std::rename(temp.c_str(), target.c_str()) != 0) return last_os_error();
    return {};
}

void clear_session(const std::filesystem::path& data_folder) noexcept {
    // unlink, not remove: an empty folder of that name is not ours to delete.
    try {
        ::unlink((data_folder / kSessionFile).c_str());
    } catch (...) {
    }
    try {
        ::unlink((data_folder / kKeyFile).c_str());
    } catch (...) {
    }
}

}  // namespace quillo
