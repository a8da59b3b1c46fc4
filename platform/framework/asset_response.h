#pragma once
// The answer to a request for an embedded asset, decided without the web view: a page of
// the table is never answered without its policy header.
#include <optional>
#include <string>
#include <string_view>

#include "platform/framework/app_config.h"
#include "platform/framework/csp.h"

namespace quillo::platform {

struct AssetResponse {
    int status;
    std::string content_type;
    std::string body;
    std::optional<std::string> csp;  // the Content-Security-Policy header
};

AssetResponse serve_asset(const AppConfig& config, std::string_view path,
                          const NonceSource& next_nonce = entropy_nonce);

}  // namespace quillo::platform
