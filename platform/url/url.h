#pragma once
// The one URL parser of the code base.
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quillo::platform {

class Url {
public:
    // Absolute URLs only; the text is kept in its normalised form.
    static Result<Url> parse(std::string_view text);
    const std::string& str() const { return text_; }

private:
    explicit Url(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

}  // namespace quillo::platform
