#include "platform/process/runner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <system_error>
#include <thread>

#include "platform/process/line_cutter.h"
#include "platform/process/os_error.h"
#include "platform/process/own_executable.h"

extern char** environ;

namespace quillo {
namespace {

constexpr std::size_t kReadSize = 256 * 1024;
// The engine's pipes hold this much, so that it can write on while the relay is held up for
// a moment (another process has its CPU, say) instead of blocking in every write. The
// system's own limit for pipes (1 MiB unless raised) may keep them smaller.
constexpr int kPipeBytes = 1024 * 1024;

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// Both ends close on exec and lie above the standard streams, so that handing them to the
// child as its 0, 1 and 2 cannot overwrite one another.
Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return err(os_error_text(errno));
    Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
    for (UniqueFd* end : {&pipe.read, &pipe.write}) {
        if (end->get() > 2) continue;
        const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0) return err(os_error_text(errno));
        end->reset(moved);
    }
    return pipe;
}

std::vector<std::string> build_environment(
    const std::vector<std::pair<std::string, std::string>>& added) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    for (const auto& [key, value] : added) {
        const std::string prefix = key + "=";
        std::erase_if(entries, [&](const std::string& e) { return e.starts_with(prefix); });
        entries.push_back(prefix + value);
    }
    return entries;
}

// What the waiter thread learnt; the reader takes it once the waiter has closed its end of
// `done`, which is how the reader learns that the process has ended.
struct ProcessEnd {
    std::promise<Result<ExitStatus>> status;
    UniqueFd done;
};

// Holds no more than a pipe, so a process that left helpers holding its pipes is still seen
// to end when it ends.
void wait_process(std::shared_ptr<SharedChild> process, ProcessEnd end) {
    end.status.set_value(process->wait());
    end.done.reset();
}

// How many bytes the pipe holds now.
std::size_t buffered(int fd) {
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<std::size_t>(n);
}

// The runner thread's side of one process's output: both pipes, and the channel their lines
// go to. Once the receiver is gone it only drains the pipes, so the process never blocks on a
// full pipe.
class ProcessOutput {
  public:
    ProcessOutput(UniqueFd out, UniqueFd err, EventSender<CommandEvent> sender)
        : sources_{{std::move(out), Stream::out, {}}, {std::move(err), Stream::err, {}}},
          sender_(std::move(sender)),
          buffer_(kReadSize, '\0') {
        for (Source& source : sources_) (void)::fcntl(source.fd.get(), F_SETPIPE_SZ, kPipeBytes);
    }

    // Hands on the lines of both pipes, those of one read in one event, until they end or
    // the process has ended (`ended` becomes readable).
    void relay(int ended) {
        while (sources_[0].fd || sources_[1].fd) {
            pollfd fds[3];
            for (int i = 0; i < 2; ++i) {
                fds[i] = {sources_[i].fd ? sources_[i].fd.get() : -1, POLLIN, 0};
            }
            fds[2] = {ended, POLLIN, 0};
            if (::poll(fds, 3, -1) < 0) {
                if (errno == EINTR) continue;
                return fail_open_sources(os_error_text(errno));
            }
            // Standard output first when both are ready: lines interleave in the order read.
            for (int i = 0; i < 2; ++i) {
                if (sources_[i].fd && fds[i].revents != 0) read_source(sources_[i], buffer_.size());
            }
            if (fds[2].revents != 0) {
                for (Source& source : sources_) {
                    if (source.fd) drain_and_close(source);
                }
            }
        }
    }

    // The last event: how the process ended, or why that is not known.
    void report_end(Result<ExitStatus> status) {
        if (status) {
            deliver(Terminated{status->code(), status->signal()});
        } else {
            deliver(CommandError{status.error()});
        }
    }

  private:
    struct Source {
        UniqueFd fd;
        Stream stream;
        LineCutter cutter;
    };

    void deliver(CommandEvent event) {
        if (delivering_) delivering_ = sender_.send(std::move(event));
    }

    // Every line the bytes read so far complete goes out in one event.
    void deliver_lines(Source& source, bool at_end) {
        OutputLines batch;
        while (auto line = source.cutter.next()) {
            batch.lines.push_back({source.stream, std::move(*line), source.cutter.continues()});
        }
        if (at_end) {
            if (auto rest = source.cutter.finish())
                batch.lines.push_back({source.stream, std::move(*rest)});
        }
        if (!batch.lines.empty()) deliver(std::move(batch));
    }

    void end_source(Source& source) {
        deliver_lines(source, true);
        source.fd.reset();
    }

