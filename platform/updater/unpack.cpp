#include "platform/updater/unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/bundle/bundle_layout.h"
#include "platform/updater/app_shape.h"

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

std::string entry_error(const std::string& name, const std::string& why) {
    return "the update archive entry `" + name + "` " + why;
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

std::string size_text(std::uint64_t bytes) {
    if (bytes % (1 << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
    if (bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// The entry's path without its first component; nothing when it has "..", is absolute, or
// is the top-level folder itself.
Result<std::optional<fs::path>> strip_first(const std::string& name) {
    if (name.empty() || name.front() == '/') return err(entry_error(name, "has an absolute path"));
    fs::path rest;
    bool first = true;
    for (const fs::path& part : fs::path(name)) {
        if (part == "..") return err(entry_error(name, "leads out of the bundle folder"));
        if (first) {
            first = false;
            continue;
        }
        if (part.empty() || part == ".") continue;
        rest /= part;
    }
    if (rest.empty()) return std::optional<fs::path>();
    return std::optional<fs::path>(rest);
}

bool inside(const fs::path& normal) {
    return !normal.empty() && *normal.begin() != ".." && !normal.is_absolute();
}

// Where one entry goes in the bundle folder.
struct Placed {
    fs::path path;                      // below the bundle folder
    std::optional<fs::path> hard_link;  // below the bundle folder too
};

// The rules every entry meets, the same for the check and the install, and the bounds on
// what they add up to. Nothing for the top-level folder itself.
class EntryRules {
  public:
    explicit EntryRules(const UnpackBounds& bounds) : bounds_(bounds) {}

    Result<std::optional<Placed>> admit(archive_entry* entry) {
        if (++entries_ > bounds_.entries) {
            return err("the update archive holds more than " + std::to_string(bounds_.entries) +
                       " entries");
        }
        la_int64_t size = archive_entry_size(entry);
        bytes_ += size > 0 ? static_cast<std::uint64_t>(size) : 0;
        if (bytes_ > bounds_.bytes) {
            return err("the update archive unpacks to more than " + size_text(bounds_.bytes));
        }
        const char* raw = archive_entry_pathname(entry);
        std::string name = raw ? raw : "";
        auto rest = strip_first(name);
        if (!rest) return err(rest.error());
        if (!*rest) return std::optional<Placed>();
        Placed placed{**rest, std::nullopt};

        mode_t type = archive_entry_filetype(entry);
        if (const char* target = archive_entry_hardlink(entry)) {
            auto linked = strip_first(target);
            if (!linked) return err(linked.error());
            if (!*linked) return err(entry_error(name, "is a hard link to the bundle folder"));
            placed.hard_link = **linked;
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            fs::path link = target ? target : "";
            fs::path normal = (placed.path.parent_path() / link).lexically_normal();
            if (link.empty() || link.is_absolute() || !(normal == "." || inside(normal))) {
                return err(entry_error(name, "is a link that leads out of the bundle folder"));
            }
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return err(entry_error(name, "is not a file, a folder or a link"));
        }
        return std::optional<Placed>(std::move(placed));
    }

    // Reads headers up to the next entry placed in the bundle; none at the end of the archive.
    Result<std::optional<Placed>> next(archive* in, archive_entry*& entry) {
        while (true) {
            int rc = archive_read_next_header(in, &entry);
            if (rc == ARCHIVE_EOF) return std::optional<Placed>();
            if (rc != ARCHIVE_OK) return err(read_error(in));
            auto placed = admit(entry);
            if (!placed || *placed) return placed;
        }
    }

  private:
    UnpackBounds bounds_;
    std::uint64_t entries_ = 0;
    std::uint64_t bytes_ = 0;
};

bool executable_file(archive_entry* entry) {
    return archive_entry_filetype(entry) == AE_IFREG && (archive_entry_perm(entry) & 0111) != 0;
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
            return err(entry_error(name, archive_error_string(out)));
        }
    }
}

// Where the link leads once resolved on disk.
Result<void> check_link(const fs::path& root, const fs::path& link) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(link, ec);
    if (ec) return err(ec.message());
    if (resolved != root && !inside(resolved.lexically_relative(root))) {
        return err(entry_error(link.lexically_relative(root).string(),
                               "is a link that leads out of the bundle folder"));
    }
    return {};
}

// A link that looked harmless when written can lead out once a later link changes what its
// path resolves through, so all of them are checked again at the end.
Result<void> check_links(const fs::path& root) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (!it->is_symlink(ec)) continue;
        if (auto checked = check_link(root, it->path()); !checked) return checked;
    }
    if (ec) return err(ec.message());
    return {};
}

}  // namespace

Result<void> inspect_archive(std::span<const std::uint8_t> bytes, const UnpackBounds& bounds) {
    auto in = open_archive(bytes);
    if (!in) return err(in.error());
    EntryRules rules(bounds);
    AppShape app;
    archive_entry* entry;
    while (true) {
        auto placed = rules.next(in->get(), entry);
        if (!placed) return err(placed.error());
        if (!*placed) break;
        const Placed& p = **placed;
        if (p.hard_link) {
            app.add_hard_link(p.path, *p.hard_link);
            continue;
        }
        app.add(p.path, executable_file(entry));
        if (p.path == info_plist_in_bundle() && archive_entry_filetype(entry) == AE_IFREG) {
            auto text = read_text(in->get(), archive_entry_pathname(entry), max_plist_bytes);
            if (!text) return err(text.error());
            app.set_plist(std::move(*text));
        }
    }
    return app.verdict();
}

Result<void> unpack_bundle(std::span<const std::uint8_t> bytes, const fs::path& folder,
                           const UnpackBounds& bounds) {
    std::error_code ec;
    // Secure-symlink checks look at every component, so the folder's own path must hold none.
    fs::path into = fs::canonical(folder, ec);
    if (ec) return err(ec.message());

    auto in = open_archive(bytes);
    if (!in) return err(in.error());
    std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT);

    EntryRules rules(bounds);
    archive_entry* entry;
    while (true) {
        auto placed = rules.next(in->get(), entry);
        if (!placed) return err(placed.error());
        if (!*placed) break;
        const Placed& p = **placed;
        std::string name = archive_entry_pathname(entry);
        if (p.hard_link) archive_entry_set_hardlink(entry, (into / *p.hard_link).c_str());
        archive_entry_set_pathname(entry, (into / p.path).c_str());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
            return err(entry_error(name, archive_error_string(out.get())));
        }
        if (archive_entry_size(entry) > 0) {
            if (auto copied = copy_data(in->get(), out.get(), name); !copied) return copied;
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
            return err(entry_error(name, archive_error_string(out.get())));
        }
        if (archive_entry_filetype(entry) == AE_IFLNK) {
            if (auto checked = check_link(into, into / p.path); !checked) return checked;
        }
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) {
        return err(std::string("the update could not be unpacked: ") +
                   archive_error_string(out.get()));
    }
    return check_links(into);
}

}  // namespace quillo::platform
