/*
 * Runs loopback test servers on background threads. HttpServer's acceptor thread starts one worker
 * thread per connection. Each worker reads the request head, records it, looks up the fixed Answer
 * for its path, and may block on a gate until open_gate or the destructor opens it; then it
 * replies and closes. All recorded state sits behind one mutex, and one condition variable wakes
 * both gate waits and wait_for. RawListener handles connections on its acceptor thread itself and
 * only keeps the bytes. Both stop when a byte is written to a wake pipe that the accept loop polls
 * beside the listening socket.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace quillo::test {
namespace {

int listen_on(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
        close(fd);
        throw std::runtime_error(std::string("test server cannot listen: ") + std::strerror(errno));
    }
    return fd;
}

// Reads back the port actually bound, which is the only way to learn it after listening on port 0.
int bound_port(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// Hands each connection on `listener` to `take` until `wake` becomes readable.
void accept_until_woken(int listener, int wake, const std::function<void(int)>& take) {
    while (true) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
        // A failed poll, for example one interrupted by a signal, is simply retried.
        if (poll(fds, 2, -1) < 0) continue;
        // The wake pipe is checked before the listener, so a stop request wins even when
        // connections are still queued.
        if (fds[1].revents) return;
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) take(fd);
    }
}

// Scans only lines that follow a CRLF, so the request line itself is never taken for a header. The
// name is matched without regard to case, together with its colon. For example, "accept:" matches
// "Accept". The result is an empty string when no line matches.
std::string header(const std::string& head, const std::string& name) {
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        if (strncasecmp(head.c_str() + at, (name + ":").c_str(), name.size() + 1) == 0) {
            // Leading spaces after the colon are skipped, and the value runs up to the end of its
            // line.
            size_t start = head.find_first_not_of(' ', at + name.size() + 1);
            return head.substr(start, head.find("\r\n", start) - start);
        }
    }
    return "";
}

// Only the codes the tests use get their usual phrase. Any other code still produces a well-formed
// status line, with the word "Status".
const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

void write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a write to a peer that has already closed into an error return
        // instead of SIGPIPE. That error ends the loop quietly, leaving the rest of the data
        // unsent.
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

// Binds an ephemeral port and closes it straight away, so the returned port is one that nothing is
// listening on for as long as no one else takes it.
int closed_port() {
    int fd = listen_on(0);
    int port = bound_port(fd);
    close(fd);
    return port;
}

HttpServer::HttpServer() { start(listen_on(0)); }

HttpServer::HttpServer(const std::vector<int>& ports) {
    for (int port : ports) {
        try {
            // The first port that binds wins. A busy port makes listen_on throw, and the loop
            // moves on to the next one.
            start(listen_on(port));
            return;
        } catch (const std::runtime_error&) {
        }
    }
    throw std::runtime_error("test server: none of the test ports is free");
}

void HttpServer::start(int listener) {
    listener_ = listener;
    // Taken from the socket rather than the argument, so it is correct even when port 0 was
    // requested.
    port_ = bound_port(listener_);
    if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    acceptor_ = std::thread([this] { serve(); });
}

// Gates are opened before anything is joined, because a worker blocked on a closed gate would
// otherwise never return.
HttpServer::~HttpServer() {
    {
        std::lock_guard lock(mutex_);
        for (auto& [gate, open] : open_gates_) open = true;
        // A gate named by an answer may never have been opened or even entered in open_gates_, so
        // each answer's gate is opened here too.
        for (auto& [path, a] : answers_) open_gates_[a.gate] = true;
    }
    changed_.notify_all();
    write(wake_[1], "x", 1);
    // The acceptor is joined before the workers because only the acceptor appends to workers_.
    // Once it has stopped, the list no longer changes during the loop.
    acceptor_.join();
    for (auto& t : workers_) t.join();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

std::string HttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpServer::answer(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
}

std::vector<Request> HttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t HttpServer::count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const Request& r : requests_) n += r.path == path;
    return n;
}

size_t HttpServer::peak_in_flight(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = peak_.find(path);
    return it == peak_.end() ? 0 : it->second;
}

// The predicate recounts matching requests on every wake. It returns false when the time-out
// passes with fewer than n requests seen.
bool HttpServer::wait_for(const std::string& path, size_t n, int seconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds), [&] {
        size_t seen = 0;
        for (const Request& r : requests_) seen += r.path == path;
        return seen >= n;
    });
}

void HttpServer::open_gate(const std::string& gate) {
    {
        std::lock_guard lock(mutex_);
        open_gates_[gate] = true;
    }
    changed_.notify_all();
}

void HttpServer::serve() {
    accept_until_woken(listener_, wake_[0], [this](int fd) {
        // One thread per connection, so gated requests do not stop later ones from being accepted
        // and answered.
        workers_.emplace_back([this, fd] {
            handle(fd);
            close(fd);
        });
    });
}

void HttpServer::handle(int fd) {
    std::string head;
    char buf[4096];
    // Only the head, up to the blank line, is read. Any body is ignored. If the peer closes before
    // the head is complete, nothing is recorded.
    while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        head.append(buf, static_cast<size_t>(n));
    }
    // The path lies between the first two spaces. For example, in "GET /feed.json HTTP/1.1", sp1
    // is 3 and sp2 is 14, giving substr(4, 10), which is "/feed.json".
    size_t sp1 = head.find(' ');
    size_t sp2 = head.find(' ', sp1 + 1);
    Request request{head.substr(sp1 + 1, sp2 - sp1 - 1), header(head, "Accept"),
                    header(head, "User-Agent")};
    // A path with no configured answer gets 404 with an empty body.
    Answer answer{404, "", ""};
    {
        std::unique_lock lock(mutex_);
        requests_.push_back(request);
        // A request counts as in flight from here until its reply has been written. A gated
        // request therefore adds to the peak for as long as it is held.
        peak_[request.path] = std::max(peak_[request.path], ++in_flight_[request.path]);
        // Wakes wait_for callers as soon as the request is recorded, before any gate is waited on.
        changed_.notify_all();
        if (auto it = answers_.find(request.path); it != answers_.end()) answer = it->second;
        if (!answer.gate.empty()) {
            // The wait releases the mutex, so other requests and open_gate can proceed while this
            // one is held.
            changed_.wait(lock, [&] { return open_gates_[answer.gate]; });
        }
    }
    std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) +
                        "\r\nConnection: close\r\n";
    if (!answer.location.empty()) reply += "Location: " + answer.location + "\r\n";
    // A 204 reply carries neither a Content-Length header nor a body.
    if (answer.status != 204) {
        // A declared_size can differ from the body. For example, a declared size of 100 with a
        // 10-byte body announces 100 bytes but sends 10.
        long size = answer.declared_size >= 0 ? answer.declared_size
                                              : static_cast<long>(answer.body.size());
        reply += "Content-Length: " + std::to_string(size) + "\r\n";
    }
    write_all(fd, reply + "\r\n");
    if (answer.status != 204) write_all(fd, answer.body);
    {
        // Done once the whole answer is handed over. Waiting for the client's close would
        // count a request of the client's next transfer as overlapping whenever this thread
        // wakes to that close later than the new request arrives.
        std::lock_guard lock(mutex_);
        --in_flight_[request.path];
    }
    // Half-closing signals the end of the reply. Draining until the client closes means the
    // descriptor is closed only after the client has finished with the connection.
    shutdown(fd, SHUT_WR);
    while (recv(fd, buf, sizeof buf, 0) > 0) {
    }
}

RawListener::RawListener() {
    listener_ = listen_on(0);
    port_ = bound_port(listener_);
    if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    acceptor_ = std::thread([this] {
        // The handler runs on the acceptor thread itself, so connections are served strictly one
        // after another. received() depends on this.
        accept_until_woken(listener_, wake_[0], [this](int fd) {
            // Whatever arrives within a second, then the connection is closed: a client that
            // waits for an answer gets none.
            std::string bytes;
            char buf[4096];
            pollfd in{fd, POLLIN, 0};
            // Stops after a second with no new data, or when the peer closes or an error occurs.
            while (poll(&in, 1, 1000) > 0) {
                ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                bytes.append(buf, static_cast<size_t>(n));
            }
            {
                std::lock_guard lock(mutex_);
                received_.push_back(std::move(bytes));
            }
            changed_.notify_all();
            close(fd);
        });
    });
}

RawListener::~RawListener() {
    write(wake_[1], "x", 1);
    acceptor_.join();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

std::vector<std::string> RawListener::received() const {
    // Connections are taken in the order they were made, so once a probe of our own has been
    // taken, every earlier one has been too.
    const std::string probe = "probe of the test listener";
    // The probe uses a fresh loopback connection to the listener's own port. It is queued behind
    // every earlier connection.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        throw std::runtime_error("cannot reach the test listener");
    }
    write_all(fd, probe);
    shutdown(fd, SHUT_WR);
    std::unique_lock lock(mutex_);
    // Checking only the last entry is enough, because connections are handled in sequence and the
    // probe was the latest made.
    changed_.wait(lock, [&] { return !received_.empty() && received_.back() == probe; });
    close(fd);
    // The probe is removed before returning, so callers see only the connections made by the
    // client under test.
    received_.pop_back();
    return received_;
}

}  // namespace quillo::test
