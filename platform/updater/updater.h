#pragma once
// The updater: reads the configured endpoints, finds a newer release for this platform,
// downloads and verifies its archive, and installs it over the running bundle.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/semver/semver.h"
#include "platform/updater/endpoint.h"
#include "platform/updater/http_get.h"

namespace quillo::platform {

using Bytes = std::vector<std::uint8_t>;

// Bounds on what the network hands us; the README lists them.
HttpLimits manifest_limits();  // 30 s to connect, 60 s in all, 1 MiB
HttpLimits archive_limits();   // 30 s to connect, 30 min in all, 512 MiB

struct UpdaterOptions {
    std::vector<std::string> endpoints;
    std::string pubkey;  // base64 of a minisign public-key file
    SemVer current_version;
    std::filesystem::path executable;
    UpdateTarget target = this_target();
    HttpLimits manifest = manifest_limits();
    HttpLimits archive = archive_limits();
};

// A release found by `check`: what verification and install need later.
struct Update {
    std::string version;  // canonical semantic-version text, no leading "v"
    std::string download_url;
    std::string signature;  // base64 of the minisign signature file
    std::string pubkey;
    std::string current_version;
    std::filesystem::path bundle;  // the installed bundle that the install replaces
    HttpLimits archive;
};

class Updater {
  public:
    // Fails when the executable does not lie in a bundle's Contents/MacOS folder.
    static Result<Updater> build(UpdaterOptions options);

    // Nothing when no newer release is published.
    Result<std::optional<Update>> check() const;
    // The archive's bytes, verified, and inspected as the install will unpack them.
    Result<Bytes> download(const Update& update) const;

  private:
    explicit Updater(UpdaterOptions options, std::filesystem::path bundle)
        : options_(std::move(options)), bundle_(std::move(bundle)) {}
    UpdaterOptions options_;
    std::filesystem::path bundle_;
};

// The signature against the configured key, then the signed version against the release's.
Result<void> verify(const Update& update, std::span<const std::uint8_t> archive);

// The same rule for any holder of the key: the app before it installs, and the administrator
// step, which is handed the archive, its signature and the announced version.
Result<void> verify_archive(std::span<const std::uint8_t> archive, std::string_view public_key,
                            std::string_view signature, std::string_view announced_version);

}  // namespace quillo::platform
