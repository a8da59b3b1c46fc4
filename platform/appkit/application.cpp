/*
 * Holds the process-wide application object: a delegate and an end action, both guarded by one
 * mutex. A terminate request looks up the delegate's applicationShouldTerminate: method through
 * the small runtime and calls it only when its type encoding matches. It then runs the end action
 * unless that call answered something other than terminate_now.
 */
#include "platform/appkit/application.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace quillo::platform::appkit {

std::shared_ptr<Object> Application::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void Application::set_delegate(std::shared_ptr<Object> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void Application::set_end(std::function<void()> end) {
    std::lock_guard lock(mutex_);
    end_ = std::move(end);
}

void Application::terminate(id sender) {
    // The delegate is copied out under the lock, so it stays alive through the call even if
    // set_delegate replaces it meanwhile.
    std::shared_ptr<Object> delegate = this->delegate();
    if (delegate) {
        SEL sel = sel_registerName(should_terminate_selector);
        const Method* method = class_getInstanceMethod(object_getClass(delegate.get()), sel);
        // The cast below is only made when the stored encoding equals "Q@:@". A method with any
        // other encoding is ignored and counts as no answer, so ending goes ahead.
        if (method != nullptr && method->types == should_terminate_types) {
            auto answer = reinterpret_cast<std::uint64_t (*)(id, SEL, id)>(method->imp);
            if (answer(delegate.get(), sel, sender) != terminate_now) return;
        }
    }
    // The end action is copied under the lock and called after it is released, so the action may
    // call set_end or set_delegate without locking the same non-recursive mutex twice.
    std::function<void()> end;
    {
        std::lock_guard lock(mutex_);
        end = end_;
    }
    if (end) end();
}

Application& shared_application() {
    static Application* app = new Application;
    return *app;
}

// On Linux the first thread's thread id equals the process id.
bool is_main_thread() { return syscall(SYS_gettid) == getpid(); }

}  // namespace quillo::platform::appkit
