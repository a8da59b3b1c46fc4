/*
 * Runs the processes an end-to-end test needs: one private Xvfb display with openbox, the app
 * under test with a home of its own, and short X tools (xdotool, xclip, import) whose output it
 * collects. Process pairs a reader thread, which polls the child's captured streams and splits
 * them into lines, with a waiter thread that reaps the child; both publish under one mutex and
 * wake one condition variable that wait_for_line, wait_exit and wait_output_end sleep on. Helpers
 * over /proc find a process's live descendants and poll until they are gone, and the window and
 * clipboard helpers poll X through the tools, as neither gives an event to wait on.
 */
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillo::test {
namespace {

// Orphans of the app (WebKit's helpers) are reparented to us, so a test can see and reap them.
const bool subreaper = [] { return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }();

// The pointers point into the strings' own buffers, so the strings must outlive the result; the
// trailing null ends the array as execvpe requires.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Stands for a standard stream that the child starts with closed.
constexpr int closed_fd = -2;

// fork + exec with the child bound to our lifetime; -1 puts a stream on /dev/null.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, int out_fd, int err_fd,
            int in_fd = -1) {
    // Built before fork, so between fork and exec the child only opens, duplicates and closes
    // descriptors.
    std::vector<char*> args = c_strings(argv);
    std::vector<char*> envp = c_strings(env);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // Ties the child to our lifetime: if the test process dies, the child is killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // One /dev/null descriptor stands in for every negative stream; closed_fd (-2) is negative
        // too, so such a stream is first put on /dev/null and then closed just below.
        int null = open("/dev/null", O_RDWR);
        dup2(in_fd >= 0 ? in_fd : null, 0);
        dup2(out_fd >= 0 ? out_fd : null, 1);
        dup2(err_fd >= 0 ? err_fd : null, 2);
        if (out_fd == closed_fd) close(1);
        if (err_fd == closed_fd) close(2);
        // A process group of its own, so a signal sent to the test's group does not reach the
        // child.
        setpgid(0, 0);
        execvpe(args[0], args.data(), envp.data());
        // Reached only when exec failed; 127 comes back through decode_status as an ordinary exit
        // code.
        _exit(127);
    }
    return pid;
}

// Turns the map into NAME=value entries, in key order since std::map is sorted.
std::vector<std::string> env_list(const std::map<std::string, std::string>& env) {
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

std::string start_display() {
    int fds[2];
    // Close-on-exec keeps both ends out of any other child exec'd meanwhile, so only Xvfb's dup
    // can hold the write end.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> env = {"PATH=" + std::string(std::getenv("PATH"))};
    // -displayfd needs an inheritable descriptor: give Xvfb a dup without close-on-exec.
    int inheritable = dup(fds[1]);
    // Each test has a network namespace of its own, where every display number looks free,
    // but the servers' socket files share /tmp/.X11-unix: our pid makes the number unique.
    // Autorepeat is off, so a key that a loaded machine releases late is pressed once. No
    // reset when the last client leaves: a short look at the window tree before the window
    // manager has connected would otherwise reset the server while the app connects.
    spawn({"Xvfb", ":" + std::to_string(getpid()), "-displayfd", std::to_string(inheritable),
           "-screen", "0", "1920x1200x24", "-nolisten", "tcp", "-ardelay", "3600000", "-noreset"},
          env, -1, -1);
    // With both our write ends closed, Xvfb alone holds one: if it dies before printing, the read
    // gets end of file and the number stays empty.
    close(inheritable);
    close(fds[1]);
    // Xvfb writes the display number and a newline; reading one byte at a time up to it turns
    // "12345\n" into ":12345".
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    std::string name = ":" + number;
    env.push_back("DISPLAY=" + name);
    env.push_back("HOME=/tmp");
    // A real window manager, so size hints and close requests behave as on a desktop.
    spawn({"openbox", "--sm-disable"}, env, -1, -1);
    return name;
}

// Reads until end of file, which comes only when every holder of the write end has closed it; a
// read interrupted by a signal is retried, any other error ends the loop with what was read.
std::string slurp(int fd) {
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// An exit gives its code; a death by signal gives 128 plus the signal, as a shell reports it:
// SIGKILL (9) gives 137.
int decode_status(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

struct ProcStat {
    pid_t ppid;
    char state;
};

// The command name in parentheses may hold spaces or ')', so parsing starts after the last ')';
// skipping ") " leaves the state letter, then the parent pid. A process already gone gives
// nullopt.
std::optional<ProcStat> proc_stat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 2));
    ProcStat s{};
    rest >> s.state >> s.ppid;
    return s;
}

// Only /proc entries whose name starts with 1 to 9 are process ids.
std::vector<pid_t> all_pids() {
    std::vector<pid_t> pids;
    DIR* dir = opendir("/proc");
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] >= '1' && e->d_name[0] <= '9') pids.push_back(std::atoi(e->d_name));
    }
    closedir(dir);
    return pids;
}

}  // namespace

