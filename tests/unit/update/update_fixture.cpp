/*
 * Builds what the updater tests share: environment and locale guards that restore what they
 * change, a bindfs mount wrapper, minisign keys driven through the shell, and tar.gz archives
 * built in memory. tar_gz feeds each Entry to libarchive, whose writes land in a byte vector
 * through append. It then patches hard-link headers in place with make_hard_link and wraps the
 * result with gzip. uninstallable_archives builds one bad archive per case from app_entries. Shell
 * helpers throw through run when a command exits non-zero, while FuseView and its probe report
 * failure by value.
 */
#include "update_fixture.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <sodium.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quillo::test {
namespace {

// Missing parent folders are created first, so a caller can write a deep path in one call; an
// existing file is truncated.
void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Any non-zero status from std::system, including a shell that could not start the command,
// becomes an exception naming the whole command.
void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Single quotes keep spaces in temporary paths from splitting the shell words.
std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

TempHome::TempHome() {
    // Each variable is saved before it is overwritten; an unset one is kept as nullopt, so the
    // destructor unsets it rather than setting it empty.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "SHELL", "TMPDIR"}) {
        const char* value = getenv(name);
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    const fs::path& root_ = folder_.path();
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "tmp");
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    // SHELL is pinned rather than inherited, so every test sees the same value.
    setenv("SHELL", "/bin/sh", 1);
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
}

TempHome::~TempHome() {
    // The destructor body runs before folder_ is destroyed, so the variables are restored while
    // the temporary folder still exists.
    for (const auto& [name, value] : saved_) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

std::string FuseView::unavailable() {
    // Both must hold: the device node must be open to reading and writing, and the shell must find
    // bindfs on PATH.
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "FUSE is not available: no /dev/fuse";
    if (std::system("command -v bindfs >/dev/null") != 0) return "bindfs is not installed";
    return "";
}

FuseView::FuseView(const fs::path& source, const fs::path& at) : at_(at) {
    // mounted_ is true only when bindfs exits with status 0; a failed mount is reported through
    // mounted() rather than thrown.
    mounted_ = std::system(("bindfs " + quote(source) + " " + quote(at)).c_str()) == 0;
}

FuseView::~FuseView() {
    // A mount that failed is never unmounted, so whatever was already mounted at the path is left
    // alone.
    if (!mounted_) return;
    std::string at = quote(at_);
    // Tries fusermount, then fusermount3, then umount -l. Each does a lazy detach, so a busy
    // mount, such as one with an executable still running from it, is still detached. The exit
    // status is not checked.
    std::system(("fusermount -u -z " + at + " 2>/dev/null || fusermount3 -u -z " + at +
                 " 2>/dev/null || umount -l " + at)
                    .c_str());
}

SigningKey::SigningKey(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_);
    // -W makes a key with no password, so signing never prompts; run throws if minisign fails or
    // is not installed.
    run("minisign -G -W -p " + quote(dir_ / "key.pub") + " -s " + quote(dir_ / "key.sec") +
        " >/dev/null 2>&1");
}

SigningKey::SigningKey(const fs::path& dir, const fs::path& secret_key) : dir_(dir) {
    fs::create_directories(dir_);
    fs::path public_key = secret_key;
    // The public key is found beside the secret one by its extension: for example, keys/test.key
    // gives keys/test.pub.
    public_key.replace_extension(".pub");
    // Overwriting lets a test reuse a folder that already holds a pair.
    fs::copy_file(secret_key, dir_ / "key.sec", fs::copy_options::overwrite_existing);
    fs::copy_file(public_key, dir_ / "key.pub", fs::copy_options::overwrite_existing);
}

// The whole .pub file is encoded, its untrusted comment line included, not only the key line.
std::string SigningKey::public_key() const { return base64(file_content(dir_ / "key.pub")); }

std::string SigningKey::sign(const std::vector<std::uint8_t>& data,
                             const std::string& trusted_comment, bool legacy) const {
    // The payload and signature paths are fixed for each key folder, so every call overwrites the
    // files of the call before it.
    fs::path file = dir_ / "payload";
    write_file(file, std::string(data.begin(), data.end()));
    // The old signature is removed first, so the file read back at the end can only be one that
    // this minisign run wrote.
    fs::remove(dir_ / "payload.minisig");
    // -l asks for a legacy signature, -x names the signature file, and -t puts trusted_comment
    // into the signed trusted comment, which the restart tests fill as version:<v>.
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quote(dir_ / "key.sec") +
        " -m " + quote(file) + " -x " + quote(dir_ / "payload.minisig") + " -t '" +
        trusted_comment + "' >/dev/null 2>&1");
    return base64(file_content(dir_ / "payload.minisig"));
}

