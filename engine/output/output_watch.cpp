#include "engine/output/output_watch.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <variant>

#include "engine/output/white_space.h"
#include "platform/text/lossy_utf8.h"

namespace quillo {
namespace {

constexpr std::string_view kPrefix = "[next] ";
constexpr std::string_view kReadyMarker = "Ready in ";

// Whether a standard-output line holds the readiness marker once its trailing white space is
// trimmed, also when the line comes in pieces and the marker spans a cut or ends a piece.
class ReadinessScan {
  public:
    // `text` is the next part of the line as relayed: trimmed when it ends the line, as it is
    // when `continues`. True once for a line that holds the marker.
    bool next(std::string_view text, bool continues) {
        std::string spanning;
        std::string_view joined = text;
        if (!tail_.empty()) {
            spanning = tail_ + std::string(text);
            joined = spanning;
        }
        // The marker ends in a blank, so an earlier piece that ended in the marker and white
        // space holds it only if something else follows.
        const bool found = !reported_ && (trim_trailing_white_space(joined).find(kReadyMarker) !=
                                              std::string_view::npos ||
                                          (open_ && !trim_trailing_white_space(text).empty()));
        if (!continues) {
            *this = {};
            return found;
        }
        reported_ = reported_ || found;
        open_ = open_ || joined.find(kReadyMarker) != std::string_view::npos;
        // Too short to hold a whole marker, from the start of a character.
        std::size_t from = joined.size() - std::min(joined.size(), kReadyMarker.size() - 1);
        while (from < joined.size() && (static_cast<unsigned char>(joined[from]) & 0xC0) == 0x80)
            ++from;
        tail_ = std::string(joined.substr(from));
        return found;
    }

  private:
    std::string tail_;       // the end of the pieces so far, where a marker may begin
    bool open_ = false;      // a piece held the marker with only white space after it
    bool reported_ = false;  // this line was found to hold the marker already
};

void mark_ready(ServerWatch& watch) {
    watch.ready.store(true, std::memory_order_release);
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard guard(watch.ready_at_lock);
    watch.ready_at = now;
}

void relay_entry(ServerWatch& watch, RelayStream& stream, std::string entry) {
    stream.write_line(kPrefix, entry);
    push_log(watch, std::move(entry));
}

// The lines of one event, relayed with one write and logged in order. Only the last entries
// that the log can hold are copied into it.
void on_output(ServerWatch& watch, const RelaySink& sink, ReadinessScan& readiness,
               const std::vector<OutputLine>& lines) {
    if (lines.empty()) return;
    const Stream stream = lines.front().stream;
    const std::size_t first_logged =
        lines.size() > kServerLogCapacity ? lines.size() - kServerLogCapacity : 0;
    std::string relayed;
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const OutputLine& line = lines[i];
        relayed.append(kPrefix);
        const std::size_t from = relayed.size();
        append_lossy_utf8(relayed, line.bytes);
        // A piece keeps its white space: the line goes on after it.
        if (!line.continues) {
            relayed.resize(
                from + trim_trailing_white_space(std::string_view(relayed).substr(from)).size());
        }
        const std::string_view text = std::string_view(relayed).substr(from);
        if (stream == Stream::out && readiness.next(text, line.continues)) mark_ready(watch);
        if (i >= first_logged) entries.emplace_back(text);
        relayed.push_back('\n');
    }
    (stream == Stream::out ? sink.out : sink.err)->write_lines(std::move(relayed), lines.size());
    for (std::string& entry : entries) push_log(watch, std::move(entry));
}

void on_terminated(ServerWatch& watch, const RelaySink& sink, const Terminated& end,
                   std::uint64_t generation, const ReadyStopHandler& on_ready_stop) {
    std::string entry = "server exited: ";
    entry += end.code ? "Some(" + std::to_string(*end.code) + ")" : "None";
    relay_entry(watch, *sink.err, std::move(entry));
    // Set only now, so that whoever sees the flag finds the entry in the log.
    watch.exited.store(true, std::memory_order_release);
    // An engine that never was ready is the boot thread's to report, not to restart.
    if (!watch.ready.load(std::memory_order_acquire)) return;
    std::optional<std::chrono::steady_clock::duration> uptime;
    {
        std::lock_guard guard(watch.ready_at_lock);
        if (watch.ready_at) uptime = std::chrono::steady_clock::now() - *watch.ready_at;
    }
    if (on_ready_stop) on_ready_stop(generation, uptime);
}

}  // namespace

void push_log(ServerWatch& watch, std::string entry) {
    std::lock_guard guard(watch.log_lock);
    if (watch.log.size() >= kServerLogCapacity) watch.log.pop_front();
    watch.log.push_back(std::move(entry));
}

std::vector<std::string> copy_log(const ServerWatch& watch) {
    std::lock_guard guard(watch.log_lock);
    return {watch.log.begin(), watch.log.end()};
}

void watch_server(Events events, std::shared_ptr<ServerWatch> watch, std::uint64_t generation,
                  const ReadyStopHandler& on_ready_stop, const RelaySink& sink) {
    ReadinessScan readiness;  // standard output's lines only
    while (std::optional<CommandEvent> event = events.recv()) {
        if (const auto* output = std::get_if<OutputLines>(&*event)) {
            on_output(*watch, sink, readiness, output->lines);
        } else if (const auto* error = std::get_if<CommandError>(&*event)) {
            relay_entry(*watch, *sink.err, "server error: " + error->text);
        } else {
            on_terminated(*watch, sink, std::get<Terminated>(*event), generation, on_ready_stop);
        }
    }
}

}  // namespace quillo
