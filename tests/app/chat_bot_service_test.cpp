// The bot's request to an AI service on this computer over HTTPS, with a
// certificate of the test's own: the answers and failures a service gives.

#include <gtest/gtest.h>

#include <fstream>

#include "app/chatbot/request.hpp"
#include "common/https_test_server.hpp"
#include "common/test_env.hpp"
#include "core/web/web.hpp"

namespace {

namespace bot = kestruneplayer::chatbot;
namespace fs = std::filesystem;

// Runs as a script given the certificate, the key and the log's path, and prints the port the
// system picked for it. The request's path selects the answer. Each request is logged as path,
// Authorization and body before it is answered, so a failing one leaves its line too. The server
// is threaded, so /slow, asleep for 30 s, doesn't hold up other requests. /big announces 2 MiB and
// a byte but sends two bytes; /bigger announces no length and sends 40 × 64 KiB, 2.5 MiB.
const char* SERVER = R"(import http.server, ssl, sys, time, json
cert, key, log = sys.argv[1:4]
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass
    def answer(self, status, body, length=None):
        self.send_response(status)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        with open(log, 'ab') as f:
            f.write(self.path.encode() + b' ' + (self.headers.get('Authorization') or '').encode() + b' ' + body + b'\n')
        p = self.path
        if p == '/ok': self.answer(200, b'{"choices":[{"message":{"content":" Hello there "}}]}')
        elif p == '/empty': self.answer(200, b'{"choices":[]}')
        elif p == '/429': self.answer(429, b'{"error":{"message":"Too many requests, slow down"}}')
        elif p == '/401': self.answer(401, b'{"error":"Invalid key"}')
        elif p == '/500': self.answer(500, b'<html>' + b'x' * 400 + b'</html>')
        elif p == '/big': self.answer(200, b'{}', 2 * 1024 * 1024 + 1)
        elif p == '/bigger':
            self.send_response(200)
            self.end_headers()
            for i in range(40): self.wfile.write(b' ' * 65536)
        elif p == '/slow':
            time.sleep(30)
        elif p == '/trickle':
            self.send_response(200)
            self.send_header('Content-Length', '1000')
            self.end_headers()
            for i in range(150):
                self.wfile.write(b' ')
                self.wfile.flush()
                time.sleep(0.2)
        elif p == '/redirect':
            self.send_response(302)
            self.send_header('Location', '/ok')
            self.send_header('Content-Length', '0')
            self.end_headers()
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

// Every test gets its own server, folder and options, so a timeout changed in one doesn't reach
// the next. `dir` has to stay declared before `server_`, which is built from its path and is
// destroyed before it.
class BotService : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.start(SERVER, {server_.cert().string(), server_.key().string(),
                                           (dir / "requests.log").string()}))
            << "the test server did not start";
        base_ = server_.base();
        // The test's certificate is named as the authority, as HTTPS verification would otherwise
        // refuse it.
        options_.ca_file = server_.cert().string();
        // Short enough for /slow to fail in about 2 s, yet ten times the 200 ms between two bytes
        // of /trickle.
        options_.timeouts.stall = std::chrono::milliseconds(2000);
    }
    bot::BotResult ask(const std::string& path, const std::string& key = "") {
        ks_core::settings::BotSettings s;
        s.endpoint = path.starts_with("http") ? path : base_ + path;
        s.model = "m";
        auto request = bot::prepare_request(s, key, "system", {{"ann", "hi", false}});
        EXPECT_TRUE(request);
        return bot::run_request(*request, &options_);
    }
    ks_test::TempDir dir;
    ks_test::HttpsTestServer server_{dir.path()};
    std::string base_;
    ks_core::web::Options options_;
};

TEST_F(BotService, AnswersAndFailures) {
    // Has to stay the first request: the log check at the end reads the first line alone. The
    // spaces around the service's text are trimmed.
    EXPECT_EQ(*ask("/ok", "sk-1"), "Hello there");
    EXPECT_EQ(ask("/empty").error(), "No answer at choices.0.message.content in what the AI service sent.");
    EXPECT_EQ(ask("/429").error(), "The AI service answered 429: Too many requests, slow down");
    EXPECT_EQ(ask("/401").error(), "The AI service answered 401: Invalid key");
    // An error that isn't JSON is quoted up to 200 characters: the 6 of "<html>" and 194 of the
    // 400 x's.
    EXPECT_EQ(ask("/500").error(), "The AI service answered 500: <html>" + std::string(194, 'x'));
    // Both ways of exceeding the limit give the same error: a length announced too large, and a
    // body that grows too large with no length given.
    EXPECT_EQ(ask("/big").error(), ks_core::web::more_than_expected_error(base_ + "/big"));
    EXPECT_EQ(ask("/bigger").error(), ks_core::web::more_than_expected_error(base_ + "/bigger"));
    // A redirect is not followed: its status is the answer.
    EXPECT_EQ(ask("/redirect").error().rfind("The AI service answered 302: ", 0), 0u);
    const auto slow = ask("/slow");
    ASSERT_FALSE(slow);
    EXPECT_NE(slow.error().find("Couldn't reach"), std::string::npos) << slow.error();
    std::ifstream log(dir / "requests.log");
    std::string first;
    std::getline(log, first);
    // The body's keys are sorted, which puts max_tokens first; 300 is the settings' default, since
    // `ask` sets none.
    EXPECT_EQ(first.rfind("/ok Bearer sk-1 {\"max_tokens\":300,", 0), 0u) << first;
}

// An answer that trickles in, a byte well within each stall time, still
// ends at the request's deadline rather than holding the bot for good.
TEST_F(BotService, AnAnswerTricklingInEndsAtTheDeadline) {
    // /trickle would take 150 × 0.2 s = 30 s, and no gap reaches the 2 s stall limit, so the total
    // is what ends it.
    options_.timeouts.total = std::chrono::milliseconds(1500);
    const auto trickled = ask("/trickle");
    ASSERT_FALSE(trickled);
    EXPECT_NE(trickled.error().find("Couldn't reach"), std::string::npos) << trickled.error();
    // Without a deadline of the caller's, the request's own one applies.
    ks_core::web::Options none;
    EXPECT_EQ(none.timeouts.total.count(), 0);
    EXPECT_GT(bot::REQUEST_DEADLINE, options_.timeouts.stall);
}

TEST_F(BotService, PlainHttpOnlyToThisComputer) {
    // `ask` expects the request to be prepared even for this address, so the refusal comes from
    // `run_request`.
    const auto far = ask("http://ai.example/v1/chat/completions", "sk-1");
    ASSERT_FALSE(far);
    EXPECT_EQ(far.error(),
              "The AI service is reached only over https: “http://ai.example/v1/chat/completions” isn't");
    // The loopback address passes the check on plain http, so this fails later, on connecting,
    // with the other error.
    const auto near = ask("http://127.0.0.1:9/v1");  // nothing listens there
    ASSERT_FALSE(near);
    EXPECT_NE(near.error().find("Couldn't reach"), std::string::npos) << near.error();
}

}  // namespace
