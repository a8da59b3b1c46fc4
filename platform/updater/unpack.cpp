#include "platform/updater/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "platform/bundle/bundle_layout.h"
#include "platform/process/os_error.h"
#include "platform/updater/app_shape.h"
#include "platform/updater/archive_judge.h"

namespace quillo::platform {
namespace {

namespace fs = std::filesystem;

struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReadDeleter>;

// libarchive's text, and the system's when it has one (a full disk says only "Write failed").
std::string why_failed(archive* a) {
    std::string why = archive_error_string(a) ? archive_error_string(a) : "failed";
    int code = archive_errno(a);
    if (code > 0) {
        why += ": " + os_error_text(code);
    }
    return why;
}

std::string read_error(archive* in) {
    return std::string("the update archive cannot be read: ") + archive_error_string(in);
}

Result<Reader> open_archive(std::span<const std::uint8_t> bytes) {
    Reader in(archive_read_new());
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
        if (!placed || *placed) return placed;
    }
}

// The first bytes of the entry's data, at most `limit`.
Result<std::string> read_text(archive* in, const std::string& name, size_t limit) {
    std::string text(limit, '\0');
    la_ssize_t n = archive_read_data(in, text.data(), text.size());
    if (n < 0) return err(entry_error(name, archive_error_string(in)));
    text.resize(static_cast<size_t>(n));
    return text;
}

Result<void> copy_data(archive* in, archive* out, const std::string& name) {
    const void* block;
    size_t size;
    la_int64_t offset;
    while (true) {
        int rc = archive_read_data_block(in, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) return {};
        if (rc != ARCHIVE_OK) return err(entry_error(name, archive_error_string(in)));
        if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) {
            return err(entry_error(name, why_failed(out)));
        }
    }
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
        if ((*placed)->plist_text) {
            auto text = read_text(in->get(), archive_entry_pathname(entry), max_plist_bytes);
            if (!text) return err(text.error());
            judge.set_plist(std::move(*text));
        }
    }
    return judge.verdict();
}

Result<void> unpack_bundle(std::span<const std::uint8_t> bytes, const fs::path& folder,
                           const UnpackBounds& bounds) {
    Utf8Names utf8;
    std::error_code ec;
    // Written to by its real path. Nothing is written through a link: the judge refuses every
    // entry below one, and one that replaces a link removes it first. So libarchive's own
    // secure-symlink check, which looks at every folder of every path again, is not needed.
    fs::path into = fs::canonical(folder, ec);
    if (ec) return err(ec.message());

    auto in = open_archive(bytes);
    if (!in) return err(in.error());
    std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME |

                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT);

    ArchiveJudge judge(bounds);
    archive_entry* entry;
    while (true) {
        auto placed = next(judge, in->get(), entry);
        if (!placed) return err(placed.error());
        if (!*placed) break;
        const Placed& p = **placed;
        std::string name = archive_entry_pathname(entry);
        if (p.hard_link) archive_entry_set_hardlink(entry, (into / *p.hard_link).c_str());
        const fs::path target = into / p.path;
        if (p.replaces && unlink(target.c_str()) != 0) {
            return err(entry_error(name, os_error_text(errno)));
        }
        archive_entry_set_pathname(entry, target.c_str());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
            return err(entry_error(name, why_failed(out.get())));
        }
        if (archive_entry_size(entry) > 0) {
            if (auto copied = copy_data(in->get(), out.get(), name); !copied) return copied;
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
            return err(entry_error(name, why_failed(out.get())));
        }
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) {
        return err("the update could not be unpacked: " + why_failed(out.get()));
    }
    // The links as they stand now that every entry is in; the app is checked on disk.
    return judge.judge_links();
}

}  // namespace quillo::platform
