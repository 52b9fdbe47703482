// The web listen page as the radio server's HTTP side serves it: the page
// at /radio/ whatever the query, its files beside it with their types, the
// headers that keep a stranger's browser to the server's own scripts,
// nothing else under /radio/, and the server's bare addresses leading to
// the page.

#include <gtest/gtest.h>

#include <string>

#include "common/loopback.hpp"
#include "common/shell.hpp"
#include "common/test_paths.hpp"
#include "server/radio/http_front.hpp"
#include "server/radio/listen_page.hpp"

namespace {

namespace radio = ks_server::radio;

// One server per test, on a directory of its own. `front` is declared after `directory`, so it is
// destroyed first, while the directory it was started on still exists.
struct Served {
    radio::Directory directory{radio::DirectoryConfig{}};
    std::unique_ptr<radio::HttpFront> front;
    Served() {
        // Port 0 lets the system pick a free port, which get() reads back from the front.
        auto started = radio::HttpFront::start(directory, "127.0.0.1", 0);
        // A failed start is only recorded here and leaves `front` null, so each test asserts
        // `front` before its first get().
        EXPECT_TRUE(started) << started.error();
        if (started) front = std::move(*started);
    }
    // The path goes out exactly as written, so dot segments, doubled slashes and percent escapes
    // reach the server unresolved.
    std::string get(const std::string& method, const std::string& path) const {
        return ks_test::exchange(front->port(),
                                 method + " " + path + " HTTP/1.0\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    }
};

// Finds the name in a lower-case copy of the head and cuts the value from the reply itself,
// keeping its case. Lowering is byte for byte, so positions agree in both. A missing header and an
// empty one both give "".
std::string header(const std::string& reply, const std::string& name) {
    std::string lower = reply.substr(0, reply.find("\r\n\r\n"));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string key = name + ":";
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The line break before and the colon after make this match a whole name: "X" doesn't find
    // "X-Content-Type-Options".
    const auto at = lower.find("\r\n" + key);
    if (at == std::string::npos) return {};
    const auto from = at + 2 + key.size();
    // Looked for in `reply`, because `lower` ends before the line break that closes the last
    // header.
    const auto to = reply.find("\r\n", from);
    std::string value = reply.substr(from, to - from);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
}

std::string body(const std::string& reply) {
    const auto at = reply.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

TEST(ListenPageRoute, ServesThePageAndItsFilesWithTheirTypesAndPolicy) {
    Served s;
    ASSERT_TRUE(s.front);
    struct File {
        const char* path;
        const char* resource;
        const char* type;
    };
    // The first two rows expect the same file, with and without a query. The logo comes from
    // another resource folder than its address suggests.
    const File files[] = {
        {"/radio/?c=G3F8X-1IA8G", "radio/index.html", "text/html; charset=utf-8"},
        {"/radio/", "radio/index.html", "text/html; charset=utf-8"},
        {"/radio/chat.js", "radio/chat.js", "text/javascript; charset=utf-8"},
        {"/radio/listen.js", "radio/listen.js", "text/javascript; charset=utf-8"},
        {"/radio/listen.css", "radio/listen.css", "text/css; charset=utf-8"},
        {"/radio/logo.png", "remote/logo.png", "image/png"},
    };
    for (const File& f : files) {
        const std::string reply = s.get("GET", f.path);
        EXPECT_TRUE(reply.starts_with("HTTP/1.0 200") || reply.starts_with("HTTP/1.1 200"))
            << f.path;
        EXPECT_EQ(header(reply, "Content-Type"), f.type) << f.path;
        EXPECT_EQ(header(reply, "Content-Security-Policy"), radio::PAGE_POLICY) << f.path;
        EXPECT_EQ(header(reply, "X-Content-Type-Options"), "nosniff") << f.path;
        // The body must equal the file on disk byte for byte.
        EXPECT_EQ(body(reply), ks_test::read_file(ks_test::source_dir().parent_path() /
                                                  "resources" / f.resource))
            << f.path;
    }
    // Scripts only from the server itself, nothing inline, no framing.
    EXPECT_NE(std::string(radio::PAGE_POLICY).find("script-src 'self';"), std::string::npos);
    EXPECT_NE(std::string(radio::PAGE_POLICY).find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_TRUE(s.get("HEAD", "/radio/").find(" 200 ") != std::string::npos);
}

TEST(ListenPageRoute, AnswersNothingElseUnderRadio) {
    Served s;
    ASSERT_TRUE(s.front);
    // Names must match exactly, case and slashes included. Were the dot segments resolved, plain
    // or as %2e, those two would become /radio.php, which exists.
    for (const char* path :
         {"/radio/index.html", "/radio//chat.js", "/radio/chat.js/", "/radio/../radio.php",
          "/radio/%2e%2e/radio.php", "/radio/CHAT.JS", "/index.html", "/radio.php/"}) {
        const std::string reply = s.get("GET", path);
        EXPECT_NE(reply.find(" 404 "), std::string::npos) << path << "\n" << reply.substr(0, 80);
    }
    // A known path with the wrong method gives 405, not the 404 of an unknown one.
    EXPECT_NE(s.get("POST", "/radio/").find(" 405 "), std::string::npos);
    EXPECT_NE(s.get("PUT", "/radio/chat.js").find(" 405 "), std::string::npos);
    // The directory's own requests are where they were.
    const std::string asked = ks_test::exchange(
        s.front->port(),
        "POST /radio.php HTTP/1.0\r\nHost: x\r\nContent-Length: 15\r\n\r\n{\"op\":\"server\"}");
    EXPECT_NE(body(asked).find("\"server\":\"ks-radio-server\""), std::string::npos) << asked;
}

TEST(ListenPageRoute, TheServersBareAddressesLeadToTheListenPage) {
    Served s;
    ASSERT_TRUE(s.front);
    struct Case {
        const char* method;
        const char* path;
        const char* status;
        const char* location;
    };
    // From "/" the query is dropped; from "/radio" only `c` is kept, so x=1 goes. The value is
    // otherwise passed on as typed, though a bare ":" comes back as %3A.
    const Case cases[] = {
        {"GET", "/", " 302 ", "/radio/"},
        {"HEAD", "/", " 302 ", "/radio/"},
        {"GET", "/?c=G3F8X-1IA8G", " 302 ", "/radio/"},
        {"GET", "/radio", " 301 ", "/radio/"},
        {"GET", "/radio?c=G3F8X-1IA8G", " 301 ", "/radio/?c=G3F8X-1IA8G"},
        {"GET", "/radio?x=1&c=g3f8x1ia8g", " 301 ", "/radio/?c=g3f8x1ia8g"},
        // Whatever a link carries stays a query value.
        {"GET", "/radio?c=a%22%3E%3Cb%0D%0AX:%201", " 301 ", "/radio/?c=a%22%3E%3Cb%0D%0AX%3A%201"},
    };
    for (const Case& c : cases) {
        const std::string reply = s.get(c.method, c.path);
        EXPECT_NE(reply.find(c.status), std::string::npos) << c.path << "\n" << reply.substr(0, 80);
        EXPECT_EQ(header(reply, "Location"), c.location) << c.path;
        // Were %0D%0A written out decoded in Location, the last case would add a header line "X:
        // 1" and this would find "1".
        EXPECT_EQ(header(reply, "X"), "") << c.path;
    }
    EXPECT_NE(s.get("POST", "/").find(" 405 "), std::string::npos);
    EXPECT_NE(s.get("POST", "/radio").find(" 405 "), std::string::npos);
    // Where they lead: the page, which says what a listen link looks like
    // when it is opened without a station's code.
    EXPECT_NE(s.get("GET", "/radio/").find(" 200 "), std::string::npos);
    // Reads the script from disk; the first test ties that file to what is served.
    EXPECT_NE(ks_test::read_file(ks_test::source_dir().parent_path() / "resources/radio/listen.js")
                  .find("the listen link looks like"),
              std::string::npos);
}

}  // namespace
