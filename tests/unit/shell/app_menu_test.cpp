/*
 * Tests the menu bar app_menu builds from the built-in configuration, the accelerator text parser,
 * custom_item's refusal of an unparsable accelerator, and route_menu_event, which sends a menu id
 * either to a link or to the page as a script. Menu expectations are tables of Row values compared
 * item by item: the variant alternative and kind for standard items, and id, label, enabled flag
 * and accelerator for custom ones. case_name turns each parameter's text into a gtest-safe name,
 * prefixed with its index so cases whose texts map to the same name stay distinct.
 */
#include "shell/app_menu.h"

#include <gtest/gtest.h>

#include <cctype>

#include "config/builtin_config.h"
#include "platform/framework/gtk/app_core.h"
#include "shell/menu_event.h"

namespace quillo {
namespace {

using platform::Accelerator;
using platform::CustomItem;
using platform::StandardItem;
using platform::StandardKind;

// One row of the menu's tables: a standard item by kind, or a custom item.
struct Row {
    // Set only for standard items; when set, the other fields are not compared.
    std::optional<StandardKind> standard;
    std::string id, label;
    std::optional<Accelerator> accelerator;
};

// A standard row; id, label and accelerator stay empty and are ignored.
Row std_(StandardKind kind) { return {kind, "", "", std::nullopt}; }
// Separators are standard items of kind separator, not a variant of their own.
Row sep() { return std_(StandardKind::separator); }
Row custom(std::string id, std::string label, std::optional<Accelerator> a = std::nullopt) {
    return {std::nullopt, std::move(id), std::move(label), std::move(a)};
}
// mod_ctrl is also what "CmdOrCtrl" and "CommandOrControl" parse to in the table below.
Accelerator ctrl(std::string key) { return {platform::mod_ctrl, std::move(key)}; }

// A case's printable name: its position, then its text with every other character as "_".
std::string case_name(size_t index, const std::string& text) {
    // The index keeps names apart: "CmdOrCtrl+," at index 0 gives "0_CmdOrCtrl__" and
    // "CmdOrCtrl++" at index 6 gives "6_CmdOrCtrl__", and the empty text at index 7 still gives
    // the non-empty "7_".
    std::string name = std::to_string(index) + "_";
    // The cast keeps bytes above 127, as in UTF-8 text, from reaching isalnum as negative values,
    // which is undefined behaviour.
    for (char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// The handle shares ownership of a fresh core that holds nothing but `config`.
platform::AppHandle app_with(platform::AppConfig config) {
    auto core = std::make_shared<platform::AppCore>();
    core->config = std::move(config);
    return platform::AppHandle(core);
}

TEST(AppMenu, MatchesTheTables) {
    using K = StandardKind;
    const std::vector<std::pair<std::string, std::vector<Row>>> expected = {
        {"Quillo",
         {std_(K::about), custom("check-updates", "Check for Updates\u2026"), sep(),
          custom("settings", "Settings\u2026", ctrl(",")), sep(), std_(K::services), sep(),
          std_(K::hide), std_(K::hide_others), std_(K::show_all), sep(), std_(K::quit)}},
        {"File", {custom("new-board", "New Board", ctrl("N")), sep(), std_(K::close_window)}},
        {"Edit",
         {std_(K::undo), std_(K::redo), sep(), std_(K::cut), std_(K::copy), std_(K::paste),
          std_(K::select_all)}},
        {"View",
         {custom("go-boards", "Boards", ctrl("1")), custom("go-projects", "Projects", ctrl("2")),
          custom("go-assets", "Assets", ctrl("3")), custom("go-stats", "Stats", ctrl("4")), sep(),
          std_(K::full_screen)}},
        {"Window", {std_(K::minimise), std_(K::zoom), sep(), std_(K::close_window)}},
        {"Help",
         {custom("whats-new", "What\u2019s New"), custom("help-site", "Quillo Website"),
          custom("help-support", "Contact Support"), sep(), custom("help-terms", "Terms"),
          custom("help-privacy", "Privacy")}},
    };

    auto bar = app_menu(app_with(builtin_config()));
    ASSERT_TRUE(bar) << bar.error();
    // Asserted, not expected, so the loop below cannot index past either side; the same holds for
    // each submenu's item count.
    ASSERT_EQ(bar->submenus.size(), expected.size());
    for (size_t s = 0; s < expected.size(); ++s) {
        const auto& [title, rows] = expected[s];
        const platform::Submenu& got = bar->submenus[s];
        EXPECT_EQ(got.title, title);
        ASSERT_EQ(got.items.size(), rows.size()) << title;
        for (size_t i = 0; i < rows.size(); ++i) {
            // Items are numbered from 1 in the trace.
            SCOPED_TRACE(title + " item " + std::to_string(i + 1));
            const Row& row = rows[i];
            if (row.standard) {
                // get_if yields null for the other alternative, so a custom item where a standard
                // one belongs fails here rather than throwing.
                const auto* item = std::get_if<StandardItem>(&got.items[i]);
                ASSERT_NE(item, nullptr);
                EXPECT_EQ(item->kind, *row.standard);
                continue;
            }
            const auto* item = std::get_if<CustomItem>(&got.items[i]);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->id, row.id);
            EXPECT_EQ(item->label, row.label);
            // Every custom item in the built-in menu is expected enabled.
            EXPECT_TRUE(item->enabled);
            EXPECT_EQ(item->accelerator, row.accelerator);
        }
    }
}

TEST(AppMenu, AboutCarriesNameAndVersionOnly) {
    auto bar = app_menu(app_with(builtin_config()));
    ASSERT_TRUE(bar);
    // std::get throws unless the first Quillo item is a standard item; the table test pins it to
    // about.
    const auto& about = std::get<StandardItem>(bar->submenus[0].items[0]);
    ASSERT_TRUE(about.about);
    EXPECT_EQ(about.about->name, "Quillo");
    EXPECT_EQ(about.about->version, "1.4.1");
    EXPECT_EQ(about.about->copyright, std::nullopt);

    platform::AppConfig with_notice = builtin_config();
    with_notice.packaging.copyright = "\u00a9 2026 Quillo";
    bar = app_menu(app_with(with_notice));
    ASSERT_TRUE(bar);
    EXPECT_EQ(std::get<StandardItem>(bar->submenus[0].items[0]).about->copyright,
              "\u00a9 2026 Quillo");
}

struct AcceleratorCase {
    const char* text;
    std::optional<Accelerator> parsed;  // none: the text is refused
};

class Accelerators : public ::testing::TestWithParam<AcceleratorCase> {};

TEST_P(Accelerators, Parse) {
    auto result = platform::parse_accelerator(GetParam().text);
    if (GetParam().parsed) {
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, *GetParam().parsed);
    } else {
        ASSERT_FALSE(result);
        // A refusal must quote the text that was given, so the error shows what was written.
        EXPECT_NE(result.error().find(GetParam().text), std::string::npos) << result.error();
    }
}

using namespace platform;
// Modifier names match in any case and letter keys come back upper-case ("cmdorctrl+n"), "Return"
// reads as "Enter", a trailing "+" after "+" is the key itself while "CmdOrCtrl++1" is refused,
// and modifiers after the key are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, Accelerators,
    ::testing::Values(
        AcceleratorCase{"CmdOrCtrl+,", Accelerator{mod_ctrl, ","}},
        AcceleratorCase{"cmdorctrl+n", Accelerator{mod_ctrl, "N"}},
        AcceleratorCase{"CommandOrControl+Shift+Z", Accelerator{mod_ctrl | mod_shift, "Z"}},
        AcceleratorCase{"Alt+F4", Accelerator{mod_alt, "F4"}},
        AcceleratorCase{"F11", Accelerator{0, "F11"}},
        AcceleratorCase{"Ctrl+Return", Accelerator{mod_ctrl, "Enter"}},
        AcceleratorCase{"CmdOrCtrl++", Accelerator{mod_ctrl, "+"}},
        AcceleratorCase{"", std::nullopt}, AcceleratorCase{"CmdOrCtrl+", std::nullopt},
        AcceleratorCase{"CmdOrCtrl", std::nullopt}, AcceleratorCase{"Hyper+1", std::nullopt},
        AcceleratorCase{"CmdOrCtrl+F25", std::nullopt},
        AcceleratorCase{"CmdOrCtrl+Nope", std::nullopt},
        AcceleratorCase{"CmdOrCtrl++1", std::nullopt},
        AcceleratorCase{"1+CmdOrCtrl", std::nullopt}),
    [](const auto& info) { return case_name(info.index, info.param.text); });

TEST(CustomItem, RefusesAnAcceleratorItCannotParse) {
    auto item = platform::custom_item("go-boards", "Boards", true, "CmdOrCtrl+Boards");
    ASSERT_FALSE(item);
    // The error names both the whole text and the part of it that could not be read.
    EXPECT_EQ(item.error(), "invalid accelerator \"CmdOrCtrl+Boards\": unknown key \"Boards\"");
}

struct RouteCase {
    std::string id;
    std::optional<std::string> link;  // none: forwarded to the page
};

class MenuRoutes : public ::testing::TestWithParam<RouteCase> {};

TEST_P(MenuRoutes, HelpIdsOpenLinksAndTheRestReachThePage) {
    const RouteCase& c = GetParam();
    MenuRoute route = route_menu_event(c.id);
    if (c.link) {
        ASSERT_TRUE(std::holds_alternative<OpenLink>(route));
        // Only the four help ids in the table open links, each to its own fixed URL.
        EXPECT_EQ(std::get<OpenLink>(route).url, *c.link);
        return;
    }
    ASSERT_TRUE(std::holds_alternative<ForwardToPage>(route));
    const std::string prefix = "window.dispatchEvent(new CustomEvent('quillo:menu',{detail:";
    // Pinned so a change to the prefix shows up here as well as in the slicing below.
    ASSERT_EQ(prefix.size(), 59u);
    const std::string& script = std::get<ForwardToPage>(route).script;
    ASSERT_EQ(script.substr(0, prefix.size()), prefix);
    // The close of the detail object, of CustomEvent and of dispatchEvent.
    ASSERT_EQ(script.substr(script.size() - 3), "}))");
    // What lies between is the id written as a JSON string literal.
    std::string literal = script.substr(prefix.size(), script.size() - prefix.size() - 3);
    // The literal must read back as exactly the id.
    EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), c.id) << literal;
}

