/*
 * Checks the built-in configuration against fixed expectations: identity, main window, the order
 * of the policy directives, the updater section, packaging and icon, and the embedded assets
 * against their source files. It also checks the policy completed for the boot page, and
 * serve_asset's answers for a page, other files, unknown paths and a failing nonce source. Where a
 * value depends on a nonce, a fixed generator makes the output predictable.
 */
#include "config/builtin_config.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/framework/asset_response.h"
#include "platform/framework/csp.h"

namespace quillo {
namespace {

// Reads a file from the source tree as raw bytes. A missing file gives an empty string, which then
// fails the comparison.
std::string read_source(const std::string& relative) {
    std::ifstream in(std::string(QUILLO_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(BuiltinConfig, Identity) {
    BuiltinConfig c = builtin_config();
    EXPECT_EQ(c.product_name, "Quillo");
    EXPECT_EQ(c.version, "1.4.1");
    EXPECT_EQ(c.identifier, "app.quillo.desktop");
    EXPECT_EQ(c.package.version, (platform::SemVer{1, 4, 1, "", ""}));
    EXPECT_EQ(c.package.crate_name, "quillo-desktop");
    EXPECT_EQ(c.frontend_dist, "./loading");
}

TEST(BuiltinConfig, MainWindow) {
    BuiltinConfig c = builtin_config();
    ASSERT_EQ(c.windows.size(), 1u);
    const platform::WindowConfig& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_TRUE(w.create);
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Quillo");
    EXPECT_EQ(w.inner_size.width, 1400.0);
    EXPECT_EQ(w.inner_size.height, 900.0);
    ASSERT_TRUE(w.min_inner_size);
    EXPECT_EQ(w.min_inner_size->width, 900.0);
    EXPECT_EQ(w.min_inner_size->height, 600.0);
    EXPECT_FALSE(w.max_inner_size);
    EXPECT_FALSE(w.center);
    EXPECT_FALSE(w.position);
    EXPECT_EQ(w.title_bar_style, platform::TitleBarStyle::overlay);
    EXPECT_TRUE(w.hidden_title);
    ASSERT_TRUE(w.traffic_light_position);
    EXPECT_EQ(w.traffic_light_position->x, 14.0);
    EXPECT_EQ(w.traffic_light_position->y, 24.0);
    EXPECT_FALSE(w.drag_drop_enabled);
    EXPECT_TRUE(w.resizable);
    EXPECT_FALSE(w.devtools.has_value());
}

TEST(BuiltinConfig, PolicyHasThirteenDirectivesInOrder) {
    std::string csp = builtin_config().security.csp;
    std::vector<std::string> names;
    std::istringstream directives(csp);
    // Each ';'-separated directive contributes its first word. An empty directive would add an
    // empty name, and the two checks below also rule out ";;" and a trailing ';'.
    for (std::string d; std::getline(directives, d, ';');) {
        std::istringstream words(d);
        std::string name;
        words >> name;
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"default-src", "script-src", "script-src-attr",
                                               "style-src", "style-src-attr", "font-src", "img-src",
                                               "connect-src", "object-src", "base-uri",
                                               "form-action", "frame-src", "frame-ancestors"}));
    EXPECT_EQ(csp.find(";;"), std::string::npos);
    EXPECT_NE(csp.back(), ';');
}

TEST(BuiltinConfig, UpdaterSection) {
    BuiltinConfig c = builtin_config();
    ASSERT_EQ(c.plugins.size(), 1u);
    auto updater = nlohmann::json::parse(c.plugins.at("updater"));
    // Exactly two keys, endpoints and pubkey. Any extra key fails here.
    ASSERT_EQ(updater.size(), 2u);
    ASSERT_EQ(updater["endpoints"].size(), 2u);
    EXPECT_TRUE(updater["endpoints"][0].get<std::string>().ends_with(
        "/releases/latest/download/latest.json"));
    EXPECT_TRUE(updater["endpoints"][1].get<std::string>().ends_with(
        "/update/{{target}}/{{arch}}/{{current_version}}"));
    std::string pubkey = updater["pubkey"];
    EXPECT_EQ(pubkey.size(), 152u);
    // A minisign public-key file: comment line, then "Ed" + key id + key in base64.
    std::vector<unsigned char> file(pubkey.size());
    size_t len = 0;
    ASSERT_EQ(sodium_base642bin(file.data(), file.size(), pubkey.c_str(), pubkey.size(), nullptr,
                                &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    std::string text(file.begin(), file.begin() + static_cast<long>(len));
    EXPECT_TRUE(text.starts_with("untrusted comment: minisign public key "));
    std::string key_line = text.substr(text.find('\n') + 1);
    ASSERT_TRUE(key_line.ends_with("\n"));
    key_line.pop_back();
    // Algorithm "Ed", an 8-byte key id, a 32-byte Ed25519 key.
    unsigned char key[64];
    ASSERT_EQ(sodium_base642bin(key, sizeof key, key_line.c_str(), key_line.size(), nullptr, &len,
                                nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    // 42 = 2 bytes of algorithm + 8 of key id + 32 of Ed25519 key.
    EXPECT_EQ(len, 42u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 2), "Ed");
}

TEST(BuiltinConfig, PackagingAndIcon) {
    BuiltinConfig c = builtin_config();
    EXPECT_EQ(c.packaging.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                           "icons/128x128@2x.png",
                                                           "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_EQ(c.packaging.external_binaries, std::vector<std::string>{"binaries/quillo-node"});
    EXPECT_FALSE(c.packaging.copyright);
    EXPECT_EQ(c.default_window_icon.width, 32u);
    EXPECT_EQ(c.default_window_icon.height, 32u);
    // 4096 bytes = 32 × 32 pixels × 4 RGBA bytes, compared against the raw icon file.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.default_window_icon.rgba), 4096),
              read_source("icons/32x32.rgba"));
}

TEST(EmbeddedAssets, DecompressToTheSourceFiles) {
    BuiltinConfig c = builtin_config();
    ASSERT_EQ(c.assets->assets.size(), 2u);
    for (const char* name : {"index.html", "glow.jpg"}) {
        const platform::EmbeddedAsset* asset = c.assets->find(std::string("/") + name);
        ASSERT_NE(asset, nullptr) << name;
        // Allows some overhead over the original size, since already-compressed data such as the
        // JPEG does not shrink.
        EXPECT_LT(asset->compressed.size(), asset->original_size + 64);
        auto bytes = platform::decompress(*asset);
        ASSERT_TRUE(bytes.ok()) << bytes.error();
        EXPECT_EQ(*bytes, read_source(std::string("loading/") + name)) << name;
    }
    EXPECT_EQ(c.assets->find("/glow.jpg")->content_type, "image/jpeg");
    EXPECT_EQ(c.assets->find("/index.html")->content_type, "text/html");
    EXPECT_EQ(c.assets->find("/missing.html"), nullptr);
}

TEST(EmbeddedAssets, BootPageHashIsTheSha256OfItsInlineScript) {
    std::string html = read_source("loading/index.html");
    size_t open = html.find("<script>");
    size_t close = html.find("</script>");
    ASSERT_NE(open, std::string::npos);
    // 8 skips the length of "<script>". The hash covers only the text between the tags.
    std::string script = html.substr(open + 8, close - open - 8);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()),
                       script.size());
    char b64[64];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);

    const platform::EmbeddedAsset* page = builtin_config().assets->find("/index.html");
    ASSERT_EQ(page->script_hashes.size(), 1u);
    EXPECT_EQ(page->script_hashes[0], "'sha256-" + std::string(b64) + "'");
    // 53 = "'sha256-" (8) + 44 base64 characters for a 32-byte digest + the closing quote (1). The
    // 64-byte buffer holds the 44 characters and the terminator.
    EXPECT_EQ(page->script_hashes[0].size(), 53u);
    EXPECT_TRUE(page->style_hashes.empty());
}

TEST(EmbeddedAssets, BootPagePolicyAsServed) {
    BuiltinConfig c = builtin_config();
    const platform::EmbeddedAsset* page = c.assets->find("/index.html");
    auto html = platform::decompress(*page);
    ASSERT_TRUE(html.ok());
    // The nonce generator always returns 42, so the policy and page can be matched as fixed
    // strings.
    platform::CompletedPage out = platform::complete_csp(
        {c.security.csp, page->script_hashes, page->style_hashes, true, true}, *html,
        [] { return uint64_t{42}; });
    EXPECT_NE(out.policy.find("; script-src 'self' " + std::string(page->script_hashes[0]) + ";"),
              std::string::npos);
    EXPECT_NE(out.policy.find("; style-src 'self' https://fonts.googleapis.com 'nonce-42';"),
              std::string::npos);
    EXPECT_NE(out.page.find("<style nonce=\"42\">"), std::string::npos);
    // No placeholder may be left in the page as served.
    EXPECT_EQ(out.page.find("__QUILLO_"), std::string::npos);
}

}  // namespace
}  // namespace quillo

namespace quillo {
namespace {

TEST(AssetServer, ServesPagesWithTheirPolicyAndOtherFilesWithout) {
    BuiltinConfig c = builtin_config();
    platform::AssetResponse page = platform::serve_asset(c, "/index.html", [] { return 7u; });
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.content_type, "text/html");
    ASSERT_TRUE(page.csp);
    EXPECT_NE(page.csp->find("'nonce-7'"), std::string::npos);
    EXPECT_NE(page.body.find("<style nonce=\"7\">"), std::string::npos);

