#pragma once
// What the updater's tests share: a private HOME/TMPDIR, a bundle laid out like the app's,
// minisign keys made with the minisign tool, and tar.gz archives built entry by entry.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quillo::test {

namespace fs = std::filesystem;

// Points HOME, XDG_DATA_HOME, SHELL and TMPDIR into a new folder, removed at the end.
class TempHome {
  public:
    TempHome();
    ~TempHome();
    const fs::path& root() const { return folder_.path(); }

  private:
    TempDir folder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A FUSE view (bindfs) of one folder at another, gone with this object. On such a volume a
// deleted file that is still open (a running executable) stays as a .fuse_hidden file.
class FuseView {
  public:
    // Why FUSE cannot be used here; empty when it can.
    static std::string unavailable();
    FuseView(const fs::path& source, const fs::path& at);
    ~FuseView();
    FuseView(const FuseView&) = delete;
    FuseView& operator=(const FuseView&) = delete;
    bool mounted() const { return mounted_; }

  private:
    fs::path at_;
    bool mounted_ = false;
};

// A key pair made with `minisign -G`, and signatures made with `minisign -S`.
class SigningKey {
  public:
    explicit SigningKey(const fs::path& dir);
    // A copy in `dir` of the pair made at configure time (`secret_key` and the .pub beside
    // it), which a program built for the tests trusts.
    SigningKey(const fs::path& dir, const fs::path& secret_key);
    // Base64 of the public-key file, as the configuration holds it.
    std::string public_key() const;
    // Base64 of the signature file for `data`.
    std::string sign(const std::vector<std::uint8_t>& data, const std::string& trusted_comment,
                     bool legacy = false) const;

  private:
    fs::path dir_;
};

struct Entry {
    enum class Kind { file, folder, symlink, hardlink, fifo } kind = Kind::file;
    std::string path;
    std::string content;  // file content, or the link's target
    unsigned mode = 0644;
    // Non-zero: a sparse file of this size whose content lies at its end.
    std::uint64_t sparse_size = 0;
    // Data a hard link carries, which pax allows: written into the file it links to.
    std::string data{};
};

// Names are written as UTF-8 in pax headers, as other tools write them, whatever the locale.
std::vector<std::uint8_t> tar_gz(const std::vector<Entry>& entries);

// An Info.plist that names `executable` as the bundle's executable.
std::string info_plist(const std::string& executable = "quillo-desktop");

// The entries of the smallest app under `top` ("Quillo.app/"): Contents/Info.plist and the
// executable it names.
std::vector<Entry> app_entries(const std::string& top = "Quillo.app/");

// Archives that are signed as any other but cannot become a working app, and the text that
// refuses each.
struct UninstallableArchive {
    std::string name;
    std::vector<Entry> entries;
    std::string error;
};
std::vector<UninstallableArchive> uninstallable_archives();

// The smallest app with a folder, a file and a link target named in UTF-8 beyond ASCII:
// Contents/Resources/café/naïve.txt holding "é", and Contents/Resources/lien leading to it.
std::vector<Entry> non_ascii_app_entries();

// The C locale for this process, as under LANG=C, until the end of the scope.
class CLocale {
  public:
    CLocale();
    ~CLocale();
    CLocale(const CLocale&) = delete;
    CLocale& operator=(const CLocale&) = delete;

  private:
    std::string previous_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The archive of a small bundle under "Quillo.app/", holding `marker` in a file.
std::vector<std::uint8_t> bundle_archive(const std::string& marker);

// A bundle at `bundle` with its executable and a marker file.
void make_bundle(const fs::path& bundle, const std::string& marker);

std::string file_content(const fs::path& path);
std::string base64(const std::string& bytes);

// Every path below `root`, relative, sorted.
std::vector<std::string> tree(const fs::path& root);

}  // namespace quillo::test