// Link ids match only exactly, so case changes, spaces and suffixes reach the page; quotes,
// backslashes, control characters, non-ASCII text and "</script>" must all come back intact from
// the literal.
INSTANTIATE_TEST_SUITE_P(Table, MenuRoutes,
                         ::testing::Values(RouteCase{"help-site", "https://quillo.app"},
                                           RouteCase{"help-terms", "https://quillo.app/terms"},
                                           RouteCase{"help-privacy", "https://quillo.app/privacy"},
                                           RouteCase{"help-support", "mailto:support@quillo.app"},
                                           RouteCase{"go-boards", std::nullopt},
                                           RouteCase{"check-updates", std::nullopt},
                                           RouteCase{"Help-Site", std::nullopt},
                                           RouteCase{"help-site ", std::nullopt},
                                           RouteCase{" help-terms", std::nullopt},
                                           RouteCase{"help-support2", std::nullopt},
                                           RouteCase{"say \"hi\" \\ bye", std::nullopt},
                                           RouteCase{"line\nbreak\ttab\x01", std::nullopt},
                                           RouteCase{"caf\u00e9 \u2026 </script>", std::nullopt},
                                           RouteCase{"", std::nullopt}),
                         [](const auto& info) { return case_name(info.index, info.param.id); });

// Exact script text: plain ids go in unchanged between double quotes, and a quote and a backslash
// each get one backslash before them.
TEST(MenuRoutes, PlainIdsArriveQuotedAsThemselves) {
    EXPECT_EQ(std::get<ForwardToPage>(route_menu_event("go-boards")).script,
              "window.dispatchEvent(new CustomEvent('quillo:menu',{detail:\"go-boards\"}))");
    EXPECT_EQ(std::get<ForwardToPage>(route_menu_event("a\"b\\c")).script,
              "window.dispatchEvent(new CustomEvent('quillo:menu',{detail:\"a\\\"b\\\\c\"}))");
}

}  // namespace
}  // namespace quillo
