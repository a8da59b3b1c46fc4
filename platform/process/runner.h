#pragma once
// The child-process runner: starts a program with all three standard streams piped and
// reports its output lines and its end through an event channel (see command_event.h).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process/command_event.h"
#include "platform/process/shared_child.h"
#include "platform/process/unique_fd.h"
#include "platform/result.h"

namespace quillo {

// The handle of a started process: a shared reference to its SharedChild and the write end
// of its standard input. Dropping it releases both; the process is not signalled.
class CommandChild {
  public:
    CommandChild(std::shared_ptr<SharedChild> process, UniqueFd stdin_write);
    CommandChild(CommandChild&&) noexcept = default;
    CommandChild& operator=(CommandChild&&) noexcept = default;

    std::int32_t id() const { return id_; }

    // Consumes the handle: SIGKILL through the SharedChild (nothing once it was reaped),
    // then the release as on drop. Returns the result of the kill.
    Result<void> kill() &&;

  private:
    std::int32_t id_;
    std::shared_ptr<SharedChild> process_;
    UniqueFd stdin_write_;
};

struct SpawnedCommand {
    Events events;
    CommandChild child;
};

class Command {
  public:
    explicit Command(std::filesystem::path program) : program_(std::move(program)) {}

    // A command for the executable `name` in the folder of the running executable.
    static Result<Command> sidecar(std::string_view name);

    Command& current_dir(std::filesystem::path dir);
    // Appended to those given before.
    Command& args(std::vector<std::string> values);
    // Added to the inherited environment; a later value for the same key wins.
    Command& env(std::string key, std::string value);

    // The process leads a process group of its own, which every kill and its end reach.
    Command& own_process_group();

    // Fails at once with the system's error text, or yields the event stream and the handle.
    Result<SpawnedCommand> spawn() const;

    const std::filesystem::path& program() const { return program_; }

  private:
    std::filesystem::path program_;
    std::optional<std::filesystem::path> dir_;
    std::vector<std::string> args_;
    std::vector<std::pair<std::string, std::string>> env_;
    bool own_group_ = false;
};

}  // namespace quillo