    // "/" is answered as a page and carries a policy too.
    platform::AssetResponse root = platform::serve_asset(c, "/");
    EXPECT_EQ(root.status, 200);
    EXPECT_TRUE(root.csp);

    platform::AssetResponse image = platform::serve_asset(c, "/glow.jpg");
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.content_type, "image/jpeg");
    EXPECT_FALSE(image.csp);
}

TEST(AssetServer, UnknownPathIsNotFoundAndNeverAPage) {
    BuiltinConfig c = builtin_config();
    // A trailing slash, a parent step and a path without a leading slash must all miss, never
    // falling back to a page.
    for (const char* path : {"/missing.html", "/index.html/", "/../index.html", "index.html"}) {
        platform::AssetResponse r = platform::serve_asset(c, path);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_NE(r.content_type.find("text/plain"), std::string::npos) << path;
    }
}

TEST(AssetServer, NoEntropyMeansNoPage) {
    BuiltinConfig c = builtin_config();
    // When the nonce source throws, the answer is a 500 with no page body, rather than a page
    // served without a fresh nonce.
    platform::AssetResponse r = platform::serve_asset(
        c, "/index.html", []() -> uint64_t { throw std::runtime_error("entropy source failed"); });
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body.find("<html"), std::string::npos);
}

}  // namespace
}  // namespace quillo
