#pragma once
// The shared application object and its delegate. A request to end the application asks the
// delegate's `applicationShouldTerminate:` (type "Q@:@") and ends the application when the
// answer is `terminate_now`, or when the delegate does not answer at all. Main thread only,
// except `is_main_thread`.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/appkit/objc_runtime.h"

namespace quillo::platform::appkit {

enum TerminateReply : std::uint64_t {
    terminate_cancel = 0,
    terminate_now = 1,
    terminate_later = 2
};

inline constexpr const char* should_terminate_selector = "applicationShouldTerminate:";
inline constexpr const char* should_terminate_types = "Q@:@";

class Application {
  public:
    // Nil when none is set. The reference is given back when the pointer goes.
    std::shared_ptr<Object> delegate() const;
    void set_delegate(std::shared_ptr<Object> delegate);
    // What ending the application means; the framework sets it.
    void set_end(std::function<void()> end);

    // Asks the delegate, then ends the application or does nothing. A reply to answer later
    // is never given here and would leave the application running.
    void terminate(id sender);

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<Object> delegate_;
    std::function<void()> end_;
};

Application& shared_application();

// True on the process's first thread, where the event loop runs.
bool is_main_thread();

}  // namespace quillo::platform::appkit
