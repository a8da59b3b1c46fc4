// spawn_process and run_to_end against real child processes.
#include "platform/process/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <string>

#include "platform/process/unique_fd.h"
#include "process_test_support.h"

namespace quillo {
namespace {

using test::helper_path;

// Both ends are owned and close at the end of their scope.
struct Pipe {
    UniqueFd read, write;
};

// Close-on-exec, so a child sees only the ends it is given explicitly as its streams.
Pipe make_pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// What descriptor `fd` of process `pid` refers to: a path, "pipe:[inode]" or "closed".
std::string target_of(pid_t pid, int fd) {
    // readlink on /proc/<pid>/fd/<n> gives the target of that descriptor, such as a path or
    // "pipe:[inode]".
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    char target[PATH_MAX];
    // readlink adds no terminating NUL, so only n bytes are kept. A failure, such as a descriptor
    // that is not open, is reported as "closed".
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    return n < 0 ? "closed" : std::string(target, static_cast<std::size_t>(n));
}

// Blocks a signal in this thread and ignores SIGPIPE, as the shell's threads may, until the
// end of the scope.
class CallerSignalSettings {
  public:
    // Saves the old mask and SIGPIPE action for the destructor. The mask change applies to this
    // thread only, while the SIGPIPE action applies to the whole process.
    CallerSignalSettings() {
        sigset_t usr2;
        sigemptyset(&usr2);
        sigaddset(&usr2, SIGUSR2);
        ::pthread_sigmask(SIG_BLOCK, &usr2, &mask_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &pipe_action_);
    }
    // Undoes the two changes in the opposite order from the constructor.
    ~CallerSignalSettings() {
        ::sigaction(SIGPIPE, &pipe_action_, nullptr);
        ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    }

  private:
    sigset_t mask_;
    struct sigaction pipe_action_ {};
};

// The caller holds an inheritable descriptor and has changed signal settings. The child's report
// must list only descriptors 0 to 2 and show SIGPIPE at its default, so neither leaky, nor the
// pipe's read end, nor the ignored SIGPIPE reaches it.
TEST(SpawnProcess, TheChildGetsNoOtherDescriptorAndNoSignalSettingOfTheCaller) {
    UniqueFd leaky(::open("/dev/null", O_RDONLY));  // deliberately without O_CLOEXEC
    ASSERT_TRUE(leaky);
    Pipe output = make_pipe();
    // The settings live only inside this lambda, so they are undone before the assertions run.
    Result<ExitStatus> status = [&] {
        CallerSignalSettings settings;
        SpawnCommand command;
        command.program = helper_path();
        command.args = {"fds", "signals"};
        command.standard_output = ChildStream::descriptor(output.write.get());
        return run_to_end(command);
    }();
    // The parent's write end must be closed, or read_all would never see end-of-file after the
    // child exits.
    output.write.reset();
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status->code(), 0);
    EXPECT_EQ(test::read_all(output.read.get()), "fds 0 1 2\nblocked\nsigpipe default\n");
}

using Kind = ChildStream::Kind;

// Which stream of the child gets what, as the callers combine them.
struct StreamsCase {
    const char* name;
    // Indexed by descriptor number: 0 is input, 1 is output and 2 is error.
    std::array<Kind, 3> kinds;
};
// Lets googletest print a case by its name rather than as raw bytes.
void PrintTo(const StreamsCase& c, std::ostream* os) { *os << c.name; }

class ChildStreams : public ::testing::TestWithParam<StreamsCase> {};

TEST_P(ChildStreams, AreInheritedNullOrTheGivenDescriptor) {
    const StreamsCase& c = GetParam();
    Pipe pipes[3] = {make_pipe(), make_pipe(), make_pipe()};
    ChildStream streams[3];
    std::string expected[3];
    for (int fd = 0; fd < 3; ++fd) {
        // The child reads from the read end of its input and writes into the write ends.
        const int given = fd == 0 ? pipes[fd].read.get() : pipes[fd].write.get();
        switch (c.kinds[fd]) {
            case Kind::inherit:
                // An inherited stream must point wherever this test process's own descriptor
                // points.
                expected[fd] = target_of(::getpid(), fd);
                break;
            case Kind::null_device:
                streams[fd] = ChildStream::null_device();
                expected[fd] = "/dev/null";
                break;
            case Kind::descriptor:
                streams[fd] = ChildStream::descriptor(given);
                // For a pipe, the child's descriptor must show the same "pipe:[inode]" target as
                // the end given to it.
                expected[fd] = target_of(::getpid(), given);
                break;
        }
    }
    SpawnCommand command;
    command.program = helper_path();
    // The helper keeps running until it is killed, so its descriptors can be read from /proc.
    command.args = {"wait-usr1"};
    command.standard_input = streams[0];
    command.standard_output = streams[1];
    command.standard_error = streams[2];
    Result<pid_t> pid = spawn_process(command);
    ASSERT_TRUE(pid.ok()) << pid.error();

    // posix_spawn returns once the child has run its program, so its streams are set.
    std::string actual[3];
    for (int fd = 0; fd < 3; ++fd) actual[fd] = target_of(*pid, fd);
    // The child is killed and then reaped, so that no zombie is left behind.
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    Result<ExitStatus> status = reap(*pid);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status->signal(), SIGKILL);
    // The comparison comes after the reap, so a failed expectation never leaves a child running.
    for (int fd = 0; fd < 3; ++fd) EXPECT_EQ(actual[fd], expected[fd]) << "descriptor " << fd;
}

// The last argument names each generated test after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChildStreams,
    ::testing::Values(
        StreamsCase{"all_inherited", {Kind::inherit, Kind::inherit, Kind::inherit}},
        StreamsCase{"input_null", {Kind::null_device, Kind::inherit, Kind::inherit}},
        StreamsCase{"all_null", {Kind::null_device, Kind::null_device, Kind::null_device}},
        StreamsCase{"output_to_descriptor_rest_null",
                    {Kind::null_device, Kind::descriptor, Kind::null_device}},
        StreamsCase{"all_descriptors", {Kind::descriptor, Kind::descriptor, Kind::descriptor}}),
    [](const ::testing::TestParamInfo<StreamsCase>& info) { return info.param.name; });

// With search_path set, "true" is found through PATH. Without it, the same bare name is not found
// and spawning fails with ENOENT.
TEST(SpawnProcess, ABareNameIsLookedUpInThePathOnlyWhenAsked) {
    SpawnCommand command;
    command.program = "true";
    command.search_path = true;
    Result<ExitStatus> searched = run_to_end(command);
    ASSERT_TRUE(searched.ok()) << searched.error();
    EXPECT_EQ(searched->code(), 0);

    command.search_path = false;
    Result<ExitStatus> not_searched = run_to_end(command);
    ASSERT_FALSE(not_searched.ok());
    EXPECT_EQ(not_searched.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quillo
