/*
 * Completes a stored content security policy at serve time. parse_policy splits the header into
 * Directive records, and replace_tokens swaps each placeholder in the page for a fresh number from
 * the nonce source. admit then adds those nonces and the stored hashes to the named directive, and
 * write_policy joins everything back into one header value. Script placeholders are handled before
 * style ones, so nonces are drawn in that order.
 */
#include "platform/framework/csp.h"

#include <sys/random.h>

#include <cctype>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace quillo::platform {
namespace {

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

// Splits on any run of whitespace, so leading, trailing and repeated blanks yield no empty words.
std::vector<std::string> split_blanks(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

// Segments holding no word are dropped, so "a;;b;" gives two directives. A segment's first word is
// the name and the rest are its sources, in order.
std::vector<Directive> parse_policy(std::string_view policy) {
    std::vector<Directive> directives;
    size_t start = 0;
    while (start <= policy.size()) {
        size_t semi = policy.find(';', start);
        size_t end = semi == std::string_view::npos ? policy.size() : semi;
        std::vector<std::string> words = split_blanks(policy.substr(start, end - start));
        if (!words.empty()) {
            Directive d{words.front(), {}};
            d.sources.assign(words.begin() + 1, words.end());
            directives.push_back(std::move(d));
        }
        if (semi == std::string_view::npos) break;
        start = semi + 1;
    }
    return directives;
}

// Blanks are normalized on the way back: " default-src  'self' ;; img-src *" comes out as
// "default-src 'self'; img-src *".
std::string write_policy(const std::vector<Directive>& directives) {
    std::string out;
    for (const Directive& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const std::string& s : d.sources) out += " " + s;
    }
    return out;
}

std::vector<uint64_t> replace_tokens(std::string& page, std::string_view token,
                                     const NonceSource& next_nonce) {
    std::vector<uint64_t> nonces;
    size_t pos = 0;
    while ((pos = page.find(token, pos)) != std::string::npos) {
        uint64_t nonce = next_nonce();
        std::string text = std::to_string(nonce);
        // Moving past the inserted digits keeps the search going forward. Each occurrence gets its
        // own nonce, recorded in page order.
        page.replace(pos, token.size(), text);
        pos += text.size();
        nonces.push_back(nonce);
    }
    return nonces;
}

void admit(std::vector<Directive>& directives, std::string_view name,
           const std::vector<uint64_t>& nonces, std::span<const std::string_view> hashes) {
    // With nothing to admit, the policy stays exactly as parsed and no directive is created.
    if (nonces.empty() && hashes.empty()) return;
    Directive* d = nullptr;
    for (Directive& candidate : directives) {
        // When the name appears more than once, the last match is used. When it is absent, a new
        // directive goes at the end.
        if (candidate.name == name) d = &candidate;
    }
    if (d == nullptr) d = &directives.emplace_back(Directive{std::string(name), {}});
    bool has_self = false;
    for (const std::string& s : d->sources) has_self = has_self || s == "'self'";
    // Example: policy "default-src 'self'" with one script placeholder drawing 42 gives
    // "default-src 'self'; script-src 'self' 'nonce-42'". Hashes are appended as given.
    if (!has_self) d->sources.emplace_back("'self'");
    for (uint64_t n : nonces) d->sources.push_back("'nonce-" + std::to_string(n) + "'");
    for (std::string_view h : hashes) d->sources.emplace_back(h);
}

}  // namespace

uint64_t entropy_nonce() {
    uint64_t n = 0;
    if (getentropy(&n, sizeof n) != 0) {
        // Without entropy a nonce would be guessable; refusing to serve is the only safe answer.
        throw std::runtime_error(std::string("entropy source failed: ") + std::strerror(errno));
    }
    return n;
}

CompletedPage complete_csp(const CspInput& input, std::string page, const NonceSource& next_nonce) {
    std::vector<Directive> directives = parse_policy(input.policy);
    // With a flag off, its placeholders stay in the page and its directive is left unchanged.
    if (input.complete_script_src) {
        std::vector<uint64_t> nonces = replace_tokens(page, script_nonce_token, next_nonce);
        admit(directives, "script-src", nonces, input.script_hashes);
    }
    if (input.complete_style_src) {
        std::vector<uint64_t> nonces = replace_tokens(page, style_nonce_token, next_nonce);
        admit(directives, "style-src", nonces, input.style_hashes);
    }
    return {std::move(page), write_policy(directives)};
}

}  // namespace quillo::platform