namespace {

// This is libarchive's write callback. Each block it emits is appended to the vector passed as
// client data, and returning size reports the whole block as written.
la_ssize_t append(archive*, void* out, const void* data, size_t size) {
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(out);
    bytes->insert(bytes->end(), static_cast<const std::uint8_t*>(data),
                  static_cast<const std::uint8_t*>(data) + size);
    return static_cast<la_ssize_t>(size);
}

}  // namespace

namespace {

// While it lives, this thread reads and writes names in archives as UTF-8.
class Utf8Names {
  public:
    // newlocale returns null when C.UTF-8 cannot be made; utf8_ then stays null, and the thread
    // keeps its current locale.
    Utf8Names() : utf8_(newlocale(LC_ALL_MASK, "C.UTF-8", nullptr)) {
        // uselocale changes only the calling thread's locale, and it returns the locale to
        // restore.
        if (utf8_) previous_ = uselocale(utf8_);
    }
    ~Utf8Names() {
        // If the locale was never made, there is nothing to restore or free.
        if (!utf8_) return;
        // The previous locale goes back in place before freeing, because a locale still in use by
        // a thread must not be freed.
        uselocale(previous_);
        freelocale(utf8_);
    }

  private:
    locale_t utf8_;
    locale_t previous_ = nullptr;
};

// libarchive writes no hard link with data; such an entry is written as a file whose header
// then becomes a hard link's. The file's long owner name gives it a pax header, which is what
// makes a reader take a hard link's data.
constexpr const char* pax_owner = "an-owner-name-longer-than-ustar-allows-for-it";

// The last header of the entry's path is its own: an earlier entry may bear the same path.
void make_hard_link(std::vector<std::uint8_t>& tar, const Entry& e) {
    // Walks 512-byte blocks from the last whole block back to the first, so the match is the final
    // header for that path. For a 2048-byte tar, at takes the values 1536, 1024, 512 and 0.
    for (size_t at = tar.size() / 512 * 512; at >= 512;) {
        at -= 512;
        char* header = reinterpret_cast<char*>(tar.data() + at);
        // A ustar header keeps the name in its first 100 bytes and the type flag at byte 156; only
        // a regular-file header, '0', is turned into a link.
        if (std::string(header, strnlen(header, 100)) != e.path || header[156] != '0') continue;
        // '1' marks a hard link. The size field is left as written, so the data libarchive wrote
        // after this header stays attached to it.
        header[156] = '1';
        std::memset(header + 157, 0, 100);
        // The target goes into the 100-byte linkname field at byte 157, cut to 100 bytes.
        std::memcpy(header + 157, e.content.data(), std::min<size_t>(e.content.size(), 100));
        // The checksum is the byte sum of the whole header, with its own 8-byte field counted as
        // spaces.
        std::memset(header + 148, ' ', 8);
        unsigned sum = 0;
        for (int i = 0; i < 512; ++i) sum += static_cast<unsigned char>(header[i]);
        // Six octal digits and a NUL fill bytes 148 to 154, and byte 155 is then set to a space,
        // the layout ustar readers expect.
        std::snprintf(header + 148, 8, "%06o", sum);
        header[155] = ' ';
        return;
    }
    // Reached when no regular-file header carries the entry's path.
    throw std::runtime_error("no header for " + e.path);
}

// The raw format writes the bytes of one regular entry with no tar header, so the gzip filter
// turns the input into a plain gzip stream.
std::vector<std::uint8_t> gzip(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> out;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_raw(a);
    archive_write_open2(a, &out, nullptr, append, nullptr, nullptr);
    archive_entry* entry = archive_entry_new();
    // The raw writer needs a single regular entry; its name and size are left unset.
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_write_header(a, entry);
    archive_write_data(a, bytes.data(), bytes.size());
    archive_entry_free(entry);
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

}  // namespace

std::vector<std::uint8_t> tar_gz(const std::vector<Entry>& entries) {
    // Held for the whole call, so pathnames, link targets and owner names are all converted under
    // C.UTF-8.
    Utf8Names utf8;
    std::vector<std::uint8_t> tar;
    archive* a = archive_write_new();
    // The restricted pax format writes ustar headers and adds a pax extended header only where
    // ustar can't hold a value, such as a long owner name or a name beyond ASCII.
    archive_write_set_format_pax_restricted(a);
    archive_write_open2(a, &tar, nullptr, append, nullptr, nullptr);
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, e.mode);
        // A hard link that carries data is first written as a regular file holding that data, then
        // patched into a link after the archive is closed.
        const bool data_link = e.kind == Entry::Kind::hardlink && !e.data.empty();
        switch (e.kind) {
            case Entry::Kind::file:
                archive_entry_set_filetype(entry, AE_IFREG);
                // A sparse file keeps one data region at its end. With sparse_size 3 GiB and
                // content "end", the region starts at 3221225469 and is 3 bytes long, and only
                // those 3 bytes are written.
                if (e.sparse_size) {
                    archive_entry_set_size(entry, static_cast<la_int64_t>(e.sparse_size));
                    archive_entry_sparse_add_entry(
                        entry, static_cast<la_int64_t>(e.sparse_size - e.content.size()),
                        static_cast<la_int64_t>(e.content.size()));
                } else {
                    archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
                }
                break;
            case Entry::Kind::folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case Entry::Kind::symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                // content is the link target for both kinds of link.
                archive_entry_set_symlink(entry, e.content.c_str());
                break;
            case Entry::Kind::hardlink:
                archive_entry_set_filetype(entry, AE_IFREG);
                if (data_link) {
                    archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
                    archive_entry_set_uname(entry, pax_owner);
                } else {
                    // Without data, the entry is written through libarchive's own hard-link
                    // support, naming content as the target.
                    archive_entry_set_hardlink(entry, e.content.c_str());
                }
                break;
            case Entry::Kind::fifo:
                archive_entry_set_filetype(entry, AE_IFIFO);
                break;
        }
        archive_write_header(a, entry);
        // Only files and data-carrying hard links get data, and each header that has a size needs
        // exactly that many bytes after it.
        if (e.kind == Entry::Kind::file) archive_write_data(a, e.content.data(), e.content.size());
        if (data_link) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    // Closing flushes the last blocks and the end-of-archive padding into tar, so every header is
    // in place before any is patched.
    archive_write_close(a);
    archive_write_free(a);
    // Each data-carrying hard link is patched in entry order, and each search starts from the end;
    // a path that appears more than once therefore changes only in its last header.
    for (const Entry& e : entries) {
        if (e.kind == Entry::Kind::hardlink && !e.data.empty()) make_hard_link(tar, e);
    }
    return gzip(tar);
}

