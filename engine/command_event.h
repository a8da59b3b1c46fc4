#pragma once
// What the child-process runner reports about one process, in order: output lines, errors,
// then one termination event; after that the channel closes.
#include <optional>
#include <string>
#include <variant>

#include "engine/event_channel.h"

namespace quillo {

enum class Stream { out, err };

// One line of a standard stream, raw bytes with its terminator (if it had one).
struct OutputLine {
    Stream stream;
    std::string bytes;
    bool operator==(const OutputLine&) const = default;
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

using CommandEvent = std::variant<OutputLine, CommandError, Terminated>;
using Events = EventReceiver<CommandEvent>;

}  // namespace quillo
