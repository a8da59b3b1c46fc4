/*
 * Turns an update endpoint's JSON answer into a Manifest, or into the reason for the first field
 * that is missing or malformed. read_manifest needs a semantic version under "version", or under
 * "name" when "version" is absent. It takes an optional RFC 3339 "pub_date", then reads either a
 * "platforms" object of per-platform archives or one top-level archive. parse_manifest runs
 * parse_json first, so syntax errors and shape errors come back through the same Result.
 */
#include "platform/updater/manifest.h"

#include "platform/url/url.h"

namespace quillo::platform {
namespace {

using Json = nlohmann::json;

// A key whose value is JSON null counts as absent, so `"pub_date": null` is skipped and
// `"version": null` lets "name" stand in.
const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

Result<std::string> string_member(const Json& object, const char* key, std::string_view where) {
    const Json* value = member(object, key);
    if (!value)
        return err("the `" + std::string(key) + "` field was not set on the " + std::string(where));
    if (!value->is_string()) {
        return err("the `" + std::string(key) + "` field of the " + std::string(where) +
                   " is not a string");
    }
    return value->get<std::string>();
}

// Both fields must be strings and the URL must parse. The URL is kept as its original text, not in
// parsed form.
Result<ReleaseArchive> read_archive(const Json& object, std::string_view where) {
    auto url = string_member(object, "url", where);
    if (!url) return err(url.error());
    auto signature = string_member(object, "signature", where);
    if (!signature) return err(signature.error());
    if (auto parsed = Url::parse(*url); !parsed) return err(parsed.error());
    return ReleaseArchive{*url, *signature};
}

// Reads exactly `n` decimal digits from `at` into `out`: "2026" gives 2026, while "20a6", or
// digits running past the end, give false.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// The caller has already checked that month is in 1..12. Century years are leap years only when
// divisible by 400, so 2000 gets a 29-day February and 1900 does not.
int days_in_month(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

// Checks the fixed 19-character date and time, then an optional fraction of at least one digit,
// then a required Z or ±HH:MM offset that must end the text. Second 60 passes as a leap second,
// and 2026-02-29T00:00:00Z fails.
bool is_rfc3339(std::string_view s) {
    int year, month, day, hour, minute, second;
    if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) ||
        s[7] != '-' || !digits(s, 8, 2, day)) {
        return false;
    }
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
    if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
        !digits(s, 17, 2, second)) {
        return false;
    }
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 60) {
        return false;
    }
    size_t at = 19;
    if (at < s.size() && s[at] == '.') {
        size_t start = ++at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        if (at == start) return false;
    }
    if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) return at + 1 == s.size();
    int off_hour, off_minute;
    return at + 6 == s.size() && (s[at] == '+' || s[at] == '-') && digits(s, at + 1, 2, off_hour) &&
           s[at + 3] == ':' && digits(s, at + 4, 2, off_minute) && off_hour <= 23 &&
           off_minute <= 59;
}

Result<Manifest> read_manifest(const Json& value) {
    constexpr std::string_view where = "updater response";
    if (!value.is_object()) return err("the updater response is not a JSON object");
    Manifest manifest;

    // Only a null or missing "version" falls back to "name". When neither is set, the reason names
    // `version`.
    const char* version_key = member(value, "version") ? "version" : "name";
    auto version_text = string_member(value, version_key, where);
    if (!version_text) {
        return err(member(value, "version")
                       ? version_text.error()
                       : "the `version` field was not set on the updater response");
    }
    std::string_view text = *version_text;
    // Every leading 'v' is dropped, so "v1.2.3" and "vv1.2.3" both parse as 1.2.3.
    text.remove_prefix(std::min(text.find_first_not_of('v'), text.size()));
    auto version = SemVer::parse(text);
    if (!version) {
        return err("the `" + std::string(version_key) +
                   "` field of the updater response is not a "
                   "semantic version: " +
                   version.error());
    }
    manifest.version = std::move(*version);

    if (member(value, "pub_date")) {
        auto date = string_member(value, "pub_date", where);
        if (!date) return err(date.error());
        if (!is_rfc3339(*date)) {
            return err("the `pub_date` field of the updater response is not an RFC 3339 date-time");
        }
        manifest.pub_date = *date;
    }

    // With a "platforms" object, the top-level url and signature are never read. An empty object
    // still sets `platforms`, to an empty map.
    if (const Json* platforms = member(value, "platforms")) {
        if (!platforms->is_object()) {
            return err("the `platforms` field of the updater response is not an object");
        }
        manifest.platforms.emplace();
        for (auto& [key, entry] : platforms->items()) {
            std::string entry_where = "updater response for platform `" + key + "`";
            if (!entry.is_object()) return err("the " + entry_where + " is not an object");
            auto archive = read_archive(entry, entry_where);
            if (!archive) return err(archive.error());
            manifest.platforms->emplace(key, std::move(*archive));
        }
    } else {
        auto archive = read_archive(value, where);
        if (!archive) return err(archive.error());
        manifest.archive = std::move(*archive);
    }
    return manifest;
}

// Only the JSON library's exceptions become errors, and each keeps the library's message.
Result<Json> parse_json(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        return err(std::string("error decoding response body: ") + e.what());
    }
}

Result<Manifest> parse_manifest(std::string_view text) {
    auto json = parse_json(text);
    if (!json) return err(json.error());
    return read_manifest(*json);
}

}  // namespace quillo::platform
