/*
 * Starts the desktop app on the sample engine, each time in a home of its own, and checks how a
 * start goes by reading the app's output, its session.json, its data folder and the clipboard. The
 * tests cover a normal start, the choice of port, starting when socket diagnostics are refused,
 * automatic restarts, and the start-failure alert with its copied details. EngineApp turns
 * AppOptions into the files, environment and command line, and only then launches the process, so
 * everything a test plants on disk is in place before the app looks for it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "engine/port_reservation.h"
#include "harness.h"

namespace quillo::test {
namespace {

namespace fs = std::filesystem;

// Copied details always begin with this headline, a newline, the body and a blank line; the tests
// strip that prefix and compare only what follows.
const std::string headline = "Quillo couldn't start its engine.";
const std::string body =
    "Quit and open Quillo again. If this keeps happening, copy the details and write to support.";

// The constructor applies these in a fixed order: the switches file, then prepare, then unset,
// then env, and wrapper last.
struct AppOptions {
    std::string switches;                               // the sample engine's file
    std::function<void(const fs::path& data)> prepare;  // the data folder before the start
    std::vector<std::string> wrapper;                   // runs the app, as in `unshare -n`
    std::vector<std::string> unset;                     // variables the app does not get
    std::map<std::string, std::string> env;             // variables the app gets besides
};

// The app on the sample engine, in a home of its own; switches go to the engine's file.
class EngineApp {
  public:
    // With empty switches no sample-engine.json is written, and the data folder is not created
    // here either.
    explicit EngineApp(const std::string& switches = "")
        : EngineApp(AppOptions{switches, nullptr, {}, {}, {}}) {}
    // A variable named in both unset and env ends up with env's value, because the erasing happens
    // before the overrides.
    explicit EngineApp(const AppOptions& options) {
        data_ = home_.path() / "data" / "app.quillo.desktop";
        auto env = app_environment(home_.path());
        if (!options.switches.empty()) {
            fs::create_directories(data_);
            std::ofstream(data_ / "sample-engine.json") << options.switches;
        }
        // prepare gets the data path even when nothing has created that folder yet, so a callback
        // that writes into it must create it first.
        if (options.prepare) options.prepare(data_);
        for (const auto& name : options.unset) env.erase(name);
        for (const auto& [name, value] : options.env) env[name] = value;
        // The wrapper's words come first and the app's path last, so a wrapper that ends with exec
        // "$@" or similar runs the app as its final arguments.
        std::vector<std::string> argv = options.wrapper;
        argv.push_back(QUILLO_APP);
        process_ = std::make_unique<Process>(argv, env);
    }

    Process& process() { return *process_; }
    fs::path session_file() const { return data_ / "session.json"; }
    fs::path data() const { return data_; }
    std::string all_output() const { return process_->out() + process_->err(); }

    // Pids the sample engine reported, in start order.
    std::vector<pid_t> engine_pids() const {
        // Every engine start prints its own line, so after restarts this holds one pid per start
        // that got far enough to report.
        std::vector<pid_t> pids;
        std::string out = process_->out();
        std::regex line("\\[next\\] engine pid=([0-9]+) port=([0-9]+)");
        for (auto it = std::sregex_iterator(out.begin(), out.end(), line);
             it != std::sregex_iterator(); ++it) {
            pids.push_back(std::stoi((*it)[1]));
        }
        return pids;
    }

  private:
    TempDir home_;
    fs::path data_;
    std::unique_ptr<Process> process_;
};

// Holds loopback ports, as another program would.
std::vector<ReservedPort> occupy(uint16_t first, uint16_t end) {
    std::vector<ReservedPort> held;
    // Each port is asked for as a one-port range. A result is kept only when it is that exact
    // port, so a port that is already busy is skipped, and the size of the vector tells the caller
    // how many ports were free.
    for (uint32_t port = first; port < end; ++port) {
        auto r = reserve_port(static_cast<uint16_t>(port), static_cast<uint16_t>(port + 1));
        if (r && r->port == port) held.push_back(std::move(*r));
    }
    return held;
}

// Waits for the session request and then for the page request; the second wait is short because
// the page follows the session.
void expect_started_on_port(EngineApp& app, uint16_t port) {
    ASSERT_TRUE(app.process().wait_for_text("[next] request GET /__quillo/session", 60s))
        << app.all_output();
    ASSERT_TRUE(app.process().wait_for_text("[next] request GET /", 10s));
    EXPECT_NE(app.process().out().find("[next] engine pid="), std::string::npos);
    // The spaces on both sides make sure that one port number does not match inside a longer one.
    EXPECT_NE(app.process().out().find(" port=" + std::to_string(port) + " "), std::string::npos)
        << app.process().out();
    auto session = nlohmann::json::parse(read_file(app.session_file()));
    EXPECT_EQ(session["origin"], "http://127.0.0.1:" + std::to_string(port));
}

TEST(EngineStart, NormalStartPublishesTheSessionAndShowsTheEnginePage) {
    EngineApp app;
    ASSERT_TRUE(app.process().wait_for_text("[next] request GET /__quillo/session", 60s))
        << app.all_output();
    ASSERT_TRUE(app.process().wait_for_text("[next] request GET /", 10s));

    std::string text = read_file(app.session_file());
    auto session = nlohmann::json::parse(text);
    std::string secret = session["secret"];
    EXPECT_TRUE(std::regex_match(secret, std::regex("[0-9a-f]{64}")));
    std::smatch port;
    std::string out = app.process().out();
    ASSERT_TRUE(std::regex_search(out, port, std::regex("engine pid=[0-9]+ port=([0-9]+)")));
    EXPECT_EQ(session["origin"], "http://127.0.0.1:" + port[1].str());
    // Only the permission bits are compared, so the file type bits in st_mode do not matter.
    struct stat st {};
    ASSERT_EQ(stat(app.session_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(fs::is_directory(app.data() / "generated"));
    // The sample engine reports the names of the QUILLO_ variables it received and its arguments;
    // this expects exactly these four names and no arguments.
    EXPECT_NE(out.find("[next] engine env=QUILLO_DATA_DIR,QUILLO_MEDIA_DIR,QUILLO_NODE_BIN,"
                       "QUILLO_SESSION argv=[]"),
              std::string::npos)
        << out;

    std::vector<pid_t> engines = app.engine_pids();
    ASSERT_EQ(engines.size(), 1u);
    auto window = find_window("Quillo", 10s);
    ASSERT_TRUE(window);
    request_close(*window);
    EXPECT_EQ(app.process().wait_exit(20s), 0);
    EXPECT_TRUE(all_gone(engines, 10s));
    // Closing the window must remove both the published file and any leftover temporary file.
    EXPECT_FALSE(fs::exists(app.session_file()));
    EXPECT_FALSE(fs::exists(app.data() / "session.json.tmp"));
    // Searching the whole output for the secret shows that it was never logged.
    EXPECT_EQ(app.all_output().find(secret), std::string::npos) << "the secret leaked";
}

// Where the kernel's socket diagnostics cannot be asked, the engine page still opens: the
// socket tables in /proc tell who listens, and only where they cannot either does the shell
// take the accepted connection as the engine's, and says so once.
struct WithoutSockDiag {
    const char* name;
    // Passed to the preload library through REFUSE_SOCK_DIAG. nothing_tells is true only for
    // "blind", where neither the diagnostics nor /proc can be read.
    const char* refusal;  // how the preload library takes the diagnostics away
    bool nothing_tells;
};

void PrintTo(const WithoutSockDiag& c, std::ostream* os) { *os << c.name; }

class EngineStartWithoutSockDiag : public ::testing::TestWithParam<WithoutSockDiag> {};

TEST_P(EngineStartWithoutSockDiag, ThePageReachesTheEngine) {
    const WithoutSockDiag& c = GetParam();
    AppOptions options;
    options.env = {{"LD_PRELOAD", QUILLO_REFUSE_SOCK_DIAG}, {"REFUSE_SOCK_DIAG", c.refusal}};
    // A sanitizer build's runtime would otherwise insist on being loaded first.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Appended to any existing options after a colon; when none are set the value simply starts
    // with the colon.
    options.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    EngineApp app(options);
    ASSERT_TRUE(app.process().wait_for_text("[next] request GET /__quillo/session", 60s))
        << app.all_output();
    ASSERT_TRUE(app.process().wait_for_text("[next] request GET /", 10s));

    const std::string err = app.process().err();
    const std::regex fallback(
        "\\[quillo\\] cannot tell which process listens on port [0-9]+, so the engine is taken "
        "to be the one that accepted\n");
    // The fallback must be announced exactly once in the blind case, however many connections are
    // accepted, and never when /proc can still answer.
    const auto lines = std::distance(std::sregex_iterator(err.begin(), err.end(), fallback),
                                     std::sregex_iterator());
    EXPECT_EQ(lines, c.nothing_tells ? 1 : 0) << err;

    auto window = find_window("Quillo", 10s);
    ASSERT_TRUE(window);
    request_close(*window);
    EXPECT_EQ(app.process().wait_exit(20s), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, EngineStartWithoutSockDiag,
    ::testing::Values(WithoutSockDiag{"SocketRefusedWithEacces", "eacces", false},
                      WithoutSockDiag{"SocketRefusedWithEafnosupport", "eafnosupport", false},
                      WithoutSockDiag{"Ipv6AnsweredWithAnError", "inet6-error", false},
                      WithoutSockDiag{"KernelWithoutIpv6", "no-inet6", false},
                      WithoutSockDiag{"NeitherDiagnosticsNorSocketTables", "blind", true}),
    [](const ::testing::TestParamInfo<WithoutSockDiag>& info) { return info.param.name; });

TEST(EngineStart, TakesTheNextPortWhenTheFirstIsBusy) {
    // Only the first candidate is held, so the app must move on to the one right after it.
    auto held = occupy(first_engine_port, first_engine_port + 1);
    ASSERT_EQ(held.size(), 1u);
    EngineApp app;
    expect_started_on_port(app, first_engine_port + 1);
}

TEST(EngineStart, UsesASystemPortWhenAllCandidatesAreBusy) {
    // All 20 candidates are held, so the app's port must lie outside the range [first_engine_port,
    // engine_port_end).
    auto held = occupy(first_engine_port, engine_port_end);
    ASSERT_EQ(held.size(), 20u) << "the candidate ports must be free for this test";
    EngineApp app;
    ASSERT_TRUE(app.process().wait_for_text("[next] request GET /__quillo/session", 60s))
        << app.all_output();
    std::smatch m;
    std::string out = app.process().out();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("engine pid=[0-9]+ port=([0-9]+)")));
    int port = std::stoi(m[1]);
    EXPECT_TRUE(port < first_engine_port || port >= engine_port_end) << port;
    auto session = nlohmann::json::parse(read_file(app.session_file()));
    EXPECT_EQ(session["origin"], "http://127.0.0.1:" + std::to_string(port));
}

std::optional<std::string> wait_for_alert() { return find_window("Quillo can't start", 60s); }

TEST(StartFailure, CopyDetailsPutsTheTextsAndTheEngineOutputOnTheClipboard) {
    // The sentinel lets clipboard_once_changed tell a fresh copy apart from whatever the clipboard
    // held before.
    set_clipboard("before");
    EngineApp app(R"({"exitBeforeReady": 7})");
    auto alert = wait_for_alert();
    ASSERT_TRUE(alert) << app.all_output();
    std::vector<pid_t> engines = app.engine_pids();
    press_keys(*alert, {"Return"});  // focus starts on "Copy details"
    EXPECT_EQ(app.process().wait_exit(20s), 1) << app.all_output();

    auto copied = clipboard_once_changed("before", 10s);
    ASSERT_TRUE(copied);
    std::string prefix = headline + "\n" + body + "\n\n";
    ASSERT_EQ(copied->substr(0, prefix.size()), prefix) << *copied;
    std::string details = copied->substr(prefix.size());
    EXPECT_NE(details.find("sample engine: failing on purpose\n"), std::string::npos) << details;
    EXPECT_NE(details.find("sample engine: exiting with status 7 before ready\n"),
              std::string::npos);
    // The details end with the engine's exit line and have no newline after it.
    EXPECT_TRUE(details.ends_with("server exited: Some(7)")) << details;
    EXPECT_NE(app.process().err().find("[quillo] server never came up on port "),
              std::string::npos);
    EXPECT_TRUE(all_gone(engines, 10s));
    EXPECT_FALSE(fs::exists(app.session_file()));
}

TEST(StartFailure, QuitCopiesNothing) {
    set_clipboard("untouched");
    EngineApp app(R"({"exitBeforeReady": 1})");
    auto alert = wait_for_alert();
    ASSERT_TRUE(alert) << app.all_output();
    // Tab moves focus off "Copy details" before Return, so the other button is pressed and the
    // clipboard must stay as it was.
    press_keys(*alert, {"Tab", "Return"});
    EXPECT_EQ(app.process().wait_exit(20s), 1);
    EXPECT_EQ(clipboard(), "untouched");
}

// Copies the alert's details, as the user would, and returns them; the app ends with status 1.
std::optional<std::string> copied_details(EngineApp& app) {
    set_clipboard("before");
    auto alert = wait_for_alert();
    if (!alert) {
        ADD_FAILURE() << "no alert\n" << app.all_output();
        return std::nullopt;
    }
    press_keys(*alert, {"Return"});  // focus starts on "Copy details"
    EXPECT_EQ(app.process().wait_exit(20s), 1) << app.all_output();
    auto copied = clipboard_once_changed("before", 10s);
    std::string prefix = headline + "\n" + body + "\n\n";
    if (!copied || !copied->starts_with(prefix)) {
        ADD_FAILURE() << "copied: " << copied.value_or("nothing");
        return std::nullopt;
    }
    return copied->substr(prefix.size());
}

TEST(AutomaticRestart, ThreeRestartsThenTheAlert) {
    // An engine crashing after 400 ms gives four starts in all, the first plus three restarts, and
    // the fourth stop brings up the alert.
    EngineApp app(R"({"crashAfterMs": 400})");
    auto details = copied_details(app);
    ASSERT_TRUE(details);
    EXPECT_EQ(*details, "the server stopped 4 times in this session");
    std::string err = app.process().err();
    EXPECT_EQ(count(err, "[quillo] server stopped unexpectedly, starting it again\n"), 3) << err;
    EXPECT_EQ(count(read_file(app.data() / "sample-engine-starts.log"), "start pid="), 4);
    EXPECT_TRUE(all_gone(app.engine_pids(), 10s));
}

// The diagnostic line that names the failure, without the details that follow it.
std::string diagnostic_before(const std::string& err, const std::string& details) {
    // For example, with err "a\n[quillo] x: D\n" and details "D", at points to D and line to the
    // first newline, so this returns "[quillo] x: ". If the details sit on the first line, rfind
    // gives npos, npos + 1 wraps to 0, and the substring starts at 0. When the details are not
    // found at all, this returns "".
    size_t at = err.find(details + "\n");
    if (at == std::string::npos) return "";
    size_t line = err.rfind('\n', at);
    return err.substr(line == std::string::npos ? 0 : line + 1, at - (line + 1));
}

TEST(StartFailure, NoDataFolderAnywhere) {
    // Neither HOME nor XDG_DATA_HOME, and a password database without a home for the user.
    TempDir db;
    fs::path passwd = db.path() / "passwd";
    // Root's entry has an empty home field, so the password database cannot supply a home either.
    std::ofstream(passwd) << "root:x:0:0:root::/bin/sh\n";
    AppOptions options;
    options.unset = {"HOME", "XDG_DATA_HOME"};
    // The mount happens in a private mount namespace, so /etc/passwd changes only for the app.
    // "$0" is the temporary passwd file, and "$@" is the app's path appended after it.
    options.wrapper = {"unshare",
                       "-m",
                       "--propagation",
                       "private",
                       "sh",
                       "-c",
                       "mount --bind \"$0\" /etc/passwd && exec \"$@\"",
                       passwd.string()};
    EngineApp app(options);
    auto details = copied_details(app);
    ASSERT_TRUE(details);
    EXPECT_EQ(*details,
              "missing app data directory: unknown path: HOME is not set and the password "
              "database has no home for this user");
    EXPECT_EQ(app.process().err().find("[quillo]"), std::string::npos) << "no diagnostic line";
}

TEST(StartFailure, SessionFileCannotBeWritten) {
    AppOptions options;
    options.prepare = [](const fs::path& data) {
        // A directory standing where session.json goes makes the write fail with EISDIR, error 21.
        fs::create_directories(data / "session.json" / "in the way");
    };
    EngineApp app(options);
    auto details = copied_details(app);
    ASSERT_TRUE(details);
    EXPECT_EQ(*details, "failed to write session file: Is a directory (os error 21)");
    EXPECT_EQ(app.process().err().find("[quillo]"), std::string::npos) << "no diagnostic line";
    EXPECT_TRUE(all_gone(app.engine_pids(), 10s));
}

TEST(StartFailure, MediaFolderCannotBeMade) {
    AppOptions options;
    options.prepare = [](const fs::path& data) {
        fs::create_directories(data);
        // A plain file at "generated" makes creating the folder fail with ENOTDIR, error 20. No
        // engine pid is reported, so the failure comes before any engine is spawned.
        std::ofstream(data / "generated") << "a file where the media folder goes";
    };
    EngineApp app(options);
    auto details = copied_details(app);
    ASSERT_TRUE(details);
    EXPECT_EQ(*details, "Not a directory (os error 20)");
    std::string line = diagnostic_before(app.process().err(), *details);
    EXPECT_TRUE(
        std::regex_match(line, std::regex(R"(\[quillo\] failed to start server on port [0-9]+: )")))
        << app.process().err();
    EXPECT_TRUE(app.engine_pids().empty());
}

// Holds the candidate ports in a network namespace whose ephemeral range is those same
// ports, so that not even the system can pick one; the holder ends once the app is gone.
const char* hold_all_ports = R"(
ip link set lo up &&
echo "41730 41749" > /proc/sys/net/ipv4/ip_local_port_range &&
mkfifo "$0/held" || exit 1
"$1" -e '
const net = require("net");
let open = 0;
for (let p = 41730; p < 41750; p++) {
  net.createServer().listen(p, "127.0.0.1", () => { if (++open === 20) console.log("held"); });
}
const parent = process.ppid;
setInterval(() => { if (process.ppid !== parent) process.exit(0); }, 200);
' > "$0/held" &
read line < "$0/held"
shift
exec "$@"
)";

TEST(StartFailure, NoPortCanBeReserved) {
    TempDir sync;
    AppOptions options;
    // unshare -n gives the script a network namespace of its own, so the held ports and the
    // narrowed ephemeral range affect only the app. Inside the script "$0" is the sync folder and
    // "$1" is node; after the shift, "$@" is the app. Reading from the fifo blocks until all 20
    // listeners are up.
    options.wrapper = {"unshare",  "-n", "sh", "-c", hold_all_ports, sync.path().string(),
                       QUILLO_NODE};
    EngineApp app(options);
    auto details = copied_details(app);
    ASSERT_TRUE(details);
    // With every candidate held and no ephemeral port left, the reservation fails with EADDRINUSE,
    // error 98, before any engine is started.
    EXPECT_EQ(*details, "Address already in use (os error 98)");
    EXPECT_EQ(diagnostic_before(app.process().err(), *details),
              "[quillo] failed to reserve sidecar port: ");
    EXPECT_TRUE(app.engine_pids().empty());
}

}  // namespace
}  // namespace quillo::test
