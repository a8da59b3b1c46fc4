#pragma once
// Web assets compiled into the executable, brotli-compressed, with the hash sources that the
// policy of each HTML page must admit.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quillo::platform {

struct EmbeddedAsset {
    std::string_view key;  // path inside the frontend folder, with a leading "/"
    std::string_view content_type;
    std::span<const uint8_t> compressed;
    size_t original_size = 0;
    std::span<const std::string_view> script_hashes;  // "'sha256-...'" sources
    std::span<const std::string_view> style_hashes;
};

struct AssetTable {
    std::span<const EmbeddedAsset> assets;

    const EmbeddedAsset* find(std::string_view key) const;
};

bool is_html(const EmbeddedAsset& asset);

// Decompressed per request, so the bytes stay compressed in memory.
Result<std::string> decompress(const EmbeddedAsset& asset);

}  // namespace quillo::platform
