#pragma once
// Keeps a window on the pages the application sent it to. Once the application has moved the
// window from its own pages (the boot page) to a remote page, no navigation takes it back to
// them: not history, not a link. The page's context menu offers no Back, Forward or Stop, and
// no Reload while the boot page waits for the remote page (both would keep the boot page);
// Reload of the remote page stays. Main thread.
#include <string_view>

namespace quillo::platform {

struct WindowEntry;

// Whether the URL is one of the application's own pages.
bool is_own_page(std::string_view url);

void guard_navigation(WindowEntry& entry);

}  // namespace quillo::platform
