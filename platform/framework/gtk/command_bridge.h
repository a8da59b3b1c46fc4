#pragma once
// The command bridge: receives the pages' calls on the main thread, reads small ones there
// and large ones on a thread of its own, then, on the main thread and in the order the
// window's calls came, checks each against the access list with the address of the document that
// made it (and only while that document is the view's page), serves the framework's own operations
// and hands the admitted rest to the application's command handler. Main thread only, except the
// responders it hands out.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/framework/access_list.h"
#include "platform/framework/bridge_message.h"
#include "platform/framework/command.h"
#include "platform/runtime/thread_pool.h"

namespace quillo::platform {

class AppCore;
struct WindowEntry;

// Per page (cleared when another page is committed): the framework events it listens to.
struct PageListeners {
    std::map<long long, std::string> events;
    long long next_id = 1;
};

// Which document of the page may call: the one that announced itself last since the view
// committed its page, and only until the view starts a load that would replace it. A load
// that ends without committing leaves that document in place.
struct CallingDocument {
    std::string token;       // empty until the committed page's document announces itself
    bool replacing = false;  // a load started and has neither committed nor ended

    bool admits(std::string_view from) const {
        return !replacing && !token.empty() && from == token;
    }
};

// The pointer press the page saw last, for starting a window drag from it.
struct LastPress {
    guint button = 0;
    guint32 time = 0;
    bool valid = false;
};

class CommandBridge {
  public:
    // At build, on the main thread; the list never changes afterwards.
    void take_access_list(AccessList list);
    const AccessList& access_list() const { return access_; }

    // Installs the relay, the shim and the handler in the window's web view.
    void attach(WindowEntry& entry);
    // Hands a framework event to the page of the window, if that page listens to it.
    void emit(WindowEntry& entry, const std::string& event, const std::string& json) const;

  private:
    friend struct BridgeCallbacks;

    using SharedBytes = std::shared_ptr<GBytes>;

    // The pieces of a long call that came so far, each with its mark.
    struct Pieces {
        std::vector<SharedBytes> taken;
        std::size_t size = 0;    // of the call's text in them
        bool too_large = false;  // then none is kept
    };

    // A call received and not yet judged; `read` is set once it has been read.
    struct QueuedCall {
        std::uint64_t id;
        std::string token;
        std::string document_url;
        Responder answer;
        std::optional<Result<BridgeCall>> read;
    };

    void receive(WindowEntry& entry, JSCValue* message, WebKitScriptMessageReply* reply);
    void take_piece(const std::string& window, SharedBytes piece);
    Responder responder(AppCore& core, JSCValue* message, WebKitScriptMessageReply* reply) const;
    // Main thread: a worker read the call; the window's calls read by now are judged in order.
    void call_read(AppCore& core, const std::string& window, std::uint64_t id,
                   Result<BridgeCall> read);
    void judge_read_calls(AppCore& core, const std::string& window);
    void judge(WindowEntry& entry, QueuedCall call);

    AccessList access_;
    std::thread::id main_thread_;
    std::map<std::string, std::deque<QueuedCall>, std::less<>> queues_;  // by window label
    std::map<std::string, Pieces, std::less<>> pieces_;  // by window label, until the call ends
    std::uint64_t next_call_ = 1;
    // Two threads of its own: reading large calls there takes neither the cores the main thread
    // needs nor the runtime's workers that the application's commands run on. Calls still
    // queued when it goes are dropped.
    ThreadPool readers_{{2, 1024, std::chrono::seconds(10), false}};
};

}  // namespace quillo::platform
