// SharedChild against real child processes.
#include "platform/process/shared_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "platform/process/unique_fd.h"
#include "process_test_support.h"

namespace quillo {
namespace {

using test::helper_path;

// A helper child whose standard input the test holds, so the test decides when it ends.
struct HeldChild {
    // Set from the spawn result, after the pipe for standard input exists.
    std::shared_ptr<SharedChild> child;
    // The write end of the child's standard input. While it stays open, the "wait-stdin" helper
    // never reads end-of-file, so the child keeps running.
    UniqueFd stdin_write;

    // Closing the last write end gives the child end-of-file. The tests expect it to carry out the
    // steps given to start_held only after that.
    void let_exit() { stdin_write.reset(); }
};

// Spawns the helper with "wait-stdin" followed by the steps, reading its standard input from a
// fresh pipe.
HeldChild start_held(std::vector<std::string> steps) {
    int fds[2];
    // Both ends are close-on-exec. If the child inherited the write end on its own, the pipe would
    // never reach end-of-file and let_exit would not end it.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // The parent's read end closes when this function returns, so the held write end is the only
    // thing the test keeps.
    UniqueFd read_end(fds[0]);
    HeldChild held{nullptr, UniqueFd(fds[1])};
    SpawnCommand command;
    command.program = helper_path();
    command.args = {"wait-stdin"};
    command.args.insert(command.args.end(), steps.begin(), steps.end());
    command.standard_input = ChildStream::descriptor(read_end.get());
    auto child = SharedChild::spawn(command);
    EXPECT_TRUE(child.ok()) << child.error();
    held.child = std::move(child.value());
    return held;
}

// Stopping and then continuing the child are status changes that the waiter must not take for an
// ending. waitid with WNOWAIT sees each change without using it up, so the test knows that both
// SIGSTOP and SIGCONT have taken effect before it checks that the wait is still open.
TEST(SharedChildTest, StoppedAndContinuedChildIsNotTerminated) {
    HeldChild held = start_held({"exit:7"});
    const pid_t pid = held.child->id();
    auto status = std::async(std::launch::async, [&] { return held.child->wait(); });

    siginfo_t info{};
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    ASSERT_EQ(::waitid(P_PID, pid, &info, WSTOPPED | WNOWAIT), 0);
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_EQ(::waitid(P_PID, pid, &info, WCONTINUED | WNOWAIT), 0);
    // A zero timeout only polls: the wait on the other thread must still be blocked after the stop
    // and the continue.
    EXPECT_EQ(status.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    held.let_exit();
    Result<ExitStatus> result = status.get();
    ASSERT_TRUE(result.ok()) << result.error();
    // 7 comes from the "exit:7" step. A normal exit reports a code and no signal.
    EXPECT_EQ(result->code(), 7);
    EXPECT_EQ(result->signal(), std::nullopt);
}

// Two threads wait at once. One of them reaps and the other is woken with the same status, and a
// third wait after the reap gets the stored status back.
TEST(SharedChildTest, TwoWaitersGetOneStatusAndALaterWaitTheCachedOne) {
    HeldChild held = start_held({"exit:3"});
    // Kernel thread ids, so that test::current_syscall can look at what each waiting thread is
    // blocked in.
    std::atomic<pid_t> tids[2] = {0, 0};
    std::promise<void> started[2];
    std::future<Result<ExitStatus>> waits[2];
    for (int i = 0; i < 2; ++i) {
        waits[i] = std::async(std::launch::async, [&, i] {
            tids[i] = test::thread_id();
            started[i].set_value();
            return held.child->wait();
        });
    }
    // Both threads must be running before the poll, or neither id would be set yet.
    for (auto& s : started) s.get_future().wait();

    // One blocks in waitid, the other sleeps on the condition variable (a futex).
    test::await([&] {
        const long a = test::current_syscall(tids[0]), b = test::current_syscall(tids[1]);
        return (a == SYS_waitid && b == SYS_futex) || (a == SYS_futex && b == SYS_waitid);
    });
    held.let_exit();
    Result<ExitStatus> first = waits[0].get();
    Result<ExitStatus> second = waits[1].get();
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(first->code(), 3);
    // raw is compared whole, so both waiters must get the identical status word.
    EXPECT_EQ(first->raw, second->raw);

    // The child is reaped: asking the system again would fail, so this is the cached status.
    Result<ExitStatus> later = held.child->wait();
    ASSERT_TRUE(later.ok()) << later.error();
    EXPECT_EQ(later->raw, first->raw);
}

TEST(SharedChildTest, KillEndsAWaitInAnotherThreadAndSendsNothingAfterTheReap) {
    HeldChild held = start_held({});
    // The pid is read before the reap, so that it can still be probed once the child is gone.
    const pid_t pid = held.child->id();
    auto status = std::async(std::launch::async, [&] { return held.child->wait(); });

    // kill is called from the test thread while another thread is blocked in wait.
    ASSERT_TRUE(held.child->kill().ok());
    Result<ExitStatus> result = status.get();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->signal(), SIGKILL);
    // A child ended by a signal has no exit code.
    EXPECT_EQ(result->code(), std::nullopt);

    // The id is free now: a signal sent to it would fail with ESRCH, so success here means
    // that nothing was sent.
    ASSERT_EQ(::kill(pid, 0), -1);
    ASSERT_EQ(errno, ESRCH);
    Result<void> late_kill = held.child->kill();
    EXPECT_TRUE(late_kill.ok()) << late_kill.error();
}

// Kept global because a plain signal handler takes no state. It is atomic because the handler runs
// on the waiting thread.
std::atomic<int> interruptions{0};
void count_interruption(int) { interruptions.fetch_add(1); }

TEST(SharedChildTest, ASignalDuringTheWaitDoesNotEndIt) {
    struct sigaction action {};
    action.sa_handler = count_interruption;  // no SA_RESTART: waitid fails with EINTR
    struct sigaction previous {};
    // The previous action is restored after the wait, so SIGUSR1 is left as it was found.
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    HeldChild held = start_held({"exit:4"});
    std::atomic<pid_t> tid{0};
    std::promise<void> started;
    // The waiter's pthread_t, so the signal is sent to that one thread rather than to the process.
    std::atomic<pthread_t> waiter{};
    auto status = std::async(std::launch::async, [&] {
        tid = test::thread_id();
        waiter = ::pthread_self();
        started.set_value();
        return held.child->wait();
    });
    started.get_future().wait();
    test::await([&] { return test::current_syscall(tid) == SYS_waitid; });
    // Sent only after the waiter is in waitid, so the signal interrupts that call rather than some
    // earlier step.
    ASSERT_EQ(::pthread_kill(waiter.load(), SIGUSR1), 0);
    // The handler has run once, so waitid returned EINTR at least once on the waiting thread.
    test::await([&] { return interruptions.load() == 1; });
    // Back in the wait after the handler ran.
    test::await([&] { return test::current_syscall(tid) == SYS_waitid; });

    held.let_exit();
    // The wait went back into waitid after EINTR, so the child's real exit code of 4 still
    // arrives.
    Result<ExitStatus> result = status.get();
    ::sigaction(SIGUSR1, &previous, nullptr);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->code(), 4);
}

// "exit:N" ends the child with code N and no signal. "kill-self:15" ends it with SIGTERM and no
// code.
TEST(SharedChildTest, ExitCodeAndSignalComeFromTheStatus) {
    struct Case {
        std::string step;
        std::optional<int> code;
        std::optional<int> signal;
    };
    for (const Case& c : {Case{"exit:0", 0, std::nullopt}, Case{"exit:42", 42, std::nullopt},
                          Case{"kill-self:15", std::nullopt, SIGTERM}}) {
        HeldChild held = start_held({c.step});
        // The wait starts after the child may already have ended. wait must give the same status
        // either way.
        held.let_exit();
        Result<ExitStatus> result = held.child->wait();
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result->code(), c.code) << c.step;
        EXPECT_EQ(result->signal(), c.signal) << c.step;
    }
}

// Spawn failures come back as the system error text followed by "(os error N)".
TEST(SharedChildTest, SpawnReturnsTheSystemError) {
    const std::filesystem::path plain = test::temp_dir() / "not-executable";
    { std::ofstream(plain) << "#!/bin/sh\n"; }
    struct Case {
        std::filesystem::path program;
        std::optional<std::filesystem::path> dir;
        std::string error;
    };
    for (const Case& c : {
             Case{test::temp_dir() / "missing", std::nullopt,
                  "No such file or directory (os error 2)"},
             Case{plain, std::nullopt, "Permission denied (os error 13)"},
             Case{helper_path(), test::temp_dir() / "no-such-folder",
                  "No such file or directory (os error 2)"},
         }) {
        SpawnCommand command;
        command.program = c.program;
        command.working_dir = c.dir;
        auto child = SharedChild::spawn(command);
        ASSERT_FALSE(child.ok()) << c.program;
        EXPECT_EQ(child.error(), c.error) << c.program;
    }
}

}  // namespace
}  // namespace quillo
