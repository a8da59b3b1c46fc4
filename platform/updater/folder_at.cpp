/*
 * Works on folders through open descriptors and names relative to them, never by resolving a path
 * again. walk_below lists a folder with names_in, inspects each name with fstatat without
 * following links, and enters subfolders through open_folder_at. remove_tree_at gives walk_below a
 * visitor that unlinks each entry. Errors come back as Result with the system's text for errno.
 */
#include "platform/updater/folder_at.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process/os_error.h"

namespace quillo::platform {

Result<UniqueFd> open_folder_at(int at, const std::string& name) {
    UniqueFd folder(openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return err(os_error_text(errno));
    return folder;
}

Result<UniqueFd> open_folder_path(const std::filesystem::path& path) {
    UniqueFd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return err(os_error_text(errno));
    return folder;
}

std::optional<struct stat> entry_at(int at, const std::string& name) {
    struct stat st {};
    if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::vector<std::string> names_in(int folder) {
    std::vector<std::string> names;
    // The stream gets a descriptor of its own, with its own position, and closes it.
    int own = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // When the folder cannot be reopened or its stream cannot be made, the list is empty and a
    // walk sees nothing there, with no error.
    if (own < 0) return names;
    DIR* stream = fdopendir(own);
    if (!stream) {
        close(own);
        return names;
    }
    while (const dirent* entry = readdir(stream)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    closedir(stream);
    return names;
}

Result<void> walk_below(int folder, const std::string& where, const EntryVisit& visit) {
    Result<void> first;
    auto keep_first = [&first](Result<void> result) {
        if (first && !result) first = std::move(result);
    };
    for (const std::string& name : names_in(folder)) {
        const std::string path = where + "/" + name;
        struct stat st {};
        if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            keep_first(err(path + ": " + os_error_text(errno)));
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            auto below = open_folder_at(folder, name);
            // fstatat saw a folder, but open_folder_at refuses a link, so if a link took its place
            // meanwhile the open fails, and that entry is neither entered nor visited.
            if (!below) {
                keep_first(err(path + ": " + below.error()));
                continue;
            }
            // Recursing before visiting the folder itself handles its contents first, which lets a
            // remover empty a folder before unlinking it; the folder is still visited when its own
            // walk failed.
            keep_first(walk_below(below->get(), path, visit));
        }
        keep_first(visit(folder, name, st, path));
    }
    return first;
}

void remove_tree_at(int at, const std::string& name) {
    auto remove = [](int in, const std::string& entry, const struct stat& st,
                     const std::string&) -> Result<void> {
        // Failures are ignored and success is returned, so the walk never stops or reports; a
        // folder that still holds something fails the removal and stays.
        unlinkat(in, entry.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
        return {};
    };
    auto st = entry_at(at, name);
    if (!st) return;
    if (S_ISDIR(st->st_mode)) {
        auto folder = open_folder_at(at, name);
        // If the folder cannot be opened, nothing is removed, not even its name.
        if (!folder) return;
        // What cannot be removed is left, whatever the walk met.
        (void)walk_below(folder->get(), name, remove);
    }
    unlinkat(at, name.c_str(), S_ISDIR(st->st_mode) ? AT_REMOVEDIR : 0);
}

}  // namespace quillo::platform
