#include "platform/updater/work_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <optional>
#include <string_view>

#include "platform/process/os_error.h"
#include "platform/process/write_all.h"
#include "platform/updater/folder_at.h"

namespace quillo::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view prefix = "quillo-update-";
constexpr std::size_t random_length = 6;
// Beside a previous bundle that the install left for the user.
constexpr const char* kept_marker = ".kept-for-the-user";
// Written by the install into the folder it has just made; holds the bundle's path.
constexpr const char* made_marker = ".quillo-update-work";

bool work_folder_name(const std::string& name) {
    return name.size() == prefix.size() + random_length && name.starts_with(prefix) &&
           std::all_of(name.begin() + prefix.size(), name.end(),
                       [](unsigned char c) { return std::isalnum(c); });
}

std::string random_name() {
    constexpr std::string_view letters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::array<unsigned char, random_length> bytes{};
    if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        bytes.fill(0);  // the name is then taken soon, and another is tried
    }
    std::string name(prefix);
    for (unsigned char b : bytes) name += letters[b % letters.size()];
    return name;
}

bool owned_by_us(const struct stat& st) { return st.st_uid == geteuid(); }

// Exactly what `create` makes: a folder of this user that only this user can enter.
bool private_folder(const struct stat& st) {
    return S_ISDIR(st.st_mode) && owned_by_us(st) && (st.st_mode & 07777) == 0700;
}

// Whether the marker in the open folder names `bundle`.
bool marks(int folder, const fs::path& bundle) {
    UniqueFd marker(openat(folder, made_marker, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!marker || fstat(marker.get(), &st) != 0 || !S_ISREG(st.st_mode) || !owned_by_us(st)) {
        return false;
    }
    const std::string expected = bundle.string();
    std::string text(expected.size() + 1, '\0');
    ssize_t n = read(marker.get(), text.data(), text.size());
    return n == static_cast<ssize_t>(expected.size()) && text.compare(0, n, expected) == 0;
}

// Whether `name` in the folder is something an install puts there, of the kind it puts.
bool made_by_an_install(int folder, const std::string& name) {
    auto st = entry_at(folder, name);
    if (!st) return false;
    if (name == made_marker || name == administrator_archive_name) return S_ISREG(st->st_mode);
    if (name == unpacked_bundle_name || name == previous_bundle_name) return S_ISDIR(st->st_mode);
    return false;
}

// Whether the sweep may take the folder, which it holds open and locked. When it cannot tell,
// the folder stays.
bool stale(int folder, const fs::path& bundle) {
    struct stat st {};
    if (fstat(folder, &st) != 0 || !private_folder(st) || !marks(folder, bundle)) return false;
    const std::vector<std::string> names = names_in(folder);
    if (!std::all_of(names.begin(), names.end(), [folder](const std::string& name) {
            return made_by_an_install(folder, name);
        })) {
        return false;  // the kept marker is among those
    }
    // Killed between moving the bundle aside and moving the new one in, this is the app; only
    // a bundle seen in its place says that it is not.
    bool holds_previous =
        std::find(names.begin(), names.end(), previous_bundle_name) != names.end();
    struct stat bundle_st {};
    return !holds_previous || lstat(bundle.c_str(), &bundle_st) == 0;
}

// The marker goes last, once nothing else is left, so that what cannot be removed yet (a file
// a process still holds on a FUSE volume) is still swept later. The folder itself goes only
// when `name` in `place` is still the folder held.
void remove_work_folder(int place, const std::string& name, int folder) {
    for (const std::string& entry : names_in(folder)) {
        if (entry != made_marker) remove_tree_at(folder, entry);
    }
    if (names_in(folder).size() > 1) return;
    unlinkat(folder, made_marker, 0);
    struct stat held {};
    auto there = entry_at(place, name);
    if (fstat(folder, &held) == 0 && there && same_file(held, *there)) {
        unlinkat(place, name.c_str(), AT_REMOVEDIR);
    }
}

}  // namespace

Result<WorkFolder> WorkFolder::create(int place, const fs::path& place_path,
                                      const fs::path& bundle) {
    UniqueFd held_place(fcntl(place, F_DUPFD_CLOEXEC, 0));
    if (!held_place) return err(os_error_text(errno));
    std::string name;
    for (int attempt = 0;; ++attempt) {
        name = random_name();
        if (mkdirat(place, name.c_str(), 0700) == 0) break;
        if (errno != EEXIST || attempt == 100) return err(os_error_text(errno));
    }
    // Someone who can write in `place` may have put something else under the name by now: a
    // link is not followed, and a folder that is not the empty private one just made is left.
    const std::string replaced = "the update's work folder " + (place_path / name).string() +
                                 " was replaced while it was made";
    auto folder = open_folder_at(place, name);
    if (!folder) return err(replaced + ": " + folder.error());
    struct stat st {};
    if (fstat(folder->get(), &st) != 0 || !private_folder(st) || !names_in(folder->get()).empty()) {
        return err(replaced);
    }
    flock(folder->get(), LOCK_EX);
    WorkFolder made(std::move(held_place), name, place_path / name, std::move(*folder));
    UniqueFd marker(
        openat(made.fd(), made_marker, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!marker) return err(os_error_text(errno));
    if (auto written = write_all(marker.get(), bundle.string()); !written) {
        return err(written.error());
    }
    return made;
}

Result<WorkFolder> WorkFolder::create(const fs::path& place, const fs::path& bundle) {
    auto held = open_folder_path(place);
    if (!held) return err(held.error());
    return create(held->get(), place, bundle);
}

WorkFolder::~WorkFolder() {
    if (!folder_ || kept_) return;
    remove_work_folder(place_.get(), name_, folder_.get());
}

void WorkFolder::keep() {
    kept_ = true;
    UniqueFd marker(
        openat(folder_.get(), kept_marker, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
}

std::vector<fs::path> work_places(const fs::path& bundle) {
    std::vector<fs::path> places;
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (!ec) places.push_back(temp);
    if (bundle.has_parent_path() && bundle.parent_path() != temp)
        places.push_back(bundle.parent_path());
    return places;
}

void remove_stale_work_folders(const std::vector<fs::path>& places, const fs::path& bundle) {
    for (const fs::path& place : places) {
        auto held = open_folder_path(place);
        if (!held) continue;
        for (const std::string& name : names_in(held->get())) {
            if (!work_folder_name(name)) continue;
            auto folder = open_folder_at(held->get(), name);
            if (!folder || flock(folder->get(), LOCK_EX | LOCK_NB) != 0) continue;  // in use
            if (stale(folder->get(), bundle)) remove_work_folder(held->get(), name, folder->get());
        }
    }
}

}  // namespace quillo::platform
