#include "platform/updater/app_shape.h"

#include <sys/stat.h>

#include <fstream>

#include "platform/bundle/bundle_layout.h"
#include "platform/bundle/info_plist.h"

namespace quillo::platform {
namespace {

namespace fs = std::filesystem;

const fs::path plist_path = info_plist_in_bundle();

// The one verdict for the archive and the disk: `plist` is the Info.plist's text when it is a
// regular file, `executable` tells whether Contents/MacOS/NAME is a regular executable file.
template <class IsExecutable>
Result<void> verdict_of(const std::optional<std::string>& plist, IsExecutable executable) {
    const std::string no_app = "the update archive holds no app: ";
    if (!plist) return err(no_app + "`Contents/Info.plist` is missing below its top-level folder");
    auto name = plist_executable(*plist);
    if (!name) {
        return err(no_app + "`Contents/Info.plist` names no executable under `CFBundleExecutable`");
    }
    if (!executable(macos_in_bundle() / *name)) {
        return err(no_app + "`Contents/MacOS/" + *name +
                   "`, which `Contents/Info.plist` names, is not an executable file");
    }
    return {};
}

bool regular(const fs::path& path, struct stat& st) {
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void AppShape::add(const fs::path& path, bool executable) {
    executable_[path] = executable;
    if (path == plist_path) plist_.reset();
}

void AppShape::add_hard_link(const fs::path& path, const fs::path& target) {
    auto it = executable_.find(target);
    add(path, it != executable_.end() && it->second);
}

Result<void> AppShape::verdict() const {
    return verdict_of(plist_, [this](const fs::path& path) {
        auto it = executable_.find(path);
        return it != executable_.end() && it->second;
    });
}

Result<void> check_app(const fs::path& bundle) {
    std::optional<std::string> plist;
    struct stat st {};
    if (regular(bundle / plist_path, st)) {
        std::ifstream in(bundle / plist_path, std::ios::binary);
        std::string text(max_plist_bytes, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<size_t>(in.gcount()));
        plist = std::move(text);
    }
    return verdict_of(plist, [&bundle](const fs::path& path) {
        struct stat st {};
        return regular(bundle / path, st) && (st.st_mode & 0111) != 0;
    });
}

}  // namespace quillo::platform
