#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the updater's tests: fixed answers per path, a
// record of what was asked, and answers that can be held back until a test lets them go.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillo::test {

struct Answer {
    Answer(int status = 200, std::string body = "", std::string gate = "")
        : status(status), body(std::move(body)), gate(std::move(gate)) {}
    int status;
    std::string body;
    std::string gate;         // non-empty: held until `open_gate(gate)`
    std::string location;     // non-empty: sent as the Location header
    long declared_size = -1;  // >= 0: the Content-Length sent, whatever the body's length
};

struct Request {
    std::string path;
    std::string accept;
    std::string user_agent;
};

class HttpServer {
  public:
    HttpServer();
    // Listens on the first of `ports` that is free.
    explicit HttpServer(const std::vector<int>& ports);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const;
    void answer(const std::string& path, Answer answer);
    std::vector<Request> requests() const;
    size_t count(const std::string& path) const;
    // The most requests for `path` that were being answered at the same time.
    size_t peak_in_flight(const std::string& path) const;
    // Blocks until `n` requests for `path` have arrived (false after the time-out).
    bool wait_for(const std::string& path, size_t n, int seconds = 60) const;
    void open_gate(const std::string& gate);

  private:
    void start(int listener);
    void serve();
    void handle(int fd);

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, Answer> answers_;
    std::vector<Request> requests_;
    std::map<std::string, bool> open_gates_;
    std::map<std::string, size_t> in_flight_;
    std::map<std::string, size_t> peak_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// A port on 127.0.0.1 that takes any connection and keeps the bytes it was sent, for
// showing that the client spoke to it at all.
class RawListener {
  public:
    RawListener();
    ~RawListener();
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    int port() const { return port_; }
    // Connections made so far and what each sent before it closed.
    std::vector<std::string> received() const;

  private:
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::vector<std::string> received_;
    std::thread acceptor_;
};

// A port on 127.0.0.1 on which nothing listens.
int closed_port();

}  // namespace quillo::test
