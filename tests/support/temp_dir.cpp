/*
 * Makes a uniquely named folder under a fixed /tmp pattern and removes it on destruction, after
 * first making every folder in it writable and searchable by the owner.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace quillo::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = "/tmp/quillo-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Read-only or unsearchable folders would stop remove_all, so owner rights are added first.
    // Symlinked folders are skipped so nothing outside the tree changes. Any error ends the walk
    // and is otherwise ignored.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

}  // namespace quillo::test
