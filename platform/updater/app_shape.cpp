#include "platform/updater/app_shape.h"

#include <sys/stat.h>

#include <fstream>

#include "platform/bundle/bundle_layout.h"
#include "platform/bundle/info_plist.h"

namespace quillo::platform {
namespace {

namespace fs = std::filesystem;

const fs::path plist_path = info_plist_in_bundle();

bool regular(const fs::path& path, struct stat& st) {
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Result<void> app_verdict(const std::optional<std::string>& plist,
                         const std::function<bool(const fs::path&)>& executable) {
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
    return app_verdict(plist, [&bundle](const fs::path& path) {
        struct stat st {};
        return regular(bundle / path, st) && (st.st_mode & 0111) != 0;
    });
}

}  // namespace quillo::platform
