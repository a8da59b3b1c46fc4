/*
 * Parses, prints and orders semantic versions. parse splits off build metadata at the first plus
 * sign, then the pre-release at the first dash of what remains, checks both with
 * valid_identifiers, and reads the three numbers with parse_number. Ordering compares the numbers,
 * then the pre-release, then the build metadata, the last two through compare_identifiers, which
 * walks both dot-separated lists one identifier at a time.
 */
#include "platform/semver/semver.h"

#include <algorithm>
#include <charconv>

namespace quillo::platform {
namespace {

bool is_ident_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// `what` names the part in each message; a value above 2^64-1, such as "18446744073709551616",
// makes from_chars fail and ends up out of range.
Result<uint64_t> parse_number(std::string_view s, std::string_view what) {
    if (!all_digits(s)) return err("invalid " + std::string(what) + " version number");
    // "0" alone passes, "01" fails.
    if (s.size() > 1 && s[0] == '0') return err("leading zero in " + std::string(what));
    uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || ptr != s.data() + s.size()) {
        return err(std::string(what) + " version number out of range");
    }
    return n;
}

// Dot-separated identifiers; numeric ones in a pre-release may not have leading zeros.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
    if (s.empty()) return false;
    size_t start = 0;
    while (true) {
        size_t dot = s.find('.', start);
        std::string_view id = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
        // Catches an empty identifier anywhere: "a..b", ".a" and "a." all fail here.
        if (id.empty()) return false;
        for (char c : id) {
            if (!is_ident_char(c)) return false;
        }
        // Only all-digit identifiers are checked, so "01" fails while "0" and "0a" pass.
        if (numeric_rule && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// Identifier by identifier: numeric ones by value and before alphanumeric ones, the others
// in ASCII order; a shorter list that is a prefix of the other sorts first.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    while (true) {
        // When one list runs out first: both empty are equal, and the empty one sorts first, so
        // "alpha" < "alpha.1".
        if (a.empty() || b.empty()) return !a.empty() <=> !b.empty();
        size_t da = a.find('.');
        size_t db = b.find('.');
        std::string_view ia = a.substr(0, da);
        std::string_view ib = b.substr(0, db);
        bool na = all_digits(ia);
        bool nb = all_digits(ib);
        std::strong_ordering order = std::strong_ordering::equal;
        if (na && nb) {
            // Build metadata may carry leading zeros; they do not change the value.
            std::string_view va = ia.substr(std::min(ia.find_first_not_of('0'), ia.size() - 1));
            std::string_view vb = ib.substr(std::min(ib.find_first_not_of('0'), ib.size() - 1));
            order = va.size() <=> vb.size();
            if (order == 0) order = va.compare(vb) <=> 0;
            // Equal values are told apart by written length, so "7" < "007" and only identical
            // texts compare equal.
            if (order == 0) order = ia.size() <=> ib.size();
        } else if (na != nb) {
            order = na ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            order = ia.compare(ib) <=> 0;
        }
        if (order != 0) return order;
        // No dot left means this list is used up.
        a = da == std::string_view::npos ? std::string_view() : a.substr(da + 1);
        b = db == std::string_view::npos ? std::string_view() : b.substr(db + 1);
    }
}

}  // namespace

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
    if (auto c = major <=> other.major; c != 0) return c;
    if (auto c = minor <=> other.minor; c != 0) return c;
    if (auto c = patch <=> other.patch; c != 0) return c;
    if (pre.empty() != other.pre.empty()) {
        // A release outranks its pre-releases: 1.0.0-rc.1 < 1.0.0.
        return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (auto c = compare_identifiers(pre, other.pre); c != 0) return c;
    return compare_identifiers(build, other.build);
}

Result<SemVer> SemVer::parse(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    // Splitting at the first plus keeps a later dash inside build metadata: "1.0.0-rc+b-2" gives
    // build "b-2" and pre-release "rc". An empty part after "+" or "-" fails validation.
    if (size_t plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        if (!valid_identifiers(v.build, false)) return err("invalid build metadata");
        core = core.substr(0, plus);
    }
    if (size_t dash = core.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(core.substr(dash + 1));
        if (!valid_identifiers(v.pre, true)) return err("invalid pre-release");
        core = core.substr(0, dash);
    }
    size_t d1 = core.find('.');
    size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
    if (d2 == std::string_view::npos) return err("expected MAJOR.MINOR.PATCH");
    auto major = parse_number(core.substr(0, d1), "major");
    // Re-wrapped because the error must change its Result type.
    if (!major) return err(major.error());
    auto minor = parse_number(core.substr(d1 + 1, d2 - d1 - 1), "minor");
    if (!minor) return err(minor.error());
    auto patch = parse_number(core.substr(d2 + 1), "patch");
    if (!patch) return err(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

// Parsing this string gives the same version back, since parse keeps pre-release and build text as
// written and numbers cannot have leading zeros.
std::string SemVer::to_string() const {
    std::string s =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) s += "-" + pre;
    if (!build.empty()) s += "+" + build;
    return s;
}

}  // namespace quillo::platform
