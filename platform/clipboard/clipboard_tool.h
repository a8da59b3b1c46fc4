#pragma once
// The system's command-line clipboard writer: it takes the text on its standard input.
#include <string>
#include <vector>

namespace quillo::platform {

inline std::vector<std::string> clipboard_tool() {
#ifdef __APPLE__
    return {"/usr/bin/pbcopy"};
#else
    return {"/usr/bin/xclip", "-selection", "clipboard"};
#endif
}

}  // namespace quillo::platform
