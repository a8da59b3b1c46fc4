#include "engine/user_env.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/os_error.h"
#include "platform/process/spawn.h"
#include "platform/process/unique_fd.h"
#include "platform/text/lossy_utf8.h"

namespace quillo {
namespace {

constexpr std::size_t kTailBytes = 16384;
constexpr auto kProbeDeadline = std::chrono::seconds(3);
constexpr auto kProbePoll = std::chrono::milliseconds(25);
// Far more than any start-up greeting; a login shell that writes more is stopped.
constexpr off_t kProbeOutputLimit = 1 << 20;
constexpr const char* kProbeScript = R"(printf '\n%s\n%s\n' "$PATH" "${CODEX_IMAGEGEN_MODEL-}")";

std::atomic<std::uint64_t> TEMP_SEQ{0};

class RemoveOnExit {
  public:
    explicit RemoveOnExit(std::filesystem::path path) : path_(std::move(path)) {}
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;
    ~RemoveOnExit() { ::unlink(path_.c_str()); }

  private:
    std::filesystem::path path_;
};

// The login shell that is running, so that the app's exit can end it. The shell leads its
// own process group and is reaped only under `lock`: while it is unreaped its pid, and with
// it the group's id, cannot be handed to another process, so signalling the group under the
// lock reaches only the shell and what it started.
struct RunningProbe {
    std::mutex lock;
    pid_t shell = -1;
    std::filesystem::path file;
    bool stopped = false;  // the app is exiting: start nothing more
};

RunningProbe& running_probe() {
    static RunningProbe probe;
    return probe;
}

// Kills the whole group of a started login shell and reaps the shell, on every path. The
// shell's own status is kept: it is known once the shell has ended, the kill cannot change it.
class ProbeShell {
  public:
    explicit ProbeShell(pid_t pid) : pid_(pid) {}
    ProbeShell(const ProbeShell&) = delete;
    ProbeShell& operator=(const ProbeShell&) = delete;
    ~ProbeShell() { end(); }
    pid_t pid() const { return pid_; }

    // Ends the group (also a child that outlived the shell and still writes into the file)
    // and returns the shell's wait status.
    int end() {
        if (pid_ < 0) return status_;
        RunningProbe& running = running_probe();
        std::lock_guard guard(running.lock);
        ::kill(-pid_, SIGKILL);
        if (Result<ExitStatus> reaped = reap(pid_)) status_ = reaped->raw;
        running.shell = -1;
        pid_ = -1;
        return status_;
    }

