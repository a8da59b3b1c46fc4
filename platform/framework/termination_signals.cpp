#include "platform/framework/termination_signals.h"

#include <glib-unix.h>
#include <pthread.h>

#include <algorithm>
#include <vector>

namespace quillo::platform {
namespace {

// Main thread only: the loop's sources run there.
struct Receiver {
    bool holding = false;
    std::function<void(int)> on_signal;
    std::vector<int> held;  // arrived before there was anyone to hand them to
};

Receiver& receiver() {
    static Receiver r;
    return r;
}

void deliver(int signal) {
    Receiver& r = receiver();
    if (r.on_signal) return r.on_signal(signal);
    if (std::ranges::find(r.held, signal) == r.held.end()) r.held.push_back(signal);
}

sigset_t signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : termination_signals) sigaddset(&set, signal);
    return set;
}

void hold() {
    if (receiver().holding) return;
    receiver().holding = true;
    for (int signal : termination_signals) {
        // The handler goes in now; the source runs whenever the default context is iterated.
        g_unix_signal_add_full(
            G_PRIORITY_DEFAULT, signal,
            [](gpointer data) -> gboolean {
                deliver(GPOINTER_TO_INT(data));
                return G_SOURCE_CONTINUE;
            },
            GINT_TO_POINTER(signal), nullptr);
    }
    // One that arrived while they were blocked reaches the handler now. Nothing stays blocked,
    // so the threads and child processes started later inherit no mask.
    sigset_t set = signal_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

void block_termination_signals() {
    sigset_t set = signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void hold_termination_signals() { hold(); }

void watch_termination_signals(std::function<void(int signal)> on_signal) {
    hold();
    Receiver& r = receiver();
    r.on_signal = std::move(on_signal);
    if (r.held.empty()) return;
    // From the loop, which may not run yet.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer) -> gboolean {
            std::vector<int> held = std::move(receiver().held);
            receiver().held.clear();
            for (int signal : held) deliver(signal);
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

}  // namespace quillo::platform
