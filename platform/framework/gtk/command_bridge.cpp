#include "platform/framework/gtk/command_bridge.h"

#include <memory>
#include <optional>
#include <string_view>

#include "platform/framework/framework_permissions.h"
#include "platform/framework/gtk/app_core.h"
#include "platform/framework/gtk/bridge_scripts.h"
#include "platform/framework/gtk/page_operations.h"
#include "platform/text/lossy_utf8.h"

namespace quillo::platform {
namespace {

constexpr const char* malformed_call = "the command bridge received a malformed call";

struct GFreeText {
    void operator()(char* text) const { g_free(text); }
};
using GlibText = std::unique_ptr<char, GFreeText>;

// A message as the relay posts it (see bridge_scripts.h), its parts still in the message.
struct Message {
    std::string_view token;
    std::string_view document_url;
    std::string_view call;
};

std::optional<Message> split_message(std::string_view text) {
    size_t first = text.find('\n');
    if (first == std::string_view::npos) return std::nullopt;
    size_t second = text.find('\n', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    return Message{text.substr(0, first), text.substr(first + 1, second - first - 1),
                   text.substr(second + 1)};
}

// A JavaScript string literal of the text; invalid UTF-8 is replaced, not thrown about.
std::string quoted(const std::string& text) {
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The page's call until it is answered. WebKit's objects are touched on the main thread
// only; wherever the last reference goes, the release is handed to the main thread, and
// once the loop is gone nothing is released or answered any more.
struct PendingReply {
    std::shared_ptr<AppCore> core;
    std::thread::id main_thread;
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    PendingReply(std::shared_ptr<AppCore> core, std::thread::id main_thread,
                 WebKitScriptMessageReply* reply, JSCContext* context)
        : core(std::move(core)), main_thread(main_thread), reply(reply), context(context) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    bool on_main() const { return std::this_thread::get_id() == main_thread; }

    void answer(bool ok, const std::string& payload) const {
        // Text that is not UTF-8 would reach the page as an empty string.
        std::string text = ok ? "1" : "0";
        append_lossy_utf8(text, payload);
        GBytes* bytes = g_bytes_new(text.data(), text.size());
        JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        g_bytes_unref(bytes);
    }

    ~PendingReply() {
        auto release = [reply = reply, context = context] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        if (on_main())
            release();
        else
            (void)core->post(release);
    }
};

}  // namespace

struct BridgeCallbacks {
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                               WebKitScriptMessageReply* reply, gpointer data) {
        auto* entry = static_cast<WindowEntry*>(data);
        entry->core->bridge.receive(*entry, message, reply);
        return TRUE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent load, gpointer data) {
        auto* entry = static_cast<WindowEntry*>(data);
        switch (load) {
            case WEBKIT_LOAD_STARTED:
                entry->document.replacing = true;
                break;
            case WEBKIT_LOAD_COMMITTED:
                entry->document = {};
                entry->listeners = {};
                break;
            case WEBKIT_LOAD_FINISHED:
                entry->document.replacing = false;
                break;
            default:
                break;
        }
    }

    static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* entry = static_cast<WindowEntry*>(data);
        entry->last_press = {event->button, event->time, true};
        return FALSE;
    }
};

void CommandBridge::take_access_list(AccessList list) {
    access_ = std::move(list);
    main_thread_ = std::this_thread::get_id();
}

void CommandBridge::attach(WindowEntry& entry) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(entry.view);
    std::string handler(bridge_handler_name);
    std::string world(bridge_world_name);
    g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(BridgeCallbacks::on_message), &entry);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                           world.c_str());
    WebKitUserScript* relay = webkit_user_script_new_for_world(
        bridge_relay_script().data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
    WebKitUserScript* shim =
        webkit_user_script_new(bridge_shim_script().data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, relay);
    webkit_user_content_manager_add_script(content, shim);
    webkit_user_script_unref(relay);
    webkit_user_script_unref(shim);
    g_signal_connect(entry.view, "load-changed", G_CALLBACK(BridgeCallbacks::on_load_changed),
                     &entry);
    g_signal_connect(entry.view, "button-press-event", G_CALLBACK(BridgeCallbacks::on_press),
                     &entry);
}

Responder CommandBridge::responder(AppCore& core, JSCValue* message,
                                   WebKitScriptMessageReply* reply) const {
    auto pending = std::make_shared<PendingReply>(
        core.shared_from_this(), main_thread_, webkit_script_message_reply_ref(reply),
        JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))));
    return Responder([pending](bool ok, std::string payload) {
        if (pending->on_main()) {
            pending->answer(ok, payload);
            return;
        }
        (void)pending->core->post(
            [pending, ok, payload = std::move(payload)] { pending->answer(ok, payload); });
    });
}

void CommandBridge::receive(WindowEntry& entry, JSCValue* message,
                            WebKitScriptMessageReply* reply) {
    AppCore& core = *entry.core;
    Responder answer = responder(core, message, reply);
    if (!jsc_value_is_string(message)) return answer.reject(malformed_call);
    GlibText raw(jsc_value_to_string(message));
    if (!raw) return answer.reject(malformed_call);
    auto parts = split_message(raw.get());
    if (!parts) return answer.reject(malformed_call);
    if (parts->call.empty()) {
        entry.document.token = parts->token;
        return answer.resolve(nullptr);
    }
    // The relay refuses larger calls before they are posted; this holds whatever posts.
    if (parts->call.size() > bridge_max_call)
        return answer.reject(std::string(bridge_call_too_large));
    Json call = Json::parse(parts->call, nullptr, false);
    if (call.is_discarded() || !call.is_array() || call.size() != 3 || !call[0].is_string() ||
        !call[1].is_number_integer()) {
        return answer.reject(malformed_call);
    }
    std::string name = call[0].get<std::string>();

    // A call is judged by the document that made it, and only while that document is the
    // view's page: one that is being replaced, or already was, changes nothing.
    if (!entry.document.admits(parts->token) ||
        !check_access(access_, name, entry.label, entry.label, parts->document_url)) {
        return answer.reject(refusal_text(name));
    }

    CommandPayload payload;
    if (call[1] == 0) {
        payload = std::move(call[2]);
    } else if (call[1] == 1 && call[2].is_string()) {
        gsize size = 0;
        guchar* bytes = g_base64_decode(call[2].get_ref<const std::string&>().c_str(), &size);
        payload = RawBytes(bytes, bytes + size);
        g_free(bytes);
    } else {
        return answer.reject(malformed_call);
    }

    if (is_framework_operation(name)) return serve_page_operation(entry, name, payload, answer);
    bool taken =
        core.command_handler && core.command_handler(CommandCall{
                                    name, std::move(payload), entry.label, core.handle(), answer});
    if (!taken) answer.reject("Command " + name + " not found");
}

void CommandBridge::emit(WindowEntry& entry, const std::string& event,
                         const std::string& json) const {
    bool listened = false;
    for (const auto& [id, name] : entry.listeners.events) listened = listened || name == event;
    if (!listened) return;
    std::string script =
        std::string(bridge_emit_function) + "(" + quoted(event) + "," + quoted(json) + ")";
    std::string world(bridge_world_name);
    webkit_web_view_evaluate_javascript(entry.view, script.c_str(),
                                        static_cast<gssize>(script.size()), world.c_str(), nullptr,
                                        nullptr, nullptr, nullptr);
}

}  // namespace quillo::platform
