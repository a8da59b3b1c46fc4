#pragma once
// What the child-process runner reports about one process, in order: output lines, errors,
// then one termination event; after that the channel closes. The channel holds at most one
// undelivered event, so the runner reads no further ahead than one event.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/process/event_channel.h"

namespace quillo {

enum class Stream { out, err };

// One line of a standard stream, raw bytes with its terminator (if it had one).
struct OutputLine {
    Stream stream;
    std::string bytes;
    // A piece of a line too long to hand over in one (see line_cutter.h): the line goes on in
    // the next line of the same stream.
    bool continues = false;
    bool operator==(const OutputLine&) const = default;
};

// The lines that one read of one stream completed, in order. A busy engine costs one event
// per read rather than one per line; the watch still takes the lines one by one, so the
// order of lines, of both streams and of the termination is that of single-line events.
struct OutputLines {
    std::vector<OutputLine> lines;
    bool operator==(const OutputLines&) const = default;
};

// Reading a stream failed (that stream has ended), or waiting for the process failed (no
// termination event follows).
struct CommandError {
    std::string text;
    bool operator==(const CommandError&) const = default;
};

// The process has ended and what it wrote to its streams was delivered.
struct Terminated {
    std::optional<int> code;    // none when a signal ended it
    std::optional<int> signal;  // none when it exited
    bool operator==(const Terminated&) const = default;
};

using CommandEvent = std::variant<OutputLines, CommandError, Terminated>;
using Events = EventReceiver<CommandEvent>;

}  // namespace quillo
