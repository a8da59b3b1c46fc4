#pragma once
// The app on the sample engine, in a home of its own, with the engine's switches (a JSON
// object, see tests/fixtures/engine/README.md). The page's reports come back as
// "[next] page ..." lines.
#include <fstream>
#include <memory>
#include <sstream>

#include "harness.h"

namespace quillo::test {

class SampleEngineApp {
  public:
    explicit SampleEngineApp(const std::string& switches = "") {
        std::filesystem::path data = home_.path() / "data" / "app.quillo.desktop";
        auto env = app_environment(home_.path());
        if (!switches.empty()) {
            std::filesystem::create_directories(data);
            std::ofstream(data / "sample-engine.json") << switches;
        }
        process_ = std::make_unique<Process>(std::vector<std::string>{QUILLO_APP}, env);
    }

    Process& process() { return *process_; }
    const std::filesystem::path& home() const { return home_.path(); }

    // The main window once the engine's page has loaded in it.
    std::string window() {
        EXPECT_TRUE(process_->wait_for_text("[next] page loaded", 90s)) << process_->err();
        auto id = find_window("Quillo", 30s);
        EXPECT_TRUE(id);
        return id.value_or("");
    }

    bool page_said(const std::string& report, std::chrono::milliseconds timeout = 30s) {
        return process_->wait_for_line(
            [&](std::string_view line) { return line == "[next] page " + report; }, timeout);
    }

    // Every page report that begins with `prefix`, in order.
    std::vector<std::string> page_reports(const std::string& prefix) const {
        std::vector<std::string> out;
        std::istringstream in(process_->out());
        const std::string head = "[next] page " + prefix;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(head, 0) == 0) out.push_back(line.substr(12));
        }
        return out;
    }

  private:
    TempDir home_;
    std::unique_ptr<Process> process_;
};

}  // namespace quillo::test