    ssize_t read_source(Source& source, std::size_t limit) {
        const ssize_t n = ::read(source.fd.get(), buffer_.data(), std::min(limit, buffer_.size()));
        if (n > 0) {
            if (!delivering_) return n;
            source.cutter.feed(std::string_view(buffer_.data(), static_cast<std::size_t>(n)));
            deliver_lines(source, false);
        } else if (n == 0) {
            end_source(source);
        } else if (errno != EINTR && errno != EAGAIN) {
            const std::string text = os_error_text(errno);
            end_source(source);
            deliver(CommandError{text});
        }
        return n;
    }

    // After the process has ended, a helper it started may keep the pipes open for ever: what
    // the process wrote is in the pipes already, so that much is read, and the rest let go.
    void drain_and_close(Source& source) {
        for (std::size_t left = buffered(source.fd.get()); source.fd && left > 0;) {
            const ssize_t n = read_source(source, left);
            if (n > 0) left -= std::min(left, static_cast<std::size_t>(n));
        }
        if (source.fd) end_source(source);
    }

    // Waiting failed: each pipe still open ends with the error.
    void fail_open_sources(const std::string& text) {
        for (Source& source : sources_) {
            if (!source.fd) continue;
            end_source(source);
            deliver(CommandError{text});
        }
    }

    Source sources_[2];
    EventSender<CommandEvent> sender_;
    bool delivering_ = true;
    std::string buffer_;
};

// The runner thread of one process: its output, then its end.
void run_process(UniqueFd out, UniqueFd err, UniqueFd ended, std::future<Result<ExitStatus>> status,
                 EventSender<CommandEvent> sender) {
    ProcessOutput output(std::move(out), std::move(err), std::move(sender));
    output.relay(ended.get());
    output.report_end(status.get());
}

}  // namespace

CommandChild::CommandChild(std::shared_ptr<SharedChild> process, UniqueFd stdin_write)
    : id_(process->id()), process_(std::move(process)), stdin_write_(std::move(stdin_write)) {}

Result<void> CommandChild::kill() && {
    if (!process_) return err("the child handle was released already");
    Result<void> result = process_->kill();
    process_.reset();
    stdin_write_.reset();
    return result;
}

Result<Command> Command::sidecar(std::string_view name) {
    const Result<std::filesystem::path> exe = own_executable();
    if (!exe) return err("cannot find the folder of the running executable: " + exe.error());
    if (!exe->has_parent_path()) {
        return err("cannot find the folder of the running executable: " + exe->string());
    }
    return Command(exe->parent_path() / name);
}

Command& Command::current_dir(std::filesystem::path dir) {
    dir_ = std::move(dir);
    return *this;
}

Command& Command::args(std::vector<std::string> values) {
    for (std::string& value : values) args_.push_back(std::move(value));
    return *this;
}

Command& Command::own_process_group() {
    own_group_ = true;
    return *this;
}

Command& Command::env(std::string key, std::string value) {
    env_.emplace_back(std::move(key), std::move(value));
    return *this;
}

Result<SpawnedCommand> Command::spawn() const {
    Result<Pipe> in = make_pipe();
    if (!in) return err(in.error());
    Result<Pipe> out = make_pipe();
    if (!out) return err(out.error());
    Result<Pipe> errs = make_pipe();
    if (!errs) return err(errs.error());
    Result<Pipe> ended = make_pipe();
    if (!ended) return err(ended.error());

    SpawnCommand command;
    command.program = program_;
    command.args = args_;
    command.working_dir = dir_;
    command.environment = build_environment(env_);
    command.standard_input = ChildStream::descriptor(in->read.get());
    command.standard_output = ChildStream::descriptor(out->write.get());
    command.standard_error = ChildStream::descriptor(errs->write.get());
    command.own_process_group = own_group_;
    Result<std::shared_ptr<SharedChild>> process = SharedChild::spawn(command);
    // The child's ends must close here, or the pipes never report the end of the streams.
    in->read.reset();
    out->write.reset();
    errs->write.reset();
    if (!process) return err(process.error());

    auto [sender, events] = make_event_channel<CommandEvent>();
    ProcessEnd end{{}, std::move(ended->write)};
    std::future<Result<ExitStatus>> status = end.status.get_future();
    try {
        std::thread(wait_process, *process, std::move(end)).detach();
    } catch (const std::system_error& e) {
        // Nobody would ever wait for the process: end and reap it here.
        (void)(*process)->kill();
        (void)(*process)->wait();
        return err(os_error_text(e.code().value()));
    }
    try {
        std::thread(run_process, std::move(out->read), std::move(errs->read),
                    std::move(ended->read), std::move(status), std::move(sender))
            .detach();
    } catch (const std::system_error& e) {
        // The waiter reaps the process once it is dead.
        (void)(*process)->kill();
        return err(os_error_text(e.code().value()));
    }
    return SpawnedCommand{std::move(events),
                          CommandChild(std::move(*process), std::move(in->write))};
}

}  // namespace quillo
