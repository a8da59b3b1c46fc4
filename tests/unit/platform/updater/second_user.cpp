/*
 * Makes a throwaway system user with useradd when the test runs as root, and removes it with
 * userdel on destruction. become drops the calling process to that user's ids with no extra
 * groups. run does this inside a child given by in_child, and RunningAs keeps a forked process of
 * that user alive until it is destroyed.
 */
#include "second_user.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/in_child.h"

namespace quillo::test {

// The pid in the name keeps users from parallel test processes apart.
SecondUser::SecondUser() : name_("quillo-t" + std::to_string(getpid())) {
    if (geteuid() != 0) {
        unavailable_ = "making a second user needs root";
        return;
    }
    const std::string add = "useradd --system --no-create-home --user-group --shell /bin/false " +
                            name_ + " >/dev/null 2>&1";
    if (std::system(add.c_str()) != 0) {
        unavailable_ = "useradd could not make the user " + name_;
        return;
    }
    const passwd* entry = getpwnam(name_.c_str());
    if (!entry) {
        unavailable_ = "the user " + name_ + " was made but cannot be found";
        return;
    }
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
}

SecondUser::~SecondUser() {
    // uid_ stays 0 unless getpwnam found the user, so userdel runs only for a user that was made.
    if (uid_ != 0) (void)std::system(("userdel " + name_ + " >/dev/null 2>&1").c_str());
}

bool SecondUser::become() const {
    // Groups and gid must change before the uid, because a non-root process can no longer change
    // them.
    return uid_ != 0 && setgroups(0, nullptr) == 0 && setresgid(gid_, gid_, gid_) == 0 &&
           setresuid(uid_, uid_, uid_) == 0;
}

std::string SecondUser::run(const std::function<std::string()>& step) const {
    return in_child([&]() -> std::string {
        if (!become()) return "cannot become the second user";
        return step();
    });
}

RunningAs::RunningAs(const SecondUser& user, const std::function<void()>& loop) {
    pid_ = fork();
    if (pid_ == 0) {
        // If become fails, the child exits without running `loop`.
        if (user.become()) loop();
        _exit(0);
    }
}

RunningAs::~RunningAs() {
    // pid_ is -1 when fork failed, so there is nothing to kill.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

}  // namespace quillo::test
