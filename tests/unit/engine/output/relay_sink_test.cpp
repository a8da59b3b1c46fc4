// The queue and writer thread behind each of the shell's standard streams.
#include "engine/output/relay_sink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/unique_fd.h"
#include "process_test_support.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;

struct Pipe {
    UniqueFd read, write;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
    std::size_t fill() { return test::fill_pipe(write.get()); }
    std::string read_exactly(std::size_t size) {
        std::string bytes(size, '\0');
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = ::read(read.get(), bytes.data() + done, size - done);
            if (n <= 0) return bytes.substr(0, done);
            done += static_cast<std::size_t>(n);
        }
        return bytes;
    }
    std::string read_line() {
        std::string line;
        char c;
        while (::read(read.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
        return line;
    }
    bool empty_now() {
        const int flags = ::fcntl(read.get(), F_GETFL);
        ::fcntl(read.get(), F_SETFL, flags | O_NONBLOCK);
        char c;
        const bool empty = ::read(read.get(), &c, 1) < 0 && errno == EAGAIN;
        ::fcntl(read.get(), F_SETFL, flags);
        return empty;
    }
};

std::string numbered(int i) { return "line " + std::to_string(1000 + i) + "\n"; }

// Once the stream has taken nothing for the grace time, lines are dropped and counted instead
// of waited for; when it takes bytes again, one note says how many, and lines flow again.
TEST(RelayStreamTest, AStalledStreamDropsAndCountsThenReportsOnceItFlows) {
    Pipe out, notes_pipe;
    const std::size_t held = out.fill();
    auto notes = std::make_unique<RelayStream>(notes_pipe.write.get(), "notes");
    auto stream = std::make_unique<RelayStream>(out.write.get(), "test output", notes.get(),
                                                RelayLimits{64, 100ms});
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) stream->write_lines(numbered(i), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "the caller was held up";
    EXPECT_TRUE(notes_pipe.empty_now()) << "reported before the stream flowed again";

    EXPECT_EQ(out.read_exactly(held), std::string(held, '.'));
    const std::string note = notes_pipe.read_line();
    stream->write_lines("after\n", 1);
    stream.reset();
    notes.reset();
    out.write.reset();
    const std::string written = test::read_all(out.read.get());

    std::string expected;
    int kept = 0;
    while (written.starts_with(expected + numbered(kept))) expected += numbered(kept++);
    EXPECT_EQ(written, expected + "after\n");
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 100);
    EXPECT_EQ(note, "[quillo] dropped " + std::to_string(100 - kept) +
                        " lines: test output was not being read");
    notes_pipe.write.reset();
    EXPECT_EQ(test::read_all(notes_pipe.read.get()), "") << "a second note";
}

// A reader that is slow but reads holds the caller up, as a pipe would, and loses nothing.
TEST(RelayStreamTest, AStreamThatMovesIsWaitedFor) {
    Pipe out;
    const std::size_t held = out.fill();
    auto stream = std::make_unique<RelayStream>(out.write.get(), "test output", nullptr,
                                                RelayLimits{64, 30s});
    std::string expected;
    for (int i = 0; i < 50; ++i) expected += numbered(i);
    std::thread reader([&] {
        std::this_thread::sleep_for(200ms);  // a reader that looks away for a moment
        EXPECT_EQ(out.read_exactly(held), std::string(held, '.'));
        EXPECT_EQ(out.read_exactly(expected.size()), expected);
    });
    for (int i = 0; i < 50; ++i) stream->write_lines(numbered(i), 1);
    stream.reset();
    reader.join();
}

// Each write call on a packet socket arrives as one packet, which shows how lines were
// grouped into writes: what one call queued is never split.
TEST(RelayStreamTest, TheLinesOfOneCallGoOutInOneWrite) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    UniqueFd reading(fds[0]), writing(fds[1]);
    {
        RelayStream stream(writing.get(), "test output");
        stream.write_lines("a\nb\nc\n", 3);
        stream.write_line("[next] ", "d");
    }
    std::vector<std::string> packets;
    char packet[256];
    for (ssize_t n; (n = ::recv(reading.get(), packet, sizeof packet, MSG_DONTWAIT)) > 0;)
        packets.emplace_back(packet, static_cast<std::size_t>(n));
    // The second call may have joined the first in the queue.
    EXPECT_TRUE(packets == std::vector<std::string>({"a\nb\nc\n", "[next] d\n"}) ||
                packets == std::vector<std::string>({"a\nb\nc\n[next] d\n"}))
        << ::testing::PrintToString(packets);
}

}  // namespace
}  // namespace quillo
