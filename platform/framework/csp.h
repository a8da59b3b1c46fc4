#pragma once
// Serve-time completion of a page's content security policy: nonces replace the placeholder
// tokens in the page and are admitted in the policy together with the page's stored hashes.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace quillo::platform {

inline constexpr std::string_view script_nonce_token = "__QUILLO_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_token = "__QUILLO_STYLE_NONCE__";

struct CspInput {
    std::string_view policy;
    std::span<const std::string_view> script_hashes;
    std::span<const std::string_view> style_hashes;
    bool complete_script_src = true;
    bool complete_style_src = true;
};

struct CompletedPage {
    std::string page;    // with every placeholder replaced by its nonce
    std::string policy;  // the header value
};

using NonceSource = std::function<uint64_t()>;

// 64 bits from the system's entropy source.
uint64_t entropy_nonce();

CompletedPage complete_csp(const CspInput& input, std::string page,
                           const NonceSource& next_nonce = entropy_nonce);

}  // namespace quillo::platform
