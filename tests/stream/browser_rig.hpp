/*
 * Runs a browser test in two halves. The outer half starts a disabled test of the same program in
 * its own network namespace and checks its result; the inner half brings loopback up, starts a
 * PageServer and points a Browser at it. Pages then reach the test only through HTTP requests,
 * which the server hands to the test's handler one at a time on its own thread. A handler must
 * therefore lock whatever it shares with the test's thread.
 */
#pragma once
// Headless Chromium for the stream's browser tests, and the small HTTP
// server that gives it its pages and takes its offers and reports.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "stream/namespace_rig.hpp"

namespace ks_test {

// An HTTP server for the browser, many connections at once.
class PageServer {
  public:
    using Handler = std::function<std::string(const std::string& path, const std::string& body)>;
    explicit PageServer(Handler handler) : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 64);
        // The port was left at 0, so the kernel picked a free one at bind; getsockname reads it
        // back for base().
        socklen_t length = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        // The thread starts last because serve() uses the listener and the other members at once.
        thread_ = std::thread([this] { serve(); });
    }
    // The join has to come before the closes: connections_ has no lock and belongs to the server
    // thread until that ends. An idle loop sees stop_ within about 20 ms, when its poll times out.
    ~PageServer() {
        stop_ = true;
        thread_.join();
        for (auto& c : connections_) ::close(c.fd);
        ::close(listener_);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    struct Connection {
        int fd;
        std::string in;
    };
    // Handles one request per connection. Bytes gather in `in` until the head and the full body
    // are there; then the reply is sent and the connection closed.
    void serve() {
        while (!stop_) {
            // Rebuilt each round, as connections come and go; entry 0 is always the listener.
            std::vector<pollfd> fds = {{listener_, POLLIN, 0}};
            for (auto& c : connections_) fds.push_back({c.fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 20);
            if (fds[0].revents & POLLIN) {
                const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) connections_.push_back({c, {}});
            }
            // The index moves on only when a connection stays. An erase shifts the next one into
            // slot i and ends the use of the reference c, hence the `continue` after both erases.
            for (std::size_t i = 0; i < connections_.size();) {
                Connection& c = connections_[i];
                char buffer[8192];
                // All connections are tried, whatever poll reported. Accepted sockets are
                // blocking, so without MSG_DONTWAIT one quiet connection would hold up the rest.
                const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                // 0 means the peer closed; EAGAIN only means that nothing has arrived yet.
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    ::close(c.fd);
                    connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
                    continue;
                }
                if (n > 0) c.in.append(buffer, static_cast<std::size_t>(n));
                const auto head = c.in.find("\r\n\r\n");
                if (head != std::string::npos) {
                    std::size_t body_length = 0;
                    // Header names are case-insensitive, so the search uses a lowered copy, while
                    // path and body come from the original text. Without a length header, as in a
                    // GET, the body counts as empty.
                    std::string lower = c.in.substr(0, head);
                    for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
                    if (const auto at = lower.find("content-length:"); at != std::string::npos)
                        body_length = std::stoul(lower.substr(at + 15));
                    if (c.in.size() >= head + 4 + body_length) {
                        const auto space = c.in.find(' ');
                        // Takes what stands between the first two spaces, query included: "POST
                        // /offer?id=a HTTP/1.1" gives "/offer?id=a".
                        const std::string path =
                            c.in.substr(space + 1, c.in.find(' ', space + 1) - space - 1);
                        const std::string body = c.in.substr(head + 4, body_length);
                        const std::string reply = handler_(path, body);
                        // The reply's own start decides its type, so a page must begin with
                        // "<!doctype" in exactly this lower case to be rendered as HTML.
                        const std::string type =
                            reply.starts_with("<!doctype") ? "text/html" : "text/plain";
                        // The status is 200 whatever the handler returns, so a page has to
                        // recognise a refusal by the reply's text.
                        const std::string out =
                            "HTTP/1.1 200 OK\r\nContent-Type: " + type +
                            "\r\nContent-Length: " + std::to_string(reply.size()) +
                            "\r\nConnection: close\r\n\r\n" + reply;
                        (void)::send(c.fd, out.data(), out.size(), MSG_NOSIGNAL);
                        ::close(c.fd);
                        connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
                        continue;
                    }
                }
                ++i;
            }
        }
    }
    Handler handler_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<Connection> connections_;
    // Set by the destructor's thread and read by the server thread.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Script the test pages share: waiting, tuning in (the offer posted to
