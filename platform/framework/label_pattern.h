#pragma once
// A wildcard pattern for window and web view labels: "*" any run of characters, "?" one
// character, "[...]" a class ("[!...]" or "[^...]" negated, "a-z" ranges).
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quillo::platform {

class LabelPattern {
  public:
    // Fails on a class that is never closed and on a "\" at the end.
    static Result<LabelPattern> parse(std::string_view text);
    bool matches(std::string_view label) const;
    const std::string& text() const { return text_; }

  private:
    explicit LabelPattern(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

}  // namespace quillo::platform
