/*
 * Looks up, classifies and inflates entries of the embedded asset table. find scans linearly and
 * returns the first entry whose key matches exactly, or null.
 */
#include "platform/framework/asset_table.h"

#include <brotli/decode.h>

namespace quillo::platform {

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
    for (const EmbeddedAsset& asset : assets) {
        if (asset.key == key) return &asset;
    }
    return nullptr;
}

bool is_html(const EmbeddedAsset& asset) { return asset.content_type.starts_with("text/html"); }

Result<std::string> decompress(const EmbeddedAsset& asset) {
    // The buffer is sized exactly to the recorded size. A stream that decodes to fewer bytes, or
    // needs more room, counts as corrupt.
    std::string out(asset.original_size, '\0');
    size_t out_size = out.size();
    BrotliDecoderResult r =
        BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &out_size,
                                reinterpret_cast<uint8_t*>(out.data()));
    if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.original_size) {
        return err("embedded asset " + std::string(asset.key) + " is corrupt");
    }
    return out;
}

}  // namespace quillo::platform
