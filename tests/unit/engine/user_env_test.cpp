#include "engine/user_env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include "engine_test_support.h"
#include "process_test_support.h"
#include "shell_fixture.h"

namespace quillo {
namespace {

using std::nullopt;
using test::names_in;
using test::ShellHome;
using test::TempDir;
namespace fs = std::filesystem;

using Opt = std::optional<std::string>;

// The result holds the probed pieces, then the process's pieces, then /opt/homebrew/bin and
// /usr/local/bin, then <home>/.local/bin and <home>/.cargo/bin when a home is given. Each piece
// appears once, at its first position, and empty pieces are dropped. For example,
// "/usr/bin:/bin:/usr/bin" with "/bin::/usr/sbin" gives /usr/bin, /bin and /usr/sbin before the
// fixed folders. Home is joined with "/" as it stands, so "/Users/a/" yields
// "/Users/a//.local/bin".
TEST(MergePaths, Table) {
    struct Case {
        std::optional<std::string_view> probed, process, home;
        std::string expected;
    };
    const Case cases[] = {
        {nullopt, nullopt, nullopt, "/opt/homebrew/bin:/usr/local/bin"},
        {"/usr/bin:/bin:/usr/bin", "/bin::/usr/sbin", nullopt,
         "/usr/bin:/bin:/usr/sbin:/opt/homebrew/bin:/usr/local/bin"},
        {nullopt, "/usr/bin:/bin", "/Users/a",
         "/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin:/Users/a/.local/bin:/Users/a/.cargo/bin"},
        {nullopt, nullopt, "/Users/a/",
         "/opt/homebrew/bin:/usr/local/bin:/Users/a//.local/bin:/Users/a//.cargo/bin"},
        // Present already, in either list: not added again, and keeps its place.
        {"/usr/local/bin:/usr/bin", "/opt/homebrew/bin", nullopt,
         "/usr/local/bin:/usr/bin:/opt/homebrew/bin"},
        // A trailing slash makes a different folder.
        {"/usr/local/bin/", nullopt, nullopt, "/usr/local/bin/:/opt/homebrew/bin:/usr/local/bin"},
        {nullopt, "/h/.cargo/bin:/x", "/h",
         "/h/.cargo/bin:/x:/opt/homebrew/bin:/usr/local/bin:/h/.local/bin"},
        // Empty pieces anywhere, and lists made only of separators.
        {":::", ":/a:", nullopt, "/a:/opt/homebrew/bin:/usr/local/bin"},
        {"", "", nullopt, "/opt/homebrew/bin:/usr/local/bin"},
        // Byte-for-byte comparison, no case folding or normalisation.
        {"/A:/a:/a/./", "/a/.", nullopt, "/A:/a:/a/./:/a/.:/opt/homebrew/bin:/usr/local/bin"},
        {"/caf\xC3\xA9:/\xEF\xBF\xBD", "/caf\xC3\xA9", nullopt,
         "/caf\xC3\xA9:/\xEF\xBF\xBD:/opt/homebrew/bin:/usr/local/bin"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(merge_paths(c.probed, c.process, c.home), c.expected)
            << (c.probed ? *c.probed : "-") << " | " << (c.process ? *c.process : "-");
    }
}

// Path and model are the last two lines once one final line feed is removed, with trailing
// carriage returns stripped. An empty line, or fewer than two lines, gives nullopt. For example,
// "\n/p\nm\n\n" becomes the lines "", "/p", "m" and "", so the path is "m" and the empty last line
// gives no model.
TEST(ParseProbeOutput, Table) {
    struct Case {
        std::string output;
        Opt path, model;
    };
    const Case cases[] = {
        {"\n/usr/bin:/bin\ngpt-image-1\n", "/usr/bin:/bin", "gpt-image-1"},
        {"Welcome!\nLast login: today\n\n/p\nm\n", "/p", "m"},
        {"\n/usr/bin\n\n", "/usr/bin", nullopt},  // model unset in the login shell
        {"\n\n\n", nullopt, nullopt},
        {"", nullopt, nullopt},
        {"\n", nullopt, nullopt},
        {"/only/one/line", nullopt, nullopt},
        {"/only/one/line\n", nullopt, nullopt},
        {"/p\nm", "/p", "m"},          // no final line feed
        {"\n/p\r\nm\r\n", "/p", "m"},  // CRLF line ends
        {"\n/p\r\r\nm\r\r\n", "/p", "m"},
        // One final line feed is dropped; a second one makes an empty model line.
        {"\n/p\nm\n\n", "m", nullopt},
        // Invalid UTF-8 stays in the text as U+FFFD.
        {"\n/a\xFF\xFE:/b\nm\xC3\n", "/a\xEF\xBF\xBD\xEF\xBF\xBD:/b", "m\xEF\xBF\xBD"},
        {"\n/\xE2\x82\n\xF0\x9F\x98\x80\n", "/\xEF\xBF\xBD", "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        const ProbeResult r = parse_probe_output(c.output);
        EXPECT_EQ(r.path, c.path) << testing::PrintToString(c.output);
        EXPECT_EQ(r.model, c.model) << testing::PrintToString(c.output);
    }
}

// Closes the descriptor when the test ends, including after a failed ASSERT; negative values are
// never closed.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// The sizes straddle the 16384 limit: 16385 bytes return substr(1), and an empty file returns "".
// The i * 7 % 251 pattern varies the bytes, so a tail taken from the wrong offset would not match.
TEST(ReadTail, ReturnsAtMostTheLast16384Bytes) {
    TempDir tmp;
    for (std::size_t size : {0u, 1u, 100u, 16383u, 16384u, 16385u, 50000u}) {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 % 251);
        const fs::path file = tmp.path() / ("f" + std::to_string(size));
        test::write_file(file, content);
        Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_GE(fd.get(), 0);
        const auto tail = read_tail(fd.get());
        ASSERT_TRUE(tail.ok()) << tail.error();
        const std::size_t want = std::min<std::size_t>(size, 16384);
        EXPECT_EQ(tail.value(), content.substr(size - want)) << size;
    }
}

TEST(ReadTail, FailingStepGivesOsError) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    Fd read_end(fds[0]), write_end(fds[1]);
    const auto from_pipe = read_tail(read_end.get());
    ASSERT_FALSE(from_pipe.ok());
    // A pipe cannot seek, so the seek step fails with ESPIPE.
    EXPECT_EQ(from_pipe.error(), "Illegal seek (os error 29)");

    TempDir tmp;
    const fs::path file = tmp.path() / "write-only";
    test::write_file(file, "data");
    Fd write_only(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
    const auto unreadable = read_tail(write_only.get());
    ASSERT_FALSE(unreadable.ok());
    // Seeking succeeds on a write-only file, so the EBADF comes from the read that follows.
    EXPECT_EQ(unreadable.error(), "Bad file descriptor (os error 9)");
}

// Sets the login shell's own PATH and model, prints greetings, then runs the probe's script.
const std::string kGreetingBody = R"(echo "Welcome to your login shell"
echo "You have mail."
PATH=/probe/bin:/usr/bin:/bin
CODEX_IMAGEGEN_MODEL=probe-model
export PATH CODEX_IMAGEGEN_MODEL
eval "$2"
)";

TEST(ProbeShell, LastTwoLinesAfterGreetings) {
    ShellHome home;
    const fs::path shell = home.login_shell(kGreetingBody);

    // The greeting lines come before the script's output, so the last two lines are still the PATH
    // and the model.
    const ProbeResult first = probe_shell(shell.string());
    EXPECT_EQ(first.path, "/probe/bin:/usr/bin:/bin");
    EXPECT_EQ(first.model, "probe-model");
    const auto first_seq = home.expect_probe_contract();

    const ProbeResult second = probe_shell(shell.string());
    EXPECT_EQ(second.path, first.path);
    // Each probe takes the next sequence number, so two probes in the same process and nanosecond
    // still get different file names.
    EXPECT_EQ(home.expect_probe_contract(), first_seq + 1);
}

TEST(ProbeShell, OutcomeOfTheLoginShell) {
    struct Case {
        const char* name;
        std::string body;
        Opt path, model;
    };
    // 400 lines of over 50 bytes each push the output well past 16384 bytes, so only the tail is
    // read and it still ends with the probe's two lines.
    std::string chatter =
        "i=0\nwhile [ $i -lt 400 ]; do\n"
        "    echo \"start-up file line $i: some words to fill the line up\"\n"
        "    i=$((i+1))\ndone\n";
    // A non-zero exit or a death by signal discards the output even when both lines were printed.
    const Case cases[] = {
        {"exit code 1 after both lines", "PATH=/p:/usr/bin:/bin\neval \"$2\"\nexit 1\n", nullopt,
         nullopt},
        {"ended by a signal", "eval \"$2\"\nkill -KILL $$\n", nullopt, nullopt},
        {"model unset in the login shell",
         "PATH=/p:/usr/bin:/bin\nunset CODEX_IMAGEGEN_MODEL\neval \"$2\"\n", "/p:/usr/bin:/bin",
         nullopt},
        {"fewer than two lines", "printf 'no line feed at all'\n", nullopt, nullopt},
        {"output that is not UTF-8", "printf '\\n/bad\\377:/p\\nm\\n'\n", "/bad\xEF\xBF\xBD:/p",
         "m"},
        {"more than 16384 bytes",
         chatter + "PATH=/big:/usr/bin:/bin\nCODEX_IMAGEGEN_MODEL=m\n"
                   "eval \"$2\"\nstat -c %s \"$out\" > \"$rec.size\"\n",
         "/big:/usr/bin:/bin", "m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShellHome home;
        const ProbeResult r = probe_shell(home.login_shell(c.body).string());
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.model, c.model);
        home.expect_probe_contract();
        // record.size exists only in the large case; it proves that the file really grew past the
        // tail limit.
        if (fs::exists(home.home() / "record.size")) {
            EXPECT_GT(std::stoul(home.record("size")), 16384u);
        }
    }
}

TEST(ProbeShell, SlowLoginShellIsKilledAfterThreeSeconds) {
    ShellHome home;
    // exec makes the recorded pid the sleep process itself, which is the one the probe must kill.
    const fs::path shell = home.login_shell("exec sleep 30\n");

    const auto start = std::chrono::steady_clock::now();
    const ProbeResult r = probe_shell(shell.string());
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(r.path, nullopt);
    EXPECT_EQ(r.model, nullopt);
    EXPECT_GE(took, std::chrono::seconds(3));
    EXPECT_LT(took, std::chrono::seconds(6));
    home.expect_probe_contract();
    // Killed and reaped: not even a zombie is left.
    const pid_t pid = std::stoi(home.record("pid"));
    // A zombie would still answer kill(pid, 0); ESRCH shows that the process was also waited for.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// A child that a start-up file leaves behind ends with the probe, also one that writes
// without end into the probe's file, which stops the probe early instead of filling the disk.
TEST(ProbeShell, NothingTheLoginShellStartedOutlivesTheProbe) {
    struct Case {
        const char* name;
        std::string body;
        Opt path;
    };
    // In the first case the shell finishes normally but leaves a sleeping child behind. In the
    // second, a child writes into the probe's output file while the shell keeps sleeping. Both
    // must return in under three seconds.
    const Case cases[] = {
        {"quiet child, shell done",
         "sleep 300 &\necho $! > \"$HOME/child\"\nPATH=/p:/usr/bin:/bin\neval \"$2\"\n",
         "/p:/usr/bin:/bin"},
        {"writing child, shell waits", "yes spam &\necho $! > \"$HOME/child\"\nexec sleep 30\n",
         nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShellHome home;
        const fs::path shell = home.login_shell(c.body);
        const auto start = std::chrono::steady_clock::now();
        const ProbeResult r = probe_shell(shell.string());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_EQ(r.path, c.path);
        const pid_t child = std::stoi(home.record_at("child"));
        // The child must be gone within 20 seconds of the probe returning.
        EXPECT_TRUE(test::ends_within(child, std::chrono::seconds(20)));
        EXPECT_TRUE(names_in(home.tmpdir()).empty());
    }
}

// A descriptor of this process that is not close-on-exec stays behind.
TEST(ProbeShell, LoginShellGetsNoOtherDescriptorOfThisProcess) {
    ShellHome home;
    // Opened without O_CLOEXEC, and numbered 3 or higher because 0 to 2 are already open.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 3);
    const std::string fd = "/proc/$$/fd/" + std::to_string(stray);
    const fs::path shell = home.login_shell(
        "if [ -e " + fd + " ]; then echo leaked; else echo closed; fi > \"$HOME/fd\"\n");
    (void)probe_shell(shell.string());
    ::close(stray);
    EXPECT_EQ(home.record_at("fd"), "closed");
}

TEST(ProbeShell, ShellWithoutSlashIsFoundOnPath) {
    ShellHome home;
    // The shell is given by bare name, so it must be found through the PATH set on the next line.
    home.login_shell(kGreetingBody, "my-login-shell");
    test::ScopedEnv path("PATH", home.bin().string() + ":/usr/bin:/bin");

    const ProbeResult r = probe_shell("my-login-shell");
    EXPECT_EQ(r.path, "/probe/bin:/usr/bin:/bin");
    home.expect_probe_contract();
}

TEST(ProbeShell, NothingLeftWhenTheShellCannotStartOrTheFileCannotBeMade) {
    ShellHome home;
    const fs::path not_executable = home.bin() / "plain-file";
    test::write_file(not_executable, "#!/bin/sh\necho hi\n");

    // A missing file, a file without execute permission and a bare name that is not on PATH: none
    // of them yields a path, and no output file is left behind.
    for (const std::string& shell : {(home.bin() / "missing").string(), not_executable.string(),
                                     std::string("no-such-shell")}) {
        const ProbeResult r = probe_shell(shell);
        EXPECT_EQ(r.path, nullopt) << shell;
        EXPECT_TRUE(names_in(home.tmpdir()).empty()) << shell;
    }

    const fs::path shell = home.login_shell(kGreetingBody);
    // When TMPDIR is missing, the output file cannot be made, and the shell is never started.
    test::ScopedEnv tmpdir("TMPDIR", (home.tmpdir() / "missing").string());
    EXPECT_EQ(probe_shell(shell.string()).path, nullopt);
    EXPECT_FALSE(home.started());
}

// The probe uses a login shell, so bash reads .bash_profile, and the greeting it prints does not
// disturb the last two lines.
TEST(ProbeShell, RealBashReadsTheLoginFiles) {
    if (!fs::exists("/bin/bash")) GTEST_SKIP() << "no bash on this machine";
    ShellHome home;
    test::write_file(home.home() / ".bash_profile",
                     "echo 'Hello from .bash_profile'\n"
                     "export PATH=/from/profile:/usr/bin:/bin\n"
                     "export CODEX_IMAGEGEN_MODEL=profile-model\n");

    const ProbeResult r = probe_shell("/bin/bash");
    EXPECT_EQ(r.path, "/from/profile:/usr/bin:/bin");
    EXPECT_EQ(r.model, "profile-model");
    EXPECT_TRUE(names_in(home.tmpdir()).empty());
}

TEST(DiscoverUserEnv, CombinesProbeAndProcessEnvironment) {
    struct Case {
        const char* name;
        enum { Unset, Empty, NotUtf8, Greeting, Failing } shell;
        Opt process_model;
        Opt process_path;
        std::string expected_path;  // "~" stands for HOME
        Opt expected_model;
    };
    const std::string fixed = "/opt/homebrew/bin:/usr/local/bin:~/.local/bin:~/.cargo/bin";
    // The probe runs only when SHELL is set, non-empty and valid UTF-8. A non-empty process model
    // takes precedence over the probed one. A failed probe leaves the process PATH followed by the
    // fixed folders. A process PATH that is not UTF-8 is ignored entirely. In "probed model",
    // "/probe/bin:/usr/bin:/bin" merged with "/usr/bin:/bin:/sbin" adds only /sbin.
    const Case cases[] = {
        {"no SHELL", Case::Unset, "env-model", "/usr/bin:/bin", "/usr/bin:/bin:" + fixed,
         "env-model"},
        {"empty SHELL", Case::Empty, nullopt, "/usr/bin:/bin", "/usr/bin:/bin:" + fixed, nullopt},
        {"SHELL not UTF-8", Case::NotUtf8, nullopt, "/usr/bin:/bin", "/usr/bin:/bin:" + fixed,
         nullopt},
        {"probed model", Case::Greeting, nullopt, "/usr/bin:/bin:/sbin",
         "/probe/bin:/usr/bin:/bin:/sbin:" + fixed, "probe-model"},
        {"process model wins", Case::Greeting, "env-model", "/usr/bin:/bin",
         "/probe/bin:/usr/bin:/bin:" + fixed, "env-model"},
        {"empty process model", Case::Greeting, "", "/usr/bin:/bin",
         "/probe/bin:/usr/bin:/bin:" + fixed, "probe-model"},
        {"failed probe", Case::Failing, nullopt, "/usr/bin:/bin", "/usr/bin:/bin:" + fixed,
         nullopt},
        {"process PATH not UTF-8", Case::Greeting, nullopt, "/usr/bin:/bin:/x\xFF",
         "/probe/bin:/usr/bin:/bin:" + fixed, "probe-model"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShellHome home;
        Opt shell;
        switch (c.shell) {
            case Case::Unset:
                break;
            case Case::Empty:
                shell = "";
                break;
            case Case::NotUtf8:
                shell = home.login_shell(kGreetingBody, "sh\xFF").string();
                break;
            case Case::Greeting:
                shell = home.login_shell(kGreetingBody).string();
                break;
            case Case::Failing:
                shell = home.login_shell("eval \"$2\"\nexit 3\n").string();
                break;
        }
        test::ScopedEnv env_shell("SHELL", shell);
        test::ScopedEnv env_model("CODEX_IMAGEGEN_MODEL", c.process_model);
        test::ScopedEnv env_path("PATH", c.process_path);

        const UserEnv env = discover_user_env();

        std::string expected = c.expected_path;
        // Each "~" is replaced with this case's fresh home folder.
        for (std::size_t at; (at = expected.find('~')) != std::string::npos;) {
            expected.replace(at, 1, home.home().string());
        }
        EXPECT_EQ(env.path, expected);
        EXPECT_EQ(env.model, c.expected_model);
        const bool probes = c.shell == Case::Greeting || c.shell == Case::Failing;
        EXPECT_EQ(home.started(), probes);
        EXPECT_TRUE(names_in(home.tmpdir()).empty());
    }
}

TEST(DiscoverUserEnv, WithoutPathAndHomeOnlyTheFixedFolders) {
    ShellHome home;
    test::ScopedEnv no_path("PATH", std::nullopt);
    test::ScopedEnv no_home("HOME", "");
    // An empty HOME adds no home folders, just like a missing one, and ShellHome leaves SHELL
    // unset, so no probe runs.
    EXPECT_EQ(discover_user_env().path, "/opt/homebrew/bin:/usr/local/bin");
}

}  // namespace
}  // namespace quillo
