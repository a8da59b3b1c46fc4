#pragma once
// A test home with a login-shell stand-in: a /bin/sh script that records how it was started
// (arguments, where its standard streams go, its pid) into $HOME and then runs a body.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "engine_test_support.h"

namespace quillo::test {

// What the probe must pass as the login shell's script, written out independently.
inline const std::string kProbeScript =
    "printf '\\n%s\\n%s\\n' \"$PATH\" \"${CODEX_IMAGEGEN_MODEL-}\"";

inline const std::string kRecordingPrelude = R"sh(#!/bin/sh
rec="$HOME/record"
echo started >> "$rec.starts"
printf '%s' "$1" > "$rec.arg1"
printf '%s' "$2" > "$rec.arg2"
out=$(readlink /proc/$$/fd/1)
printf '%s' "$out" > "$rec.stdout"
stat -c %a "$out" > "$rec.mode"
readlink /proc/$$/fd/0 > "$rec.stdin"
readlink /proc/$$/fd/2 > "$rec.stderr"
n=0
for f in /proc/$$/fd/*; do
    if [ "$(readlink "$f")" = "$out" ]; then n=$((n+1)); fi
done
echo $n > "$rec.links"
echo $$ > "$rec.pid"
)sh";

// HOME, TMPDIR and PATH point into a fresh folder; SHELL and CODEX_IMAGEGEN_MODEL unset.
class ShellHome {
  public:
    ShellHome()
        : home_(root_.path() / "home"),
          tmpdir_(root_.path() / "tmp"),
          bin_(root_.path() / "bin"),
          env_home_("HOME", home_.string()),
          env_tmpdir_("TMPDIR", tmpdir_.string()),
          env_path_("PATH", "/usr/bin:/bin"),
          env_shell_("SHELL", std::nullopt),
          env_model_("CODEX_IMAGEGEN_MODEL", std::nullopt) {
        fs::create_directories(home_);
        fs::create_directories(tmpdir_);
        fs::create_directories(bin_);
    }

    const fs::path& home() const { return home_; }
    const fs::path& tmpdir() const { return tmpdir_; }
    const fs::path& bin() const { return bin_; }

    fs::path login_shell(const std::string& body, const std::string& name = "loginsh") const {
        const fs::path path = bin_ / name;
        write_script(path, kRecordingPrelude + body);
        return path;
    }

    bool started() const { return fs::exists(home_ / "record.starts"); }
    int starts() const {
        const std::string text = read_file(home_ / "record.starts");
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    // A file that a login-shell body wrote into $HOME, without its final line feed.
    std::string record_at(const std::string& name) const {
        std::string text = read_file(home_ / name);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    std::string record(const std::string& what) const {
        std::string text = read_file(home_ / ("record." + what));
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    // The login shell got "-lic" and the script, null stdin and stderr, and its stdout on a
    // private file named after this process in TMPDIR, which is gone now. Returns the
    // sequence number from the file's name.
    unsigned long long expect_probe_contract() const {
        EXPECT_EQ(kProbeScript.size(), 54u);
        EXPECT_EQ(record("arg1"), "-lic");
        EXPECT_EQ(record("arg2"), kProbeScript);
        EXPECT_EQ(record("stdin"), "/dev/null");
        EXPECT_EQ(record("stderr"), "/dev/null");
        EXPECT_EQ(record("mode"), "600");
        EXPECT_EQ(record("links"), "1") << "the probe's own descriptor leaked into the shell";
        // <TMPDIR>/quillo-shell-<pid>-<nanoseconds>-<sequence>
        const std::string prefix =
            tmpdir_.string() + "/quillo-shell-" + std::to_string(::getpid()) + "-";
        const std::string out = record("stdout");
        unsigned long long seq = 0;
        const bool prefixed = out.rfind(prefix, 0) == 0;
        EXPECT_TRUE(prefixed) << out;
        if (prefixed) {
            const std::string numbers = out.substr(prefix.size());
            const std::size_t dash = numbers.find('-');
            const bool two_numbers =
                dash != std::string::npos && dash > 0 && dash + 1 < numbers.size() &&
                numbers.find_first_not_of("0123456789-") == std::string::npos &&
                numbers.find('-', dash + 1) == std::string::npos;
            EXPECT_TRUE(two_numbers) << out;
            if (two_numbers) {
                EXPECT_GT(std::stoull(numbers.substr(0, dash)), 1'600'000'000'000'000'000ULL);
                seq = std::stoull(numbers.substr(dash + 1));
            }
        }
        EXPECT_TRUE(names_in(tmpdir_).empty());
        return seq;
    }

  private:
    TempDir root_;
    fs::path home_, tmpdir_, bin_;
    ScopedEnv env_home_, env_tmpdir_, env_path_, env_shell_, env_model_;
};

}  // namespace quillo::test
