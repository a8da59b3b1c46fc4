/*
 * Runs a program to its end as a forked child that applies each Launch setting and then calls
 * execve, and returns the child's wait status and whatever it wrote to descriptors 1 and 2.
 * run_to_end opens three scratch files for the standard descriptors and a close-on-exec report
 * pipe, and it builds every string, pointer array and signal mask before fork, so that
 * become_child needs no allocation. A failed step in the child writes its errno into the pipe and
 * exits 127. After waitpid, the parent tells the two outcomes apart by what the pipe holds. A full
 * int there means the program never started, and an empty pipe means execve succeeded, because the
 * write end closed on exec.
 */
#include "child_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace {

// Move-only owner of one descriptor that closes it on destruction; -1 means it holds none.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        // Without this check, a self-move would close the descriptor and then take back -1 from
        // release.
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    // Hands the descriptor over without closing it, leaving -1 behind.
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// Reads errno, so it has to be called straight after the failing call, before anything else can
// change errno.
std::string system_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// The pointers point into `items`, which must outlive the result. The trailing nullptr ends the
// list as execve needs, so {"a", "b"} gives three entries.
std::vector<char*> c_strings(const std::vector<std::string>& items) {
    std::vector<char*> out;
    for (const auto& s : items) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

[[noreturn]] void fail_child(int report) {
    // errno is saved first because write may overwrite it. _exit skips the exit handlers and stdio
    // buffers the child copied from the parent.
    int e = errno;
    (void)!write(report, &e, sizeof e);
    _exit(127);
}

// Between fork and exec only async-signal-safe calls; a failure goes back through `report`.
[[noreturn]] void become_child(const std::string& program, char* const argv[], char* const envp[],
                               const Launch& launch, int in, int out, int err, const char* cwd,
                               const sigset_t& mask, int report) {
    auto fail = [report] { fail_child(report); };
    // dup2 does not carry O_CLOEXEC over to 0, 1 and 2, so these survive execve while the
    // originals close. Closing `closed_fds` only after this leaves exactly the requested standard
    // descriptors closed.
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) fail();
    for (int fd : launch.closed_fds) close(fd);
    // A disposition set to ignored stays across execve, so this decides what the started program
    // inherits.
    if (signal(SIGPIPE, launch.ignore_sigpipe ? SIG_IGN : SIG_DFL) == SIG_ERR) fail();
    if (sigprocmask(SIG_SETMASK, &mask, nullptr) != 0) fail();
    if (cwd != nullptr && chdir(cwd) != 0) fail();
    // With a core size of zero, a child that dies by a signal such as SIGABRT leaves no core file.
    struct rlimit no_core {
        0, 0
    };
    if (setrlimit(RLIMIT_CORE, &no_core) != 0) fail();
    if (launch.max_fds) {
        // Sets both the soft and the hard limit to the same value.
        struct rlimit limit {
            *launch.max_fds, *launch.max_fds
        };
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) fail();
    }
    // execve returns only on failure, with errno set for fail_child to report.
    execve(program.c_str(), argv, envp);
    fail_child(report);
}

}  // namespace

bool Finished::exited_with(int code) const {
    return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == code;
}

bool Finished::killed_by(int signal) const {
    return WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == signal;
}

quillo::Result<Finished> run_to_end(const std::filesystem::path& program, const Launch& launch,
                                    const std::filesystem::path& scratch) {
    const auto in_path = scratch / "child.stdin";
    const auto out_path = scratch / "child.stdout";
    const auto err_path = scratch / "child.stderr";
    // Opened with truncation, so the child's stdin is an empty file and reads hit end of file at
    // once.
    Fd in(open(in_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    Fd out(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    Fd err(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (in.get() < 0 || out.get() < 0 || err.get() < 0) {
        return quillo::err(system_text("open the child's standard files"));
    }
    // The moved-in pipe end makes the old Fd close the stderr file. Writes then go to a pipe with
    // no reader.
    if (launch.stderr_reader_gone) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return quillo::err(system_text("pipe2"));
        close(ends[0]);
        err = Fd(ends[1]);
    }
    int report_ends[2];
    // Close-on-exec matters here: a successful exec closes the child's write end, so the parent
    // reads zero bytes.
    if (pipe2(report_ends, O_CLOEXEC) != 0) return quillo::err(system_text("pipe2"));
    Fd report_read(report_ends[0]);
    Fd report_write(report_ends[1]);

    const std::string program_text = program.string();
    const std::string cwd_text = launch.cwd ? launch.cwd->string() : std::string();
    auto argv = c_strings(launch.argv);
    auto envp = c_strings(launch.env);
    sigset_t mask;
    sigemptyset(&mask);
    for (int s : launch.blocked_signals) sigaddset(&mask, s);

    pid_t pid = fork();
    if (pid < 0) return quillo::err(system_text("fork"));
    if (pid == 0) {
        become_child(program_text, argv.data(), envp.data(), launch, in.get(), out.get(), err.get(),
                     launch.cwd ? cwd_text.c_str() : nullptr, mask, report_write.get());
    }
    // The parent's own write end has to be closed, or the read below would block forever after a
    // successful exec.
    report_write.reset();
    in.reset();
    out.reset();
    err.reset();

    Finished finished;
    finished.pid = pid;
    while (waitpid(pid, &finished.wait_status, 0) < 0) {
        if (errno != EINTR) return quillo::err(system_text("waitpid"));
    }
    int child_errno = 0;
    // The read runs only after waitpid, so no writer is left. It returns either a whole int from
    // fail_child or zero bytes.
    if (read(report_read.get(), &child_errno, sizeof child_errno) ==
        static_cast<ssize_t>(sizeof child_errno)) {
        return quillo::err("cannot start " + program_text + ": " + std::strerror(child_errno));
    }
    finished.out = read_file(out_path);
    // With the pipe in place the err file was only truncated, so nothing is read from it.
    finished.err = launch.stderr_reader_gone ? std::string() : read_file(err_path);
    return finished;
}
