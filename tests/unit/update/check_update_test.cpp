/*
 * Tests check_update against a local HttpServer. It walks the configured endpoints, reads a
 * release manifest, picks this machine's platform entry, then downloads and verifies the archive's
 * signature. On success it stores the update in Pending and hands one update-ready script to the
 * callback. Each case builds a fresh Harness holding a temporary home, two signing keys, the
 * server and the archive. It then inspects the returned JSON, Pending's pair, the recorded scripts
 * and the requests the server saw. The cases cover endpoint fallback, manifest shapes, version
 * comparison, signature failures, refused schemes, size and time bounds, placeholders and
 * overlapping checks.
 */
#include "update/check_update.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

#include "http_server.h"
#include "update_fixture.h"

namespace quillo {
namespace {

using nlohmann::json;
using test::Answer;
using test::HttpServer;

// One Harness per case keeps the server's request log, Pending and the script list from carrying
// over to the next case.
struct Harness {
    test::TempHome home;
    test::SigningKey key{home.root() / "key"};
    test::SigningKey other_key{home.root() / "other-key"};
    HttpServer server;
    // app_key and plain_key are built from this target. The foreign-platform case shows the check
    // tries them in that order.
    platform::UpdateTarget target = platform::this_target();
    std::string app_key = target.target + "-" + target.arch + "-app";
    std::string plain_key = target.target + "-" + target.arch;
    // Tests that need another archive replace this before calling serve_archive, so the signature
    // covers the replacement.
    std::vector<std::uint8_t> archive = test::bundle_archive("new");
    // Pending outlives a single check within one Harness, which lets a later check answer from
    // memory.
    Pending pending;
    // Checks may run on several threads at once, so the callback appends under this lock.
    std::mutex events_mutex;
    std::vector<std::string> events;

    // The running version is 1.4.1 and the executable sits inside an app bundle. A path outside a
    // bundle makes the check fail before any request.
    platform::UpdaterOptions options(std::vector<std::string> endpoints) {
        platform::UpdaterOptions o;
        o.endpoints = std::move(endpoints);
        o.pubkey = key.public_key();
        // value() is taken directly because the text is a known valid version.
        o.current_version = platform::SemVer::parse("1.4.1").value();
        o.executable = home.root() / "Apps/Quillo.app/Contents/MacOS/quillo-desktop";
        return o;
    }

    Result<json> check(Result<platform::UpdaterOptions> o) {
        return check_update(pending, std::move(o), [this](std::string script) {
            std::lock_guard lock(events_mutex);
            events.push_back(std::move(script));
        });
    }

    // Serves the archive at /archive, signed for `signed_for`.
    std::string serve_archive(const std::string& signed_for) {
        // The archive is answered before signing, and the returned signature is what the manifest
        // must carry for verification to pass.
        server.answer("/archive", {200, std::string(archive.begin(), archive.end())});
        // The check compares the version field of this trusted comment with the version the
        // manifest announces.
        return key.sign(archive, "timestamp:1\tfile:Quillo.app.tar.gz\tversion:" + signed_for);
    }

