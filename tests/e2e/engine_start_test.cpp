#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "engine/port_reservation.h"
#include "harness.h"

namespace quillo::test {
namespace {

namespace fs = std::filesystem;

const std::string headline = "Quillo couldn't start its engine.";
const std::string body =
    "Quit and open Quillo again. If this keeps happening, copy the details and write to support.";

// The app on the sample engine, in a home of its own; switches go to the engine's file.
class EngineApp {
public:
    explicit EngineApp(const std::string& switches = "") {
        data_ = home_.path() / "data" / "app.quillo.desktop";
        auto env = app_environment(home_.path());
        if (!switches.empty()) {
            fs::create_directories(data_);
            std::ofstream(data_ / "sample-engine.json") << switches;
        }
        process_ = std::make_unique<Process>(std::vector<std::string>{QUILLO_APP}, env);
    }

    Process& process() { return *process_; }
    fs::path session_file() const { return data_ / "session.json"; }
    fs::path data() const { return data_; }
    std::string all_output() const { return process_->out() + process_->err(); }

    // Pids the sample engine reported, in start order.
    std::vector<pid_t> engine_pids() const {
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

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t pos = 0; (pos = text.find(needle, pos)) != std::string::npos; pos += needle.size()) ++n;
    return n;
}

// Holds loopback ports, as another program would.
std::vector<ReservedPort> occupy(uint16_t first, uint16_t end) {
    std::vector<ReservedPort> held;
    for (uint32_t port = first; port < end; ++port) {
        auto r = reserve_port(static_cast<uint16_t>(port), static_cast<uint16_t>(port + 1));
        if (r && r->port == port) held.push_back(std::move(*r));
    }
    return held;
}

void expect_started_on_port(EngineApp& app, uint16_t port) {
    ASSERT_TRUE(app.process().wait_for_text("[next] request GET /__quillo/session", 60s))
        << app.all_output();
    ASSERT_TRUE(app.process().wait_for_text("[next] request GET /", 10s));
    EXPECT_NE(app.process().out().find("[next] engine pid="), std::string::npos);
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
    struct stat st{};
    ASSERT_EQ(stat(app.session_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(fs::is_directory(app.data() / "generated"));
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
    EXPECT_FALSE(fs::exists(app.session_file()));
    EXPECT_FALSE(fs::exists(app.data() / "session.json.tmp"));
    EXPECT_EQ(app.all_output().find(secret), std::string::npos) << "the secret leaked";
}

TEST(EngineStart, TakesTheNextPortWhenTheFirstIsBusy) {
    auto held = occupy(first_engine_port, first_engine_port + 1);
    ASSERT_EQ(held.size(), 1u);
    EngineApp app;
    expect_started_on_port(app, first_engine_port + 1);
}

TEST(EngineStart, UsesASystemPortWhenAllCandidatesAreBusy) {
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
    set_clipboard("before");
    EngineApp app(R"({"exitBeforeReady": 7})");
    auto alert = wait_for_alert();
    ASSERT_TRUE(alert) << app.all_output();
    std::vector<pid_t> engines = app.engine_pids();
    press_keys(*alert, {"Return"});  // focus starts on "Copy details"
    EXPECT_EQ(app.process().wait_exit(20s), 1) << app.all_output();

    auto copied = clipboard();
    ASSERT_TRUE(copied);
    std::string prefix = headline + "\n" + body + "\n\n";
    ASSERT_EQ(copied->substr(0, prefix.size()), prefix) << *copied;
    std::string details = copied->substr(prefix.size());
    EXPECT_NE(details.find("sample engine: failing on purpose\n"), std::string::npos) << details;
    EXPECT_NE(details.find("sample engine: exiting with status 7 before ready\n"), std::string::npos);
    EXPECT_TRUE(details.ends_with("server exited: Some(7)")) << details;
    EXPECT_NE(app.process().err().find("[quillo] server never came up on port "), std::string::npos);
    EXPECT_TRUE(all_gone(engines, 10s));
    EXPECT_FALSE(fs::exists(app.session_file()));
}

TEST(StartFailure, QuitCopiesNothing) {
    set_clipboard("untouched");
    EngineApp app(R"({"exitBeforeReady": 1})");
    auto alert = wait_for_alert();
    ASSERT_TRUE(alert) << app.all_output();
    press_keys(*alert, {"Tab", "Return"});
    EXPECT_EQ(app.process().wait_exit(20s), 1);
    EXPECT_EQ(clipboard(), "untouched");
}

TEST(AutomaticRestart, ThreeRestartsThenTheAlert) {
    EngineApp app(R"({"crashAfterMs": 400})");
    auto alert = wait_for_alert();
    ASSERT_TRUE(alert) << app.all_output();
    std::string err = app.process().err();
    EXPECT_EQ(count(err, "[quillo] server stopped unexpectedly, starting it again\n"), 3) << err;
    EXPECT_EQ(count(read_file(app.data() / "sample-engine-starts.log"), "start pid="), 4);
    press_keys(*alert, {"Escape"});
    EXPECT_EQ(app.process().wait_exit(20s), 1);
    EXPECT_TRUE(all_gone(app.engine_pids(), 10s));
}

TEST(EngineStart, QuitDuringTheReadinessWaitEndsQuietly) {
    EngineApp app(R"({"readyDelayMs": 60000})");
    ASSERT_TRUE(app.process().wait_for_text("[next] engine pid=", 60s)) << app.all_output();
    std::vector<pid_t> engines = app.engine_pids();
    app.process().signal(SIGTERM);
    EXPECT_EQ(app.process().wait_exit(20s), 0);
    EXPECT_TRUE(all_gone(engines, 10s));
    EXPECT_EQ(app.process().err().find("[quillo]"), std::string::npos) << app.process().err();
    EXPECT_FALSE(find_window("Quillo can't start", 1s));
}

}  // namespace
}  // namespace quillo::test