// The first call, from any thread, starts Xvfb and openbox once for the whole test process; each
// later call gets the same name.
const std::string& display() {
    static const std::string name = start_display();
    return name;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts matches without overlap, since the search resumes after each one: "aa" in "aaaa" counts
// 2.
int count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t pos = 0; (pos = text.find(needle, pos)) != std::string::npos; pos += needle.size())
        ++n;
    return n;
}

std::map<std::string, std::string> app_environment(const std::filesystem::path& home) {
    for (const char* dir : {"data", "config", "cache", "runtime", "tmp"}) {
        std::filesystem::create_directories(home / dir);
    }
    // The XDG base directory spec asks for a runtime directory that only its owner can access.
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    // Only these variables, and the sanitizer options below, reach the app; nothing else is passed
    // on from the test's environment.
    std::map<std::string, std::string> env = {
        {"PATH", std::getenv("PATH")},
        {"HOME", home.string()},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"XDG_CACHE_HOME", (home / "cache").string()},
        {"XDG_RUNTIME_DIR", (home / "runtime").string()},
        {"TMPDIR", (home / "tmp").string()},
        {"SHELL", "/bin/sh"},
        {"DISPLAY", display()},
        {"NO_AT_BRIDGE", "1"},
    };
    // A sanitizer build's app reports as the test run asks it to.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) env[name] = value;
    }
    return env;
}

Process::Process(std::vector<std::string> argv, const std::map<std::string, std::string>& env,
                 ChildStream out_stream, ChildStream err_stream) {
    // -1 marks a pair with no pipe: a given or closed stream leaves it so, and the closes and the
    // reader below skip it.
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    // The child's end of each stream, and our reading end of a captured one.
    auto prepare = [](const ChildStream& stream, int(&ends)[2]) {
        switch (stream.kind) {
            case ChildStream::Kind::captured:
                if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
                return ends[1];
            case ChildStream::Kind::given:
                return stream.fd;
            case ChildStream::Kind::closed:
                return closed_fd;
        }
        return -1;
    };
    // The child's end: a captured stream's pipe write end, the given descriptor, or closed_fd.
    const int child_out = prepare(out_stream, out);
    const int child_err = prepare(err_stream, err);
    pid_ = spawn(std::move(argv), env_list(env), child_out, child_err);
    // Our copies of the write ends must go, or the reader would never see end of file after the
    // child exits.
    if (out[1] >= 0) close(out[1]);
    if (err[1] >= 0) close(err[1]);
    // The reader gets the read ends, or -1 for a stream not captured; poll ignores negative
    // descriptors.
    reader_ = std::thread([this, o = out[0], e = err[0]] { read_output(o, e); });
    waiter_ = std::thread([this] { wait_child(); });
}

// A child still running is killed so the waiter's waitpid returns and the pipes reach end of file;
// both threads must be joined before the members they use are destroyed.
Process::~Process() {
    bool running;
    {
        std::lock_guard lock(mutex_);
        running = !status_;
    }
    if (running) ::kill(pid_, SIGKILL);
    waiter_.join();
    reader_.join();
}

void Process::read_output(int out_fd, int err_fd) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string partial[2];
    // The loop runs until each captured stream has reached end of file or an error.
    int open_count = (out_fd >= 0) + (err_fd >= 0);
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[8192];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            // End of file or a failed read closes the stream and drops it from the poll set.
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            // Both streams feed one list of lines in arrival order, so a text wait also matches
            // the error stream; a line shows up there only once its newline arrives.
            std::lock_guard lock(mutex_);
            (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
            partial[i].append(buf, static_cast<size_t>(n));
            size_t nl;
            while ((nl = partial[i].find('\n')) != std::string::npos) {
                lines_.push_back(partial[i].substr(0, nl));
                partial[i].erase(0, nl + 1);
            }
            changed_.notify_all();
        }
    }
    std::lock_guard lock(mutex_);
    // Set once both streams are closed, which wait_output_end waits for.
    output_ended_ = true;
    changed_.notify_all();
}

// Retries a wait interrupted by a signal, then publishes the decoded status under the mutex.
void Process::wait_child() {
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(mutex_);
    status_ = decode_status(st);
    changed_.notify_all();
}

// checked keeps its place across wakeups, so each line is tested once per call; every call starts
// at the first line, so a line printed before the call matches too. False on timeout.
bool Process::wait_for_line(const std::function<bool(std::string_view)>& match,
                            std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    size_t checked = 0;
    return changed_.wait_for(lock, timeout, [&] {
        for (; checked < lines_.size(); ++checked) {
            if (match(lines_[checked])) return true;
        }
        return false;
    });
}

bool Process::wait_for_text(std::string_view text, std::chrono::milliseconds timeout) {
    return wait_for_line([&](std::string_view line) { return line.find(text) != line.npos; },
                         timeout);
}

std::string Process::out() const {
    std::lock_guard lock(mutex_);
    return out_;
}

std::string Process::err() const {
    std::lock_guard lock(mutex_);
    return err_;
}

// nullopt if the child has not ended within the timeout; otherwise its code, or 128 plus the
// signal.
std::optional<int> Process::wait_exit(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return status_.has_value(); });
    return status_;
}

bool Process::wait_output_end(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return output_ended_; });
}

