#include "platform/process/bare_calls.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>

namespace quillo::bare {
namespace {

// What the system says this test program is, read another way.
const std::string kSelf = std::filesystem::read_symlink("/proc/self/exe").string();
const std::string kFolder = kSelf.substr(0, kSelf.rfind('/') + 1);
// Longer than this program's own name, so that a buffer too short for it still holds the
// program's path.
const std::string kLongName = "a-name-longer-than-the-name-of-the-test-program";

struct BesideCase {
    const char* name;
    const char* file;
    std::size_t size;  // of the buffer
    int error;
    std::string holds;  // what the buffer holds afterwards
};

void PrintTo(const BesideCase& c, std::ostream* os) { *os << c.name; }

class BesideOwnExecutable : public ::testing::TestWithParam<BesideCase> {};

TEST_P(BesideOwnExecutable, GivesThePathOrWhatFailed) {
    const BesideCase& c = GetParam();
    std::string buffer(c.size + 8, '#');  // room past the end shows a write beyond `size`
    EXPECT_EQ(beside_own_executable(c.file, buffer.data(), c.size), c.error);
    EXPECT_EQ(std::string(buffer.data()), c.holds);
    EXPECT_EQ(buffer.substr(c.size), std::string(8, '#'));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, BesideOwnExecutable,
    ::testing::Values(BesideCase{"Roomy", "quillo-shell", 4096, 0, kFolder + "quillo-shell"},
                      BesideCase{"ExactFit", kLongName.c_str(),
                                 kFolder.size() + kLongName.size() + 1, 0, kFolder + kLongName},
                      BesideCase{"NameOneByteShort", kLongName.c_str(),
                                 kFolder.size() + kLongName.size(), ENAMETOOLONG, kSelf},
                      // A buffer the program's own path just fills may hold a path cut short.
                      BesideCase{"OwnPathFillsIt", "x", kSelf.size(), ENAMETOOLONG,
                                 kSelf.substr(0, kSelf.size() - 1)},
                      BesideCase{"OwnPathJustFits", "x", kSelf.size() + 1, 0, kFolder + "x"}),
    [](const ::testing::TestParamInfo<BesideCase>& info) { return info.param.name; });

TEST(OwnExecutable, GivesTheProgramsFileAndItsLength) {
    char buffer[4096];
    EXPECT_EQ(own_executable(buffer, sizeof buffer), static_cast<long>(kSelf.size()));
    EXPECT_EQ(std::string(buffer), kSelf);

    errno = 0;
    EXPECT_EQ(own_executable(buffer, 0), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(WriteAll, WritesEveryByteThroughAPipeThatTakesThemPieceByPiece) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Far more than a pipe holds: the writes come back partial or block until read.
    std::string bytes(4 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    std::string got;
    std::thread reader([&] {
        char chunk[4096];
        for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) got.append(chunk, n);
    });
    EXPECT_EQ(write_all(fds[1], bytes.data(), bytes.size()), 0);
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(got, bytes);
}

TEST(WriteAll, GivesTheErrorOfTheWriteThatFailed) {
    EXPECT_EQ(write_all(-1, "x", 1), EBADF);
    EXPECT_EQ(write_all(-1, "", 0), 0) << "nothing to write, nothing written";

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
    EXPECT_EQ(write_all(fds[1], "line\n", 5), EPIPE);
    ::sigaction(SIGPIPE, &previous, nullptr);
    ::close(fds[1]);
}

TEST(ErrorMessage, IsTheSystemsTextForTheNumber) {
    char buffer[256];
    EXPECT_STREQ(error_message(ENOENT, buffer, sizeof buffer), "No such file or directory");
    EXPECT_STREQ(error_message(ENOEXEC, buffer, sizeof buffer), "Exec format error");
}

}  // namespace
}  // namespace quillo::bare
