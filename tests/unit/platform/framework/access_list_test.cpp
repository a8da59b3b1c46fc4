/*
 * Checks the built-in access list, which maps each page command or framework operation name to
 * entries made of an origin, window label patterns and webview patterns. A parameterised table
 * asks check_access whether a command from a given window and page URL is admitted. Further tests
 * pin the list's shape, the allow and deny identifiers from own_permissions, and the matching
 * rules of UrlPattern and LabelPattern. They also check that resolve_grants fails as a whole when
 * any grant cannot be read.
 */
#include <gtest/gtest.h>

#include "config/access_grants.h"
#include "config/builtin_config.h"
#include "platform/framework/framework_permissions.h"

namespace quillo {
namespace {

using platform::AccessList;
using platform::check_access;

// In the table, window.title and event.listen admit boot_page but not engine_page, and the page
// commands admit both.
const std::string boot_page = "quillo://localhost/index.html";
const std::string engine_page = "http://127.0.0.1:41730/";

struct AccessCase {
    const char* what;
    std::string command;
    std::string window;
    std::string url;
    bool admitted;
};

class CheckAccess : public ::testing::TestWithParam<AccessCase> {
  protected:
    static const AccessList& list() {
        // A function-local static, built once on first use and shared by every case.
        static const AccessList l = builtin_config().permissions;
        return l;
    }
};

TEST_P(CheckAccess, AdmitsExactlyWhatTheGrantsSay) {
    const AccessCase& c = GetParam();
    // c.window fills both label arguments.
    auto entries = check_access(list(), c.command, c.window, c.window, c.url);
    EXPECT_EQ(entries.has_value(), c.admitted) << c.command << " from " << c.url;
    if (entries) {
        // Being admitted means a non-empty set of matching entries is returned.
        EXPECT_FALSE(entries->empty());
    }
}

// Matching is strict. https is refused even for the admitted host and port, hosts that only begin
// with an admitted host are refused, a user name before the host is refused, and window labels and
// command names must match case and length exactly. Runner and updater operations are refused from
// every page.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckAccess,
    ::testing::Values(
        AccessCase{"boot page, own command", "update_check", "main", boot_page, true},
        AccessCase{"boot page, window title", "window.title", "main", boot_page, true},
        AccessCase{"boot page, listen", "event.listen", "main", boot_page, true},
        AccessCase{"boot page, drag", "window.drag", "main", boot_page, true},
        AccessCase{"boot page, maximise", "window.toggle_maximize", "main", boot_page, true},
        AccessCase{"engine, own command", "choose_export_folder", "main", engine_page, true},
        AccessCase{"engine, window title", "window.title", "main", engine_page, false},
        AccessCase{"engine, listen", "event.listen", "main", engine_page, false},
        AccessCase{"engine, drag", "window.drag", "main", engine_page, true},
        AccessCase{"engine, maximise", "window.toggle_maximize", "main", engine_page, true},
        AccessCase{"localhost with path, query, fragment", "close_guard_ready", "main",
                   "http://localhost:3000/boards?tab=1#top", true},
        AccessCase{"localhost without port", "close_guard_ready", "main", "http://localhost/",
                   true},
        AccessCase{"https", "close_guard_ready", "main", "https://127.0.0.1:41730/", false},
        AccessCase{"https drag", "window.drag", "main", "https://127.0.0.1:41730/", false},
        AccessCase{"other host", "choose_export_folder", "main", "http://127.0.0.2:41730/", false},
        AccessCase{"host with our host as prefix", "close_guard_ready", "main",
                   "http://localhost.example.com/", false},
        AccessCase{"host with our address as prefix", "close_guard_ready", "main",
                   "http://127.0.0.1.example.com:41730/", false},
        AccessCase{"user name before the host", "close_guard_ready", "main",
                   "http://someone@127.0.0.1:41730/", false},
        AccessCase{"no page", "close_guard_ready", "main", "", false},
        AccessCase{"blank page", "close_guard_ready", "main", "about:blank", false},
        AccessCase{"other window, boot page", "update_check", "settings", boot_page, false},
        AccessCase{"other window, engine", "close_guard_ready", "settings", engine_page, false},
        AccessCase{"window label in another case", "close_guard_ready", "Main", engine_page, false},
        AccessCase{"name in another case", "Close_after_save", "main", engine_page, false},
        AccessCase{"name with a trailing blank", "close_after_save ", "main", engine_page, false},
        AccessCase{"name not in the list", "delete_everything", "main", boot_page, false},
        AccessCase{"runner open, boot page", "runner.open", "main", boot_page, false},
        AccessCase{"runner spawn, boot page", "runner.spawn", "main", boot_page, false},
        AccessCase{"runner spawn, engine", "runner.spawn", "main", engine_page, false},
        AccessCase{"updater check", "updater.check", "main", boot_page, false},
        AccessCase{"updater download", "updater.download", "main", engine_page, false},
        AccessCase{"updater install", "updater.install", "main", boot_page, false}),
    [](const auto& info) {
        // Test names allow only letters, digits and underscores, so every other character becomes
        // '_'. For example, "boot page, own command" becomes "boot_page__own_command".
        std::string name = info.param.what;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

TEST(AccessList, OwnCommandsHaveOneEntryPerOriginInGrantOrder) {
    AccessList list = builtin_config().permissions;
    // The built-in list denies nothing, so every refusal in the table comes from a missing allow
    // entry.
    EXPECT_TRUE(list.denied.empty());
    for (const char* command : {"choose_export_folder", "close_after_save", "close_guard_ready",
                                "update_check", "update_restart"}) {
        const auto& entries = list.allowed.at(command);
        ASSERT_EQ(entries.size(), 3u) << command;
        EXPECT_TRUE(std::holds_alternative<platform::OwnOrigin>(entries[0].origin));
        EXPECT_EQ(std::get<platform::UrlPattern>(entries[1].origin).text(), "http://localhost:*");
        EXPECT_EQ(std::get<platform::UrlPattern>(entries[2].origin).text(), "http://127.0.0.1:*");
        for (const auto& entry : entries) {
            // Every entry is limited to the window labelled "main" and names no webview.
            ASSERT_EQ(entry.windows.size(), 1u);
            EXPECT_EQ(entry.windows[0].text(), "main");
            EXPECT_TRUE(entry.webviews.empty());
        }
    }
    // Every key is a page command or a framework operation; none of the runner or updater.
    for (const auto& [key, entries] : list.allowed) {
        EXPECT_FALSE(key.starts_with("runner.") || key.starts_with("updater.")) << key;
        // A key with a dot must be a known framework operation. Keys without a dot are the page
        // commands checked above.
        if (key.find('.') != std::string::npos) {
            EXPECT_TRUE(platform::is_framework_operation(key)) << key;
        }
    }
    // window.title has a single entry, which is why the engine page is refused it in the table.
    EXPECT_EQ(list.allowed.at("window.title").size(), 1u);
}

TEST(AccessList, OwnPermissionsAreOneAllowAndOneDenyPerCommand) {
    std::vector<std::string> identifiers;
    const auto groups = own_permissions();
    // own_permissions yields a single group.
    ASSERT_EQ(groups.size(), 1u);
    for (const auto& p : groups[0].permissions) {
        identifiers.push_back(p.identifier);
        // Each permission carries exactly one allow or one deny.
        EXPECT_EQ(p.allow.size() + p.deny.size(), 1u) << p.identifier;
    }
    // The identifiers come in allow/deny pairs named after each command with underscores turned
    // into hyphens, in the same order as the command list above.
    EXPECT_EQ(identifiers,
              (std::vector<std::string>{"allow-choose-export-folder", "deny-choose-export-folder",
                                        "allow-close-after-save", "deny-close-after-save",
                                        "allow-close-guard-ready", "deny-close-guard-ready",
                                        "allow-update-check", "deny-update-check",
                                        "allow-update-restart", "deny-update-restart"}));
}

// A pattern without a path admits any path, search and hash. A pattern with a path must match that
// path exactly but still admits any search and hash. Host case does not matter, as "LOCALHOST"
// shows.
TEST(UrlPattern, WidensPathSearchAndHash) {
    auto any = platform::UrlPattern::parse("http://localhost:*");
    auto path = platform::UrlPattern::parse("http://localhost:3000/boards");
    auto port = platform::UrlPattern::parse("http://LOCALHOST:80/");
    ASSERT_TRUE(any && path && port);
    auto url = [](const char* text) { return platform::Url::parse(text).value(); };
    EXPECT_TRUE(any->matches(url("http://localhost:1/a/b?c=d#e")));
    EXPECT_TRUE(path->matches(url("http://localhost:3000/boards?tab=1#top")));
    EXPECT_FALSE(path->matches(url("http://localhost:3000/boards/1")));
    EXPECT_FALSE(path->matches(url("http://localhost:3001/boards")));
    // A default port is no port, in the pattern and in the page.
    EXPECT_TRUE(port->matches(url("http://localhost/x")));
    EXPECT_TRUE(port->matches(url("http://localhost:80/x")));
    EXPECT_FALSE(port->matches(url("http://localhost:8080/x")));
}

TEST(PatternReader, RefusesWhatItCannotRead) {
    // Refused forms: no scheme, a wildcard in the host, a partial port wildcard, path parameters,
    // regex groups, a user name, a wildcard scheme and a wildcard in the search.
    for (const char* text :
         {"localhost:*", "http://*.localhost:*", "http://localhost:8*",
          "http://localhost:*/boards/:id", "http://localhost:*/(a|b)", "http://user@localhost:*",
          "*://localhost", "http://localhost:*/?a*"}) {
        auto p = platform::UrlPattern::parse(text);
        ASSERT_FALSE(p) << text;
        // The error text quotes the pattern it could not read.
        EXPECT_NE(p.error().find(std::string("remote URL pattern `") + text + "` cannot be read"),
                  std::string::npos)
            << p.error();
    }
    // Label patterns fail on an unclosed bracket set or a trailing backslash.
    EXPECT_FALSE(platform::LabelPattern::parse("ma[in"));
    EXPECT_FALSE(platform::LabelPattern::parse("main\\"));

    // Either failure fails the whole list, so the configuration cannot be built.
    std::vector<platform::PermissionGroup> groups = own_permissions();
    // Each case starts from a fresh copy of the grants and breaks one thing: an unreadable remote
    // URL, an unreadable window label, or a permission identifier that own_permissions does not
    // define.
    auto grants = access_grants();
    grants[1].remote_urls.push_back("http://localhost:*/boards/:id");
    EXPECT_FALSE(platform::resolve_grants(groups, grants));
    grants = access_grants();
    grants[0].windows = {"[main"};
    EXPECT_FALSE(platform::resolve_grants(groups, grants));
    grants = access_grants();
    grants[0].permissions = {"allow-close-everything"};
    EXPECT_FALSE(platform::resolve_grants(groups, grants));
}

TEST(LabelPattern, Wildcards) {
    struct Case {
        const char* pattern;
        const char* label;
        bool matches;
    };
    // Labels match glob-style. `*` matches any run of characters, empty included. `?` matches
    // exactly one character. `[...]` is a set with `!` for negation and `a-c` for ranges. A `]`
    // placed first in a set is literal, and a backslash makes the next character literal.
    for (const Case& c : std::vector<Case>{{"main", "main", true},
                                           {"main", "main2", false},
                                           {"main", "mai", false},
                                           {"*", "", true},
                                           {"m*n", "main", true},
                                           {"m*n", "mainx", false},
                                           {"*-*", "a-b-c", true},
                                           {"ma?n", "main", true},
                                           {"ma?n", "man", false},
                                           {"[mn]ain", "nain", true},
                                           {"[!m]ain", "main", false},
                                           {"[a-c]x", "bx", true},
                                           {"[]]x", "]x", true},
                                           {"w\\*", "w*", true},
                                           {"w\\*", "wx", false}}) {
        auto p = platform::LabelPattern::parse(c.pattern);
        ASSERT_TRUE(p) << c.pattern;
        EXPECT_EQ(p->matches(c.label), c.matches) << c.pattern << " ~ " << c.label;
    }
}

}  // namespace
}  // namespace quillo
