#pragma once
// When a window loads its page again after the page's web process ended on its own. A lone
// end reloads at once; a page that ends again within a minute of its reload waits first, and
// each further such end doubles the wait up to a bound, so a page that can never stay up does
// not keep a processor busy with reloads. One per window, on the main thread; the caller
// gives the monotonic time.
#include <chrono>
#include <optional>

namespace quillo::platform {

class ReloadPacing {
  public:
    using Clock = std::chrono::steady_clock;

    // A page that ends sooner than this after its reload counts as ending again.
    static constexpr Clock::duration repeat_window = std::chrono::minutes(1);
    static constexpr Clock::duration first_pause = std::chrono::seconds(1);
    // The longest wait: a page that keeps ending is still tried twice a minute.
    static constexpr Clock::duration longest_pause = std::chrono::seconds(30);

    struct Reload {
        Clock::duration pause;  // from the end to the reload
        bool pause_grew;        // longer than before the end
    };

    // The page's web process ended at `now`: how long to wait before loading it again.
    Reload after_end(Clock::time_point now);

  private:
    std::optional<Clock::time_point> reload_due_;  // of the reload after the last end
    Clock::duration pause_ = Clock::duration::zero();
};

}  // namespace quillo::platform
