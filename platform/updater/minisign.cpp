/*
 * Checks minisign signatures with libsodium. minisign_verify decodes the base64 public key and
 * signature files and requires their key ids to match. It then verifies the Ed25519 signature over
 * the data or over its BLAKE2b-512 hash. Last, it verifies the global signature over the trusted
 * comment and returns that comment. check_signed_version then compares the comment's version field
 * with the version the manifest announced.
 */
#include "platform/updater/minisign.h"

#include <glib.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/semver/semver.h"

namespace quillo::platform {
namespace {

// The minisign key and signature blobs begin with this 2-byte algorithm tag and 8-byte key id,
// followed by the 32-byte key or the 64-byte signature.
constexpr size_t key_id_size = 8;
constexpr size_t algorithm_size = 2;

// Standard padded base64 with no characters ignored. The buffer holds 3 bytes per 4 characters
// plus slack, and any input left unconsumed, such as trailing text, fails.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text, std::string_view what) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return err("invalid base64 in the " + std::string(what));
    }
    out.resize(length);
    return out;
}

// The lines of a minisign file; a trailing line feed (or CR LF) ends the last one.
std::vector<std::string_view> lines_of(std::string_view text) {
    // A trailing line feed adds no empty last line, but blank lines inside are kept: "a\n\nb\n"
    // gives a, an empty line, then b.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    return lines;
}

// sodium_init runs once, on first use. A negative result makes every minisign_verify call fail.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

struct PublicKey {
    std::array<std::uint8_t, key_id_size> id;
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key;
};

// The key is base64 of the whole .pub file. Its second line is base64 again and must decode to 42
// bytes: "Ed", the key id, then the 32-byte key.
Result<PublicKey> read_public_key(std::string_view base64) {
    auto file = base64_decode(base64, "public key");
    if (!file) return err(file.error());
    std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
    auto lines = lines_of(text);
    if (lines.size() != 2 || !lines[0].starts_with("untrusted comment: ")) {
        return err("invalid public key: expected an untrusted comment line and a key line");
    }
    auto blob = base64_decode(lines[1], "public key line");
    if (!blob) return err(blob.error());
    if (blob->size() != algorithm_size + key_id_size + crypto_sign_PUBLICKEYBYTES ||
        (*blob)[0] != 'E' || (*blob)[1] != 'd') {
        return err("invalid public key: unsupported algorithm or length");
    }
    PublicKey key;
    std::copy_n(blob->begin() + algorithm_size, key_id_size, key.id.begin());
    std::copy_n(blob->begin() + algorithm_size + key_id_size, key.key.size(), key.key.begin());
    return key;
}

}  // namespace

Result<std::string> minisign_verify(std::span<const std::uint8_t> data, std::string_view public_key,
                                    std::string_view signature) {
    if (!sodium_ready()) return err("the signature checker could not be initialised");
    auto key = read_public_key(public_key);
    if (!key) return err(key.error());

    auto file = base64_decode(signature, "signature");
    if (!file) return err(file.error());
    std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
    // Gives a specific reason when the decoded bytes are not text, before the line checks could
    // give a vaguer one.
    if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) {
        return err(
            "the signature does not decode to UTF-8 text: it must be the content of the "
            "release's .sig file, in base64");
    }
    auto lines = lines_of(text);
    constexpr std::string_view trusted_prefix = "trusted comment: ";
    if (lines.size() != 4 || !lines[0].starts_with("untrusted comment: ") ||
        !lines[2].starts_with(trusted_prefix)) {
        return err(
            "invalid signature: expected an untrusted comment, a signature, a trusted "
            "comment and a global signature");
    }
    auto sig = base64_decode(lines[1], "signature line");
    if (!sig) return err(sig.error());
    // 74 bytes: the tag, the key id and the 64-byte signature.
    if (sig->size() != algorithm_size + key_id_size + crypto_sign_BYTES) {
        return err("invalid signature: wrong length");
    }
    // Letter case decides the mode: "ED" signs the 64-byte BLAKE2b hash of the data, and "Ed"
    // signs the data itself.
    bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
    if (!prehashed && !legacy) return err("invalid signature: unsupported algorithm");
    // Comparing the ids first gives a clear reason for a key mismatch instead of a bare
    // verification failure.
    if (!std::equal(key->id.begin(), key->id.end(), sig->begin() + algorithm_size)) {
        return err("the signature was made with a different key than the configured public key");
    }
    const std::uint8_t* raw_sig = sig->data() + algorithm_size + key_id_size;

    int checked;
    if (prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash;
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        checked = crypto_sign_verify_detached(raw_sig, hash.data(), hash.size(), key->key.data());
    } else {
        checked = crypto_sign_verify_detached(raw_sig, data.data(), data.size(), key->key.data());
    }
    if (checked != 0)
        return err("signature verification failed: the update does not match its signature");

    std::string_view trusted = lines[2].substr(trusted_prefix.size());
    auto global = base64_decode(lines[3], "global signature");
    if (!global) return err(global.error());
    if (global->size() != crypto_sign_BYTES) return err("invalid global signature: wrong length");
    // The global signature covers the 64 raw signature bytes followed by the trusted comment text.
    std::vector<std::uint8_t> signed_comment(raw_sig, raw_sig + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                    key->key.data()) != 0) {
        return err(
            "signature verification failed: the trusted comment does not match its signature");
    }
    return std::string(trusted);
}

// Only the first "version:" field counts. For "timestamp:1\tversion:v1.2.0" announced as "1.2.0",
// the 'v' is dropped, both sides parse, and they compare equal. If either side fails to parse, the
// two texts must match exactly.
Result<void> check_signed_version(std::string_view trusted_comment,
                                  std::string_view announced_version) {
    std::string_view rest = trusted_comment;
    while (true) {
        size_t tab = rest.find('\t');
        std::string_view field = rest.substr(0, tab);
        if (field.starts_with("version:")) {
            std::string_view signed_version = field.substr(8);
            std::string_view bare = signed_version;
            bare.remove_prefix(std::min(bare.find_first_not_of('v'), bare.size()));
            auto a = SemVer::parse(bare);
            auto b = SemVer::parse(announced_version);
            bool same = a && b ? *a == *b : bare == announced_version;
            if (same) return {};
            return err("The update was signed for version " + std::string(signed_version) +
                       " but the update endpoint announced version " +
                       std::string(announced_version) +
                       ". The endpoint response may have been tampered with to force installing a "
                       "different release.");
        }
        // A comment with no version field is accepted, since it has nothing to compare.
        if (tab == std::string_view::npos) return {};
        rest = rest.substr(tab + 1);
    }
}

}  // namespace quillo::platform