std::string info_plist(const std::string& executable) {
    // executable is placed into the string element as given.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "  <key>CFBundleExecutable</key>\n  <string>" +
           executable + "</string>\n</dict>\n</plist>\n";
}

std::vector<Entry> app_entries(const std::string& top) {
    // Folder paths end with a slash. With the default top, the executable is
    // Quillo.app/Contents/MacOS/quillo-desktop, mode 0755, the name that info_plist() writes.
    return {{Entry::Kind::folder, top, "", 0755},
            {Entry::Kind::folder, top + "Contents/", "", 0755},
            {Entry::Kind::file, top + "Contents/Info.plist", info_plist(), 0644},
            {Entry::Kind::folder, top + "Contents/MacOS/", "", 0755},
            {Entry::Kind::file, top + "Contents/MacOS/quillo-desktop", "#!/bin/sh\n", 0755}};
}

std::vector<UninstallableArchive> uninstallable_archives() {
    using Kind = Entry::Kind;
    const std::string no_app = "the update archive holds no app: ";
    const std::string not_executable =
        no_app +
        "`Contents/MacOS/quillo-desktop`, which `Contents/Info.plist` names, is not an "
        "executable file";
    // Copies the default app and drops every entry whose path equals path exactly.
    auto without = [](const std::string& path) {
        std::vector<Entry> entries = app_entries();
        std::erase_if(entries, [&](const Entry& e) { return e.path == path; });
        return entries;
    };
    // entries is taken by value, so each case gets its own list, with more appended after the
    // app's entries.
    auto with = [](std::vector<Entry> entries, std::vector<Entry> more) {
        entries.insert(entries.end(), more.begin(), more.end());
        return entries;
    };
    const std::string exe = "Quillo.app/Contents/MacOS/quillo-desktop";
    std::vector<Entry> many = app_entries();
    // The 100,000 extra files plus the app's 5 entries make 100,005, just past the count the
    // message states.
    for (int i = 0; i < 100'000; ++i) {
        many.push_back(
            {Kind::file, "Quillo.app/Contents/Resources/" + std::to_string(i), "", 0644});
    }
    // Every path gains a ./ prefix, and a ./ folder is put first, so Quillo.app is no longer the
    // top-level entry.
    std::vector<Entry> nested = app_entries("./Quillo.app/");
    nested.insert(nested.begin(), {Kind::folder, "./", "", 0755});
    // Each case is a name, its entries and the exact error expected. Limits are crossed by the
    // smallest margin: a 4096-byte link target against 4095, and a path of 11 bytes of Quillo.app/
    // plus 1014 x's, 1025 bytes against 1024. The 3 GiB file is sparse, so its archive stays
    // small.
    return {
        {"no Info.plist", without("Quillo.app/Contents/Info.plist"),
         no_app + "`Contents/Info.plist` is missing below its top-level folder"},
        {"Info.plist without CFBundleExecutable",
         with(without("Quillo.app/Contents/Info.plist"),
              {{Kind::file, "Quillo.app/Contents/Info.plist", "<plist><dict></dict></plist>",
                0644}}),
         no_app + "`Contents/Info.plist` names no executable under `CFBundleExecutable`"},
        {"no executable", without(exe), not_executable},
        {"executable without execute permission",
         with(without(exe), {{Kind::file, exe, "#!/bin/sh\n", 0644}}), not_executable},
        {"executable is a folder", with(without(exe), {{Kind::folder, exe + "/", "", 0755}}),
         not_executable},
        {"executable is a link",
         with(without(exe), {{Kind::file, "Quillo.app/Contents/MacOS/real", "#!/bin/sh\n", 0755},
                             {Kind::symlink, exe, "real", 0777}}),
         not_executable},
        {"packed with tar -C of the folder around the bundle", nested,
         no_app + "`Contents/Info.plist` is missing below its top-level folder"},
        {"more than 100,000 entries", many, "the update archive holds more than 100000 entries"},
        {"entries over 2 GiB",
         with(app_entries(),
              {{Kind::file, "Quillo.app/Contents/Resources/big", "end", 0644, 3ull << 30}}),
         "the update archive unpacks to more than 2 GiB"},
        {"a special file",
         with(app_entries(), {{Kind::fifo, "Quillo.app/Contents/pipe", "", 0644}}),
         "the update archive entry `Quillo.app/Contents/pipe` is not a file, a folder or a link"},
        {"a hard link to a link, which leads out from where the hard link stands",
         with(app_entries(),
              {{Kind::symlink, "Quillo.app/Contents/a/b/l", "../../secret", 0777},
               {Kind::hardlink, "Quillo.app/Contents/l2", "Quillo.app/Contents/a/b/l", 0777}}),
         "the update archive entry `Quillo.app/Contents/l2` is a link that leads out of the "
         "bundle folder"},
        {"a chain of links that leads out, though each looks inside by its names",
         with(app_entries(), {{Kind::symlink, "Quillo.app/Contents/up", "..", 0777},
                              {Kind::symlink, "Quillo.app/Contents/out", "up/..", 0777}}),
         "the update archive entry `Quillo.app/Contents/out` is a link that leads out of the "
         "bundle folder"},
        {"a link that a later link turns outward",
         with(app_entries(), {{Kind::symlink, "Quillo.app/Contents/x", "d/../..", 0777},
                              {Kind::symlink, "Quillo.app/Contents/d", "MacOS/../..", 0777}}),
         "the update archive entry `Quillo.app/Contents/x` is a link that leads out of the "
         "bundle folder"},
        {"a file below the executable",
         with(app_entries(), {{Kind::file, exe + "/extra", "x", 0644}}),
         "the update archive entry `" + exe +
             "/extra` lies below `Contents/MacOS/quillo-desktop`, which is not a folder"},
        {"an entry written through a link in the archive",
         with(app_entries(), {{Kind::symlink, "Quillo.app/Contents/Res", "MacOS", 0777},
                              {Kind::file, "Quillo.app/Contents/Res/extra", "x", 0644}}),
         "the update archive entry `Quillo.app/Contents/Res/extra` is written through the link "
         "`Contents/Res` in the archive"},
        {"a folder that is not empty replaced by a file",
         with(app_entries(), {{Kind::file, "Quillo.app/Contents/MacOS", "x", 0644}}),
         "the update archive entry `Quillo.app/Contents/MacOS` replaces a folder that is not "
         "empty"},
        {"two top-level folders", with(app_entries(), {{Kind::folder, "Other.app/", "", 0755}}),
         "the update archive holds more than one top-level folder: `Quillo.app` and "
         "`Other.app`"},
        {"a hard link to itself",
         with(app_entries(),
              {{Kind::file, "Quillo.app/Contents/a", "x", 0644},
               {Kind::hardlink, "Quillo.app/Contents/a", "Quillo.app/Contents/a", 0644}}),
         "the update archive entry `Quillo.app/Contents/a` is a hard link to itself"},
        {"a hard link whose data and mode go into the executable",
         with(app_entries(),
              {{Kind::hardlink, "Quillo.app/Contents/copy", exe, 0644, 0, "#!/bin/sh\n"}}),
         not_executable},
        {"a hard link whose data goes into Info.plist",
         with(app_entries(),
              {{Kind::hardlink, "Quillo.app/Contents/copy", "Quillo.app/Contents/Info.plist", 0644,
                0, "<plist><dict></dict></plist>"}}),
         no_app + "`Contents/Info.plist` names no executable under `CFBundleExecutable`"},
        {"Info.plist as a hard link that carries data",
         with(app_entries(),
              {{Kind::file, "Quillo.app/Contents/other", "x", 0644},
               {Kind::hardlink, "Quillo.app/Contents/Info.plist", "Quillo.app/Contents/other", 0644,
                0, "<plist><dict></dict></plist>"}}),
         no_app + "`Contents/Info.plist` names no executable under `CFBundleExecutable`"},
        {"a link target over 4,095 bytes",
         with(app_entries(),
              {{Kind::symlink, "Quillo.app/Contents/long", std::string(4096, 'a'), 0777}}),
         "the update archive holds a link target longer than 4095 bytes"},
        {"a path over 1,024 bytes",
         with(app_entries(), {{Kind::file, "Quillo.app/" + std::string(1014, 'x'), "", 0644}}),
         "the update archive holds a path longer than 1024 bytes"},
    };
}