    // Cases that end before any download pass "sig" as the signature, since it is never verified.
    json platform_manifest(const std::string& version, const std::string& key_name,
                           const std::string& signature) {
        return {{"version", version},
                {"notes", "fixes"},
                {"pub_date", "2026-12-01T10:00:00Z"},
                {"platforms",
                 {{key_name, {{"url", server.url("/archive")}, {"signature", signature}}}}}};
    }
};

Answer manifest_answer(const json& manifest) { return {200, manifest.dump()}; }

// closed_port gives a port nothing listens on, so asking this endpoint fails to connect.
std::string dead_endpoint() {
    return "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/latest.json";
}

struct Case {
    using Setup = std::function<std::vector<std::string>(Harness&)>;
    using More = std::function<void(Harness&)>;
    Case(const char* name, Setup setup, std::optional<std::string> ready_version = std::nullopt,
         std::string error = "", bool error_is_prefix = false, More more = nullptr)
        : name(name),
          setup(std::move(setup)),
          ready_version(std::move(ready_version)),
          error(std::move(error)),
          error_is_prefix(error_is_prefix),
          more(std::move(more)) {}
    const char* name;
    Setup setup;                               // sets the server up and gives the endpoints
    std::optional<std::string> ready_version;  // nothing: {"ready":false} or an error
    std::string error;                         // empty: no error; "*": any text
    // Set for texts whose tail comes from the transport, so only the start is compared.
    bool error_is_prefix;
    // Extra checks run after the common ones, with the same Harness.
    More more;
};

TEST(CheckUpdate, EndpointWalkManifestsAndVerification) {
    const Case cases[] = {
        {"first endpoint answers 204: no update, second endpoint not asked",
         [](Harness& h) {
             // A 204 means no update and ends the walk. The extra check confirms /two was never
             // asked.
             h.server.answer("/one", {204, ""});
             h.server.answer("/two", manifest_answer(h.platform_manifest(
                                         "1.5.0", h.app_key, h.serve_archive("1.5.0"))));
             return std::vector<std::string>{h.server.url("/one"), h.server.url("/two")};
         },
         std::nullopt, "", false, [](Harness& h) { EXPECT_EQ(h.server.count("/two"), 0u); }},
        {"unreachable, then a newer manifest",
         [](Harness& h) {
             h.server.answer("/two", manifest_answer(h.platform_manifest(
                                         "1.5.0", h.app_key, h.serve_archive("1.5.0"))));
             // A connection failure moves on to the next endpoint.
             return std::vector<std::string>{dead_endpoint(), h.server.url("/two")};
         },
         "1.5.0"},
        {"404 then 500",
         [](Harness& h) {
             // Neither status text appears in the result: two failing statuses yield one generic
             // message.
             h.server.answer("/one", {404, ""});
             h.server.answer("/two", {500, ""});
             return std::vector<std::string>{h.server.url("/one"), h.server.url("/two")};
         },
         std::nullopt, "Could not fetch a valid release JSON from the remote"},
        {"both unreachable: the last failure's text",
         [](Harness&) {
             // Both fail to connect. The second URL appears in the error, so the last failure's
             // text is reported.
             return std::vector<std::string>{dead_endpoint(), "http://127.0.0.1:1/x"};
         },
         std::nullopt, "error sending request for url (http://127.0.0.1:1/x): ", true},
        {"unreachable then 404 keeps the remembered failure",
         [](Harness& h) {
             // The 404 that follows does not replace the remembered connection failure.
             h.server.answer("/two", {404, ""});
             return std::vector<std::string>{"http://127.0.0.1:1/first", h.server.url("/two")};
         },
         std::nullopt, "error sending request for url (http://127.0.0.1:1/first): ", true},
        {"invalid manifest, then 404: the manifest's failure",
         [](Harness& h) {
             // This manifest has neither url nor platforms, so it fails on url. The later 404
             // keeps that failure.
             h.server.answer("/one", manifest_answer({{"version", "1.5.0"}, {"signature", "x"}}));
             h.server.answer("/two", {404, ""});
             return std::vector<std::string>{h.server.url("/one"), h.server.url("/two")};
         },
         std::nullopt, "the `url` field was not set on the updater response"},
        {"invalid manifest, then a valid one",
         [](Harness& h) {
             // A manifest with a url but no signature is skipped, and the walk goes on to the
             // valid one.
             h.server.answer("/one", manifest_answer({{"version", "1.5.0"},
                                                      {"url", h.server.url("/archive")}}));
             h.server.answer("/two", manifest_answer(h.platform_manifest(
                                         "1.5.0", h.app_key, h.serve_archive("1.5.0"))));
             return std::vector<std::string>{h.server.url("/one"), h.server.url("/two")};
         },
         "1.5.0"},
        {"a body that is not JSON ends the walk",
         [](Harness& h) {
             // A success status with an unparsable body ends the walk instead of moving on.
             h.server.answer("/one", {200, "<html>"});
             h.server.answer("/two", manifest_answer(h.platform_manifest(
                                         "1.5.0", h.app_key, h.serve_archive("1.5.0"))));
             return std::vector<std::string>{h.server.url("/one"), h.server.url("/two")};
         },
         std::nullopt, "error decoding response body: ", true,
         [](Harness& h) { EXPECT_EQ(h.server.count("/two"), 0u); }},
        {"a pub_date that is not RFC 3339",
         [](Harness& h) {
             // The date is checked before anything is downloaded, so the placeholder signature
             // never matters.
             json m = h.platform_manifest("1.5.0", h.app_key, "sig");
             m["pub_date"] = "1 December 2026";
             h.server.answer("/one", manifest_answer(m));
             return std::vector<std::string>{h.server.url("/one")};
         },
         std::nullopt, "the `pub_date` field of the updater response is not an RFC 3339 date-time"},
        {"equal version",
         [](Harness& h) {
             // A version equal to the running one is not an update, so nothing is fetched.
             h.server.answer("/m", manifest_answer(h.platform_manifest("1.4.1", h.app_key, "sig")));
             return std::vector<std::string>{h.server.url("/m")};
         },
         std::nullopt},
        {"pre-release of the running version",
         [](Harness& h) {
             // 1.4.1-rc.1 ranks below the running 1.4.1, so the answer is ready:false.
             h.server.answer("/m",
                             manifest_answer(h.platform_manifest("1.4.1-rc.1", h.app_key, "sig")));
             return std::vector<std::string>{h.server.url("/m")};
         },
         std::nullopt},
        {"older release with only a foreign platform is not looked up",
         [](Harness& h) {
             // The version is compared before the platform entry is looked up. An older release
             // with only a foreign key is not an error.
             h.server.answer(
                 "/m", manifest_answer(h.platform_manifest("1.0.0", "darwin-aarch64", "sig")));
             return std::vector<std::string>{h.server.url("/m")};
         },
         std::nullopt},
        {"v1.4.2",
         [](Harness& h) {
             // The announced version keeps its leading v. It is signed and reported without it.
             h.server.answer("/m", manifest_answer(h.platform_manifest("v1.4.2", h.app_key,
                                                                       h.serve_archive("1.4.2"))));
             return std::vector<std::string>{h.server.url("/m")};
         },
         "1.4.2"},
        {"v1.4.1+1: newer by its build metadata",
         [](Harness& h) {
             // Here build metadata alone makes 1.4.1+1 newer than the running 1.4.1, and the
             // signed version keeps the +1.
             h.server.answer("/m", manifest_answer(h.platform_manifest(
                                       "v1.4.1+1", h.app_key, h.serve_archive("1.4.1+1"))));
             return std::vector<std::string>{h.server.url("/m")};
         },
         "1.4.1+1"},
        {"v1.5.0 under \"name\", reported without its v, plain platform key",
         [](Harness& h) {
             // The version comes from name when version is absent. The trusted comment's v1.5.0
             // still matches, and the result reports 1.5.0.
             json m = h.platform_manifest("", h.plain_key, h.serve_archive("v1.5.0"));
             m.erase("version");
             m["name"] = "v1.5.0";
             h.server.answer("/m", manifest_answer(m));
             return std::vector<std::string>{h.server.url("/m")};
         },
         "1.5.0"},
        {"only a foreign platform key",
         [](Harness& h) {
             // The exact text names this machine's keys, which are known only once a Harness
             // exists. So the row takes any text and the extra check asks again for the full
             // message.
             h.server.answer(
                 "/m", manifest_answer(h.platform_manifest("1.5.0", "darwin-aarch64", "sig")));
             return std::vector<std::string>{h.server.url("/m")};
         },
         std::nullopt, "*", false,
         [](Harness& h) {
             // Names this machine's keys.
             auto again = h.check(h.options({h.server.url("/m")}));
             ASSERT_FALSE(again.ok());
             EXPECT_EQ(again.error(), "None of the fallback platforms `[\"" + h.app_key + "\", \"" +
                                          h.plain_key +
                                          "\"]` were found in the response `platforms` object");
         }},
        {"top-level url and signature without platforms",
         [](Harness& h) {
             // With no platforms object, top-level url and signature are used.
             h.server.answer("/m", manifest_answer({{"version", "1.5.0"},
                                                    {"url", h.server.url("/archive")},
                                                    {"signature", h.serve_archive("1.5.0")}}));
             return std::vector<std::string>{h.server.url("/m")};
         },
         "1.5.0"},
        {"download answered 404",
         [](Harness& h) {
             // The manifest is fine, but its download URL answers 404.
             h.server.answer("/m", manifest_answer({{"version", "1.5.0"},
                                                    {"url", h.server.url("/missing")},
                                                    {"signature", h.serve_archive("1.5.0")}}));
             return std::vector<std::string>{h.server.url("/m")};
         },
         std::nullopt, "`Download request failed with status: 404 Not Found`"},
        {"signed for another version",
         [](Harness& h) {
             // The archive verifies with the right key, but its trusted comment names 1.4.9 while
             // the manifest announces 1.5.0.
             h.server.answer("/m", manifest_answer(h.platform_manifest("1.5.0", h.app_key,
                                                                       h.serve_archive("1.4.9"))));
             return std::vector<std::string>{h.server.url("/m")};
         },
         std::nullopt,
         "The update was signed for version 1.4.9 but the update endpoint announced version 1.5.0. "
         "The endpoint response may have been tampered with to force installing a different "
         "release."},
        {"trusted comment without a version field",
         [](Harness& h) {
             // A trusted comment with no version field skips the version comparison, and the
             // update is accepted.
             h.server.answer("/archive", {200, std::string(h.archive.begin(), h.archive.end())});
             h.server.answer(
                 "/m", manifest_answer(h.platform_manifest(
                           "1.5.0", h.app_key, h.key.sign(h.archive, "timestamp:1\tfile:x"))));
             return std::vector<std::string>{h.server.url("/m")};
         },
         "1.5.0"},
        {"legacy (not prehashed) signature",
         [](Harness& h) {
             // The last argument makes the older, non-prehashed signature form, which the check
             // still accepts.
             h.server.answer("/archive", {200, std::string(h.archive.begin(), h.archive.end())});
             h.server.answer(
                 "/m", manifest_answer(h.platform_manifest(
                           "1.5.0", h.app_key, h.key.sign(h.archive, "version:1.5.0", true))));
             return std::vector<std::string>{h.server.url("/m")};
         },
         "1.5.0"},
        {"tampered bytes",
         [](Harness& h) {
             std::string signature = h.serve_archive("1.5.0");
             std::string bytes(h.archive.begin(), h.archive.end());
             // One bit in the middle byte is flipped after signing, so the signature no longer
             // matches the served bytes.
             bytes[bytes.size() / 2] ^= 1;
             h.server.answer("/archive", {200, bytes});
             h.server.answer("/m",
                             manifest_answer(h.platform_manifest("1.5.0", h.app_key, signature)));
             return std::vector<std::string>{h.server.url("/m")};
         },
         std::nullopt, "signature verification failed: the update does not match its signature"},
        {"signed with another key",
         [](Harness& h) {
             // Signed with other_key while the options carry key's public key.
             h.server.answer("/archive", {200, std::string(h.archive.begin(), h.archive.end())});
             h.server.answer(
                 "/m", manifest_answer(h.platform_manifest(
                           "1.5.0", h.app_key, h.other_key.sign(h.archive, "version:1.5.0"))));
             return std::vector<std::string>{h.server.url("/m")};
         },
         std::nullopt,
         "the signature was made with a different key than the configured public key"},
        {"signature that is not base64",
         [](Harness& h) {
             // Called only to serve /archive. Its signature is dropped for an invalid one.
             h.serve_archive("1.5.0");
             h.server.answer(
                 "/m", manifest_answer(h.platform_manifest("1.5.0", h.app_key, "not base64!")));
             return std::vector<std::string>{h.server.url("/m")};
         },
         std::nullopt, "invalid base64 in the signature"},
        {"signature that does not decode to UTF-8",
         [](Harness& h) {
             h.serve_archive("1.5.0");
             h.server.answer("/m", manifest_answer(h.platform_manifest(
                                       "1.5.0", h.app_key, test::base64("\xff\xfe\xfd"))));
             return std::vector<std::string>{h.server.url("/m")};
         },
         std::nullopt,
         "the signature does not decode to UTF-8 text: it must be the content of the release's "
         ".sig "
         "file, in base64"},
        {"endpoint that is not a URL",
         [](Harness&) { return std::vector<std::string>{"no scheme here"}; }, std::nullopt, "*",
         false, [](Harness& h) { EXPECT_TRUE(h.server.requests().empty()); }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // Setup runs before options are built, because it registers the server's answers and
        // returns the endpoints.
        auto result = h.check(h.options(c.setup(h)));
        if (!c.error.empty()) {
            ASSERT_FALSE(result.ok()) << result->dump();
            if (c.error_is_prefix) {
                EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
            } else if (c.error != "*") {
                EXPECT_EQ(result.error(), c.error);
            } else {
                EXPECT_FALSE(result.error().empty());
            }
            // No failure may leave a stored update or an announcement behind.
            EXPECT_FALSE(h.pending.pair.has_value());
            EXPECT_TRUE(h.events.empty());
        } else if (c.ready_version) {
            ASSERT_TRUE(result.ok()) << result.error();
            // The result is exactly these two keys. The version has no leading v, as the
            // v-prefixed cases show.
            EXPECT_EQ(result->dump(), R"({"ready":true,"version":")" + *c.ready_version + R"("})");
            ASSERT_TRUE(h.pending.pair.has_value());
            EXPECT_EQ(h.pending.pair->update.version, *c.ready_version);
            // The stored archive is the downloaded bytes, not a copy made elsewhere.
            EXPECT_EQ(h.pending.pair->archive, h.archive);
            ASSERT_EQ(h.events.size(), 1u);
            EXPECT_EQ(
                h.events[0],
                "window.dispatchEvent(new CustomEvent('quillo:update-ready',{detail:{version:\"" +
                    *c.ready_version + "\"}}))");
        } else {
            ASSERT_TRUE(result.ok()) << result.error();
            EXPECT_EQ(result->dump(), R"({"ready":false})");
            EXPECT_FALSE(h.pending.pair.has_value());
            EXPECT_TRUE(h.events.empty());
        }
        // Every request, failed ones included, carries the updater's user agent. Only the two
        // download paths ask for octet-stream.
        for (const test::Request& r : h.server.requests()) {
            EXPECT_EQ(r.user_agent, platform::updater_user_agent) << r.path;
            EXPECT_EQ(r.accept, r.path == "/archive" || r.path == "/missing"
                                    ? "application/octet-stream"
                                    : "application/json")
                << r.path;
        }
        if (c.more) c.more(h);
    }
}

// The message names the scheme in lower case and the URL as the check saw it.
std::string scheme_refused(const std::string& scheme, const std::string& url) {
    return "the scheme `" + scheme + "` of " + url +
           " is not allowed for updates: only https and http are";
}

// A manifest is not signed, so whoever answers for an endpoint picks the download URL: any
// scheme but the web's two would let it make the client send bytes of its choosing to any
// port. The listener shows that nothing was sent.
TEST(CheckUpdate, SpeaksOnlyHttpsAndHttp) {
    struct Case {
        const char* name;
        // Sets the server up; gives the endpoints and the expected failure.
        std::function<std::pair<std::vector<std::string>, std::string>(Harness&, int port)> setup;
    };
    // The manifest carries a valid signature, so only the scheme of url can stop the download.
    auto download_from = [](Harness& h, const std::string& url) {
        h.server.answer("/m", manifest_answer({{"version", "1.5.0"},
                                               {"url", url},
                                               {"signature", h.serve_archive("1.5.0")}}));
        return std::vector<std::string>{h.server.url("/m")};
    };
    const Case cases[] = {
        {"gopher download",
         [&](Harness& h, int port) {
             // The URL points at the listener's port, so any bytes sent would show up in
             // received().
             std::string url = "gopher://127.0.0.1:" + std::to_string(port) + "/_PING%0D%0A";
             return std::pair{download_from(h, url), scheme_refused("gopher", url)};
         }},
        {"dict download",
         [&](Harness& h, int port) {
             std::string url = "dict://127.0.0.1:" + std::to_string(port) + "/PING";
             return std::pair{download_from(h, url), scheme_refused("dict", url)};
         }},
        {"upper-case scheme",
         [&](Harness& h, int port) {
             std::string url = "GOPHER://127.0.0.1:" + std::to_string(port) + "/_PING";
             return std::pair{
                 download_from(h, url),
                 scheme_refused("gopher", "gopher://127.0.0.1:" + std::to_string(port) + "/_PING")};
         }},
        {"file download",
         [&](Harness& h, int) {
             // A file URL has no port, so the listener only shows that no connection was made.
             return std::pair{download_from(h, "file:///etc/hostname"),
                              scheme_refused("file", "file:///etc/hostname")};
         }},
        {"download redirected to gopher",
         [&](Harness& h, int port) {
             std::string target = "gopher://127.0.0.1:" + std::to_string(port) + "/_PING";
             Answer moved(302);
             moved.location = target;
             // The refusal also applies after a redirect, and the error names the redirect target,
             // not /moved.
             h.server.answer("/moved", moved);
             return std::pair{download_from(h, h.server.url("/moved")),
                              scheme_refused("gopher", target)};
         }},
        {"gopher endpoint",
         [&](Harness&, int port) {
             std::string url = "gopher://127.0.0.1:" + std::to_string(port) + "/_PING";
             // The endpoint itself is refused before any manifest is fetched.
             return std::pair{std::vector<std::string>{url}, scheme_refused("gopher", url)};
         }},
        {"endpoint redirected to dict",
         [&](Harness& h, int port) {
             std::string target = "dict://127.0.0.1:" + std::to_string(port) + "/PING";
             Answer moved(302);
             moved.location = target;
             // A redirect from an endpoint is refused the same way as one from a download.
             h.server.answer("/m", moved);
             return std::pair{std::vector<std::string>{h.server.url("/m")},
                              scheme_refused("dict", target)};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        test::RawListener listener;
        // Each setup receives this case's listener port so it can aim refused URLs at it.
        auto [endpoints, error] = c.setup(h, listener.port());
        auto options = h.options(endpoints);
        // Before the limit, a refused protocol waited for an answer that never came.
        options.manifest.total_timeout = options.archive.total_timeout = std::chrono::seconds(5);
        auto result = h.check(options);
        ASSERT_FALSE(result.ok()) << result->dump();
        EXPECT_EQ(result.error(), error);
        // An empty list shows no byte reached the refused target.
        EXPECT_EQ(listener.received(), std::vector<std::string>{});
        EXPECT_FALSE(h.pending.pair.has_value());
        EXPECT_TRUE(h.events.empty());
    }
}

// A success status says the endpoint answered; a body that then cannot be read is its
// answer's fault, not a reason to ask the next endpoint.
TEST(CheckUpdate, SuccessWhoseBodyCannotBeReadEndsTheCheck) {
    struct Case {
        const char* name;
        std::function<Answer(Harness&)> answer;
        std::function<std::string(Harness&)> error;
    };
    const Case cases[] = {
        {"truncated body",
         [](Harness&) {
             Answer cut(200, R"({"version":"1.5.0",)");
             // The body is 19 bytes against a declared 1000, so the transport reports 1000 - 19 =
             // 981 bytes still to read.
             cut.declared_size = 1000;
             return cut;
         },
         [](Harness&) {
             return "error decoding response body: transfer closed with 981 bytes remaining to "
                    "read";
         }},
        {"body over the 1 MiB bound",
         [](Harness& h) {
             json m = h.platform_manifest("1.5.0", h.app_key, "sig");
             // 2 << 20 is 2 MiB of notes, twice the 1 MiB manifest bound.
             m["notes"] = std::string(2 << 20, 'x');
             return manifest_answer(m);
         },
         [](Harness& h) {
             // The error names /one, the endpoint whose body was too large.
             return "the release JSON from " + h.server.url("/one") +
                    " is larger than the limit of 1 MiB";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.server.answer("/one", c.answer(h));
        h.server.answer("/two", manifest_answer(h.platform_manifest("1.5.0", h.app_key,
                                                                    h.serve_archive("1.5.0"))));
        // /two holds a valid release, so reaching it would make the result ok.
        auto result = h.check(h.options({h.server.url("/one"), h.server.url("/two")}));
        if (result.ok()) {
            ADD_FAILURE() << result->dump();
            // Continuing skips reading error() from a successful result.
            continue;
        }
        EXPECT_EQ(result.error(), c.error(h));
        EXPECT_EQ(h.server.count("/two"), 0u);
        EXPECT_FALSE(h.pending.pair.has_value());
    }
}

// What the install would refuse is refused by the check already, so it is never announced.
TEST(CheckUpdate, ArchiveThatCannotInstallIsNotAnnounced) {
    for (const test::UninstallableArchive& c : test::uninstallable_archives()) {
        SCOPED_TRACE(c.name);
        Harness h;
        // The archive is replaced before serve_archive, so verification passes and the refusal
        // comes from the install checks.
        h.archive = test::tar_gz(c.entries);
        h.server.answer("/m", manifest_answer(h.platform_manifest("1.5.0", h.app_key,
                                                                  h.serve_archive("1.5.0"))));
        auto result = h.check(h.options({h.server.url("/m")}));
        if (result.ok()) {
            ADD_FAILURE() << result->dump();
            continue;
        }
        EXPECT_EQ(result.error(), c.error);
        EXPECT_FALSE(h.pending.pair.has_value());
        EXPECT_TRUE(h.events.empty());
    }
}

// Names in pax headers are UTF-8: a user whose locale is C gets the update all the same.
TEST(CheckUpdate, ArchiveWithNonAsciiNamesIsAnnouncedInTheCLocale) {
    // The C locale stays set for the rest of the test.
    test::CLocale c_locale;
    Harness h;
    h.archive = test::tar_gz(test::non_ascii_app_entries());
    h.server.answer(
        "/m", manifest_answer(h.platform_manifest("1.5.0", h.app_key, h.serve_archive("1.5.0"))));
    auto result = h.check(h.options({h.server.url("/m")}));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->dump(), R"({"ready":true,"version":"1.5.0"})");
    EXPECT_EQ(h.events.size(), 1u);
}

TEST(CheckUpdate, PendingUpdateIsAnsweredWithoutRequestOrEvent) {
    Harness h;
    h.server.answer(
        "/m", manifest_answer(h.platform_manifest("1.5.0", h.app_key, h.serve_archive("1.5.0"))));
    // The first check downloads, stores and announces. Its request count is the baseline for the
    // second.
    auto first = h.check(h.options({h.server.url("/m")}));
    ASSERT_TRUE(first.ok()) << first.error();
    size_t requests = h.server.requests().size();
    auto second = h.check(h.options({h.server.url("/m")}));
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second->dump(), R"({"ready":true,"version":"1.5.0"})");
    // The second check makes no request and posts no second script, because Pending already holds
    // 1.5.0.
    EXPECT_EQ(h.server.requests().size(), requests);
    EXPECT_EQ(h.events.size(), 1u);
    // Answered from memory even when the updater could not be built now.
    auto third = h.check(err("unusable"));
    ASSERT_TRUE(third.ok());
}

TEST(CheckUpdate, FillsPlaceholdersBeforeAsking) {
    Harness h;
    // Both arch placeholders are filled, bundle_type becomes "app", and current_version becomes
    // 1.4.1.
    std::string expected =
        "/update/" + h.target.target + "/" + h.target.arch + "/1.4.1/app/" + h.target.arch;
    h.server.answer(expected, {204, ""});
    std::string base = h.server.url("");
    auto result = h.check(h.options(
        {base +
         "/update/%7B%7Btarget%7D%7D/{{arch}}/{{current_version}}/{{bundle_type}}/{{arch}}"}));
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(h.server.requests().size(), 1u);
    EXPECT_EQ(h.server.requests()[0].path, expected);
}

TEST(CheckUpdate, ExecutableOutsideABundleFailsBeforeAnyRequest) {
    Harness h;
    auto options = h.options({h.server.url("/m")});
    // The path is outside an app bundle, so the check fails before any request.
    options.executable = h.home.root() / "bin/quillo-desktop";
    auto result = h.check(options);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Failed to determine updater package extract path.");
    EXPECT_TRUE(h.server.requests().empty());
}

TEST(CheckUpdate, ArchiveOverTheSizeBoundFails) {
    Harness h;
    h.server.answer(
        "/m", manifest_answer(h.platform_manifest("1.5.0", h.app_key, h.serve_archive("1.5.0"))));
    auto options = h.options({h.server.url("/m")});
    // One byte under the archive's size is already over the bound.
    options.archive.max_body_bytes = h.archive.size() - 1;
    auto result = h.check(options);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "the update archive from " + h.server.url("/archive") +
                                  " is larger than the limit of " +
                                  std::to_string(h.archive.size() - 1) + " bytes");
    EXPECT_FALSE(h.pending.pair.has_value());

    // Exactly at the bound is fine.
    options.archive.max_body_bytes = h.archive.size();
    // The same Harness is reused. The failure stored nothing, so this check downloads again.
    EXPECT_TRUE(h.check(options).ok());
}

TEST(CheckUpdate, ManifestOverTheSizeBoundFails) {
    Harness h;
    json m = h.platform_manifest("1.5.0", h.app_key, "sig");
    // 2 << 20 bytes of notes push the manifest past its 1 MiB bound.
    m["notes"] = std::string(2 << 20, 'x');
    h.server.answer("/m", manifest_answer(m));
    auto result = h.check(h.options({h.server.url("/m")}));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              "the release JSON from " + h.server.url("/m") + " is larger than the limit of 1 MiB");
}

TEST(CheckUpdate, EndpointThatNeverAnswersTimesOut) {
    Harness h;
    // The answer is held behind a gate this test never opens, so only the timeout ends the
    // request.
    h.server.answer("/m", {200, "{}", "never"});
    auto options = h.options({h.server.url("/m")});
    // The one-second bound appears in the error as "1 s".
    options.manifest.total_timeout = std::chrono::seconds(1);
    auto result = h.check(options);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              "the request to " + h.server.url("/m") + " did not finish within 1 s");
}

// Each overlapping check still downloads, stores and announces, but one after the other:
// every download holds a whole archive in memory.
TEST(CheckUpdate, OverlappingChecksDownloadOneAtATimeAndEachStoresAndAnnounces) {
    constexpr size_t checks = 4;
    Harness h;
    std::string signature = h.serve_archive("1.5.0");
    // The archive answer waits behind the "hold" gate until open_gate releases it.
    h.server.answer("/archive", {200, std::string(h.archive.begin(), h.archive.end()), "hold"});
    h.server.answer("/m", manifest_answer(h.platform_manifest("1.5.0", h.app_key, signature)));
    auto options = h.options({h.server.url("/m")});
    // Each slot starts as a failure and is overwritten only by its own thread.
    std::vector<Result<json>> results(checks, err(""));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < checks; ++i) {
        // Threads share h and options by reference; each writes only results[i].
        threads.emplace_back([&, i] { results[i] = h.check(options); });
    }
    // Every check has its manifest and one is inside its download; the others wait for it
    // instead of starting their own.
    ASSERT_TRUE(h.server.wait_for("/m", checks));
    ASSERT_TRUE(h.server.wait_for("/archive", 1));
    // A second archive request must not appear within this shorter wait, while the first download
    // is held.
    EXPECT_FALSE(h.server.wait_for("/archive", 2, 2));
    // Nothing is stored while the only download is still held.
    EXPECT_FALSE(h.pending.pair.has_value());
    h.server.open_gate("hold");
    for (std::thread& t : threads) t.join();
    for (const Result<json>& r : results) {
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->dump(), R"({"ready":true,"version":"1.5.0"})");
    }
    EXPECT_EQ(h.events.size(), checks);
    // Each of the four checks downloads once, but peak_in_flight shows never two at the same time.
    EXPECT_EQ(h.server.count("/archive"), checks);
    EXPECT_EQ(h.server.peak_in_flight("/archive"), 1u);
    ASSERT_TRUE(h.pending.pair.has_value());
    EXPECT_EQ(h.pending.pair->archive, h.archive);
}

}  // namespace
}  // namespace quillo
