#include "platform/framework/gtk/command_bridge.h"

#include <pthread.h>

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/framework/framework_permissions.h"
#include "platform/framework/gtk/app_core.h"
#include "platform/framework/gtk/bridge_scripts.h"
#include "platform/framework/gtk/page_operations.h"
#include "platform/text/lossy_utf8.h"

namespace quillo::platform {
namespace {

std::string malformed_call() { return std::string(bridge_malformed_call); }

// A JavaScript string literal of the text; invalid UTF-8 is replaced, not thrown about.
std::string quoted(const std::string& text) {
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

using SharedBytes = std::shared_ptr<GBytes>;

SharedBytes share(GBytes* bytes) { return SharedBytes(bytes, g_bytes_unref); }

std::string_view view(GBytes* bytes) {
    gsize size = 0;
    const void* data = g_bytes_get_data(bytes, &size);
    return {static_cast<const char*>(data), size};
}

// An answer as the relay reads it, "1<JSON>" or "0<error text>": text that is not UTF-8
// would reach the page as an empty string, so it is replaced. Made on the answering thread,
// and handed to the web engine as it is.
SharedBytes answer_text(bool ok, std::string payload) {
    auto* text = new std::string();
    text->reserve(payload.size() + 1);
    text->push_back(ok ? '1' : '0');
    append_lossy_utf8(*text, payload);
    payload = {};
    return share(g_bytes_new_with_free_func(
        text->data(), text->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
        text));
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

    void answer(GBytes* text) const {
        JSCValue* value = jsc_value_new_string_from_bytes(context, text);
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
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

// The call's text is the pieces' after their marks, then the last part: joined here, on the
// reading thread, so the main thread copies no long call.
Result<BridgeCall> read_call(const std::vector<SharedBytes>& pieces, std::string_view last) {
    if (pieces.empty()) return read_bridge_call(last);
    std::size_t size = last.size();
    for (const SharedBytes& piece : pieces) size += view(piece.get()).size() - 1;
    std::string text;
    text.reserve(size);
    for (const SharedBytes& piece : pieces) text.append(view(piece.get()).substr(1));
    text.append(last);
    return read_bridge_call(text);
}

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
                entry->core->bridge.pieces_.erase(entry->label);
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
        SharedBytes text = answer_text(ok, std::move(payload));
        if (pending->on_main()) return pending->answer(text.get());
        (void)pending->core->post([pending, text] { pending->answer(text.get()); });
    });
}

void CommandBridge::receive(WindowEntry& entry, JSCValue* message,
                            WebKitScriptMessageReply* reply) {
    AppCore& core = *entry.core;
    // The script engine's values stay on this thread, so its text is taken here, once; a long
    // call comes in pieces to keep each such stop short.
    SharedBytes bytes;
    if (jsc_value_is_string(message)) bytes = share(jsc_value_to_string_as_bytes(message));
    // A piece stays unanswered: the page waits for the answer to its call.
    if (bytes && is_bridge_piece(view(bytes.get()))) return take_piece(entry.label, bytes);
    Pieces pieces;
    if (auto taken = pieces_.find(entry.label); taken != pieces_.end()) {
        pieces = std::move(taken->second);
        pieces_.erase(taken);
    }

    Responder answer = responder(core, message, reply);
    if (!bytes) return answer.reject(malformed_call());
    auto parts = split_bridge_message(view(bytes.get()));
    if (!parts) return answer.reject(malformed_call());
    if (parts->is_announcement()) {
        entry.document.token = parts->token;
        return answer.resolve(nullptr);
    }

    QueuedCall call{next_call_++, std::string(parts->token), std::string(parts->document_url),
                    answer, std::nullopt};
    std::size_t size = pieces.size + parts->call.size();
    if (pieces.too_large || size > bridge_max_call) {
        call.read = err(std::string(bridge_call_too_large));
    } else if (size <= bridge_inline_read) {
        call.read = read_call(pieces.taken, parts->call);
    }
    auto queue = queues_.find(entry.label);
    bool behind_others = queue != queues_.end() && !queue->second.empty();
    if (call.read && !behind_others) return judge(entry, std::move(call));
    std::uint64_t id = call.id;
    bool read = call.read.has_value();
    queues_[entry.label].push_back(std::move(call));
    if (read) return;  // judged in its turn

    std::string_view text = parts->call;
    Task reading([core = core.shared_from_this(), window = entry.label, id,
                  pieces = std::move(pieces.taken), bytes, text]() mutable {
        // Named, so that a look at the process tells which calls were read apart.
        pthread_setname_np(pthread_self(), "bridge-reader");
        Result<BridgeCall> read = read_call(pieces, text);
        pieces.clear();
        bytes.reset();
        // Once the loop is gone the call is dropped unanswered, as any call still open at exit.
        (void)core->post([core, window, id, read = std::move(read)]() mutable {
            core->bridge.call_read(*core, window, id, std::move(read));
        });
    });
    // A full queue leaves the reading to this thread; the call still waits for its turn.
    if (!readers_.submit(reading)) reading();
}

void CommandBridge::take_piece(const std::string& window, SharedBytes piece) {
    Pieces& pieces = pieces_[window];
    std::size_t size = view(piece.get()).size() - 1;
    // Past the bound nothing more is kept, and the call's end is refused as too large.
    if (pieces.too_large || pieces.size + size > bridge_max_call) {
        pieces = Pieces{{}, 0, true};
        return;
    }
    pieces.size += size;
    pieces.taken.push_back(std::move(piece));
}

void CommandBridge::call_read(AppCore& core, const std::string& window, std::uint64_t id,
                              Result<BridgeCall> read) {
    auto queue = queues_.find(window);
    if (queue == queues_.end()) return;
    for (QueuedCall& call : queue->second) {
        if (call.id == id) call.read = std::move(read);
    }
    judge_read_calls(core, window);
}

void CommandBridge::judge_read_calls(AppCore& core, const std::string& window) {
    // A handler may run a nested loop that judges the next calls; nothing is held across one.
    for (;;) {
        auto queue = queues_.find(window);
        if (queue == queues_.end()) return;
        if (queue->second.empty()) return (void)queues_.erase(queue);
        if (!queue->second.front().read) return;
        QueuedCall call = std::move(queue->second.front());
        queue->second.pop_front();
        // A window gone with its page leaves its calls unanswered.
        if (WindowEntry* entry = core.find_window(window)) judge(*entry, std::move(call));
    }
}

void CommandBridge::judge(WindowEntry& entry, QueuedCall call) {
    const Responder& answer = call.answer;
    if (!call.read->ok()) return answer.reject(call.read->error());
    BridgeCall& read = call.read->value();
    const std::string& name = read.name;

    // A call is judged by the document that made it, and only while that document is the
    // view's page: one that is being replaced, or already was, changes nothing.
    if (!entry.document.admits(call.token) ||
        !check_access(access_, name, entry.label, entry.label, call.document_url)) {
        return answer.reject(refusal_text(name));
    }
    if (!read.payload) return answer.reject(malformed_call());

    if (is_framework_operation(name))
        return serve_page_operation(entry, name, *read.payload, answer);
    AppCore& core = *entry.core;
    bool taken = core.command_handler &&
                 core.command_handler(CommandCall{name, std::move(*read.payload), entry.label,
                                                  core.handle(), answer});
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