std::vector<Entry> non_ascii_app_entries() {
    // Adds a folder, a file and a relative link whose names hold é and ï, on top of the plain app.
    std::vector<Entry> entries = app_entries();
    entries.push_back({Entry::Kind::folder, "Quillo.app/Contents/Resources/", "", 0755});
    entries.push_back({Entry::Kind::folder, "Quillo.app/Contents/Resources/café/", "", 0755});
    entries.push_back(
        {Entry::Kind::file, "Quillo.app/Contents/Resources/café/naïve.txt", "é", 0644});
    entries.push_back(
        {Entry::Kind::symlink, "Quillo.app/Contents/Resources/lien", "café/naïve.txt", 0777});
    return entries;
}

// previous_ copies the string setlocale returns at once, because a later setlocale call may
// overwrite it.
CLocale::CLocale() : previous_(setlocale(LC_ALL, nullptr)) {
    for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE"}) {
        const char* value = getenv(name);
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // LC_ALL overrides the other variables and LC_CTYPE is unset, so the environment names only C.
    setenv("LANG", "C", 1);
    setenv("LC_ALL", "C", 1);
    unsetenv("LC_CTYPE");
    // The environment alone does not change this process's locale, so setlocale applies C now.
    setlocale(LC_ALL, "C");
}

CLocale::~CLocale() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    // The locale is restored by its saved name after the environment, so both match what was in
    // place before.
    setlocale(LC_ALL, previous_.c_str());
}

