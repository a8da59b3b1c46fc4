#include "engine/session_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine_test_support.h"

namespace quillo {
namespace {

using test::mode_of;
using test::names_in;
using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

// With this 64-character secret and port 41730 the document is 28 + 5 + 12 + 64 + 2 = 111 bytes.
const std::string kSecret = "012899a494c0c94efa7d6bded7e0d8b46855e8c3256b81fe969a45703b6d9395";

// The exact bytes publish_session must write: no spaces and no final line feed.
std::string expected_json(const std::string& port) {
    return R"({"origin":"http://127.0.0.1:)" + port + R"(","secret":")" + kSecret + R"("})";
}

// ::umask returns the previous mask, which the destructor puts back so later tests see the
// process's own mask.
class UmaskScope {
  public:
    explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskScope() { ::umask(old_); }

  private:
    mode_t old_;
};

TEST(PublishSession, CreatesMissingFoldersAndWritesExactBytes) {
    TempDir tmp;
    // With mask 027, created folders get 0777 & ~027 = 0750.
    UmaskScope mask(027);
    const fs::path data = tmp.path() / "Library" / "Application Support" / "app.quillo.desktop";

    ASSERT_TRUE(publish_session(data, 41730, kSecret).ok());

    const std::string bytes = read_file(data / "session.json");
    EXPECT_EQ(bytes, expected_json("41730"));
    EXPECT_EQ(bytes.size(), 111u);
    EXPECT_EQ(mode_of(data / "session.json"), 0600u);
    // Folders get 0777 reduced by the umask.
    EXPECT_EQ(mode_of(data), 0750u);
    EXPECT_EQ(mode_of(tmp.path() / "Library"), 0750u);
    // Only session.json is left, so the temporary file was renamed away rather than copied.
    EXPECT_EQ(names_in(data), std::vector<std::string>{"session.json"});
}

TEST(PublishSession, PortIsWrittenInDecimalWithoutPadding) {
    struct Case {
        std::uint16_t port;
        std::string text;
    };
    // Covers both ends of the port range, 0 and 65535, with no leading zeros.
    for (const Case& c : {Case{0, "0"}, Case{80, "80"}, Case{8080, "8080"}, Case{65535, "65535"}}) {
        TempDir tmp;
        ASSERT_TRUE(publish_session(tmp.path(), c.port, kSecret).ok());
        EXPECT_EQ(read_file(tmp.path() / "session.json"), expected_json(c.text)) << c.port;
    }
}

TEST(PublishSession, ReplacesExistingFileInOneStep) {
    TempDir tmp;
    const fs::path target = tmp.path() / "session.json";
    const std::string old_bytes = R"({"origin":"http://127.0.0.1:41731","secret":"old"})";
    write_file(target, old_bytes);
    // The old file is made 0644 first, so finding 0600 afterwards shows that a new file took its
    // place.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    // A reader that opened the old file keeps reading the complete old one.
    const int reader = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    ASSERT_TRUE(publish_session(tmp.path(), 41742, kSecret).ok());

    EXPECT_EQ(read_file(target), expected_json("41742"));
    EXPECT_EQ(mode_of(target), 0600u);
    char buf[256];
    // Reading at offset 0 from the descriptor still open on the replaced file; a failed or empty
    // read compares as an empty string.
    const ssize_t n = ::pread(reader, buf, sizeof buf, 0);
    ::close(reader);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), old_bytes);
}

