#pragma once
// A user of the machine made for a test with useradd and removed with userdel when dropped:
// an ordinary user beside root, for the install's races and its folders of other owners.
// Only root can make one.
#include <sys/types.h>

#include <functional>
#include <string>

namespace quillo::test {

class SecondUser {
  public:
    SecondUser();
    ~SecondUser();
    SecondUser(const SecondUser&) = delete;
    SecondUser& operator=(const SecondUser&) = delete;

    // Why there is no such user; empty when there is.
    const std::string& unavailable() const { return unavailable_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

    // In a forked child: drops to this user, then gives the text `step` gives.
    std::string run(const std::function<std::string()>& step) const;
    // Gives up every right but this user's, in this process; false when it cannot.
    bool become() const;

  private:
    std::string name_;
    std::string unavailable_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// A process of the second user running `loop` until this is dropped.
class RunningAs {
  public:
    RunningAs(const SecondUser& user, const std::function<void()>& loop);
    ~RunningAs();
    RunningAs(const RunningAs&) = delete;
    RunningAs& operator=(const RunningAs&) = delete;
    bool started() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

}  // namespace quillo::test
