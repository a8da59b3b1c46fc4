// The boot page paints at once whatever the web-font host does. The test runs in private
// network and mount namespaces, where the font host's name resolves to a loopback stand-in
// that hangs, refuses or answers, with no outside network involved.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "boot_page.h"
#include "harness.h"

namespace quillo::test {
namespace {

const std::string font_host = "fonts.googleapis.com";
std::string namespace_error;  // why the private namespaces could not be entered, if so

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Must run before any thread exists: a mount namespace cannot be entered by a threaded process.
std::string enter_private_network() {
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return errno_text("unshare");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return errno_text("private mounts");
    }
    // An address besides loopback, or the resolver (AI_ADDRCONFIG) answers nothing, and a
    // default route, so the network counts as available and loads are really attempted.
    if (std::system("ip link set lo up && ip addr add 10.255.0.1/32 dev lo && "
                    "ip route add default dev lo") != 0) {
        return "setting up the loopback network failed";
    }

    char hosts[] = "/tmp/quillo-hosts-XXXXXX";
    int fd = mkstemp(hosts);
    if (fd < 0) return errno_text("hosts file");
    close(fd);
    std::ofstream(hosts) << "127.0.0.1 localhost\n::1 localhost\n127.0.0.1 " << font_host
                         << " fonts.gstatic.com\n";
    int rc = mount(hosts, "/etc/hosts", nullptr, MS_BIND, nullptr);
    int saved = errno;
    unlink(hosts);
    errno = saved;
    return rc == 0 ? "" : errno_text("hosts bind mount");
}

// A listener on the font host's HTTPS port whose connections complete and then hear nothing.
class HangingHost {
  public:
    HangingHost() {
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(443);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 64) != 0) {
            ADD_FAILURE() << errno_text("font host listener");
        }
    }
    ~HangingHost() {
        for (int c : clients_) close(c);
        close(fd_);
    }

    // Every client that connected is still waiting for an answer: none has given up.
    bool all_waiting() {
        for (int c; (c = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
            clients_.push_back(c);
        }
        for (int c : clients_) {
            char buf[4096];
            ssize_t n;
            while ((n = recv(c, buf, sizeof buf, 0)) > 0) {
            }
            if (n == 0 || errno != EAGAIN) return false;
        }
        return !clients_.empty();
    }

  private:
    int fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    std::vector<int> clients_;
};

// A certificate for the font host, trusted in place of the system's authorities.
struct TrustedFontHost {
    TempDir dir;
    std::filesystem::path cert = dir.path() / "cert.pem", key = dir.path() / "key.pem";
    bool ok = false;
    TrustedFontHost() {
        CommandResult made = run_tool(
            {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
             "-nodes", "-days", "2", "-subj", "/CN=" + font_host, "-addext",
             "subjectAltName=DNS:" + font_host, "-keyout", key.string(), "-out", cert.string()});
        if (made.status != 0) {
            ADD_FAILURE() << "openssl failed";
            return;
        }
        if (mount(cert.c_str(), "/etc/ssl/certs/ca-certificates.crt", nullptr, MS_BIND, nullptr)) {
            ADD_FAILURE() << errno_text("trust bind mount");
            return;
        }
        ok = true;
    }
};

struct Painted {
    std::chrono::milliseconds after_map{};
    std::vector<double> grounds;  // the top strip of every shot until the page painted
    std::optional<Image> image;
};

// Screenshots from the moment the window maps until the boot view shows.
Painted watch_boot_page(const std::string& window, std::chrono::seconds limit) {
    Painted seen;
    auto mapped = Clock::now();
    while (Clock::now() - mapped < limit) {
        if (auto image = screenshot(window)) {
            seen.grounds.push_back(ground_brightness(*image));
            if (boot_page_painted(*image)) {
                seen.after_map =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - mapped);
                seen.image = std::move(image);
                break;
            }
        }
        std::this_thread::sleep_for(100ms);  // nothing tells us when the page has painted
    }
    return seen;
}

class BootFonts : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(namespace_error, "") << "private namespaces (run as root)"; }

    // A loaded machine can take many seconds to start WebKit, so the bound is generous; what
    // shows that nothing waited for the font host is the hanging case's check of its clients.
    void expect_boot_page_at_once(Process& app, const std::string& window) {
        Painted seen = watch_boot_page(window, 90s);
        ASSERT_TRUE(seen.image) << "no spinner and text in a dark window\n" << app.err();
        std::cout << "boot view shown " << seen.after_map.count()
                  << " ms after the window mapped\n";
        for (double ground : seen.grounds)
            EXPECT_LT(ground, 40) << "never the toolkit's light grey";
    }
};

TEST_F(BootFonts, ShowsAtOnceWhileTheFontHostHangs) {
    HangingHost host;
    TempDir home;
    Process app({QUILLO_APP}, slow_engine_environment(home.path()));
    auto window = find_window("Quillo", 30s);
    ASSERT_TRUE(window) << app.err();
    expect_boot_page_at_once(app, *window);
    // A hanging sheet held painting until its request gave up; now the page shows while every
    // request to the font host still waits.
    EXPECT_TRUE(host.all_waiting());
}

TEST_F(BootFonts, ShowsAtOnceWhenTheFontHostRefuses) {
    TempDir home;
    Process app({QUILLO_APP}, slow_engine_environment(home.path()));
    auto window = find_window("Quillo", 30s);
    ASSERT_TRUE(window) << app.err();
    expect_boot_page_at_once(app, *window);
}

TEST_F(BootFonts, AppliesTheFontSheetWhenItArrives) {
    TrustedFontHost trust;
    ASSERT_TRUE(trust.ok);
    TempDir home;
    auto env = slow_engine_environment(home.path());
    Process host({QUILLO_NODE, QUILLO_FONT_HOST, trust.cert.string(), trust.key.string()}, env);
    ASSERT_TRUE(host.wait_for_text("font host listening", 30s)) << host.err();
    Process app({QUILLO_APP}, env);
    auto window = find_window("Quillo", 30s);
    ASSERT_TRUE(window) << app.err();

    // The stand-in sheet paints the ground #1F3A5F once it applies; looked at below the
    // menu bar.
    const int x = 5, y = 60;
    auto deadline = Clock::now() + 90s;
    std::optional<Image> image;
    while (Clock::now() < deadline) {
        image = screenshot(*window);
        if (image && boot_page_painted(*image) && image->at(x, y)[2] > 0x50) break;
        std::this_thread::sleep_for(200ms);  // nothing tells us when the sheet has applied
    }
    ASSERT_TRUE(image && boot_page_painted(*image)) << app.err();
    const uint8_t* p = image->at(x, y);
    EXPECT_NEAR(p[0], 0x1f, 12);
    EXPECT_NEAR(p[1], 0x3a, 12);
    EXPECT_NEAR(p[2], 0x5f, 12);
}

}  // namespace
}  // namespace quillo::test

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests))
        quillo::test::namespace_error = quillo::test::enter_private_network();
    return RUN_ALL_TESTS();
}
