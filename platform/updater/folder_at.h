#pragma once
// Folders reached through descriptors held on them, never by a path walked again: a rename or a
// link put in place by someone else can then make a step fail, never make it act elsewhere.
// Used by the install, as the user and as the administrator, and by the sweep of its folders.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/unique_fd.h"
#include "platform/result.h"

namespace quillo::platform {

// The folder `name` in the folder held as `at`; a link there is refused.
Result<UniqueFd> open_folder_at(int at, const std::string& name);

// A starting point given by its path (the bundle's folder, the temporary folder), whose links
// are the user's own choice and are followed.
Result<UniqueFd> open_folder_path(const std::filesystem::path& path);

// What stands at `name` in the folder held as `at`, not following a link; nothing when there
// is no entry of that name or it cannot be looked at.
std::optional<struct stat> entry_at(int at, const std::string& name);

// Whether the two are the same file.
bool same_file(const struct stat& a, const struct stat& b);

// The names in the folder held as `folder` as they are now, without "." and "..".
std::vector<std::string> names_in(int folder);

// One entry met by `walk_below`: `name` in the folder held as `at`, as `fstatat` saw it without
// following a link, and its `path` from where the walk began.
using EntryVisit = std::function<Result<void>(int at, const std::string& name,
                                              const struct stat& st, const std::string& path)>;

// Visits every entry below the folder held as `folder`, whose path is `where`, depth first and
// a folder after what it holds, entering folders only through descriptors and never through a
// link. Each folder's names are read before any of them is visited, so each entry is visited
// once. The walk goes on past a failure and gives the first, its text after the entry's path.
Result<void> walk_below(int folder, const std::string& where, const EntryVisit& visit);

// Removes `name` in the folder held as `at` and what it holds, visiting each entry once: what
// cannot be removed now is left. On a FUSE volume a file that is still open (the running app's
// executable) comes back as a new hidden file each time it is deleted, so insisting would never
// end.
void remove_tree_at(int at, const std::string& name);

}  // namespace quillo::platform
