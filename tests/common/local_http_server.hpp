/*
 * Runs one background thread that accepts a connection, collects the request, logs it, asks the
 * answerer for bytes and closes the socket before taking the next. Connections are therefore
 * served one at a time, and a held one keeps later clients waiting. Blocking waits for input also
 * watch a wake pipe, through which the destructor ends the thread. The request log is shared
 * between that thread and the test, under a mutex.
 */
#pragma once
// A small HTTP server on 127.0.0.1 for the web client's tests: each
// connection's request is read whole, handed to the test's answerer, and its
// raw answer written back. An answer may hold the connection open until the
// client gives up (a stalled server).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ks_test {

struct ServerAnswer {
    std::string raw;    // bytes written back
    bool hold = false;  // then wait for the client to close
};

class LocalHttpServer {
  public:
    using Answerer =
        std::function<ServerAnswer(const std::string& path, const std::string& request)>;

    // Port 0 lets the kernel pick a free port, which getsockname reads back. Listening starts
    // before the constructor returns, so a client may connect at once. The thread comes last
    // because it uses the listener and the pipe.
    explicit LocalHttpServer(Answerer answerer) : answerer_(std::move(answerer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 16);
        socklen_t length = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        ::pipe(wake_);
        thread_ = std::thread([this] { serve(); });
    }
    // The byte is never read, so the pipe stays readable and each later wait_readable returns
    // false too, which unwinds nested loops. The descriptors are closed only after the join, as
    // the thread polls them until then.
    ~LocalHttpServer() {
        (void)::write(wake_[1], "x", 1);
        thread_.join();
        ::close(listener_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    std::uint16_t port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    // False means shutdown, even when fd is readable as well.
    bool wait_readable(int fd) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        ::poll(fds, 2, -1);
        return (fds[1].revents & POLLIN) == 0;
    }

    void serve() {
        while (wait_readable(listener_)) {
            const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string request;
            char buffer[4096];
            std::size_t head_end = std::string::npos;
            std::size_t wanted = 0;
            while (wait_readable(c)) {
                const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
                if (head_end == std::string::npos &&
                    (head_end = request.find("\r\n\r\n")) != std::string::npos) {
                    // Without the header, find gives npos, which is not below head_end, so the
                    // body counts as 0. With head_end 80 and a length of 5, wanted is 80 + 4 + 5 =
                    // 89.
                    const auto at = request.find("Content-Length: ");
                    const std::size_t body =
                        at < head_end ? std::stoul(request.substr(at + 16)) : 0;
                    wanted = head_end + 4 + body;
                }
                if (head_end != std::string::npos && request.size() >= wanted) break;
            }
            // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters
            // "/a".
            const std::size_t first_space = request.find(' ');
            const std::string path = request.substr(
                first_space + 1, request.find(' ', first_space + 1) - first_space - 1);
            {
                // Logged before answering, so a client that has its reply finds its request in
                // requests(). The lock is released before the answerer runs on this thread.
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            const ServerAnswer answer = answerer_(path, request);
            std::size_t sent = 0;
            while (sent < answer.raw.size()) {
                const ssize_t n =
                    ::send(c, answer.raw.data() + sent, answer.raw.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            if (answer.hold)
                while (wait_readable(c) && ::recv(c, buffer, sizeof buffer, 0) > 0) {
                }
            ::close(c);
        }
    }

    Answerer answerer_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

// Each extra header must bring its own "\r\n", since the blank line that ends the head is added
// straight after them.
inline std::string http_answer(int status, const std::string& body,
                               const std::string& extra_headers = "") {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
           extra_headers + "\r\n" + body;
}

}  // namespace ks_test
