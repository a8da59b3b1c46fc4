/*
 * Relays text lines to a file descriptor through a writer thread with a bounded queue. Producers
 * append under lock_, and run takes the whole queue and writes it in pieces that end at line ends,
 * recording progress in since_. A producer facing a full queue waits up to stall_grace after the
 * last progress. Past that, the stream is marked stalled and later lines are counted as dropped.
 * Once a write succeeds again, a note with that count goes to the notes stream.
 */
#include "engine/output/relay_sink.h"

#include <signal.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/process/write_all.h"
#include "platform/runtime/thread.h"

namespace quillo {
namespace {

// One write call takes up to this much, ending at a line end, so that other writers of the
// descriptor never cut into a line and a stall shows within one such piece.
constexpr std::size_t kWriteBytes = 64 * 1024;

// Up to 64 KiB, everything goes in one write. Beyond that, the cut falls after the last line feed
// within the first 64 KiB; a single longer line goes whole, up to its own line feed or to the end.
std::size_t whole_lines(std::string_view bytes) {
    if (bytes.size() <= kWriteBytes) return bytes.size();
    const std::size_t last = bytes.substr(0, kWriteBytes).rfind('\n');
    if (last != std::string_view::npos) return last + 1;
    const std::size_t next = bytes.find('\n', kWriteBytes);
    return next == std::string_view::npos ? bytes.size() : next + 1;
}

}  // namespace

RelayStream::RelayStream(int fd, std::string name, RelayStream* notes, RelayLimits limits)
    : fd_(fd), name_(std::move(name)), notes_(notes != nullptr ? notes : this), limits_(limits) {
    try {
        writer_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        platform::thread_spawn_failed(e);
    }
}

RelayStream::~RelayStream() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    work_.notify_one();
    // run returns only once the queue is empty, so lines queued before destruction are still
    // written.
    writer_.join();
}

void RelayStream::write_lines(std::string lines, std::size_t count) {
    std::unique_lock guard(lock_);
    // A caller waits only when something is already queued; a batch of any size entering an empty
    // queue is taken whole.
    while (!stalled_ && !queued_.empty() && queued_.size() + lines.size() > limits_.queue_bytes) {
        // The deadline counts from the writer's last progress, not from when this caller began to
        // wait.
        const Clock::time_point deadline = since_ + limits_.stall_grace;
        if (Clock::now() >= deadline) {
            stalled_ = true;
            break;
        }
        progress_.wait_until(guard, deadline);
    }
    if (stalled_) {
        // Drops are counted in lines, as the callers pass them.
        dropped_ += count;
        return;
    }
    if (queued_.empty()) {
        // since_ restarts only when the writer is idle; a writer busy writing keeps its own
        // timestamp.
        if (!writing_) since_ = Clock::now();
        queued_ = std::move(lines);
    } else {
        queued_.append(lines);
    }
    guard.unlock();
    work_.notify_one();
}

void RelayStream::write_line(std::string_view prefix, std::string_view line) {
    std::string whole;
    whole.reserve(prefix.size() + line.size() + 1);
    whole.append(prefix).append(line).push_back('\n');
    write_lines(std::move(whole), 1);
}

// Never waits: false when stalled or full. Drop notes use it, so reporting never blocks the
// writer.
bool RelayStream::offer(std::string_view lines) {
    {
        std::lock_guard guard(lock_);
        if (stalled_ || (!queued_.empty() && queued_.size() + lines.size() > limits_.queue_bytes))
            return false;
        if (queued_.empty() && !writing_) since_ = Clock::now();
        queued_.append(lines);
    }
    work_.notify_one();
    return true;
}

// Waits at most stall_grace in all, and gives up sooner when the writer has shown no progress
// within stall_grace.
void RelayStream::flush() {
    std::unique_lock guard(lock_);
    const Clock::time_point limit = Clock::now() + limits_.stall_grace;
    while ((writing_ || !queued_.empty()) && !stalled_) {
        const Clock::time_point deadline = std::min(limit, since_ + limits_.stall_grace);
        if (Clock::now() >= deadline) return;
        progress_.wait_until(guard, deadline);
    }
}

void RelayStream::run() {
    // A reader that has gone makes the write fail; it must not end the process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    std::string taken;
    for (;;) {
        {
            std::unique_lock guard(lock_);
            // Marking the writer idle and waking waiters lets flush and blocked producers see that
            // the queue has drained.
            writing_ = false;
            progress_.notify_all();
            work_.wait(guard, [this] { return !queued_.empty() || stopping_; });
            if (queued_.empty()) return;
            // The swap hands the queued text to the writer and leaves the queue empty, reusing the
            // old buffer.
            taken.swap(queued_);
            queued_.clear();
            writing_ = true;
            since_ = Clock::now();
        }
        progress_.notify_all();
        for (std::string_view rest = taken; !rest.empty();) {
            const std::size_t length = whole_lines(rest);
            // What cannot be written is dropped: there is nowhere to report it.
            if (!write_all(fd_, rest.substr(0, length))) break;
            rest.remove_prefix(length);
            std::uint64_t dropped;
            {
                std::lock_guard guard(lock_);
                since_ = Clock::now();
                // A successful write ends a stall, so producers queue again instead of dropping.
                stalled_ = false;
                dropped = dropped_;
            }
            progress_.notify_all();
            // Called outside the lock: the notes stream may be this stream, and offer takes lock_.
            if (dropped > 0) report_drops(dropped);
        }
        taken.clear();
    }
}

void RelayStream::report_drops(std::uint64_t count) {
    const std::string note =
        "[quillo] dropped " + std::to_string(count) + " lines: " + name_ + " was not being read\n";
    // When the note finds no room it is tried again after the next write.
    if (!notes_->offer(note)) return;
    std::lock_guard guard(lock_);
    // Only the reported count is subtracted; lines dropped meanwhile wait for the next note.
    dropped_ -= count;
}

RelaySink RelaySink::standard() {
    // Never deleted, so both streams and their threads last until exit; err is built first because
    // out sends its notes there.
    static RelayStream* const err = new RelayStream(2, "standard error");
    static RelayStream* const out = new RelayStream(1, "standard output", err);
    return {out, err};
}

}  // namespace quillo
