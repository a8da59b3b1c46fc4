#pragma once
// A remote URL pattern of the access list, in the subset of the URL Pattern syntax that the
// grants use: a literal scheme and host, a literal port, "*" for any port or none, and a
// literal or "*" path, search and hash. A path that is unset, empty or "/", and a search or
// hash that is unset or empty, are widened to "*", so "http://localhost:*" admits every page
// of that host.
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/url/url.h"

namespace quillo::platform {

class UrlPattern {
  public:
    // Fails on text outside the subset, so a grant never admits more than it reads as.
    static Result<UrlPattern> parse(std::string_view text);
    bool matches(const Url& url) const;
    const std::string& text() const { return text_; }

  private:
    UrlPattern() = default;
    std::string text_;
    std::string scheme_;
    std::string host_;
    bool any_port_ = false;
    std::optional<int> port_;
    std::optional<std::string> path_;  // none: any
    std::optional<std::string> search_;
    std::optional<std::string> hash_;
};

}  // namespace quillo::platform
