/*
 * Three signal handlers on a window's web view share two WindowEntry flags. The policy handler
 * refuses any navigation to an own-scheme URL once left_own_pages is set. The load handler updates
 * shows_own_page on each commit. The context-menu handler drops Back, Forward, Stop and, while
 * both flags hold, Reload, then tidies the separators left behind. is_own_page decides by the
 * parsed URL's scheme.
 */
#include "platform/framework/gtk/navigation_guard.h"

#include "platform/framework/app_scheme.h"
#include "platform/framework/gtk/app_core.h"
#include "platform/url/url.h"

namespace quillo::platform {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    // Other decision types, and every navigation before the window has left its own pages, get
    // WebKit's default decision.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !entry->left_own_pages)
        return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr || !is_own_page(uri)) return FALSE;
    // Ignoring the decision and returning TRUE stops the navigation; the FALSE returns leave the
    // decision to WebKit.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent load, gpointer data) {
    if (load != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    // A view with no URI counts as not showing an own page.
    static_cast<WindowEntry*>(data)->shows_own_page = uri != nullptr && is_own_page(uri);
}

// Back, Forward and Stop never; Reload while the window has been sent away from the boot page
// it still shows: reloading it would call the remote page off.
bool offered(const WindowEntry& entry, WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        case WEBKIT_CONTEXT_MENU_ACTION_STOP:
            return false;
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
            return !(entry.left_own_pages && entry.shows_own_page);
        default:
            return true;
    }
}

// No separator at either end or next to another.
void tidy_separators(WebKitContextMenu* menu) {
    auto at = [menu](guint i) { return webkit_context_menu_get_item_at_position(menu, i); };
    // Starting as if just after a separator removes any at the top, and a removal leaves i in
    // place because the next item slides into it. For example, [sep, A, sep, sep, B, sep] becomes
    // [A, sep, B, sep] in the loop and [A, sep, B] after the trailing check.
    bool after_separator = true;
    for (guint i = 0; i < webkit_context_menu_get_n_items(menu);) {
        bool separator = webkit_context_menu_item_is_separator(at(i));
        if (separator && after_separator) {
            webkit_context_menu_remove(menu, at(i));
            continue;
        }
        after_separator = separator;
        ++i;
    }
    guint n = webkit_context_menu_get_n_items(menu);
    if (n > 0 && webkit_context_menu_item_is_separator(at(n - 1)))
        webkit_context_menu_remove(menu, at(n - 1));
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer data) {
    const auto& entry = *static_cast<WindowEntry*>(data);
    // From the end, so that the positions still to visit stay where they are.
    for (guint i = webkit_context_menu_get_n_items(menu); i-- > 0;) {
        WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
        if (!offered(entry, webkit_context_menu_item_get_stock_action(item)))
            webkit_context_menu_remove(menu, item);
    }
    tidy_separators(menu);
    // FALSE lets WebKit show the trimmed menu.
    return FALSE;
}

}  // namespace

bool is_own_page(std::string_view url) {
    auto parsed = Url::parse(url);
    // A URL that does not parse is not an own page.
    return parsed && parsed->scheme() == app_scheme;
}

void guard_navigation(WindowEntry& entry) {
    // The entry's address is the user data for all three handlers, so it must stay in place while
    // the view can emit these signals.
    g_signal_connect(entry.view, "decide-policy", G_CALLBACK(on_decide_policy), &entry);
    g_signal_connect(entry.view, "load-changed", G_CALLBACK(on_load_changed), &entry);
    g_signal_connect(entry.view, "context-menu", G_CALLBACK(on_context_menu), &entry);
}

}  // namespace quillo::platform
