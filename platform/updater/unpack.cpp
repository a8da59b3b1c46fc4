/*
 * Reads a tar archive from memory, with gzip support, and hands each header to an ArchiveJudge,
 * which decides what is placed in the bundle. inspect_archive only judges, reading just the plist
 * text the judge asks for, and returns the verdict. unpack_bundle writes each placed entry into an
 * open folder through a TreeWriter, sets the folders' modes with finish, then has the judge check
 * the links.
 */
#include "platform/updater/unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/updater/app_shape.h"
#include "platform/updater/archive_judge.h"
#include "platform/updater/folder_at.h"
#include "platform/updater/tree_writer.h"

namespace quillo::platform {
namespace {

namespace fs = std::filesystem;

// Frees the reader on every return path.
struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReadDeleter>;

std::string read_error(archive* in) {
    return std::string("the update archive cannot be read: ") + archive_error_string(in);
}

Result<Reader> open_archive(std::span<const std::uint8_t> bytes) {
    Reader in(archive_read_new());
    // Only the gzip filter and the tar format are enabled, so archives in other formats fail to be
    // read.
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return err(read_error(in.get()));
    }
    return in;
}

// Reads headers up to the next entry placed in the bundle; none at the end of the archive.
Result<std::optional<Placed>> next(ArchiveJudge& judge, archive* in, archive_entry*& entry) {
    while (true) {
        int rc = archive_read_next_header(in, &entry);
        if (rc == ARCHIVE_EOF) return std::optional<Placed>();
        if (rc != ARCHIVE_OK) return err(read_error(in));
        auto placed = judge.admit(entry);
        // Entries the judge admits with no placement are skipped. An error or a placed entry ends
        // the loop.
        if (!placed || *placed) return placed;
    }
}

// The first bytes of the entry's data, at most `limit`.
Result<std::string> read_text(archive* in, const std::string& name, size_t limit) {
    // A single read fills at most `limit` bytes, and the text is cut to what was read. Data past
    // `limit` is never read.
    std::string text(limit, '\0');
    la_ssize_t n = archive_read_data(in, text.data(), text.size());
    if (n < 0) return err(entry_error(name, archive_error_string(in)));
    text.resize(static_cast<size_t>(n));
    return text;
}

}  // namespace

Result<void> inspect_archive(std::span<const std::uint8_t> bytes, const UnpackBounds& bounds) {
    Utf8Names utf8;
    auto in = open_archive(bytes);
    if (!in) return err(in.error());
    ArchiveJudge judge(bounds);
    archive_entry* entry;
    while (true) {
        auto placed = next(judge, in->get(), entry);
        if (!placed) return err(placed.error());
        if (!*placed) break;
        // Only entries marked as plist text have their data read. The next header read skips the
        // data of the others.
        if ((*placed)->plist_text) {
            auto text = read_text(in->get(), archive_entry_pathname(entry), max_plist_bytes);
            if (!text) return err(text.error());
            judge.set_plist(std::move(*text));
        }
    }
    return judge.verdict();
}

Result<void> unpack_bundle(std::span<const std::uint8_t> bytes, int into,
                           const UnpackBounds& bounds) {
    Utf8Names utf8;
    auto in = open_archive(bytes);
    if (!in) return err(in.error());
    ArchiveJudge judge(bounds);
    TreeWriter writer(into);
    archive_entry* entry;
    while (true) {
        auto placed = next(judge, in->get(), entry);
        if (!placed) return err(placed.error());
        if (!*placed) break;
        if (auto written = writer.write(**placed, in->get(), entry); !written) {
            return err(entry_error(archive_entry_pathname(entry), written.error()));
        }
    }
    // finish runs only after every entry is written, because folders stay writable until it gives
    // them their modes.
    if (auto finished = writer.finish(); !finished) {
        return err("the update could not be unpacked: " + finished.error());
    }
    // The links as they stand now that every entry is in; the app is checked on disk.
    return judge.judge_links();
}

// Opens the target path as a folder and unpacks relative to that descriptor.
Result<void> unpack_bundle(std::span<const std::uint8_t> bytes, const fs::path& into,
                           const UnpackBounds& bounds) {
    auto folder = open_folder_path(into);
    if (!folder) return err(folder.error());
    return unpack_bundle(bytes, folder->get(), bounds);
}

}  // namespace quillo::platform
