/*
 * Builds the GTK menu bar for a MenuBar: each submenu becomes a titled item holding a GtkMenu, and
 * each of its entries becomes a widget from make_item. Each item's activate handler carries an
 * ItemAction with a copy of the item and a shared pointer to the caller's MenuActions, so the
 * callbacks live as long as the last item widget. Shortcuts go into the caller's accel group,
 * except those of the editing items, which are only drawn in the label. Activation passes through
 * on_activate, which drops the repeated copy of a key press.
 */
#include "platform/menu/gtk_menu_bar.h"

#include <memory>

namespace quillo::platform {
namespace {

// Maps the key spellings of accelerator.cpp to GDK keyvals. Single characters arrive upper-cased
// from the parser and are lowered here before the Unicode lookup. "F" followed by a digit counts
// up from GDK_KEY_F1, so "F11" gives GDK_KEY_F1 + 10. A name not in the table gives 0.
guint keyval_of(const std::string& key) {
    if (key.size() == 1) {
        return gdk_unicode_to_keyval(static_cast<guint32>(g_ascii_tolower(key[0])));
    }
    if (key.size() > 1 && key[0] == 'F' && g_ascii_isdigit(key[1])) {
        return GDK_KEY_F1 + static_cast<guint>(std::stoi(key.substr(1)) - 1);
    }
    static const struct {
        const char* name;
        guint keyval;
    } named[] = {
        {"Space", GDK_KEY_space},
        {"Tab", GDK_KEY_Tab},
        {"Enter", GDK_KEY_Return},
        {"Escape", GDK_KEY_Escape},
        {"Backspace", GDK_KEY_BackSpace},
        {"Delete", GDK_KEY_Delete},
        {"Insert", GDK_KEY_Insert},
        {"Home", GDK_KEY_Home},
        {"End", GDK_KEY_End},
        {"PageUp", GDK_KEY_Page_Up},
        {"PageDown", GDK_KEY_Page_Down},
        {"Up", GDK_KEY_Up},
        {"Down", GDK_KEY_Down},
        {"Left", GDK_KEY_Left},
        {"Right", GDK_KEY_Right},
        {"Plus", GDK_KEY_plus},
    };
    for (const auto& n : named) {
        if (key == n.name) return n.keyval;
    }
    return 0;
}

// Maps bit by bit from the Modifier enum: Alt becomes GDK's MOD1 mask and the super key becomes
// its SUPER mask.
GdkModifierType modifiers_of(std::uint8_t modifiers) {
    unsigned mask = 0;
    if (modifiers & mod_ctrl) mask |= GDK_CONTROL_MASK;
    if (modifiers & mod_shift) mask |= GDK_SHIFT_MASK;
    if (modifiers & mod_alt) mask |= GDK_MOD1_MASK;
    if (modifiers & mod_super) mask |= GDK_SUPER_MASK;
    return static_cast<GdkModifierType>(mask);
}

// A key press the page leaves unhandled comes back to the window a second time as a copy
// of the same event; the copy must not choose the item again.
bool repeated_key_press() {
    // These are shared by every item of every menu bar in the process, so a copy is caught
    // whichever item it reaches. Events that are not key presses, such as clicks, never count as
    // repeats and leave these unchanged.
    static guint32 last_time = 0;
    static guint last_keyval = 0;
    static guint last_state = 0;
    GdkEvent* event = gtk_get_current_event();
    if (event == nullptr) return false;
    bool repeated = false;
    if (event->type == GDK_KEY_PRESS) {
        const GdkEventKey& key = event->key;
        // The same time, keyval and modifier state mean the same press. Ctrl+Q at time 1000 is
        // taken, its copy at time 1000 is dropped, and a later press is taken again.
        repeated = key.time == last_time && key.keyval == last_keyval && key.state == last_state;
        last_time = key.time;
        last_keyval = key.keyval;
        last_state = key.state;
    }
    gdk_event_free(event);
    return repeated;
}

struct ItemAction {
    std::shared_ptr<MenuActions> actions;
    MenuItem item;
};

// `data` is the ItemAction attached in make_item. A callback left empty in MenuActions makes the
// item do nothing.
void on_activate(GtkMenuItem*, gpointer data) {
    if (repeated_key_press()) return;
    auto* action = static_cast<ItemAction*>(data);
    if (const auto* custom = std::get_if<CustomItem>(&action->item)) {
        if (action->actions->custom) action->actions->custom(custom->id);
    } else if (action->actions->standard) {
        action->actions->standard(std::get<StandardItem>(action->item));
    }
}

// The editing keys belong to the focused page first, as they do on the desktop the shell is
// written for: the web view performs the same commands itself when the page lets them pass.
bool page_keeps_shortcut(StandardKind kind) {
    switch (kind) {
        case StandardKind::undo:
        case StandardKind::redo:
        case StandardKind::cut:
        case StandardKind::copy:
        case StandardKind::paste:
        case StandardKind::select_all:
            return true;
        default:
            return false;
    }
}

// No counterpart on this platform: shown, not choosable.
bool has_counterpart(StandardKind kind) {
    switch (kind) {
        case StandardKind::services:
        case StandardKind::hide:
        case StandardKind::hide_others:
        case StandardKind::show_all:
            return false;
        default:
            return true;
    }
}

GtkWidget* make_item(const MenuItem& item, const std::string& app_name, GtkAccelGroup* accel,
                     const std::shared_ptr<MenuActions>& actions) {
    std::string label;
    std::optional<Accelerator> shortcut;
    bool enabled = true;
    bool shortcut_to_page = false;
    if (const auto* custom = std::get_if<CustomItem>(&item)) {
        label = custom->label;
        shortcut = custom->accelerator;
        enabled = custom->enabled;
    } else {
        const auto& standard = std::get<StandardItem>(item);
        // Separators get no label, shortcut or handler, so they never reach on_activate.
        if (standard.kind == StandardKind::separator) return gtk_separator_menu_item_new();
        StandardLook look = standard_look(standard.kind, app_name);
        label = look.label;
        shortcut = look.shortcut;
        // Standard items without a counterpart here are greyed out; custom items keep the enabled
        // flag they were made with.
        enabled = has_counterpart(standard.kind);
        shortcut_to_page = page_keeps_shortcut(standard.kind);
    }
    GtkWidget* widget = gtk_menu_item_new_with_label(label.c_str());
    gtk_widget_set_sensitive(widget, enabled);
    if (shortcut) {
        guint key = keyval_of(shortcut->key);
        GdkModifierType mods = modifiers_of(shortcut->modifiers);
        // For the editing items the shortcut is only written into the label. With no entry in
        // `accel`, the key press goes to the focused web view instead of choosing the item.
        if (shortcut_to_page) {
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(widget))), key,
                                      mods);
        } else {
            // Registered in the caller's accel group, which handles the key press for the window
            // it is added to.
            gtk_widget_add_accelerator(widget, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
        }
    }
    // The destroy notifier frees the ItemAction when the handler is disconnected, at the latest
    // with the widget, and so releases its share of the actions.
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(on_activate), new ItemAction{actions, item},
        [](gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); }, GConnectFlags{});
    return widget;
}

}  // namespace

GtkWidget* build_gtk_menu_bar(const MenuBar& bar, const std::string& app_name, GtkAccelGroup* accel,
                              MenuActions actions) {
    // There is one shared copy of the callbacks for all items, and each ItemAction keeps it alive.
    auto shared = std::make_shared<MenuActions>(std::move(actions));
    GtkWidget* menu_bar = gtk_menu_bar_new();
    // The window's own ground is the page's dark colour; the bar paints the theme's, so that
    // its labels stay readable.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "menubar { background-color: @theme_bg_color; }", -1,
                                    nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(menu_bar), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context holds its own reference to the provider, so this one can be released.
    g_object_unref(css);
    for (const Submenu& submenu : bar.submenus) {
        GtkWidget* menu = gtk_menu_new();
        // Every submenu uses the same accel group, the one the caller adds to the window.
        gtk_menu_set_accel_group(GTK_MENU(menu), accel);
        for (const MenuItem& item : submenu.items) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), make_item(item, app_name, accel, shared));
        }
        GtkWidget* title = gtk_menu_item_new_with_label(submenu.title.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_bar), title);
    }
    return menu_bar;
}

}  // namespace quillo::platform