std::vector<std::uint8_t> bundle_archive(const std::string& marker) {
    std::vector<Entry> entries = app_entries();
    // The marker file lets a test tell which bundle is in place after an install, and current is a
    // relative link to MacOS inside the bundle.
    entries.push_back({Entry::Kind::file, "Quillo.app/Contents/marker", marker, 0644});
    entries.push_back({Entry::Kind::symlink, "Quillo.app/Contents/current", "MacOS", 0777});
    return tar_gz(entries);
}

void make_bundle(const fs::path& bundle, const std::string& marker) {
    write_file(bundle / "Contents" / "Info.plist", info_plist());
    write_file(bundle / "Contents" / "MacOS" / "quillo-desktop", "#!/bin/sh\n");
    // owner_all plus read and execute for group and others is 0755, so the script is executable.
    fs::permissions(bundle / "Contents" / "MacOS" / "quillo-desktop",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec);
    write_file(bundle / "Contents" / "marker", marker);
}

std::string file_content(const fs::path& path) {
    // A missing or unreadable file gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string base64(const std::string& bytes) {
    // sodium_base64_encoded_len counts the terminating NUL as well: 3 bytes give 4 characters plus
    // 1.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> paths;
    std::error_code ec;
    // The error_code form never throws: a missing root gives an empty list, and the walk stops at
    // the first error.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // Paths are made relative to root so trees at different places compare equal; sorting
        // removes the order in which the file system lists entries.
        paths.push_back(it->path().lexically_relative(root).string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace quillo::test
