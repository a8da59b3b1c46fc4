#pragma once
// Where relayed engine lines and the shell's own diagnostic lines go: the shell's standard
// output and standard error, each written by a thread of its own from a bounded queue.
//
// The writer thread may block for good (a paused terminal, a parent that never drains the
// pipe); whoever queues lines never does for long. While the queue is full the caller waits,
// so a slow reader slows the engine down as a pipe would, but once the writer has made no
// progress for `stall_grace`, lines are dropped and counted instead, and the count is
// reported on standard error once the stream takes bytes again. So supervision never hangs
// on the shell's own output. A separate thread, not O_NONBLOCK, because the descriptor's
// file description (a terminal, a pipe) is shared with other processes.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace quillo {

struct RelayLimits {
    // What waits to be written, beyond the piece being written now.
    std::size_t queue_bytes = 256 * 1024;
    // How long a write may make no progress before the stream counts as stalled.
    std::chrono::milliseconds stall_grace{500};
};

class RelayStream {
  public:
    // Writes to `fd` (which outlives this), named `name` in the drop report; that report goes
    // to `notes`, or to this stream itself when none is given.
    RelayStream(int fd, std::string name, RelayStream* notes = nullptr, RelayLimits limits = {});
    // Waits until the writer has written or failed to write what was queued.
    ~RelayStream();
    RelayStream(const RelayStream&) = delete;
    RelayStream& operator=(const RelayStream&) = delete;

    // Queues `count` whole lines, each ending in a line feed; a stream written only through
    // here never has one line cut into another. A failed write drops what it was writing.
    void write_lines(std::string lines, std::size_t count);
    // `prefix` + `line` + a line feed.
    void write_line(std::string_view prefix, std::string_view line);
    // Waits until what was queued has been written, unless the stream stalls first.
    void flush();

  private:
    using Clock = std::chrono::steady_clock;

    // Queues without waiting; false (nothing queued) when the queue is full.
    bool offer(std::string_view lines);
    void run();
    // Once the stream flows again: one line on `notes` saying how many lines were dropped.
    void report_drops(std::uint64_t count);

    const int fd_;
    const std::string name_;
    RelayStream* const notes_;
    const RelayLimits limits_;

    std::mutex lock_;
    std::condition_variable work_;      // the writer waits for lines here
    std::condition_variable progress_;  // callers wait for room or for the end of a flush here
    std::string queued_;
    bool writing_ = false;
    Clock::time_point since_{};  // the last progress the writer made, or was due to start
    bool stalled_ = false;
    std::uint64_t dropped_ = 0;  // lines dropped since the last report
    bool stopping_ = false;
    std::thread writer_;
};

struct RelaySink {
    RelayStream* out;
    RelayStream* err;

    // The shell's standard output and standard error; created on first use and never ended,
    // since detached threads may write until the process exits.
    static RelaySink standard();
};

}  // namespace quillo
