/*
 * Helpers for the engine tests that change an environment variable for one scope, and write, read
 * and inspect files and folders. ScopedEnv records a variable's earlier value when it is built
 * and, when destroyed, sets that value back or removes the variable if it had none.
 */
#pragma once
// Environment overrides and small file helpers for the engine tests.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quillo::test {

namespace fs = std::filesystem;

// Sets (or unsets, with nullopt) an environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        // A variable absent at construction leaves old_ empty, so the destructor unsets it instead
        // of setting it to an empty string.
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        apply(value);
    }
    // Copies are disabled so that no two objects restore the same variable.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { apply(old_); }

  private:
    void apply(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    std::string name_;
    std::optional<std::string> old_;
};

inline void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Missing parent folders are created first, and a failed write throws, so a test never goes on
    // with a half-written file.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_script(const fs::path& path, const std::string& body) {
    write_file(path, body);
    // Gives the script mode 0755: all rights for the owner, read and execute for everyone else.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

inline unsigned mode_of(const fs::path& path) {
    struct stat st {};
    // A missing file gives 0; otherwise only the permission, set-id and sticky bits are kept and
    // the file-type bits are dropped.
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

inline std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    // The order of names is the directory iterator's, which is unspecified.
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

}  // namespace quillo::test