// Only the child itself gets the signal, not its process group.
void Process::signal(int sig) const { ::kill(pid_, sig); }

std::vector<std::string> tool_environment() {
    return {"PATH=" + std::string(std::getenv("PATH")), "DISPLAY=" + display(), "HOME=/tmp"};
}

// The tool's error stream goes to /dev/null; its output is read to end of file before the tool is
// reaped.
CommandResult run_tool(std::vector<std::string> argv) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_t pid = spawn(std::move(argv), tool_environment(), out[1], -1);
    close(out[1]);
    std::string text = slurp(out[0]);
    close(out[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return {decode_status(st), text};
}

// Zombies are left out: they have already exited.
std::vector<pid_t> live_children(pid_t parent) {
    std::vector<pid_t> out;
    for (pid_t pid : all_pids()) {
        auto s = proc_stat(pid);
        if (s && s->ppid == parent && s->state != 'Z') out.push_back(pid);
    }
    return out;
}

// Breadth first: found grows while it is walked, and the root is dropped at the end.
std::vector<pid_t> descendants(pid_t root) {
    std::vector<pid_t> found{root};
    for (size_t i = 0; i < found.size(); ++i) {
        for (pid_t child : live_children(found[i])) found.push_back(child);
    }
    found.erase(found.begin());
    return found;
}

// A pid with no /proc entry, or only a zombie, counts as gone.
bool all_gone(const std::vector<pid_t>& pids, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (true) {
        bool alive = false;
        for (pid_t pid : pids) {
            waitpid(pid, nullptr, WNOHANG);  // ours once orphaned
            auto s = proc_stat(pid);
            alive = alive || (s && s->state != 'Z');
        }
        if (!alive) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);  // polling the process table: it has no event
    }
}

std::optional<std::string> find_window(const std::string& name, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (auto found = windows_named(name); !found.empty()) return found.front();
        std::this_thread::sleep_for(100ms);  // X has no "window appeared" wait without a WM hook
    }
    return std::nullopt;
}

// Parses xdotool's KEY=value lines; a missing key reads as 0 through the map's default.
std::optional<Geometry> window_geometry(const std::string& window) {
    CommandResult r = run_tool({"xdotool", "getwindowgeometry", "--shell", window});
    if (r.status != 0) return std::nullopt;
    std::map<std::string, int> v;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) v[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    }
    return Geometry{v["X"], v["Y"], v["WIDTH"], v["HEIGHT"]};
}

void request_close(const std::string& window) { run_tool({QUILLO_WM_CLOSE, window}); }

// A P6 header holds the magic, width, height and maximum value; get() takes the one whitespace
// byte before the pixels, then width times height times 3 bytes follow: 640x480 gives 921600.
std::optional<Image> screenshot(const std::string& window) {
    CommandResult r = run_tool({"import", "-silent", "-window", window, "-depth", "8", "ppm:-"});
    if (r.status != 0) return std::nullopt;
    std::istringstream in(r.out);
    std::string magic;
    Image image;
    int max = 0;
    in >> magic >> image.width >> image.height >> max;
    in.get();
    if (magic != "P6" || max != 255) return std::nullopt;
    image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
    in.read(reinterpret_cast<char*>(image.rgb.data()), static_cast<long>(image.rgb.size()));
    if (!in) return std::nullopt;
    return image;
}

// The window is made active and focused, each step waiting with --sync, before keys are sent 100
// ms apart.
void press_keys(const std::string& window, const std::vector<std::string>& keys) {
    run_tool({"xdotool", "windowactivate", "--sync", window});
    run_tool({"xdotool", "windowfocus", "--sync", window});
    std::vector<std::string> argv = {"xdotool", "key", "--delay", "100"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    run_tool(argv);
}

std::optional<std::string> clipboard() {
    CommandResult r = run_tool({"xclip", "-selection", "clipboard", "-o"});
    if (r.status != 0) return std::nullopt;
    return r.out;
}

void set_clipboard(const std::string& text) {
    // xclip leaves a daemon that holds the selection and its descriptors: give it no pipe
    // but its input.
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_t pid =
        spawn({"xclip", "-selection", "clipboard", "-i"}, tool_environment(), -1, -1, in[0]);
    // Our copy of the read end goes, so the pipe's only reader is xclip.
    close(in[0]);
    ssize_t written = write(in[1], text.data(), text.size());
    // Closing the write end gives xclip end of file, so it takes the whole text.
    close(in[1]);
    if (written != static_cast<ssize_t>(text.size())) throw std::runtime_error("xclip input");
    // Waits for the xclip that was started, not for the daemon it leaves behind.
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
}

std::optional<std::string> clipboard_once_changed(const std::string& before,
                                                  std::chrono::milliseconds timeout) {
    // A writer's xclip returns before its daemon owns the selection, and X tells no one
    // else when the owner changes: look again until the text differs.
    auto deadline = Clock::now() + timeout;
    // Returns the last text read: still equal to before if the deadline passes, nullopt if xclip
    // failed.
    std::optional<std::string> text = clipboard();
    while (text == before && Clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        text = clipboard();
    }
    return text;
}

}  // namespace quillo::test
