/*
 * Answers a request for an embedded asset without the web view: an empty path or "/" means
 * "/index.html", an unknown key gets 404 and a corrupt one 500. Other assets go out as stored. An
 * HTML page goes through complete_csp with the configured policy and the asset's hashes, and is
 * sent with the resulting policy, or as a 500 if completing throws.
 */
#include "platform/framework/asset_response.h"

#include <exception>

namespace quillo::platform {
namespace {

AssetResponse text_response(int status, std::string body) {
    return {status, "text/plain; charset=utf-8", std::move(body), std::nullopt};
}

}  // namespace

AssetResponse serve_asset(const AppConfig& config, std::string_view path,
                          const NonceSource& next_nonce) {
    if (path.empty() || path == "/") path = "/index.html";
    // A config without an asset table answers every path with 404.
    const EmbeddedAsset* asset = config.assets ? config.assets->find(path) : nullptr;
    if (asset == nullptr) return text_response(404, "not found");
    auto body = decompress(*asset);
    if (!body) return text_response(500, body.error());
    if (!is_html(*asset)) return {200, std::string(asset->content_type), std::move(*body), {}};
    try {
        CompletedPage page =
            complete_csp({config.security.csp, asset->script_hashes, asset->style_hashes,
                          config.security.complete_script_src, config.security.complete_style_src},
                         std::move(*body), next_nonce);
        return {200, std::string(asset->content_type), std::move(page.page),
                std::move(page.policy)};
    } catch (const std::exception& e) {
        return text_response(500, e.what());
    }
}

}  // namespace quillo::platform
