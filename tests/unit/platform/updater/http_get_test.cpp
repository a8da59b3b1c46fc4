// A request that started on https does not follow a redirect down to http. The https side is a
// real TLS server on 127.0.0.1 (openssl s_server) whose certificate the request trusts as the
// system's store, bind-mounted over it in a private mount namespace of a child process.
#include "platform/updater/http_get.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "http_server.h"
#include "tests/support/in_child.h"
#include "update_fixture.h"

namespace quillo::platform {
namespace {

namespace fs = std::filesystem;

// The file the child's bind mount covers, so the request trusts only the server's certificate. The
// test skips when it cannot be read.
constexpr const char* system_store = "/etc/ssl/certs/ca-certificates.crt";

// `openssl s_server -HTTP` in `www`: each file there is a whole HTTP answer.
class TlsServer {
  public:
    TlsServer(const fs::path& dir, int port) {
        cert_ = dir / "cert.pem";
        std::string make =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
            "-nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
            "-keyout '" +
            (dir / "key.pem").string() + "' -out '" + cert_.string() + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) return;
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Only standard output goes into the pipe. Standard error stays the test's own.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // s_server -HTTP serves paths relative to its working folder, so "/moved" maps to
        // www/moved.
        posix_spawn_file_actions_addchdir_np(&actions, (dir / "www").c_str());
        // Line-buffered, so that its ACCEPT reaches the pipe at once.
        std::vector<std::string> args = {"stdbuf",
                                         "-oL",
                                         "openssl",
                                         "s_server",
                                         "-HTTP",
                                         "-accept",
                                         "127.0.0.1:" + std::to_string(port),
                                         "-cert",
                                         cert_.string(),
                                         "-key",
                                         (dir / "key.pem").string()};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // On a failed spawn pid_ is set to -1, so the destructor neither kills nor waits.
        if (posix_spawnp(&pid_, "stdbuf", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent's write end must be closed: if the server dies before printing ACCEPT, read
        // then returns 0 and the loop ends instead of blocking forever.
        close(out[1]);
        // It says ACCEPT once it listens.
        std::string said;
        char c;
        while (said.find("ACCEPT") == std::string::npos && read(out[0], &c, 1) == 1) said += c;
        close(out[0]);
        // Ready needs both a spawned process and ACCEPT seen. EOF or a read error alone leaves it
        // false.
        ready_ = pid_ > 0 && said.find("ACCEPT") != std::string::npos;
    }
    ~TlsServer() {
        if (pid_ <= 0) return;
        // Killing and reaping before returning frees the port, because the next case starts a new
        // server on the same one.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    bool ready() const { return ready_; }
    const fs::path& cert() const { return cert_; }

  private:
    pid_t pid_ = -1;
    fs::path cert_;
    bool ready_ = false;
};

// The request's outcome ("ok <status>" or "error: <text>") in a child that trusts `cert`.
std::string get_trusting(const fs::path& cert, const std::string& url) {
    return test::in_child([&]() -> std::string {
        // The new mount namespace is made recursively private first, so the bind mount over the
        // store stays inside this child and never reaches the test process.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(cert.c_str(), system_store, nullptr, MS_BIND, nullptr) != 0) {
            return "setup failed";
        }
        auto got = http_get(url, "application/json", HttpLimits{});
        // Produces the exact strings the cases compare, e.g. "ok 200" for the redirect that stays
        // on https.
        return got ? "ok " + std::to_string(got->status) : "error: " + got.error();
    });
}

TEST(HttpGet, HttpsIsNeverRedirectedDownToHttp) {
    // unshare(CLONE_NEWNS) and mount need CAP_SYS_ADMIN.
    if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
    if (access(system_store, R_OK) != 0) GTEST_SKIP() << "no system certificate store";
    test::TempHome home;
    test::HttpServer plain;
    plain.answer("/latest.json", {200, "{}"});
    fs::create_directories(home.root() / "www");
    const int port = test::closed_port();
    const std::string https_url = "https://127.0.0.1:" + std::to_string(port);
    struct Case {
        const char* name;
        std::string location;
        std::string expected;
    };
    const Case cases[] = {
        {"redirect to http", plain.url("/latest.json"),
         "error: the request to " + https_url + "/moved was redirected from https down to http (" +
             plain.url("/latest.json") + "), which is not allowed for updates"},
        {"redirect that stays on https", https_url + "/here", "ok 200"},
    };
    // A whole raw HTTP/1.0 answer; its Content-Length of 2 matches the body "{}".
    std::ofstream(home.root() / "www/here") << "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n{}";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten before each server starts, so every case's /moved answers 302 with that case's
        // Location.
        std::ofstream(home.root() / "www/moved")
            << "HTTP/1.0 302 Found\r\nLocation: " << c.location << "\r\nContent-Length: 0\r\n\r\n";
        // A new server per case, regenerating cert.pem and key.pem in the same folder.
        TlsServer tls(home.root(), port);
        ASSERT_TRUE(tls.ready());
        EXPECT_EQ(get_trusting(tls.cert(), https_url + "/moved"), c.expected);
    }
    // Zero hits shows the http target was refused before any request reached it, not after
    // fetching it.
    EXPECT_EQ(plain.count("/latest.json"), 0u);
}

}  // namespace
}  // namespace quillo::platform
