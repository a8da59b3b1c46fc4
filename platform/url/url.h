#pragma once
// The one URL parser of the code base.
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quillo::platform {

class Url {
  public:
    // Absolute URLs only; the text is kept in its normalised form.
    static Result<Url> parse(std::string_view text);
    const std::string& str() const { return text_; }

    // Components as the URL carries them, still percent-encoded. The scheme and the host
    // are lower-cased; a port equal to the scheme's default counts as none.
    const std::string& scheme() const { return scheme_; }
    const std::string& host() const { return host_; }
    std::optional<int> port() const { return port_; }
    bool has_userinfo() const { return has_userinfo_; }
    const std::string& path() const { return path_; }
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    // Scheme, host and port alike.
    bool same_origin(const Url& other) const {
        return scheme_ == other.scheme_ && host_ == other.host_ && port_ == other.port_;
    }

  private:
    static Result<Url> parse_once(std::string_view text);
    explicit Url(std::string text) : text_(std::move(text)) {}
    std::string text_;
    std::string scheme_;
    std::string host_;
    std::optional<int> port_;
    bool has_userinfo_ = false;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

}  // namespace quillo::platform
