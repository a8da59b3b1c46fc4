/*
 * Makes a uniquely named folder under the system temporary folder, and removes it with its
 * contents on destruction.
 */
#include "scratch_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

ScratchDir::ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillo-launcher-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in the string's own buffer, so tmpl holds the real name
    // afterwards.
    if (mkdtemp(tmpl.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + tmpl);
    }
    path_ = tmpl;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // Removal errors are swallowed, so a destructor never throws.
    std::filesystem::remove_all(path_, ignored);
}