  private:
    pid_t pid_;
    int status_ = -1;  // no normal exit until the reap says so
};

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0' || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::filesystem::path system_temp_folder() {
    if (const char* dir = std::getenv("TMPDIR")) return dir;
#ifdef __APPLE__
    if (std::size_t n = ::confstr(_CS_DARWIN_USER_TEMP_DIR, nullptr, 0); n > 0) {
        std::string buf(n, '\0');
        if (::confstr(_CS_DARWIN_USER_TEMP_DIR, buf.data(), n) == n) {
            buf.resize(n - 1);
            return buf;
        }
    }
#endif
    return "/tmp";
}

std::filesystem::path probe_temp_path() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
    const std::uint64_t seq = TEMP_SEQ.fetch_add(1, std::memory_order_relaxed);
    return system_temp_folder() / ("quillo-shell-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(nanos) + "-" + std::to_string(seq));
}

// Starts `shell` -lic <script> with stdin and stderr on the null device and stdout on
// `out_fd`; the child's pid, or -1.
pid_t spawn_login_shell(const std::string& shell, int out_fd) {
    SpawnCommand command;
    command.program = shell;
    command.args = {"-lic", kProbeScript};
    command.search_path = true;
    command.standard_input = ChildStream::null_device();
    command.standard_output = ChildStream::descriptor(out_fd);
    command.standard_error = ChildStream::null_device();
    command.own_process_group = true;
    Result<pid_t> pid = spawn_process(command);
    return pid ? *pid : -1;
}

void append_folder(std::vector<std::string>& folders, std::string_view piece) {
    if (piece.empty()) return;
    if (std::find(folders.begin(), folders.end(), piece) != folders.end()) return;
    folders.emplace_back(piece);
}

void append_all(std::vector<std::string>& folders, std::string_view path_list) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = path_list.find(':', start);
        append_folder(folders, path_list.substr(start, colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
}

std::optional<std::string> non_empty(std::string_view piece) {
    while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (piece.empty()) return std::nullopt;
    return std::string(piece);
}

}  // namespace

const UserEnv& resolve_user_env() {
    static const UserEnv CACHED = discover_user_env();
    return CACHED;
}

UserEnv discover_user_env() {
    ProbeResult probed;
    if (const auto shell = env_text("SHELL")) probed = probe_shell(*shell);

    const auto process_path = env_text("PATH");
    const auto home = env_text("HOME");
    UserEnv env;
    env.path = merge_paths(probed.path, process_path, home);
    if (auto model = env_text("CODEX_IMAGEGEN_MODEL")) {
        env.model = std::move(model);
    } else {
        env.model = std::move(probed.model);
    }
    return env;
}

ProbeResult probe_shell(std::string_view shell) {
    RunningProbe& running = running_probe();
    std::unique_lock start(running.lock);
    if (running.stopped) return {};
    const std::filesystem::path temp = probe_temp_path();
    const int created = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (created < 0) return {};
    // Guards run in reverse: the descriptor is closed, then the file removed.
    RemoveOnExit remove(temp);
    UniqueFd file(created);
    int status = 0;
    {
        UniqueFd child_out(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
        if (child_out.get() < 0) return {};
        const pid_t pid = spawn_login_shell(std::string(shell), child_out.get());
        if (pid < 0) return {};
        running.shell = pid;
        running.file = temp;
        start.unlock();
        ProbeShell child(pid);
        child_out.reset();

        const auto deadline = std::chrono::steady_clock::now() + kProbeDeadline;
        for (;;) {
            // Asked without reaping: the shell stays a zombie until `child` ends its group.
            siginfo_t info{};
            if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return {};
            if (info.si_pid == pid) break;
            if (std::chrono::steady_clock::now() >= deadline) return {};
            // Start-up files may print without end; only the tail is read, so more than the
            // bound is a failed probe, and the writer is stopped with the group.
            struct stat st {};
            if (::fstat(file.get(), &st) != 0 || st.st_size > kProbeOutputLimit) return {};
            std::this_thread::sleep_for(kProbePoll);
        }
        status = child.end();
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    auto tail = read_tail(file.get());
    if (!tail) return {};
    return parse_probe_output(tail.value());
}

void stop_probe() {
    RunningProbe& running = running_probe();
    std::lock_guard guard(running.lock);
    running.stopped = true;
    if (running.shell > 0) ::kill(-running.shell, SIGKILL);
    // The name is unique to this probe: removing it again after the probe did is harmless.
    if (!running.file.empty()) ::unlink(running.file.c_str());
}

Result<std::string> read_tail(int fd) {
    const off_t length = ::lseek(fd, 0, SEEK_END);
    if (length < 0) return err(os_error_text(errno));
    const off_t from = length < static_cast<off_t>(kTailBytes) ? 0 : length - kTailBytes;
    if (::lseek(fd, from, SEEK_SET) < 0) return err(os_error_text(errno));

    std::string bytes(kTailBytes, '\0');
    std::size_t got = 0;
    while (got < kTailBytes) {
        const ssize_t n = ::read(fd, bytes.data() + got, kTailBytes - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(os_error_text(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

ProbeResult parse_probe_output(std::string_view bytes) {
    const std::string text = lossy_utf8(bytes);
    std::string_view rest = text;
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    while (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);

    const std::size_t last_lf = rest.rfind('\n');
    if (last_lf == std::string_view::npos) return {};
    const std::string_view model_line = rest.substr(last_lf + 1);
    const std::size_t prev_lf =
        last_lf == 0 ? std::string_view::npos : rest.rfind('\n', last_lf - 1);
    const std::size_t path_start = prev_lf == std::string_view::npos ? 0 : prev_lf + 1;
    const std::string_view path_line = rest.substr(path_start, last_lf - path_start);
    return ProbeResult{non_empty(path_line), non_empty(model_line)};
}

std::string merge_paths(std::optional<std::string_view> probed_path,
                        std::optional<std::string_view> process_path,
                        std::optional<std::string_view> home) {
    std::vector<std::string> folders;
    if (probed_path) append_all(folders, *probed_path);
    if (process_path) append_all(folders, *process_path);
    append_folder(folders, "/opt/homebrew/bin");
    append_folder(folders, "/usr/local/bin");
    if (home) {
        append_folder(folders, std::string(*home) + "/.local/bin");
        append_folder(folders, std::string(*home) + "/.cargo/bin");
    }
    std::string joined;
    for (const auto& folder : folders) {
        if (!joined.empty()) joined += ':';
        joined += folder;
    }
    return joined;
}

}  // namespace quillo
