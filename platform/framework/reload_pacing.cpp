#include "platform/framework/reload_pacing.h"

#include <algorithm>

namespace quillo::platform {

ReloadPacing::Reload ReloadPacing::after_end(Clock::time_point now) {
    // An end before the reload was due (another load came first) counts as soon.
    const bool again = reload_due_ && now - *reload_due_ < repeat_window;
    const Clock::duration before = pause_;
    if (!again) {
        pause_ = Clock::duration::zero();
    } else if (pause_ == Clock::duration::zero()) {
        pause_ = first_pause;
    } else {
        pause_ = std::min(pause_ * 2, longest_pause);
    }
    reload_due_ = now + pause_;
    return {pause_, pause_ > before};
}

}  // namespace quillo::platform
