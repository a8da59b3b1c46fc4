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
    std::string gate;  // non-empty: held until `open_gate(gate)`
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
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// A port on 127.0.0.1 on which nothing listens.
int closed_port();

}  // namespace quillo::test
