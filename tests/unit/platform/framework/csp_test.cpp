/*
 * Tests `complete_csp`, which fills nonce placeholders in a page and adds matching `'nonce-N'`
 * sources, and any script hashes given, to the policy. The table tests pass a counting nonce
 * source, so each expected header and page can be written out in full. One test switches a
 * directive off and checks that both its placeholder and the policy stay unchanged. Another uses
 * the default nonce source and checks that the nonces differ both per occurrence and per load.
 */
#include "platform/framework/csp.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace quillo::platform {
namespace {

constexpr std::string_view boot_policy =
    "default-src 'self'; script-src 'self'; script-src-attr 'none'; "
    "style-src 'self' https://fonts.example; img-src 'self' data:";

// Counts up from 1000 so that expected headers can be written out in full.
NonceSource counting_nonces() {
    // `mutable` lets the captured counter advance, so calls return 1000, then 1001, and so on: one
    // per filled placeholder, in page order.
    return [n = uint64_t{1000}]() mutable { return n++; };
}

// Inputs for one run of `complete_csp`, and the exact policy and page expected back.
struct CspCase {
    const char* name;
    std::string_view policy;
    std::string page;
    std::vector<std::string_view> script_hashes;
    std::string expected_policy;
    std::string expected_page;
};

class CspCompletion : public ::testing::TestWithParam<CspCase> {};

TEST_P(CspCompletion, CompletesPolicyAndPage) {
    const CspCase& c = GetParam();
    // Every table row sets the last two option flags to true. The test further below shows that a
    // false fifth flag leaves style placeholders alone.
    CompletedPage out =
        complete_csp({c.policy, c.script_hashes, {}, true, true}, c.page, counting_nonces());
    EXPECT_EQ(out.policy, c.expected_policy);
    EXPECT_EQ(out.page, c.expected_page);
}

// Worked rows. Two style placeholders get 1000 and 1001, and both sources are appended. `'self'`
// is added to a directive that lacks it. A missing `style-src` is appended as a new directive.
// Irregular separators such as `;script-src  ` come back as `; ` with single spaces. Hashes are
// appended after `'self'`. A page with no placeholders and no hashes leaves the policy as it was.
INSTANTIATE_TEST_SUITE_P(
    Table, CspCompletion,
    ::testing::Values(
        CspCase{"boot_page",
                boot_policy,
                "<style nonce=\"__QUILLO_STYLE_NONCE__\"></style><script>start();</script>",
                {"'sha256-abc='"},
                "default-src 'self'; script-src 'self' 'sha256-abc='; script-src-attr 'none'; "
                "style-src 'self' https://fonts.example 'nonce-1000'; img-src 'self' data:",
                "<style nonce=\"1000\"></style><script>start();</script>"},
        CspCase{"two_style_placeholders",
                "style-src https://fonts.example",
                "<style nonce=\"__QUILLO_STYLE_NONCE__\"></style>"
                "<style nonce=\"__QUILLO_STYLE_NONCE__\"></style>",
                {},
                "style-src https://fonts.example 'self' 'nonce-1000' 'nonce-1001'",
                "<style nonce=\"1000\"></style><style nonce=\"1001\"></style>"},
        CspCase{"policy_without_style_src",
                "default-src 'self'",
                "<style nonce=\"__QUILLO_STYLE_NONCE__\"></style>",
                {},
                "default-src 'self'; style-src 'self' 'nonce-1000'",
                "<style nonce=\"1000\"></style>"},
        CspCase{"hashes_only",
                "default-src 'none';script-src  https://cdn.example",
                "<script>x()</script>",
                {"'sha256-a='", "'sha256-b='"},
                "default-src 'none'; script-src https://cdn.example 'self' 'sha256-a=' "
                "'sha256-b='",
                "<script>x()</script>"},
        CspCase{"no_placeholders_no_hashes",
                "default-src 'self'; style-src 'none'",
                "<p>plain</p>",
                {},
                "default-src 'self'; style-src 'none'",
                "<p>plain</p>"},
        CspCase{"script_placeholder_goes_to_script_src",
                "script-src 'self'",
                "<script nonce=\"__QUILLO_SCRIPT_NONCE__\"></script>",
                {},
                "script-src 'self' 'nonce-1000'",
                "<script nonce=\"1000\"></script>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CspCompletion, SwitchedOffDirectiveKeepsPlaceholderAndPolicy) {
    // With the fifth flag false, the placeholder stays literal and the policy gains no nonce
    // source, even though the page asks for one.
    CompletedPage out = complete_csp({"style-src 'self'", {}, {}, true, false},
                                     "<style nonce=\"__QUILLO_STYLE_NONCE__\">", counting_nonces());
    EXPECT_EQ(out.policy, "style-src 'self'");
    EXPECT_EQ(out.page, "<style nonce=\"__QUILLO_STYLE_NONCE__\">");
}

TEST(CspCompletion, RealNoncesDifferPerOccurrenceAndPerLoad) {
    const std::string page =
        "<style nonce=\"__QUILLO_STYLE_NONCE__\"></style>"
        "<style nonce=\"__QUILLO_STYLE_NONCE__\"></style>";
    std::set<std::string> seen;
    // Captures the digits of each nonce source, so the test expects the default nonces to be
    // numeric.
    std::regex nonce_source("'nonce-([0-9]+)'");
    for (int load = 0; load < 2; ++load) {
        // No nonce source is passed, so `complete_csp` uses its own.
        CompletedPage out = complete_csp({"style-src 'self'", {}, {}, true, true}, page);
        for (auto it = std::sregex_iterator(out.policy.begin(), out.policy.end(), nonce_source);
             it != std::sregex_iterator(); ++it) {
            std::string number = (*it)[1];
            // Each nonce in the policy must also appear as the value of an attribute in the page.
            EXPECT_NE(out.page.find("nonce=\"" + number + "\""), std::string::npos) << number;
            seen.insert(number);
        }
    }
    // Two loads of two placeholders give four nonces. Any repeat, within a load or across loads,
    // would make the set smaller than four.
    EXPECT_EQ(seen.size(), 4u);
}

}  // namespace
}  // namespace quillo::platform
