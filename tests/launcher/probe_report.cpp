/*
 * Reads the probe's report back into a ProbeReport, one "key value" line at a time, and splits
 * "NAME=value" entries into a map. An unreadable file or a line without a space is an error.
 * Unknown keys are passed over. Arguments, environment entries and the working folder come
 * hex-encoded and are decoded with from_hex.
 */
#include "probe_report.h"

#include <fstream>

#include "hex.h"

quillo::Result<ProbeReport> read_probe_report(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return quillo::err("no probe report at " + path.string() + ": the runtime did not run");
    ProbeReport report;
    std::string line;
    while (std::getline(in, line)) {
        auto space = line.find(' ');
        if (space == std::string::npos) return quillo::err("bad probe line: " + line);
        std::string key = line.substr(0, space);
        std::string value = line.substr(space + 1);
        if (key == "pid") {
            report.pid = std::stol(value);
        } else if (key == "arg") {
            report.args.push_back(from_hex(value));
        } else if (key == "env") {
            report.env.push_back(from_hex(value));
        } else if (key.size() == 3 && key.starts_with("fd")) {
            report.fd[key[2] - '0'] = value;
        } else if (key == "sigign") {
            // The value is the hex mask from /proc/self/status, where bit n-1 stands for signal n.
            // For example, "0000000000004003" has bits 0, 1 and 14 set, so ProbeReport::has finds
            // signals 1, 2 and 15.
            report.sig_ignored = std::stoull(value, nullptr, 16);
        } else if (key == "sigblk") {
            report.sig_blocked = std::stoull(value, nullptr, 16);
        } else if (key == "cwd") {
            report.cwd = from_hex(value);
        }
    }
    return report;
}

std::map<std::string, std::string> variables(const std::vector<std::string>& entries) {
    std::map<std::string, std::string> env;
    for (const std::string& entry : entries) {
        if (const size_t eq = entry.find('='); eq != std::string::npos) {
            // The split is at the first '=', so "A=b=c" maps A to "b=c". A later entry with the
            // same name overwrites an earlier one.
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    return env;
}
