#pragma once
// One bounded HTTPS GET for the updater: system trust store, proxies from the environment,
// a fixed User-Agent, and limits on the wait and on the size of what comes back.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace quillo::platform {

struct HttpLimits {
    std::chrono::seconds connect_timeout{30};
    std::chrono::seconds total_timeout{60};
    std::uint64_t max_body_bytes = 1 << 20;
    std::string body_name = "response";  // names the body in the size-bound text
};

struct HttpResponse {
    long status = 0;
    std::vector<std::uint8_t> body;
    // A success status came, but its body could not be read whole (cut off, over the size
    // bound, too slow): why, and `body` is incomplete.
    std::optional<std::string> body_error;
};

inline constexpr const char* updater_user_agent = "quillo-updater/1.0";

// The manifest is not signed, so whoever answers for an endpoint chooses the download URL:
// any scheme but https and http (gopher, dict, file...) would let it make the client send
// bytes of its choosing to any port, or read local files. Fails with a text naming the
// scheme, or with the URL parser's text.
Result<void> allowed_scheme(const std::string& url);

// Fails when no answer came (connection, TLS, transfer, time-out or size bound before a
// success status) and for a URL or redirect of a scheme other than https and http; any
// status is an answer.
Result<HttpResponse> http_get(const std::string& url, const std::string& accept,
                              const HttpLimits& limits);

// "Not Found" for 404; empty for a code without a registered phrase.
std::string reason_phrase(long status);

}  // namespace quillo::platform
