/*
 * Serves the framework's own bridge operations for one window. serve_page_operation dispatches by
 * name to dragging or maximising the window, reading its title, or adding and removing event
 * listeners in the entry's PageListeners, which emit consults before sending an event to the page.
 * Every path answers the responder exactly once, by resolving or by rejecting. Dragging relies on
 * last_press, which the bridge records from the view's button presses.
 */
#include "platform/framework/gtk/page_operations.h"

#include "platform/framework/gtk/app_core.h"

namespace quillo::platform {
namespace {

// A page listens to at most this many events at once, each named in at most this many bytes.
constexpr size_t max_listeners = 256;
constexpr size_t max_event_name = 256;

// Returns null when the payload is not a JSON object or lacks the key, so callers treat both cases
// as a malformed argument.
const Json* argument(const CommandPayload& payload, const char* key) {
    const Json* args = std::get_if<Json>(&payload);
    if (args == nullptr || !args->is_object()) return nullptr;
    auto it = args->find(key);
    return it == args->end() ? nullptr : &*it;
}

void drag(WindowEntry& entry, const Responder& responder) {
    GdkWindow* window = gtk_widget_get_window(entry.window);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(entry.window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (window == nullptr || pointer == nullptr)
        return responder.reject("the window has no pointer to drag with");
    int x = 0, y = 0;
    GdkModifierType state{};
    // Reads the pointer position in root-window coordinates, together with the buttons currently
    // held, for begin_move_drag.
    gdk_window_get_device_position(gdk_get_default_root_window(), pointer, &x, &y, &state);
    // Only while the press that began it is held: a drag started after the release would
    // move the window until the next click.
    const LastPress& press = entry.last_press;
    // Buttons 1 to 5 map to consecutive GDK masks, so button 3 gives GDK_BUTTON3_MASK; any other
    // button gives 0, and the drag is then refused.
    guint held =
        press.button >= 1 && press.button <= 5 ? GDK_BUTTON1_MASK << (press.button - 1) : 0;
    if (!press.valid || (state & held) == 0) return responder.reject("no pointer button is held");
    gtk_window_begin_move_drag(GTK_WINDOW(entry.window), static_cast<int>(press.button), x, y,
                               press.time);
    responder.resolve(nullptr);
}

void toggle_maximize(WindowEntry& entry, const Responder& responder) {
    entry.toggle_maximise();
    responder.resolve(nullptr);
}

void listen(WindowEntry& entry, const CommandPayload& payload, const Responder& responder) {
    const Json* event = argument(payload, "event");
    if (event == nullptr || !event->is_string() || event->get_ref<const std::string&>().empty() ||
        event->get_ref<const std::string&>().size() > max_event_name) {
        return responder.reject("event.listen expects {\"event\": a name of 1 to 256 bytes}");
    }
    PageListeners& listeners = entry.listeners;
    // With 256 listeners registered, the next listen call is refused until one is removed.
    if (listeners.events.size() >= max_listeners)
        return responder.reject("too many event listeners");
    // Ids only grow within a page, so none is reused; the same event name may be listened to under
    // several ids.
    long long id = listeners.next_id++;
    listeners.events.emplace(id, event->get<std::string>());
    responder.resolve(id);
}

void unlisten(WindowEntry& entry, const CommandPayload& payload, const Responder& responder) {
    const Json* id = argument(payload, "id");
    if (id == nullptr || !id->is_number_integer()) {
        return responder.reject("event.unlisten expects {\"id\": a listener id}");
    }
    // An unknown id erases nothing and still resolves.
    entry.listeners.events.erase(id->get<long long>());
    responder.resolve(nullptr);
}

}  // namespace

void serve_page_operation(WindowEntry& entry, const std::string& key, const CommandPayload& payload,
                          const Responder& responder) {
    if (key == "window.drag") return drag(entry, responder);
    if (key == "window.toggle_maximize") return toggle_maximize(entry, responder);
    if (key == "window.title") {
        const char* title = gtk_window_get_title(GTK_WINDOW(entry.window));
        // A window without a title resolves to the empty string.
        return responder.resolve(title ? title : "");
    }
    if (key == "event.listen") return listen(entry, payload, responder);
    if (key == "event.unlisten") return unlisten(entry, payload, responder);
    // Any other key is refused, with its name in the message.
    responder.reject("the operation " + key + " is not offered by this build");
}

}  // namespace quillo::platform
