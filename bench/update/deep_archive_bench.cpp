// Times the check's inspection and the install of small archives of many files in deep
// folders, and reports the peak RSS of each. Run by hand: deep_archive_bench.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/updater/install.h"
#include "platform/updater/unpack.h"
#include "update_fixture.h"

namespace {

namespace fs = std::filesystem;
using quillo::test::Entry;

struct Shape {
    const char* name;
    int files;
    int depth;  // folders, each of a one-letter name
};

// The smallest app, then `depth` nested folders holding `files` files at their bottom.
std::vector<std::uint8_t> deep_archive(const Shape& shape) {
    std::vector<Entry> entries = quillo::test::app_entries();
    std::string folder = "Quillo.app/Contents/Resources/";
    entries.push_back({Entry::Kind::folder, folder, "", 0755});
    for (int i = 0; i < shape.depth; ++i) {
        folder += "d/";
        entries.push_back({Entry::Kind::folder, folder, "", 0755});
    }
    for (int i = 0; i < shape.files; ++i) {
        entries.push_back({Entry::Kind::file, folder + std::to_string(i), "", 0644});
    }
    return quillo::test::tar_gz(entries);
}

// Runs `step` in a child, so that its peak RSS is its own; prints the time, the peak and the
// outcome.
void measure(const char* what, const std::function<std::string()>& step) {
    std::fflush(stdout);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        std::string outcome = step();
        std::printf("    %-8s %s\n", what, outcome.c_str());
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("    %-8s %.2f s, peak RSS %ld MiB\n", what, seconds, usage.ru_maxrss / 1024);
}

std::string outcome(const quillo::Result<void>& result) {
    return result.ok() ? "accepted" : "refused: " + result.error();
}

}  // namespace

int main() {
    const Shape shapes[] = {
        {"20,000 files 300 folders deep", 20'000, 300},
        {"98,000 files 490 folders deep (paths near the 1,024-byte bound)", 98'000, 490},
        {"98,000 files 1,500 folders deep", 98'000, 1'500},
    };
    for (const Shape& shape : shapes) {
        quillo::test::TempHome home;
        std::vector<std::uint8_t> archive = deep_archive(shape);
        malloc_trim(0);  // the entries it was built from stay out of the children's figures
        std::printf("%s: %zu bytes\n", shape.name, archive.size());
        measure("check", [&] { return outcome(quillo::platform::inspect_archive(archive)); });
        fs::path bundle = home.root() / "Apps/Quillo.app";
        quillo::test::make_bundle(bundle, "old");
        measure("install",
                [&] { return outcome(quillo::platform::install_bundle(archive, bundle)); });
    }
}
