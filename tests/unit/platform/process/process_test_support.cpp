/*
 * Supports the engine process tests. It starts the helper program through Command, builds the
 * events the tests expect, and splits output events into one event per line, so that expectations
 * do not depend on how a pipe was read. Other functions read /proc to see which system call a
 * thread sits in, which children are still alive and whether a process has ended, since these
 * states raise no event. main registers TempHome, which points HOME and the other per-user
 * variables into temp_dir() before any test runs, so every spawned child inherits them.
 */
#include "process_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <thread>

namespace quillo {

// Prints each line with its stream and continues flag, an error with its text, and a termination
// with -1 for whichever of code and signal is absent.
void PrintTo(const CommandEvent& event, std::ostream* os) {
    if (const auto* output = std::get_if<OutputLines>(&event)) {
        for (const OutputLine& line : output->lines) {
            *os << (line.stream == Stream::out ? "out " : "err ")
                << ::testing::PrintToString(line.bytes) << (line.continues ? " (continues)" : "")
                << "; ";
        }
    } else if (const auto* error = std::get_if<CommandError>(&event)) {
        *os << "error " << error->text;
    } else {
        // Any event that is neither output nor error is printed as a termination.
        const auto& end = std::get<Terminated>(event);
        *os << "terminated code=" << end.code.value_or(-1) << " signal=" << end.signal.value_or(-1);
    }
}

}  // namespace quillo

namespace quillo::test {
namespace {

// mkdtemp replaces the XXXXXX in place, so the pattern's own buffer is passed; without the folder
// no test can run, hence the abort.
std::filesystem::path make_temp_dir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillo-engine-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

// Points HOME and the other per-user folders into a fresh temporary folder for the whole
// test process, and removes it at the end.
class TempHome : public ::testing::Environment {
  public:
    // setenv overwrites, so the per-user variables point into the temporary folder whatever the
    // caller's environment held, and each child spawned later inherits them; SHELL is fixed to
    // /bin/sh the same way.
    void SetUp() override {
        const std::filesystem::path& dir = temp_dir();
        std::filesystem::create_directories(dir / "home");
        std::filesystem::create_directories(dir / "tmp");
        std::filesystem::create_directories(dir / "data");
        ::setenv("HOME", (dir / "home").c_str(), 1);
        ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        ::setenv("SHELL", "/bin/sh", 1);
    }
    // The error_code overload keeps a failed removal from throwing at the end of the run.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(temp_dir(), ignored);
    }
};

}  // namespace

// Created once, on the first call, so TempHome and the tests share the same folder.
const std::filesystem::path& temp_dir() {
    static const std::filesystem::path dir = make_temp_dir();
    return dir;
}

// The path comes from the QUILLO_PROC_HELPER macro, which the build must define.
std::filesystem::path helper_path() { return QUILLO_PROC_HELPER; }

// Two lowercase digits per byte, high half first: "\n" becomes "0a", the pairs the helper's unhex
// reads back.
static std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

std::string out_step(std::string_view bytes) { return "out:" + hex(bytes); }
std::string err_step(std::string_view bytes) { return "err:" + hex(bytes); }

// Aborts after recording the failure because the caller expects a SpawnedCommand back and there is
// none to return.
SpawnedCommand spawn_helper(std::vector<std::string> steps, bool own_group) {
    Command command(helper_path());
    command.args(std::move(steps));
    if (own_group) command.own_process_group();
    Result<SpawnedCommand> spawned = command.spawn();
    if (!spawned.ok()) {
        ADD_FAILURE() << "helper did not start: " << spawned.error();
        std::abort();
    }
    return std::move(spawned).value();
}

CommandEvent out(std::string bytes) {
    return OutputLines{{OutputLine{Stream::out, std::move(bytes)}}};
}
CommandEvent err(std::string bytes) {
    return OutputLines{{OutputLine{Stream::err, std::move(bytes)}}};
}
CommandEvent exited(int code) { return Terminated{code, std::nullopt}; }
CommandEvent killed(int signal) { return Terminated{std::nullopt, signal}; }

// Refills the queue only when it is empty; a non-output event, or the end of the channel as
// nullopt, is passed through unchanged.
std::optional<CommandEvent> LineByLine::recv() {
    if (lines_.empty()) {
        std::optional<CommandEvent> event = events_.recv();
        const auto* output = event ? std::get_if<OutputLines>(&*event) : nullptr;
        if (output == nullptr) return event;
        for (OutputLine& line : std::get<OutputLines>(*event).lines)
            lines_.push_back(std::move(line));
    }
    // Each queued line goes out wrapped in an event of its own.
    CommandEvent line = OutputLines{{std::move(lines_.front())}};
    lines_.pop_front();
    return line;
}

std::vector<CommandEvent> collect(Events& events) {
    LineByLine lines(events);
    std::vector<CommandEvent> all;
    while (auto event = lines.recv()) all.push_back(std::move(*event));
    return all;
}

// Asks the kernel directly through syscall with SYS_gettid.
pid_t thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The file starts with the system call number, or with the word "running", which fails the parse
// and leaves -1.
long current_syscall(pid_t tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    if (file >> number) return number;
    return -1;  // "running"
}

bool sleeps_on(pid_t tid, const void* lock) {
    // "<number> <first argument> ...", the arguments in hexadecimal.
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    std::uintptr_t word = 0;
    if (!(file >> number >> std::hex >> word)) return false;
    // The first argument of a futex call is the address it waits on, here compared with the
    // mutex's address.
    return number == SYS_futex && word == reinterpret_cast<std::uintptr_t>(lock);
}

// Scans every numeric /proc entry and keeps those whose parent is this process and whose state is
// not zombie.
std::vector<pid_t> live_children() {
    std::vector<pid_t> children;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        // The command name sits in parentheses and may itself hold spaces or ')', so the fields
        // are read after the last ')'.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        // Skips ") " to reach the state letter, then the parent's id.
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        std::string parent;
        rest >> state >> parent;
        if (parent == self && state != 'Z') children.push_back(std::stoi(name));
    }
    return children;
}

// Polls every millisecond, with no time limit of its own.
void await(const std::function<bool()>& condition) {
    while (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool gone_or_zombie(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // A missing stat file means the process is already gone and reaped.
    if (!std::getline(in, line)) return true;
    const std::size_t close = line.rfind(')');
    // The state letter follows ") " right after the name, "Z" for a zombie.
    return close != std::string::npos && line.compare(close, 3, ") Z") == 0;
}

// Checks every 10 ms and gives up once the deadline has passed.
bool ends_within(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!gone_or_zombie(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Non-blocking mode makes the write fail once the pipe is full instead of hanging; the original
// flags are restored afterwards.
std::size_t fill_pipe(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string filler(4096, '.');
    std::size_t held = 0;
    for (ssize_t n; (n = ::write(fd, filler.data(), filler.size())) > 0;)
        held += static_cast<std::size_t>(n);
    ::fcntl(fd, F_SETFL, flags);
    return held;
}

// Retries a read cut off by a signal; stops at end of file or on any other error.
std::string read_all(int fd) {
    std::string data;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            data.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return data;
        }
    }
}

}  // namespace quillo::test

// InitGoogleTest runs first to take gtest's own flags; the environment registered next is owned by
// gtest and set up before every test.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new quillo::test::TempHome);
    return RUN_ALL_TESTS();
}
