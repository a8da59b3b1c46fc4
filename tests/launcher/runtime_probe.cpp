// Started in the runtime's place. Writes what it finds of its own process to the file named
// by QUILLO_PROBE_REPORT, one "key value" per line, then a fixed line to stdout, and exits
// with 42 so that a test can tell the runtime's status from the launcher's.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "hex.h"

extern char** environ;

namespace {

std::string descriptor_kind(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return "closed";
    struct stat null {};
    if (stat("/dev/null", &null) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == null.st_rdev)
        return "null";
    return "other";
}

std::string status_field(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0) {
            auto value = line.substr(name.size() + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    }
    return "missing";
}

}  // namespace

int main(int argc, char* argv[]) {
    const char* report_path = std::getenv("QUILLO_PROBE_REPORT");
    if (report_path == nullptr) return 3;
    std::ofstream report(report_path, std::ios::binary | std::ios::trunc);
    report << "pid " << getpid() << '\n';
    for (int i = 0; i < argc; ++i) report << "arg " << to_hex(argv[i]) << '\n';
    for (char** e = environ; *e != nullptr; ++e) report << "env " << to_hex(*e) << '\n';
    for (int fd = 0; fd <= 2; ++fd) report << "fd" << fd << ' ' << descriptor_kind(fd) << '\n';
    report << "sigign " << status_field("SigIgn") << '\n';
    report << "sigblk " << status_field("SigBlk") << '\n';
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr) report << "cwd " << to_hex(cwd) << '\n';
    report.close();
    if (!report) return 4;
    std::cout << "probe ran\n" << std::flush;
    return 42;
}
