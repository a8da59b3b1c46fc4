/*
 * Checks UTF-8 and rewrites ill-formed input. sequence_at judges the sequence at one position.
 * is_valid_utf8 stops at the first failure. lossy_utf8 copies each good sequence and writes one
 * replacement per failing run, advancing by the length that sequence_at reports.
 */
#include "engine/lossy_utf8.h"

#include <cstddef>

namespace quillo {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `i`, or 0; `bad` receives how many bytes form the
// invalid subsequence to replace.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    std::size_t len = 0;
    // Narrowing the second byte rejects overlong forms after E0 and F0, surrogates after ED, and
    // values past U+10FFFF after F4.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // Lead bytes C0, C1 and F5 to FF, and stray continuation bytes, are each one invalid byte.
        bad = 1;
        return 0;
    }
    std::size_t k = 1;
    // The loop also stops at the end of input, so a truncated final sequence is bad by the bytes
    // it has.
    for (; k < len && i + k < s.size(); ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        const bool in_range = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!in_range) break;
    }
    if (k == len) return len;
    // For E2 82 41, k reaches 2: E2 82 becomes one replacement and 41 is read afresh as ASCII.
    bad = k;
    return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t bad = 0;
        const std::size_t n = sequence_at(bytes, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    // Only a lower bound: each single bad byte becomes three output bytes.
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t bad = 0;
        const std::size_t n = sequence_at(bytes, i, bad);
        if (n == 0) {
            out += kReplacement;
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace quillo
