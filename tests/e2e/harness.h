#pragma once
// End-to-end test support: a virtual display with a window manager, real processes with
// captured output, temporary homes, and the X tools that read windows back.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quillo::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The whole file, empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// How often `needle` stands in `text`, without overlaps.
int count(const std::string& text, const std::string& needle);

// The DISPLAY of an Xvfb (with a window manager) started once for this test process.
const std::string& display();

// HOME, the XDG folders, TMPDIR and the display, all inside `home`.
std::map<std::string, std::string> app_environment(const std::filesystem::path& home);

// Where a Process's standard output or error goes: a pipe whose lines the Process keeps (the
// default), a descriptor of the test's own, or nowhere at all (closed).
struct ChildStream {
    enum class Kind { captured, given, closed } kind = Kind::captured;
    int fd = -1;
    static ChildStream given_fd(int fd) { return {Kind::given, fd}; }
    static ChildStream closed() { return {Kind::closed, -1}; }
};

class Process {
  public:
    Process(std::vector<std::string> argv, const std::map<std::string, std::string>& env,
            ChildStream out = {}, ChildStream err = {});
    ~Process();  // kills and reaps a process still running
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // Waits until a line of standard output or error satisfies `match`.
    bool wait_for_line(const std::function<bool(std::string_view)>& match,
                       std::chrono::milliseconds timeout);
    bool wait_for_text(std::string_view text, std::chrono::milliseconds timeout);
    std::string out() const;
    std::string err() const;
    // The exit code, 128 + signal for a killed process, none when still running.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    // Waits until every holder of the captured output pipes has closed them, so that out()
    // and err() hold all there will be.
    bool wait_output_end(std::chrono::milliseconds timeout);
    void signal(int sig) const;

  private:
    void read_output(int out_fd, int err_fd);
    void wait_child();

    pid_t pid_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_, err_;
    std::vector<std::string> lines_;
    std::optional<int> status_;
    bool output_ended_ = false;
    std::thread reader_, waiter_;
};

struct CommandResult {
    int status;
    std::string out;
};

// Runs a helper tool on the test display and returns its standard output.
CommandResult run_tool(std::vector<std::string> argv);

// Processes whose parent is `parent`, zombies excluded.
std::vector<pid_t> live_children(pid_t parent);
// Every process descended from `root`.
std::vector<pid_t> descendants(pid_t root);
// Waits until none of `pids` is alive (reaping those that became ours).
bool all_gone(const std::vector<pid_t>& pids, std::chrono::milliseconds timeout);

// The windows named exactly `name`, in the order of the window tree; with `visible_only`,
// those that are mapped and shown.
std::vector<std::string> windows_named(const std::string& name, bool visible_only = true);
// The visible window named exactly `name`, waiting for it to appear.
std::optional<std::string> find_window(const std::string& name, std::chrono::milliseconds timeout);

struct Geometry {
    int x, y, width, height;
};
std::optional<Geometry> window_geometry(const std::string& window);

// Sends WM_DELETE_WINDOW, as a window manager does when the user closes the window.
void request_close(const std::string& window);

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};
std::optional<Image> screenshot(const std::string& window);

// Focuses the window and types the keys into it (XTEST), as a user would.
void press_keys(const std::string& window, const std::vector<std::string>& keys);

// The clipboard of the test display; none when it holds nothing.
std::optional<std::string> clipboard();
void set_clipboard(const std::string& text);
// The clipboard once it holds something other than `before`, or as it is at the timeout.
std::optional<std::string> clipboard_once_changed(const std::string& before,
                                                  std::chrono::milliseconds timeout);

}  // namespace quillo::test
