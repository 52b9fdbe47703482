// The bot's request to an AI service on this computer over HTTPS, with a
// certificate of the test's own: the answers and failures a service gives.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "app/chatbot/request.hpp"
#include "common/test_env.hpp"
#include "core/web/web.hpp"

namespace {

namespace bot = kestruneplayer::chatbot;
namespace fs = std::filesystem;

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

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class BotService : public ::testing::Test {
  protected:
    void SetUp() override {
        std::ofstream(dir / "server.py") << SERVER;
        ASSERT_EQ(run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
                      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                      (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string() + " >/dev/null 2>&1"),
                  0);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        server_ = ::fork();
        if (server_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::execlp("python3", "python3", (dir / "server.py").c_str(), (dir / "cert.pem").c_str(),
                     (dir / "key.pem").c_str(), (dir / "requests.log").c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        ASSERT_FALSE(line.empty()) << "the test server did not start";
        base_ = "https://127.0.0.1:" + line;
        options_.ca_file = (dir / "cert.pem").string();
        options_.timeouts.stall = std::chrono::milliseconds(2000);
    }
    void TearDown() override {
        if (server_ > 0) {
            ::kill(server_, SIGTERM);
            ::waitpid(server_, nullptr, 0);
        }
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
    pid_t server_ = -1;
    std::string base_;
    ks_core::web::Options options_;
};

TEST_F(BotService, AnswersAndFailures) {
    EXPECT_EQ(*ask("/ok", "sk-1"), "Hello there");
    EXPECT_EQ(ask("/empty").error(), "No answer at choices.0.message.content in what the AI service sent.");
    EXPECT_EQ(ask("/429").error(), "The AI service answered 429: Too many requests, slow down");
    EXPECT_EQ(ask("/401").error(), "The AI service answered 401: Invalid key");
    EXPECT_EQ(ask("/500").error(), "The AI service answered 500: <html>" + std::string(194, 'x'));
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
    EXPECT_EQ(first.rfind("/ok Bearer sk-1 {\"max_tokens\":300,", 0), 0u) << first;
}

TEST_F(BotService, PlainHttpOnlyToThisComputer) {
    const auto far = ask("http://ai.example/v1/chat/completions", "sk-1");
    ASSERT_FALSE(far);
    EXPECT_EQ(far.error(),
              "The AI service is reached only over https: “http://ai.example/v1/chat/completions” isn't");
    const auto near = ask("http://127.0.0.1:9/v1");  // nothing listens there
    ASSERT_FALSE(near);
    EXPECT_NE(near.error().find("Couldn't reach"), std::string::npos) << near.error();
}

}  // namespace
