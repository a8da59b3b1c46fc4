/*
 * Finds, fetches and checks a release. `check` tries each configured endpoint in order until one
 * yields a readable manifest, compares its version with the running one and picks this target's
 * archive, packing into an `Update` everything the later steps need. `download` then fetches that
 * archive under the archive limits, checks it through `verify`, and inspects it as the install
 * would unpack it, so an archive that fails any step is never returned. `verify_archive` keeps the
 * signature-then-version rule apart so it can run without an `Updater`.
 */
#include "platform/updater/updater.h"

#include "platform/bundle/bundle_layout.h"
#include "platform/updater/manifest.h"
#include "platform/updater/minisign.h"
#include "platform/updater/unpack.h"

namespace quillo::platform {
namespace {

// 1 << 20 is 1,048,576, so the archive cap below, 512 * MiB, comes to 536,870,912 bytes.
constexpr std::uint64_t MiB = 1 << 20;

// Renders keys as a bracketed, comma-separated list of quoted strings for the error text: {a, b}
// gives ["a", "b"], and an empty list gives [].
std::string quoted_keys(const std::vector<std::string>& keys) {
    std::string out = "[";
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + keys[i] + "\"";
    }
    return out + "]";
}

}  // namespace

HttpLimits manifest_limits() {
    return {std::chrono::seconds(30), std::chrono::seconds(60), 1 * MiB, "release JSON"};
}

HttpLimits archive_limits() {
    return {std::chrono::seconds(30), std::chrono::seconds(30 * 60), 512 * MiB, "update archive"};
}

// The bundle is derived from the executable's path once, here, so a path outside a bundle fails
// the build rather than a later check.
Result<Updater> Updater::build(UpdaterOptions options) {
    auto bundle = bundle_of(options.executable);
    if (!bundle) return err("Failed to determine updater package extract path.");
    return Updater(std::move(options), std::move(*bundle));
}

Result<std::optional<Update>> Updater::check() const {
    std::string current = options_.current_version.to_string();
    std::optional<Manifest> manifest;
    std::optional<std::string> remembered;
    // A transport failure or an unreadable manifest moves on to the next endpoint and keeps its
    // text. A non-2xx status moves on without recording anything. A body error or JSON that does
    // not parse ends the whole check.
    for (const std::string& endpoint : options_.endpoints) {
        std::string url = fill_endpoint(endpoint, options_.target, current);
        // A URL that does not parse, or of another scheme, ends the check at once.
        if (auto allowed = allowed_scheme(url); !allowed) return err(allowed.error());
        auto response = http_get(url, "application/json", options_.manifest);
        if (!response) {
            remembered = response.error();
            continue;
        }
        // 204 answers that there is no update, without trying further endpoints.
        if (response->status == 204) return std::optional<Update>();
        if (response->status < 200 || response->status > 299) continue;
        if (response->body_error) return err(*response->body_error);
        auto json = parse_json(std::string_view(
            reinterpret_cast<const char*>(response->body.data()), response->body.size()));
        if (!json) return err(json.error());
        auto read = read_manifest(*json);
        if (!read) {
            remembered = read.error();
            continue;
        }
        manifest = std::move(*read);
        break;
    }
    // Only the last recorded error is reported; if every endpoint merely gave a non-2xx status,
    // nothing was recorded and the generic text is used.
    if (!manifest) {
        return err(remembered.value_or("Could not fetch a valid release JSON from the remote"));
    }
    // Not-greater covers equal and older versions alike.
    if (!(manifest->version > options_.current_version)) return std::optional<Update>();

    // The top-level archive is the default. A `platforms` object overrides it with the first of
    // this target's keys it contains, in `target_keys` order; with none present, the top-level
    // archive still serves, and only with neither does the check fail.
    std::optional<ReleaseArchive> archive = manifest->archive;
    if (manifest->platforms) {
        auto keys = target_keys(options_.target);
        for (const std::string& key : keys) {
            if (auto it = manifest->platforms->find(key); it != manifest->platforms->end()) {
                archive = it->second;
                break;
            }
        }
        if (!archive) {
            return err("None of the fallback platforms `" + quoted_keys(keys) +
                       "` were found in the response `platforms` object");
        }
    }
    // The key, current version, bundle and archive limits ride along so the later steps need no
    // `Updater`.
    return std::optional<Update>(Update{manifest->version.to_string(), archive->url,
                                        archive->signature, options_.pubkey, current, bundle_,
                                        options_.archive});
}

Result<Bytes> Updater::download(const Update& update) const {
    auto response = http_get(update.download_url, "application/octet-stream", update.archive);
    if (!response) return err(response.error());
    if (response->status < 200 || response->status > 299) {
        // When `reason_phrase` returns empty, the text shows <unknown status code> after the
        // number.
        std::string phrase = reason_phrase(response->status);
        return err("`Download request failed with status: " + std::to_string(response->status) +
                   " " + (phrase.empty() ? "<unknown status code>" : phrase) + "`");
    }
    if (response->body_error) return err(*response->body_error);
    Bytes bytes = std::move(response->body);
    // The signature is checked first, so inspection only ever reads bytes that the key vouches
    // for.
    if (auto verified = verify(update, bytes); !verified) return err(verified.error());
    // Refused here rather than at the install: an archive that cannot become a working app is
    // never announced.
    if (auto inspected = inspect_archive(bytes); !inspected) return err(inspected.error());
    return bytes;
}

Result<void> verify(const Update& update, std::span<const std::uint8_t> archive) {
    return verify_archive(archive, update.pubkey, update.signature, update.version);
}

Result<void> verify_archive(std::span<const std::uint8_t> archive, std::string_view public_key,
                            std::string_view signature, std::string_view announced_version) {
    // A bad signature stops here; otherwise what `minisign_verify` returns is held against the
    // announced version.
    auto trusted = minisign_verify(archive, public_key, signature);
    if (!trusted) return err(trusted.error());
    return check_signed_version(*trusted, announced_version);
}

}  // namespace quillo::platform
