#include "platform/updater/unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <string>

namespace quillo::platform {
namespace {

namespace fs = std::filesystem;

struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

std::string entry_error(const std::string& name, const std::string& why) {
    return "the update archive entry `" + name + "` " + why;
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

Result<void> unpack_bundle(std::span<const std::uint8_t> bytes, const fs::path& folder) {
    std::error_code ec;
    // Secure-symlink checks look at every component, so the folder's own path must hold none.
    fs::path into = fs::canonical(folder, ec);
    if (ec) return err(ec.message());

    std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return err(std::string("the update archive cannot be read: ") +
                   archive_error_string(in.get()));
    }
    std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT);

    archive_entry* entry;
    while (true) {
        int rc = archive_read_next_header(in.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK) {
            return err(std::string("the update archive cannot be read: ") +
                       archive_error_string(in.get()));
        }
        const char* raw = archive_entry_pathname(entry);
        std::string name = raw ? raw : "";
        auto rest = strip_first(name);
        if (!rest) return err(rest.error());
        if (!*rest) continue;

        mode_t type = archive_entry_filetype(entry);
        if (const char* target = archive_entry_hardlink(entry)) {
            auto linked = strip_first(target);
            if (!linked) return err(linked.error());
            if (!*linked) return err(entry_error(name, "is a hard link to the bundle folder"));
            archive_entry_set_hardlink(entry, (into / **linked).c_str());
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            fs::path link = target ? target : "";
            fs::path normal = ((**rest).parent_path() / link).lexically_normal();
            if (link.empty() || link.is_absolute() || !(normal == "." || inside(normal))) {
                return err(entry_error(name, "is a link that leads out of the bundle folder"));
            }
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return err(entry_error(name, "is not a file, a folder or a link"));
        }

        archive_entry_set_pathname(entry, (into / **rest).c_str());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
            return err(entry_error(name, archive_error_string(out.get())));
        }
        if (archive_entry_size(entry) > 0) {
            if (auto copied = copy_data(in.get(), out.get(), name); !copied) return copied;
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
            return err(entry_error(name, archive_error_string(out.get())));
        }
        if (type == AE_IFLNK) {
            if (auto checked = check_link(into, into / **rest); !checked) return checked;
        }
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) {
        return err(std::string("the update could not be unpacked: ") +
                   archive_error_string(out.get()));
    }
    return check_links(into);
}

}  // namespace quillo::platform
