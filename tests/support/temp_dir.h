#pragma once
// A private folder for a test, removed with everything in it when the object goes.
#include <filesystem>

namespace quillo::test {

class TempDir {
  public:
    // Always under /tmp, never under TMPDIR: tests point TMPDIR into these folders.
    TempDir();
    ~TempDir();  // folders a test made read-only go too
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace quillo::test
