/*
 * Tests install_pending, which installs the update pair held in Pending into the bundle. Each test
 * builds a Fixture: a private home with a fresh key and an old bundle, and optionally a stored
 * pair signed for a chosen version. Failures must leave the pair in place so it can be retried,
 * and only a success clears it. The elevated move must receive the exact archive bytes and proof.
 */
#include "update/update_restart.h"

#include <gtest/gtest.h>

#include "update_fixture.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// Member order matters: home is built first, so the key folder and the bundle both lie under its
// temporary root.
struct Fixture {
    test::TempHome home;
    test::SigningKey key{home.root() / "key"};
    fs::path bundle = home.root() / "Apps/Quillo.app";
    Pending pending;

    Fixture() { test::make_bundle(bundle, "old"); }

    // The trusted comment says version:signed_for while the update claims 1.5.0, so any other
    // signed_for gives a mismatch.
    void make_pending(std::vector<std::uint8_t> archive, const std::string& signed_for) {
        platform::Update update;
        update.version = "1.5.0";
        // Nothing listens on port 1 of the loopback address; the archive is placed into the pair
        // directly.
        update.download_url = "http://127.0.0.1:1/archive";
        update.signature = key.sign(archive, "version:" + signed_for);
        update.pubkey = key.public_key();
        update.current_version = "1.4.1";
        update.bundle = bundle;
        pending.pair = PendingUpdate{update, std::move(archive)};
    }
};

TEST(InstallPending, NothingPending) {
    Fixture f;
    auto result = install_pending(f.pending);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "no update");
}

TEST(InstallPending, FailedVerificationKeepsTheUpdatePending) {
    Fixture f;
    f.make_pending(test::bundle_archive("new"), "1.4.9");
    auto result = install_pending(f.pending);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with("The update was signed for version 1.4.9"))
        << result.error();
    ASSERT_TRUE(f.pending.pair.has_value());
    EXPECT_EQ(f.pending.pair->update.version, "1.5.0");
    EXPECT_EQ(test::file_content(f.bundle / "Contents/marker"), "old");
}

TEST(InstallPending, FailedInstallKeepsTheUpdatePendingAndCanBeRetried) {
    Fixture f;
    f.make_pending(test::bundle_archive("new"), "1.5.0");
    // Moving the bundle away makes the install fail after verification, and the pair is then kept
    // for the retry below.
    fs::rename(f.bundle, f.home.root() / "moved-away");
    auto failed = install_pending(f.pending);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
    ASSERT_TRUE(f.pending.pair.has_value());

    fs::rename(f.home.root() / "moved-away", f.bundle);
    auto retried = install_pending(f.pending);
    ASSERT_TRUE(retried.ok()) << retried.error();
    EXPECT_FALSE(f.pending.pair.has_value());
    EXPECT_EQ(test::file_content(f.bundle / "Contents/marker"), "new");
}

// The administrator step verifies the archive again by itself: it is handed the archive as
// the app verified it, its signature and the version it was announced as. The step is
// recorded here instead of run, as running it asks for administrator rights.
TEST(InstallPending, AdministratorStepIsHandedWhatItVerifiesTheArchiveAgainst) {
    Fixture f;
    const auto archive = test::bundle_archive("new");
    f.make_pending(archive, "1.5.0");
    platform::FileMoves moves = platform::system_moves();
    // Refusing the exchange with EACCES leads to the elevated move, which here is a recorder that
    // fails.
    moves.exchange = [](const platform::EntryAt&, const platform::EntryAt&) { return EACCES; };
    std::string handed_archive;
    platform::ArchiveProof handed;
    moves.elevated = [&](const fs::path&, const fs::path& file,
                         const platform::ArchiveProof& proof) -> Result<void> {
        handed_archive = test::file_content(file);
        handed = proof;
        return err("Failed to move the new app into place");
    };
    auto result = install_pending(f.pending, moves);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Failed to move the new app into place");
    EXPECT_EQ(handed_archive, std::string(archive.begin(), archive.end()));
    EXPECT_EQ(handed.signature, f.pending.pair->update.signature);
    EXPECT_EQ(handed.version, "1.5.0");
    EXPECT_TRUE(f.pending.pair.has_value());
}

}  // namespace
}  // namespace quillo
