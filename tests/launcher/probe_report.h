#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/result.h"

// What the probe runtime found of its own process; byte strings already decoded.
struct ProbeReport {
    long pid = -1;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string fd[3];  // "null", "other" or "closed"
    unsigned long long sig_ignored = 0;
    unsigned long long sig_blocked = 0;
    std::string cwd;

    static bool has(unsigned long long signal_set, int signal) {
        return (signal_set >> (signal - 1)) & 1;
    }
};

quillo::Result<ProbeReport> read_probe_report(const std::filesystem::path& path);

// "NAME=value" entries as a map from name to value; entries without "=" are left out.
std::map<std::string, std::string> variables(const std::vector<std::string>& entries);
