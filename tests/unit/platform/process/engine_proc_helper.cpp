// A child program for the engine process tests. Each argument is one step, run in order:
//   out:HEX / err:HEX   write the bytes in one write call to standard output / error
//   flood:N             write N lines of 100 bytes to standard output
//   wait-usr1           block until SIGUSR1 arrives (it is blocked from the start)
//   wait-stdin          read standard input until it ends
//   cwd                 print "cwd=<working folder>"
//   env:NAME            print every environment entry for NAME, one a line
//   fds                 print "fds" and the numbers of all open descriptors
//   signals             print "blocked" and the signals blocked when the helper started,
//                       then "sigpipe default" or "sigpipe ignored"
//   fifo:PATH           open the FIFO at PATH for writing and write "done"
//   holder              fork a child that keeps the standard streams open and sleeps;
//                       print "holder=<pid>"
//   kill-self:SIG       raise the signal
//   exit:N              exit with status N
// Without an exit step it exits with 0.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern char** environ;

namespace {

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) std::exit(90);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string unhex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

void print_fds() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) std::exit(91);
    std::string line = "fds";
    // The listing is sorted by the kernel in ascending order.
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        if (std::atoi(entry->d_name) == ::dirfd(dir)) continue;
        line += ' ';
        line += entry->d_name;
    }
    ::closedir(dir);
    write_all(1, line + "\n");
}

void print_signals(const sigset_t& blocked_at_start) {
    std::string line = "blocked";
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&blocked_at_start, signal) == 1) line += ' ' + std::to_string(signal);
    }
    struct sigaction pipe_action {};
    if (::sigaction(SIGPIPE, nullptr, &pipe_action) != 0) std::exit(95);
    line += pipe_action.sa_handler == SIG_IGN ? "\nsigpipe ignored\n" : "\nsigpipe default\n";
    write_all(1, line);
}

}  // namespace

int main(int argc, char** argv) {
    sigset_t usr1, blocked_at_start;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, &blocked_at_start);

    for (int i = 1; i < argc; ++i) {
        const std::string_view step = argv[i];
        const std::size_t colon = step.find(':');
        const std::string_view name = step.substr(0, colon);
        const std::string_view value =
            colon == std::string_view::npos ? "" : step.substr(colon + 1);
        if (name == "out" || name == "err") {
            write_all(name == "out" ? 1 : 2, unhex(value));
        } else if (name == "flood") {
            const std::string line(99, 'x');
            for (long n = std::atol(std::string(value).c_str()); n > 0; --n)
                write_all(1, line + "\n");
        } else if (name == "wait-usr1") {
            int signal = 0;
            sigwait(&usr1, &signal);
        } else if (name == "wait-stdin") {
            char buffer[256];
            while (::read(0, buffer, sizeof buffer) > 0) {
            }
        } else if (name == "cwd") {
            char buffer[4096];
            if (::getcwd(buffer, sizeof buffer) == nullptr) return 92;
            write_all(1, std::string("cwd=") + buffer + "\n");
        } else if (name == "env") {
            const std::string prefix = std::string(value) + "=";
            for (char** entry = environ; *entry != nullptr; ++entry) {
                if (std::strncmp(*entry, prefix.c_str(), prefix.size()) == 0) {
                    write_all(1, std::string(*entry) + "\n");
                }
            }
        } else if (name == "fds") {
            print_fds();
        } else if (name == "signals") {
            print_signals(blocked_at_start);
        } else if (name == "fifo") {
            const int fd = ::open(std::string(value).c_str(), O_WRONLY);
            if (fd < 0) return 93;
            write_all(fd, "done");
            ::close(fd);
        } else if (name == "holder") {
            const pid_t holder = ::fork();
            if (holder < 0) return 94;
            if (holder == 0) {
                for (;;) ::pause();
            }
            write_all(1, "holder=" + std::to_string(holder) + "\n");
        } else if (name == "kill-self") {
            ::raise(std::atoi(std::string(value).c_str()));
        } else if (name == "exit") {
            return std::atoi(std::string(value).c_str());
        } else {
            std::fprintf(stderr, "unknown step %s\n", argv[i]);
            return 99;
        }
    }
    return 0;
}