TEST(PublishSession, ReusesStaleTemporaryFile) {
    TempDir tmp;
    const fs::path stale = tmp.path() / "session.json.tmp";
    // At 300 bytes the stale file is longer than the 111 written, so an exact match below shows
    // that it was truncated, and 0600 shows that its 0644 mode was not kept.
    write_file(stale, std::string(300, 'x'));
    fs::permissions(stale, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
    ASSERT_EQ(mode_of(stale), 0644u);

    ASSERT_TRUE(publish_session(tmp.path(), 41730, kSecret).ok());

    EXPECT_EQ(read_file(tmp.path() / "session.json"), expected_json("41730"));
    EXPECT_EQ(mode_of(tmp.path() / "session.json"), 0600u);
    EXPECT_FALSE(fs::exists(stale));
}

// Whatever was planted at the temporary name is replaced by a fresh file: a link's target
// keeps its bytes and a FIFO without a reader does not block the write.
TEST(PublishSession, ReplacesAPlantedLinkOrFifoAtTheTemporaryName) {
    struct Case {
        const char* name;
        void (*plant)(const fs::path& temp, const fs::path& victim);
    };
    const Case cases[] = {
        {"link to a file",
         [](const fs::path& temp, const fs::path& victim) { fs::create_symlink(victim, temp); }},
        {"dangling link",
         [](const fs::path& temp, const fs::path& victim) {
             fs::create_symlink(victim.string() + ".missing", temp);
         }},
        {"fifo",
         [](const fs::path& temp, const fs::path&) { ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path data = tmp.path() / "data";
        fs::create_directories(data);
        const fs::path victim = tmp.path() / "victim";
        write_file(victim, "precious");
        // The victim lies outside the data folder, so anything written through the link would show
        // up in it.
        c.plant(data / "session.json.tmp", victim);

        ASSERT_TRUE(publish_session(data, 41730, kSecret).ok());

        EXPECT_EQ(read_file(data / "session.json"), expected_json("41730"));
        EXPECT_EQ(mode_of(data / "session.json"), 0600u);
        EXPECT_EQ(read_file(victim), "precious");
        // A dangling link must not lead to its target being created.
        EXPECT_FALSE(fs::exists(victim.string() + ".missing"));
        EXPECT_EQ(names_in(data), std::vector<std::string>{"session.json"});
    }
}

TEST(PublishSession, ReportsTheFailingStepAsOsError) {
    struct Case {
        const char* name;
        void (*prepare)(const fs::path& root);
        const char* data;  // relative to the root
        const char* error;
    };
    // The first two cases fail while the folders are being created (ENOTDIR, and EEXIST when the
    // data path is a plain file); the third fails when the temporary file is opened on a folder.
    const Case cases[] = {
        {"data folder below a file", [](const fs::path& root) { write_file(root / "file", "x"); },
         "file/data", "Not a directory (os error 20)"},
        {"data folder is a file", [](const fs::path& root) { write_file(root / "data", "x"); },
         "data", "File exists (os error 17)"},
        {"temporary name taken by a folder",
         [](const fs::path& root) { fs::create_directories(root / "data" / "session.json.tmp"); },
         "data", "Is a directory (os error 21)"},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        c.prepare(tmp.path());
        const auto result = publish_session(tmp.path() / c.data, 41730, kSecret);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }
}

TEST(PublishSession, FailedRenameLeavesTemporaryFileForTheNextWrite) {
    TempDir tmp;
    // A non-empty folder in the target's place makes the rename fail.
    write_file(tmp.path() / "session.json" / "inside", "x");

    const auto failed = publish_session(tmp.path(), 41730, kSecret);
    ASSERT_FALSE(failed.ok());
    // Renaming onto a non-empty folder gives EISDIR; the temporary file stays complete and at
    // 0600.
    EXPECT_EQ(failed.error(), "Is a directory (os error 21)");
    const fs::path stale = tmp.path() / "session.json.tmp";
    EXPECT_EQ(read_file(stale), expected_json("41730"));
    EXPECT_EQ(mode_of(stale), 0600u);

    fs::remove_all(tmp.path() / "session.json");
    // Once the folder is removed, the next publish overwrites the leftover temporary file and
    // renames it, so no stale file remains.
    ASSERT_TRUE(publish_session(tmp.path(), 41731, kSecret).ok());
    EXPECT_EQ(read_file(tmp.path() / "session.json"), expected_json("41731"));
    EXPECT_FALSE(fs::exists(stale));
}

// Root writes anywhere, so the child drops to an unprivileged user first; the error text
// goes to stderr for the death-test matcher.
void publish_as_unprivileged(const fs::path& data) {
    // A failed switch exits with 2 and an unexpected success exits with 1; both fail the
    // ExitedWithCode(0) check.
    if (::geteuid() == 0 && ::setuid(65534) != 0) std::_Exit(2);
    const auto result = publish_session(data, 41730, kSecret);
    std::fprintf(stderr, "%s\n", result.ok() ? "ok" : result.error().c_str());
    std::_Exit(result.ok() ? 1 : 0);
}

TEST(PublishSessionDeathTest, UnwritableDataFolderGivesPermissionDenied) {
    TempDir tmp;
    const fs::path locked = tmp.path() / "locked";
    fs::create_directories(locked);
    // The test root is left at 0755 and locked is set to 0555, so the unprivileged child can enter
    // locked but cannot create anything in it.
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);

    // The temporary file cannot be opened; a missing data folder cannot be created.
    EXPECT_EXIT(publish_as_unprivileged(locked), testing::ExitedWithCode(0),
                "Permission denied \\(os error 13\\)");
    EXPECT_EXIT(publish_as_unprivileged(locked / "app" / "data"), testing::ExitedWithCode(0),
                "Permission denied \\(os error 13\\)");
    // Neither attempt left a folder or temporary file inside locked.
    EXPECT_TRUE(names_in(locked).empty());
}

TEST(ClearSession, RemovesBothFiles) {
    TempDir tmp;
    ASSERT_TRUE(publish_session(tmp.path(), 41730, kSecret).ok());
    write_file(tmp.path() / "session.key", "k");
    write_file(tmp.path() / "other", "o");

    // Only the two session files go; unrelated files in the folder stay.
    clear_session(tmp.path());

    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"other"});
}

TEST(ClearSession, MissingFolderOrFilesAreFine) {
    TempDir tmp;
    // A missing folder is not an error, and clear_session does not create it.
    clear_session(tmp.path() / "never" / "made");
    clear_session(tmp.path());
    EXPECT_FALSE(fs::exists(tmp.path() / "never"));
    EXPECT_TRUE(names_in(tmp.path()).empty());
}

TEST(ClearSession, FailureOnSessionFileStillRemovesKey) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "session.json");  // cannot be unlinked
    write_file(tmp.path() / "session.key", "k");

    // clear_session returns nothing, so a failure on session.json is dropped and removing
    // session.key still goes ahead.
    clear_session(tmp.path());

    EXPECT_TRUE(fs::is_directory(tmp.path() / "session.json"));
    EXPECT_FALSE(fs::exists(tmp.path() / "session.key"));
}

}  // namespace
}  // namespace quillo
