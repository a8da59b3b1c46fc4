#include "platform/framework/termination_signals.h"

#include <glib-unix.h>

namespace quillo::platform {
namespace {

struct Watch {
    int signal;
    std::function<void(int)> on_signal;
};

gboolean on_termination_signal(gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    watch->on_signal(watch->signal);
    return G_SOURCE_CONTINUE;
}

}  // namespace

void watch_termination_signals(std::function<void(int signal)> on_signal) {
    for (int signal : termination_signals) {
        g_unix_signal_add_full(G_PRIORITY_DEFAULT, signal, on_termination_signal,
                               new Watch{signal, on_signal},
                               [](gpointer data) { delete static_cast<Watch*>(data); });
    }
}

}  // namespace quillo::platform
