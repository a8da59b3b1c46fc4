/*
 * Events handed to the application's handlers. A handler can mark a run or window event as
 * prevented, and the code that raised it reads the mark after the handlers return. PageLoadEvent
 * carries no such mark.
 */
#pragma once
#include <optional>
#include <string>

namespace quillo::platform {

class RunEvent {
  public:
    enum class Kind { exit_requested, exit };

    // Only these two factories build a RunEvent: an exit request may lack a status, while the exit
    // itself always has one.
    static RunEvent exit_requested(std::optional<int> code) {
        return RunEvent(Kind::exit_requested, code);
    }
    static RunEvent exit(int code) { return RunEvent(Kind::exit, code); }

    Kind kind() const { return kind_; }
    // The status the program asked to exit with; none for a request that came from closing
    // the last window or from the system.
    std::optional<int> code() const { return code_; }
    // AppCore::request_exit honours the mark for exit_requested; for the exit event, finish never
    // reads it.
    void prevent_exit() { prevented_ = true; }
    bool exit_prevented() const { return prevented_; }

  private:
    RunEvent(Kind kind, std::optional<int> code) : kind_(kind), code_(code) {}
    Kind kind_;
    std::optional<int> code_;
    bool prevented_ = false;
};

class WindowEvent {
  public:
    enum class Kind { close_requested, destroyed };

    WindowEvent(Kind kind, std::string label) : kind_(kind), label_(std::move(label)) {}
    Kind kind() const { return kind_; }
    const std::string& label() const { return label_; }
    void prevent_close() { prevented_ = true; }
    bool close_prevented() const { return prevented_; }

  private:
    Kind kind_;
    std::string label_;
    bool prevented_ = false;
};

struct PageLoadEvent {
    enum class Kind { started, finished };
    Kind kind;
    std::string label;
    std::string url;
};

}  // namespace quillo::platform
