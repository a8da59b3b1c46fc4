/*
 * Runs the update install program and install_bundle against a bundle in a temporary home that
 * stands for a system-wide install. The first test hands the program forged or mismatched inputs.
 * It checks the exact error, an exit status of 1, and that neither this bundle nor a neighbouring
 * one changed; a valid update must replace the bundle while keeping its owner. The root-only tests
 * check that modes from a strict archive come back usable by a second user. They also check that
 * install_bundle refuses to ask for administrator rights when anyone but root could change the
 * install program or a folder above it.
 */
#include "platform/updater/administrator_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "pkexec_stand_in.h"
#include "platform/updater/administrator_step.h"
#include "platform/updater/install.h"
#include "second_user.h"
#include "update_fixture.h"

namespace quillo::platform {
namespace {

using test::Entry;
namespace fs = std::filesystem;

// A system-wide bundle with its install program, which trusts the tests' key and was built
// with version 1.4.1.
struct SystemBundle {
    // Declared first: members are built in declaration order, and the paths below all derive from
    // home.root().
    test::TempHome home;
    fs::path apps = home.root() / "Apps";
    fs::path bundle = apps / "Quillo.app";
    fs::path program = bundle / "Contents/MacOS/quillo-update-install";
    // Written under the temporary home from the QUILLO_UPDATE_KEY value, so the install program
    // accepts what it signs.
    test::SigningKey key{home.root() / "key", QUILLO_UPDATE_KEY};
    SystemBundle() {
        // The marker reads "old" until a successful install replaces the bundle.
        test::make_bundle(bundle, "old");
        fs::copy_file(QUILLO_UPDATE_INSTALL, program);
    }
    std::string marker() const { return test::file_content(bundle / "Contents/marker"); }
    // Writes the bytes to a file in the temporary home and returns its path.
    fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const fs::path file = home.root() / name;
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
        return file;
    }
};

// Single quotes keep paths with spaces as one shell word.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

struct Ran {
    int status;
    std::string error;
};

// The program run as a child of its own, as pkexec runs it.
Ran run_program(const SystemBundle& at, const std::vector<std::string>& args) {
    // A command line for std::system, so it runs through /bin/sh.
    std::string command = quoted(at.program.string());
    for (const std::string& arg : args) command += " " + quoted(arg);
    const fs::path error = at.home.root() / "stderr";
    // Standard error goes to a file, which is read back with its final newline removed.
    int status = std::system((command + " 2>" + quoted(error.string())).c_str());
    std::string text = test::file_content(error);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // A child ended by a signal has no exit status, so -1 is reported instead.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// Everything the program is handed comes from the user's side; it installs only what it
// verifies itself, and only into the bundle that holds it.
TEST(AdministratorInstall, ProgramTrustsNoneOfItsArguments) {
    struct Case {
        const char* name;
        std::string signed_version;  // in the trusted comment; empty: signed by another key
        std::string announced;
        bool unsigned_archive = false;
        bool another_bundle = false;
        bool owned_by_another_user = false;
        std::string error;  // empty: installed
    };
    // Only the last two cases install. The others must fail with exactly the given text.
    const Case cases[] = {
        {"unsigned", "9.0.0", "9.0.0", true, false, false,
         "invalid signature: expected an untrusted comment, a signature, a trusted comment and "
         "a global signature"},
        {"signed with another key", "", "9.0.0", false, false, false,
         "the signature was made with a different key than the configured public key"},
        {"signed for another version than announced", "9.0.0", "9.9.9", false, false, false,
         "The update was signed for version 9.0.0 but the update endpoint announced version "
         "9.9.9. The endpoint response may have been tampered with to force installing a "
         "different release."},
        {"an older release, signed as such", "1.0.0", "1.0.0", false, false, false,
         "the update's version 1.0.0 is not newer than the installed app's version 1.4.1"},
        {"the same release again", "1.4.1", "1.4.1", false, false, false,
         "the update's version 1.4.1 is not newer than the installed app's version 1.4.1"},
        {"another folder named as the bundle", "9.0.0", "9.0.0", false, true, false, "another"},
        {"its own bundle", "9.0.0", "9.0.0", false, false, false, ""},
        {"its own bundle, which another user owns", "9.0.0", "9.0.0", false, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Handing files to another uid needs root, so without it this case is skipped and the
        // others still run.
        if (c.owned_by_another_user && geteuid() != 0) {
            std::cout << "skipped \"" << c.name << "\": handing files to another user needs root\n";
            continue;
        }
        SystemBundle at;
        const fs::path other = at.apps / "Other.app";
        test::make_bundle(other, "other");
        if (c.owned_by_another_user) {
            // The same uid is checked against every installed file below.
            ASSERT_EQ(std::system(("chown -R 4321:4322 " + quoted(at.bundle.string())).c_str()), 0);
        }
        const auto archive = test::bundle_archive("new");
        std::string signature;
        if (c.unsigned_archive) {
            signature = "";
        } else if (c.signed_version.empty()) {
            // Signed with a fresh key that the program does not trust.
            signature =
                test::SigningKey(at.home.root() / "other-key").sign(archive, "version:9.0.0");
        } else {
            signature = at.key.sign(archive, "version:" + c.signed_version);
        }
        const fs::path file = at.write("update.tar.gz", archive);
        // another_bundle points the program at Other.app instead of the bundle that holds it.
        const fs::path target = c.another_bundle ? other : at.bundle;

        // The arguments are the archive path, the signature, the announced version and the target
        // bundle.
        Ran ran = run_program(at, {file.string(), signature, c.announced, target.string()});

        // No case may touch the neighbouring bundle.
        EXPECT_EQ(test::file_content(other / "Contents/marker"), "other");
        if (c.error.empty()) {
            EXPECT_EQ(ran.error, "");
            EXPECT_EQ(ran.status, 0);
            EXPECT_EQ(at.marker(), "new");
            // Every installed entry must keep the bundle's previous owner, whether that is the
            // test user or another uid.
            const uid_t owner = c.owned_by_another_user ? 4321 : geteuid();
            for (const std::string& rel : test::tree(at.bundle)) {
                struct stat st {};
                ASSERT_EQ(lstat((at.bundle / rel).c_str(), &st), 0);
                EXPECT_EQ(st.st_uid, owner) << rel;
            }
            continue;
        }
        // This error names both paths, so it is built here rather than stored in the case.
        const std::string error =
            c.another_bundle ? "the install program of " + at.bundle.string() +
                                   " installs into that bundle only, not into " + other.string()
                             : c.error;
        EXPECT_EQ(ran.error, error);
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(at.marker(), "old");
        // The exact listing shows that a refused install leaves no temporary or partial entries
        // behind.
        EXPECT_EQ(
            test::tree(at.apps),
            (std::vector<std::string>{
                "Other.app", "Other.app/Contents", "Other.app/Contents/Info.plist",
                "Other.app/Contents/MacOS", "Other.app/Contents/MacOS/quillo-desktop",
                "Other.app/Contents/marker", "Quillo.app", "Quillo.app/Contents",
                "Quillo.app/Contents/Info.plist", "Quillo.app/Contents/MacOS",
                "Quillo.app/Contents/MacOS/quillo-desktop",
                "Quillo.app/Contents/MacOS/quillo-update-install", "Quillo.app/Contents/marker"}));
    }
}

// What `command` writes on its standard output and error.
std::string output_of(const std::string& command) {
    std::string out;
    // 2>&1 puts error output into the same captured text.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    char chunk[256];
    // Reads until fread returns 0, at end of output or on an error.
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    pclose(pipe);
    return out;
}

// Packed under umask 077, the archive holds what only its packer may read or run; installed
// system-wide, the app comes back for every user.
TEST(AdministratorInstall, ArchivePackedUnderAStrictUmaskComesBackRunnableForAnotherUser) {
    // Needs root both for a bundle that only root can change and to switch to the second user.
    if (geteuid() != 0)
        GTEST_SKIP() << "a bundle that only root can change, and a second user "
                        "to run it, need root";
    test::SecondUser user;
    if (!user.unavailable().empty()) GTEST_SKIP() << user.unavailable();
    SystemBundle at;
    // The places above the bundle as a system-wide install has them.
    fs::permissions(at.home.root(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    // The archive's modes give access to the owner only, include setuid, setgid and sticky bits,
    // and are expected to come back as 0755 and 0644 with those bits gone.
    const std::vector<Entry> entries = {
        {Entry::Kind::folder, "Quillo.app/", "", 0700},
        {Entry::Kind::folder, "Quillo.app/Contents/", "", 0700},
        {Entry::Kind::file, "Quillo.app/Contents/Info.plist", test::info_plist(), 0600},
        {Entry::Kind::folder, "Quillo.app/Contents/MacOS/", "", 0700},
        {Entry::Kind::file, "Quillo.app/Contents/MacOS/quillo-desktop",
         "#!/bin/sh\necho runs\ncat \"$(dirname \"$0\")/../Resources/page.html\"\n", 06755},
        {Entry::Kind::folder, "Quillo.app/Contents/Resources/", "", 01700},
        {Entry::Kind::file, "Quillo.app/Contents/Resources/page.html", "page\n", 0600},
    };
    const auto archive = test::tar_gz(entries);
    // Signed for 9.0.0, which is newer than the bundle's 1.4.1.
    const ArchiveProof proof{at.key.sign(archive, "version:9.0.0"), "9.0.0"};
    FileMoves moves = system_moves();
    // Moving the bundle directly fails with EACCES, which makes install_bundle turn to the
    // administrator step.
    moves.exchange = [](const EntryAt&, const EntryAt&) { return EACCES; };
    // The script runs the command it is given as it stands, and this test already runs as root.
    std::string outcome = test::with_pkexec("exec \"$@\"\n", [&]() -> std::string {
        auto result = install_bundle(archive, at.bundle, moves, proof);
        return result ? "installed" : result.error();
    });
    ASSERT_EQ(outcome, "installed");

    // Run as the second user. "runs" shows the program could be run, and "page" shows the
    // Resources file could be read.
    EXPECT_EQ(user.run([&] {
        return output_of(quoted((at.bundle / "Contents/MacOS/quillo-desktop").string()));
    }),
              "runs\npage\n");
    const std::pair<const char*, mode_t> modes[] = {
        {"", 0755},
        {"Contents", 0755},
        {"Contents/Info.plist", 0644},
        {"Contents/MacOS", 0755},
        {"Contents/MacOS/quillo-desktop", 0755},
        {"Contents/Resources", 0755},
        {"Contents/Resources/page.html", 0644},
    };
    for (const auto& [rel, mode] : modes) {
        struct stat st {};
        ASSERT_EQ(lstat((at.bundle / rel).c_str(), &st), 0) << rel;
        // The mask keeps setuid, setgid and sticky bits, so a leftover special bit fails the
        // comparison.
        EXPECT_EQ(st.st_mode & 07777, mode) << rel;
    }
}

// The program runs as root and decides what the next update installs: the app asks for
// rights only when nobody but root could have changed it.
TEST(AdministratorStep, ProgramThatAnotherUserCouldChangeIsNotRun) {
    if (geteuid() != 0) GTEST_SKIP() << "files that only root can change need root";
    struct Case {
        const char* name;
        std::string change;   // a shell command on the bundle's place; {} stands for the path
        const char* changed;  // below the Apps folder; empty: nothing refused
    };
    // The last case changes nothing in the bundle's place that counts: a sticky folder that
    // everyone can write is accepted.
    const Case cases[] = {
        {"the program belongs to another user", "chown 4321",
         "Quillo.app/Contents/MacOS/"
         "quillo-update-install"},
        {"the program's folder can be written by its group", "chmod g+w",
         "Quillo.app/Contents/MacOS"},
        {"the bundle belongs to another user", "chown 4321", "Quillo.app"},
        {"a folder above belongs to another user", "chown 4321", "."},
        {"a folder above can be written by everyone", "chmod 0777", "."},
        {"a sticky folder above that everyone can write", "chmod 1777", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SystemBundle at;
        // lexically_normal turns "Apps/." into "Apps/", which is why a trailing slash is removed
        // before the message is compared.
        const fs::path changed = (at.apps / (*c.changed ? c.changed : ".")).lexically_normal();
        // With nothing named, the change is applied to the Apps folder itself.
        const fs::path target = *c.changed ? changed : at.apps;
        ASSERT_EQ(std::system((c.change + " " + quoted(target.string())).c_str()), 0);
        const fs::path ran = at.home.root() / "pkexec-ran";
        const auto archive = test::bundle_archive("new");
        const ArchiveProof proof{at.key.sign(archive, "version:9.0.0"), "9.0.0"};
        FileMoves moves = system_moves();
        moves.exchange = [](const EntryAt&, const EntryAt&) { return EACCES; };
        std::string outcome =
            test::with_pkexec("touch " + quoted(ran.string()) + "\nexit 1\n", [&]() -> std::string {
                auto result = install_bundle(archive, at.bundle, moves, proof);
                return result ? "installed" : result.error();
            });
        if (*c.changed) {
            std::string path = changed.string();
            if (path.back() == '/') path.pop_back();
            EXPECT_EQ(outcome,
                      "Not asking for administrator rights: a user other than root can change `" +
                          path + "`, and with it the program that would run as root");
            // A refused case stops before the administrator step runs.
            EXPECT_FALSE(fs::exists(ran));
        } else {
            EXPECT_EQ(outcome, "Failed to move the new app into place");
            EXPECT_TRUE(fs::exists(ran));
        }
        // In no case does the bundle change.
        EXPECT_EQ(at.marker(), "old");
    }
}

}  // namespace
}  // namespace quillo::platform
