/*
 * Builds the update URL for this machine: fill_endpoint substitutes the running version and the
 * UpdateTarget fields from this_target into the endpoint's placeholders. target_keys gives the
 * manifest keys to look up for that same target, most specific first.
 */
#include "platform/updater/endpoint.h"

#include <sys/utsname.h>

#include <cstdio>

namespace quillo::platform {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes just after the inserted text, so a value that itself contains the
    // placeholder is not replaced again; e.g. "a{{arch}}b" filled with "x86_64" resumes at the
    // "b".
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// "+" and control characters would change what the version means inside a URL.
std::string encode_version(std::string_view version) {
    std::string out;
    for (unsigned char c : version) {
        // Only these bytes are escaped; e.g. "1.2+build" becomes "1.2%2Bbuild", and every other
        // byte, including '/' and '?', is copied as it is.
        if (c == '+' || c < 0x20 || c == 0x7f) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string machine() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    utsname names{};
    if (uname(&names) == 0) return names.machine;
    return "unknown";
#endif
}

}  // namespace

UpdateTarget this_target() { return {"linux", machine(), "app"}; }

std::string fill_endpoint(std::string_view endpoint, const UpdateTarget& target,
                          std::string_view current_version) {
    std::string version = encode_version(current_version);
    std::string url(endpoint);
    // The version is escaped, but the target, arch and bundle type are inserted as they are.
    replace_all(url, "%7B%7Bcurrent_version%7D%7D", version);
    replace_all(url, "%7B%7Btarget%7D%7D", target.target);
    replace_all(url, "%7B%7Barch%7D%7D", target.arch);
    replace_all(url, "%7B%7Bbundle_type%7D%7D", target.bundle_type);
    replace_all(url, "{{current_version}}", version);
    replace_all(url, "{{target}}", target.target);
    replace_all(url, "{{arch}}", target.arch);
    replace_all(url, "{{bundle_type}}", target.bundle_type);
    return url;
}

std::vector<std::string> target_keys(const UpdateTarget& target) {
    return {target.target + "-" + target.arch + "-" + target.bundle_type,
            target.target + "-" + target.arch};
}

}  // namespace quillo::platform
