#pragma once
// A call from a page, as the command bridge hands it to the application's command handler
// once the access list has admitted it. The bridge owns the transport; the handler owns the
// call from then on and answers it through the responder, from whichever thread it likes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/framework/app_handle.h"

namespace quillo::platform {

using Json = nlohmann::json;
using RawBytes = std::vector<std::uint8_t>;
// The page sends named arguments as a JSON value, or a byte buffer instead.
using CommandPayload = std::variant<Json, RawBytes>;

// One-shot: the first answer goes to the page, later ones are dropped. Dropping every copy
// without answering leaves the page's call pending, which is what a call still running at
// exit gets.
class Responder {
  public:
    // `send(true, json_text)` resolves the page's call, `send(false, text)` rejects it.
    using Send = std::function<void(bool ok, std::string payload)>;

    explicit Responder(Send send) : shared_(std::make_shared<Shared>(std::move(send))) {}

    // Text that is not UTF-8 reaches the page with U+FFFD rather than failing the call.
    void resolve(const Json& value) const {
        answer(true, value.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    void reject(std::string text) const { answer(false, std::move(text)); }

  private:
    struct Shared {
        explicit Shared(Send s) : send(std::move(s)) {}
        std::atomic<bool> answered{false};
        Send send;
    };
    void answer(bool ok, std::string payload) const {
        if (shared_->answered.exchange(true, std::memory_order_acq_rel)) return;
        shared_->send(ok, std::move(payload));
    }
    std::shared_ptr<Shared> shared_;
};

struct CommandCall {
    std::string name;
    CommandPayload payload;
    std::string window;  // label of the calling window
    AppHandle app;
    Responder responder;
};

// True when the name is one of the application's commands (the call is then answered, or a
// task that answers it runs). False releases the call, and the bridge rejects it with
// "Command <name> not found".
using CommandHandler = std::function<bool(CommandCall)>;

}  // namespace quillo::platform