// /offer?id=, the answer applied), and listening to the station's track
// with WebAudio (a function that measures the tone's frequency and level).
inline constexpr const char* PAGE_TOOLS = R"JS(
const sleep = (ms) => new Promise(r => setTimeout(r, ms));
async function until(f, ms) {
  const end = performance.now() + ms;
  while (!f()) { if (performance.now() > end) return false; await sleep(20); }
  return true;
}
async function tune_in(pc, id) {
  await pc.setLocalDescription(await pc.createOffer());
  await new Promise(r => {
    if (pc.iceGatheringState === 'complete') r();
    pc.onicegatheringstatechange = () => { if (pc.iceGatheringState === 'complete') r(); };
    setTimeout(r, 5000);
  });
  const answer = await (await fetch('/offer?id=' + id, {method: 'POST', body: pc.localDescription.sdp})).text();
  const at = performance.now();
  if (answer.startsWith('v=0')) await pc.setRemoteDescription({type: 'answer', sdp: answer});
  return {answer, at};
}
async function listen(track) {
  const stream = new MediaStream([track]);
  const audio = new Audio();
  audio.srcObject = stream;
  await audio.play();
  const ctx = new AudioContext({sampleRate: 48000});
  await ctx.resume();
  const analyser = ctx.createAnalyser();
  analyser.fftSize = 32768;
  analyser.smoothingTimeConstant = 0;
  ctx.createMediaStreamSource(stream).connect(analyser);
  return () => {
    const spectrum = new Float32Array(analyser.frequencyBinCount);
    analyser.getFloatFrequencyData(spectrum);
    let peak = 1;
    for (let i = 1; i < spectrum.length - 1; ++i) if (spectrum[i] > spectrum[peak]) peak = i;
    const a = spectrum[peak - 1], b = spectrum[peak], c = spectrum[peak + 1];
    const hz = (peak + 0.5 * (a - c) / (a - 2 * b + c)) * ctx.sampleRate / analyser.fftSize;
    const wave = new Float32Array(analyser.fftSize);
    analyser.getFloatTimeDomainData(wave);
    let sum = 0;
    for (const x of wave) sum += x * x;
    return {hz, rms: Math.sqrt(sum / wave.length)};
  };
}
// The reading with the median frequency of `times` analyser windows 0.7 s
// apart: a window that took in a gap a busy machine left in the playout
// reads a bin or two off.
async function steady_tone(measure, times = 5) {
  const readings = [];
  for (let i = 0; i < times; ++i) {
    if (i > 0) await sleep(700);
    readings.push(measure());
  }
  readings.sort((a, b) => a.hz - b.hz);
  return readings[Math.floor(times / 2)];
}
)JS";

// Headless Chromium with the flags a loopback-only namespace needs: without
// both loopback flags it gathers no candidate at all.
struct Browser {
    pid_t pid = -1;
    Browser(const std::filesystem::path& dir, const std::string& url) {
        // A profile in the run's own folder keeps this instance from handing the URL to another
        // Chromium. The autoplay flag lets pages play sound without a click, and turning off the
        // mDNS feature puts plain addresses in the candidates instead of .local names.
        pid = ks_test::spawn(
            {"chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--no-default-browser-check", "--user-data-dir=" + (dir / "profile").string(),
             "--autoplay-policy=no-user-gesture-required", "--allow-loopback-in-peer-connection",
             "--disable-features=WebRtcHideLocalIpsWithMdns", url},
            (dir / "chromium.log").string());
    }
    ~Browser() {
        // The guard matters: kill with pid -1 would signal every process this one may signal. The
        // wait afterwards reaps the child.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ks_test::wait_for(pid);
        }
    }
};

inline bool chromium_installed() {
    return std::system("command -v chromium > /dev/null 2>&1") == 0;
}

// Runs `inner`, a disabled test of this program, inside a loopback-only
// network namespace with its folder in `variable`; skipped where Chromium,
// root (Chromium runs without its sandbox only as root) or namespaces are
// missing.
inline void run_in_browser_namespace(const std::string& inner, const char* variable) {
    // GTEST_SKIP returns from this function only, so a caller shouldn't put further checks after
    // the call.
    if (!chromium_installed()) GTEST_SKIP() << "chromium isn't installed";
    if (geteuid() != 0) GTEST_SKIP() << "headless Chromium runs without its sandbox only as root";
    TestFolder dir("ks_browser");
    const auto inside = run_inside(inner, dir.path, variable);
    if (!inside.ran) GTEST_SKIP() << inside.skip_reason;
    EXPECT_EQ(inside.status, 0) << inside.output;
    // The exit status alone proves too little, since a run whose test was skipped also ends with
    // 0. This line shows that the one test really passed.
    EXPECT_NE(inside.output.find("[  PASSED  ] 1 test"), std::string::npos) << inside.output;
}

// Inside: the folder of the run, with loopback brought up.
inline std::filesystem::path browser_namespace_folder(const char* variable) {
    const char* dir = std::getenv(variable);
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    // If the variable is unset the test is marked failed and an empty path comes back.
    EXPECT_NE(dir, nullptr);
    // A new network namespace starts with loopback down, so this must come before the test uses
    // 127.0.0.1.
    EXPECT_TRUE(loopback_up());
    return dir == nullptr ? std::filesystem::path() : std::filesystem::path(dir);
}

}  // namespace ks_test
