// The web client: addresses read and joined, answers limited, statuses
// judged, redirects followed by hand with every hop checked and pinned to
// the addresses checked, and keys never sent over plain http beyond this
// computer's network. The network tests talk to a server on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/local_http_server.hpp"
#include "common/test_env.hpp"
#include "core/logging.hpp"
#include "core/web/web.hpp"

// Requests are written with the fields each test sets; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace web = ks_core::web;
namespace net = ks_core::net;
using ks_test::http_answer;
using ks_test::LocalHttpServer;
using ks_test::ServerAnswer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Only for literals known to parse, since the result is dereferenced unchecked.
net::IpAddress ip(const char* text) {
    return *net::parse_ip_address(text);
}

}  // namespace

TEST(WebAddress, Parsing) {
    struct Case {
        const char* text;
        bool allow_http;
        std::optional<web::WebAddress> parsed;  // none: refused
        // Rows that name no refusal expect this phrase; rows with a parsed address never look at
        // it.
        const char* refusal = "isn't a web address";
    };
    const Case cases[] = {
        {"https://example.org", false, web::WebAddress{"example.org", "/", 443, true}},
        {"https://Example.org:8443/a/b?c=1", false,
         web::WebAddress{"Example.org", "/a/b?c=1", 8443, true}},
        {"http://[::1]:8080/u.json", false, web::WebAddress{"::1", "/u.json", 8080, false}},
        {"http://LOCALHOST/x", false, web::WebAddress{"LOCALHOST", "/x", 80, false}},
        {"http://127.0.0.1:+81", false, web::WebAddress{"127.0.0.1", "/", 81, false}},
        {"http://example.org/x", true, web::WebAddress{"example.org", "/x", 80, false}},
        {"http://example.org/x", false, std::nullopt,
         "Updates come only over https: “http://example.org/x” isn't"},
        {"http://10.0.0.1/x", false, std::nullopt, "Updates come only over https"},
        {"HTTPS://example.org", true, std::nullopt},
        {"ftp://example.org", true, std::nullopt},
        {"https://user:pw@example.org/", true, std::nullopt},
        {"https:///path", true, std::nullopt},
        {"https://example.org:/", true, std::nullopt},
        {"https://example.org:+/", true, std::nullopt},
        {"https://example.org:-1/", true, std::nullopt},
        {"https://example.org:65536/", true, std::nullopt},
        {"https://example.org:80a/", true, std::nullopt},
        {"https://[::1/", true, std::nullopt},
        {"https://[]/", true, std::nullopt},
        {"https://[::1]x/", true, std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = web::parse_address(c.text, c.allow_http);
        if (c.parsed) {
            // ASSERT ends the test here, before the result is dereferenced. The message is built
            // only on failure, so error() isn't asked of a result that holds an address.
            ASSERT_TRUE(got) << c.text << ": " << got.error();
            EXPECT_EQ(*got, *c.parsed) << c.text;
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_THAT(got.error(), HasSubstr(c.refusal)) << c.text;
        }
    }
    // The highest port there is; the table refuses 65536.
    EXPECT_EQ(web::parse_address("https://a:65535", true)->port, 65535);
}

TEST(WebAddress, Joining) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"https://h.org/b/c.json", "d.bin", "https://h.org/b/d.bin"},
        {"https://h.org/b/c.json", "/d.bin", "https://h.org/d.bin"},
        {"https://h.org", "d.bin", "https://h.org/d.bin"},
        {"https://h.org", "/d.bin", "https://h.org/d.bin"},
        {"https://h.org/b/c.json", "http://o.org/x", "http://o.org/x"},
        {"https://h.org/b/c.json", "https://o.org/x", "https://o.org/x"},
        {"https://h.org/b/", "../d", "https://h.org/b/../d"},
    };
    for (const auto& [base, reference, joined] : cases)
        EXPECT_EQ(web::join_address(base, reference), joined) << base << " + " << reference;
}

TEST(WebAddress, PictureTargetRule) {
    struct Case {
        // Lists, because one name can resolve to several addresses.
        std::vector<net::IpAddress> server, target;
        bool allowed;
    };
    // A target may not be closer to this computer than the server is. A public server reaches
    // public targets only, a server on the local network also reaches that network but not
    // loopback, and a loopback server reaches both kinds tried here. One private address among the
    // targets spoils the lot, and an empty list is refused. An IPv4 address mapped into IPv6 is
    // judged as the IPv4 address it holds.
    const Case cases[] = {
        {{ip("93.184.216.34")}, {ip("151.101.1.1")}, true},
        {{ip("93.184.216.34")}, {ip("151.101.1.1"), ip("10.0.0.5")}, false},
        {{ip("93.184.216.34")}, {ip("127.0.0.1")}, false},
        {{ip("93.184.216.34")}, {ip("::ffff:192.168.1.1")}, false},
        {{ip("93.184.216.34")}, {}, false},
        {{ip("127.0.0.1")}, {ip("10.0.0.5")}, true},
        {{ip("::1")}, {ip("127.0.0.1")}, true},
        {{ip("192.168.1.2")}, {ip("192.168.1.9")}, true},
        {{ip("192.168.1.2")}, {ip("151.101.1.1")}, true},
        {{ip("192.168.1.2")}, {ip("127.0.0.1")}, false},
        {{ip("fd00::1")}, {ip("::1")}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(web::picture_target_allowed(c.server, c.target), c.allowed);
}

TEST(WebAddress, PrivateOrLoopback) {
    for (const char* yes :
         {"127.0.0.1", "127.9.9.9", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.0.1",
          "169.254.1.1", "100.64.0.1", "::1", "fd12::1", "fe80::1", "::ffff:10.0.0.1"})
        EXPECT_TRUE(web::is_private_or_loopback(ip(yes))) << yes;
    for (const char* no :
         {"8.8.8.8", "172.32.0.1", "100.128.0.1", "2001:4860::8888", "::ffff:8.8.8.8"})
        EXPECT_FALSE(web::is_private_or_loopback(ip(no))) << no;
}

// Gives each test its own local server with canned answers chosen by path. GoogleTest builds a new
// fixture object for every test, so requests counted in one test never include those of another.
class WebClient : public ::testing::Test {
  protected:
    // Static, so that it can be handed to the server as a plain function. The second argument is
    // ignored: the path alone picks the answer, and an unknown path gets "hello".
    static ServerAnswer answer(const std::string& path, const std::string&) {
        if (path == "/exact") return {http_answer(200, std::string(65'536, 'a'))};
        if (path == "/over") return {http_answer(200, std::string(65'537, 'a'))};
        if (path == "/chunked-over") {
            std::string raw =
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
            // Chunk sizes are hexadecimal: 1000 is 4096 bytes. Twenty chunks carry 81,920 bytes;
            // sixteen reach exactly 65,536, so the seventeenth passes that limit. No
            // Content-Length gives the total away in advance.
            for (int i = 0; i < 20; ++i) raw += "1000\r\n" + std::string(4096, 'b') + "\r\n";
            return {raw + "0\r\n\r\n"};
        }
        if (path == "/missing") return {http_answer(404, "gone")};
        if (path == "/bad-request") return {http_answer(400, R"({"error":"no"})")};
        if (path == "/teapot") return {http_answer(418, "no")};
        // A chain of redirects: /r0, /r1, /r2, /r3, with /r-1 as one more step in front. The
        // Location of /r1 is relative, so following it also exercises the joining of addresses.
        if (path == "/r0") return {http_answer(302, "", "Location: /r1\r\n")};
        if (path == "/r1") return {http_answer(301, "", "Location: r2\r\n")};
        if (path == "/r2") return {http_answer(307, "", "Location: /r3\r\n")};
        if (path == "/r3") return {http_answer(200, "end")};
        if (path == "/r-1") return {http_answer(302, "", "Location: /r0\r\n")};
        if (path == "/no-location") return {http_answer(302, "")};
        if (path == "/to-plain")
            return {http_answer(302, "", "Location: http://127.0.0.1:1/x\r\n")};
        // Ten bytes are promised and two sent, which leaves the client waiting until its timeout.
        // /cut promises 100 bytes and delivers three.
        if (path == "/stall") return {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab", true};
        if (path == "/cut")
            return {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nabc"};
        if (path == "/echo") return {http_answer(200, "\xFFok")};
        return {http_answer(200, "hello")};
    }

    LocalHttpServer server{answer};
    // Short timeouts, so that tests which run into one on purpose end within seconds.
    web::Options quick{
        .timeouts = {std::chrono::milliseconds(2000), std::chrono::milliseconds(1000)}};
    std::string at(const char* path) const { return server.base() + path; }
    // Needs at least one request to have arrived, since back() on an empty list is undefined.
    std::string last_request() { return server.requests().back(); }
};

TEST_F(WebClient, LimitsOnTheAnswer) {
    // The limit is inclusive: a body of exactly 65,536 bytes passes, and one byte more is refused.
    auto exact = web::fetch(at("/exact"), 65'536);
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->size(), 65'536u);
    const std::string too_much =
        "More came from " + at("/over") + " than expected: that isn't the file described.";
    EXPECT_EQ(web::fetch(at("/over"), 65'536).error(), too_much);

    // Announced too large: refused before a single piece reaches the sink.
    int pieces = 0;
    // Returning nullopt tells the transfer to go on; a returned text would stop it and become the
    // error.
    const web::Sink counting = [&](std::string_view, std::uint64_t) -> std::optional<std::string> {
        ++pieces;
        return std::nullopt;
    };
    EXPECT_EQ(web::fetch(at("/over"), 65'536, &counting).error(), too_much);
    EXPECT_EQ(pieces, 0);

    // Not announced: cut off as soon as the total passes the limit.
    auto chunked = web::fetch(at("/chunked-over"), 65'536);
    ASSERT_FALSE(chunked);
    EXPECT_THAT(chunked.error(), StartsWith("More came from"));
    // The body is exactly 81,920 bytes long, so it fits. The size lines between the chunks don't
    // count towards the limit.
    EXPECT_TRUE(web::fetch(at("/chunked-over"), 81'920));
}

TEST_F(WebClient, StatusRules) {
    // The callers judge a status differently. fetch takes 404 as a failure; post_json hands over
    // the body of a 400, where a service explains what was wrong, but fails on 418; request,
    // further down, returns the status for its caller to judge.
    EXPECT_EQ(web::fetch(at("/missing"), 100).error(),
              "The update source answered 404 for " + at("/missing"));
    auto bad = web::post_json(at("/bad-request"), "{}", false);
    ASSERT_TRUE(bad) << bad.error();
    EXPECT_EQ(*bad, R"({"error":"no"})");
    EXPECT_EQ(web::post_json(at("/teapot"), "{}", false).error(),
              "The server answered 418 for " + at("/teapot"));
    // The answer's text has its invalid bytes replaced.
    EXPECT_EQ(*web::post_json(at("/echo"), "{}", false), "\xEF\xBF\xBDok");
    const std::string teapot = at("/teapot");
    web::Request r{
        .method = "POST", .address = teapot, .allow_http = true, .body = "{\"a\":1}", .limit = 10};
    auto raw = web::request(r);
    ASSERT_TRUE(raw) << raw.error();
    // The same 418 that post_json turned into an error arrives here as an ordinary result.
    EXPECT_EQ(raw->status, 418u);
    EXPECT_THAT(last_request(), StartsWith("POST /teapot HTTP/1.1\r\n"));
    EXPECT_THAT(last_request(), HasSubstr("\r\nContent-Type: application/json\r\n"));
    // The blank line ends the headers, so this match shows that the body follows them directly and
    // unchanged.
    EXPECT_THAT(last_request(), HasSubstr("\r\n\r\n{\"a\":1}"));
    EXPECT_THAT(last_request(), HasSubstr("User-Agent: KestrunePlayer/"));
}

TEST_F(WebClient, ExtraHeaderLines) {
    const std::string h = at("/h");
    // The three extra lines end in different ways, and the middle one has no colon. Credentials
    // may go over plain http here because the server is on 127.0.0.1.
    web::Request r{.address = h,
                   .allow_http = true,
                   .credentials = true,
                   .extra_headers = "X-Key: k1\r\nnot a header\nX-Version: 2\n",
                   .limit = 100};
    auto sent_ok = web::request(r);
    ASSERT_TRUE(sent_ok) << sent_ok.error();
    const std::string sent = last_request();
    // Matching the line breaks on both sides proves that the header stands on a line of its own.
    // X-Version was given with a bare newline and still goes out with the full line ending.
    EXPECT_THAT(sent, HasSubstr("\r\nX-Key: k1\r\n"));
    EXPECT_THAT(sent, HasSubstr("\r\nX-Version: 2\r\n"));
    // Not is found without a using line, because the matcher passed to it belongs to the testing
    // namespace.
    EXPECT_THAT(sent, Not(HasSubstr("not a header")));
    EXPECT_THAT(sent, HasSubstr("\r\nAccept: */*\r\n"));
}

TEST_F(WebClient, KeysGoOverPlainHttpOnlyWithinThisNetwork) {
    // Refused before any connection: a public host over plain http.
    web::Options resolving = quick;
    // Replaces name lookup for this test, so no name goes to the system's resolver. mixed.example
    // has one local and one public address, and a name not listed here resolves to nothing.
    resolving.resolver = [](std::string_view host) -> std::vector<net::IpAddress> {
        if (host == "public.example") return {ip("93.184.216.34")};
        if (host == "mixed.example") return {ip("127.0.0.1"), ip("93.184.216.34")};
        if (host == "here.example") return {ip("127.0.0.1")};
        return {};
    };
    const std::string port = std::to_string(server.port());
    // One public address is enough for a refusal, even beside a local one, and so is having no
    // address at all.
    for (const std::string host :
         {"93.184.216.34", "public.example", "mixed.example", "nowhere.example"}) {
        const std::string address = "http://" + host + ":" + port + "/ai";
        web::Request r{.method = "POST",
                       .address = address,
                       .allow_http = true,
                       .credentials = true,
                       .extra_headers = "Authorization: Bearer k",
                       .body = "{}",
                       .limit = 100,
                       .options = &resolving};
        auto refused = web::request(r);
        ASSERT_FALSE(refused) << host;
        EXPECT_EQ(refused.error(),
                  "A key goes over plain http only to this computer or its local network: “" +
                      address + "” isn't");
    }
    EXPECT_TRUE(server.requests().empty());
    // A host that resolves to this computer is asked at the address checked:
    // the system's resolver does not know the name.
    const std::string here_address = "http://here.example:" + port + "/ai";
    web::Request here{.address = here_address,
                      .allow_http = true,
                      .credentials = true,
                      .extra_headers = "Authorization: Bearer k",
                      .limit = 100,
                      .options = &resolving};
    auto answered = web::request(here);
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(answered->body, "hello");
    // The connection goes to the checked address, but the Host header still carries the name.
    EXPECT_THAT(last_request(), HasSubstr("Host: here.example:" + port));
}

TEST_F(WebClient, RedirectsFollowedByHandEachHopCheckedAndPinned) {
    std::vector<std::string> asked;
    // Called before each hop with the address and what it resolved to. Returning nullopt lets the
    // hop go ahead; a returned text ends the fetch with that text as its error.
    const web::HopCheck everything =
        [&](std::string_view address,
            std::span<const net::IpAddress> resolved) -> std::optional<std::string> {
        asked.emplace_back(address);
        EXPECT_EQ(resolved.size(), 1u);
        return std::nullopt;
    };
    auto three = web::fetch_following(at("/r0"), 100, everything, &quick);
    ASSERT_TRUE(three) << three.error();
    EXPECT_EQ(*three, "end");
    // The first address is checked like the later ones, and the relative "r2" reaches the check
    // already joined to a full address.
    EXPECT_EQ(asked, (std::vector<std::string>{at("/r0"), at("/r1"), at("/r2"), at("/r3")}));

    // From /r0 it takes three redirects to reach /r3, which is allowed; from /r-1 it takes four,
    // which is too many. The error names the address the fetch began with, not the hop where it
    // stopped.
    EXPECT_EQ(web::fetch_following(at("/r-1"), 100, everything, &quick).error(),
              at("/r-1") + " redirects too many times.");
    // With no Location there is nowhere to go, so the redirect is reported like any other unwanted
    // status.
    EXPECT_EQ(web::fetch_following(at("/no-location"), 100, everything, &quick).error(),
              "The server answered 302 for " + at("/no-location"));
    EXPECT_EQ(web::fetch_following(at("/missing"), 100, everything, &quick).error(),
              "The update source answered 404 for " + at("/missing"));

    // The check refuses the second hop: it is never asked.
    const std::size_t before = server.requests().size();
    const web::HopCheck first_only =
        [&](std::string_view address,
            std::span<const net::IpAddress>) -> std::optional<std::string> {
        if (address == at("/r0")) return std::nullopt;
        return std::string(address) + " isn't allowed";
    };
    EXPECT_EQ(web::fetch_following(at("/r0"), 100, first_only, &quick).error(),
              at("/r1") + " isn't allowed");
    // One request more: /r0 was asked, and its redirect to /r1 was refused before it was sent.
    EXPECT_EQ(server.requests().size(), before + 1);

    // A name is resolved once; the check judges those addresses and the
    // connection goes to them, whatever the name would resolve to later.
    int resolutions = 0;
    web::Options pinned = quick;
    // Counts its calls. A second lookup for the connection, after the one for the check, would
    // make the count 2.
    pinned.resolver = [&](std::string_view host) -> std::vector<net::IpAddress> {
        ++resolutions;
        return host == "pictures.example" ? std::vector{ip("127.0.0.1")}
                                          : std::vector<net::IpAddress>{};
    };
    std::vector<net::IpAddress> judged;
    const web::HopCheck recording =
        [&](std::string_view,
            std::span<const net::IpAddress> resolved) -> std::optional<std::string> {
        // The span only views the addresses, so they are copied to be compared after the fetch has
        // ended.
        judged.assign(resolved.begin(), resolved.end());
        return std::nullopt;
    };
    const std::string named = "http://pictures.example:" + std::to_string(server.port()) + "/pic";
    auto picture = web::fetch_following(named, 100, recording, &pinned);
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_EQ(*picture, "hello");
    EXPECT_EQ(resolutions, 1);
    EXPECT_EQ(judged, std::vector{ip("127.0.0.1")});

    // A name that resolves to nothing reaches the check with no addresses.
    const web::HopCheck rule =
        [](std::string_view address,
           std::span<const net::IpAddress> resolved) -> std::optional<std::string> {
        const net::IpAddress server_address = ip("93.184.216.34");
        if (web::picture_target_allowed(std::span(&server_address, 1), resolved))
            return std::nullopt;
        return std::string(address) +
               " isn't allowed: it isn't on the radio server or the internet.";
    };
    EXPECT_THAT(web::fetch_following("http://nowhere.example/x", 100, rule, &pinned).error(),
                HasSubstr("isn't allowed"));
    // A public radio server never reaches this computer through a picture.
    EXPECT_THAT(web::fetch_following(at("/r0"), 100, rule, &quick).error(),
                HasSubstr("isn't allowed"));
}

TEST_F(WebClient, UpdateFetchesNeverFollowToPlainHttp) {
    auto refused = web::fetch(at("/to-plain"), 100, nullptr, &quick);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Couldn't reach the update source (redirects: it sent the request on "
                               "to an address that isn't https)");
}

TEST(WebFailureText, SaysTheLibrarysCodesInTheProgramsWords) {
    struct Case {
        CURLcode code;
        // The system's error number, or 0 when there is none. It splits CURLE_COULDNT_CONNECT into
        // three sentences: refused, unreachable, and a general one for 0.
        int os_error;
        std::string_view text;
    };
    const Case cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, 0, "the name of the server wasn't found"},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, "the server refused the connection"},
        {CURLE_COULDNT_CONNECT, EHOSTUNREACH, "the network doesn't reach the server"},
        {CURLE_COULDNT_CONNECT, 0, "no connection could be made"},
        {CURLE_OPERATION_TIMEDOUT, 0, "no answer came in time"},
        {CURLE_UNSUPPORTED_PROTOCOL, 0, "it sent the request on to an address that isn't https"},
        {CURLE_TOO_MANY_REDIRECTS, 0, "it sent the request on too many times"},
        {CURLE_PEER_FAILED_VERIFICATION, 0, "its certificate can't be trusted"},
        {CURLE_SSL_CONNECT_ERROR, 0, "no secure connection could be made"},
        {CURLE_RECV_ERROR, ECONNRESET, "the connection broke while receiving"},
        {CURLE_GOT_NOTHING, 0, "the server closed the connection without an answer"},
        // A code this program has no sentence of its own for.
        {CURLE_LDAP_CANNOT_BIND, 0, "the transfer failed"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(web::transfer_failure_text(c.code, c.os_error), c.text) << c.code;
}

TEST_F(WebClient, FailuresKeepTheLibrarysWordsOutOfTheSentence) {
    ks_test::TempDir logs;
    ks_test::EnvVar no_filter("KS_LOG", nullptr);
    std::optional<ks_core::logging::LogGuard> guard;
    // Starting the log can fail when one is already running in this process. The guard then stays
    // empty: the sentences are still checked, and the test is skipped before it looks for log
    // files.
    if (auto started = ks_core::logging::init(logs.path())) guard.emplace(std::move(*started));
    const auto stalled = web::fetch(at("/stall"), 100, nullptr, &quick);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error(), "Couldn't reach the update source (read: no answer came in time)");
    const auto nobody = web::post_json("http://127.0.0.1:1/radio.php", "{}", false, &quick);
    ASSERT_FALSE(nobody);
    EXPECT_EQ(nobody.error(), "Couldn't reach 127.0.0.1 (connect: the server refused the connection)");
    // Both errors must be free of the library's name and of raw system error numbers, which belong
    // in the log.
    for (const std::string& error : {stalled.error(), nobody.error()}) {
        EXPECT_THAT(error, ::testing::Not(HasSubstr("curl")));
        EXPECT_THAT(error, ::testing::Not(HasSubstr("os error")));
    }
    // The library's own words are kept in the log.
    if (!guard) GTEST_SKIP() << "another log is running in this process";
    // Ends the log before its files are read, so the search below doesn't run over a log still
    // being written.
    guard.reset();
    std::string text;
    // Joins every file in the folder, so the test needn't know how the log names them.
    for (const auto& file : std::filesystem::directory_iterator(logs.path())) {
        std::ifstream in(file.path());
        std::stringstream s;
        s << in.rdbuf();
        text += s.str();
    }
    // Code 7 is CURLE_COULDNT_CONNECT, from the POST to port 1. The line names host and port but
    // not the path.
    EXPECT_THAT(text, HasSubstr("ks_core::web: POST 127.0.0.1:1: curl code 7: Couldn't connect to server"));
    // 111 is ECONNREFUSED on Linux.
    EXPECT_THAT(text, HasSubstr("(os error 111)"));
    // Code 28 is CURLE_OPERATION_TIMEDOUT, left by the fetch of /stall.
    EXPECT_THAT(text, HasSubstr("curl code 28: Timeout was reached"));
}

TEST_F(WebClient, TransferFailuresNameTheirStep) {
    auto stalled = web::fetch(at("/stall"), 100, nullptr, &quick);
    ASSERT_FALSE(stalled);
    EXPECT_THAT(stalled.error(), StartsWith("Couldn't reach the update source (read: "));

    // The answer had begun before it broke off, so the step is read, as with /stall, and not
    // connect.
    auto cut = web::fetch(at("/cut"), 100, nullptr, &quick);
    ASSERT_FALSE(cut);
    EXPECT_THAT(cut.error(), StartsWith("Couldn't reach the update source (read: "));

    // Nothing listens on this port.
    auto nobody = web::fetch("http://127.0.0.1:1/", 100, nullptr, &quick);
    ASSERT_FALSE(nobody);
    EXPECT_THAT(nobody.error(), StartsWith("Couldn't reach the update source (connect: "));
    // A POST (the radio server, an AI service) names the host it went to.
    auto unheard = web::post_json("http://127.0.0.1:1/radio.php", "{}", false, &quick);
    ASSERT_FALSE(unheard);
    EXPECT_THAT(unheard.error(), StartsWith("Couldn't reach 127.0.0.1 (connect: "));

    // A sink's own sentence ends the transfer and is the result.
    const web::Sink refusing = [](std::string_view, std::uint64_t) -> std::optional<std::string> {
        return "disk full";
    };
    // /x is answered with "hello", so a piece does reach the sink. Its text comes back bare,
    // without the "Couldn't reach" that introduces a network failure.
    EXPECT_EQ(web::fetch(at("/x"), 100, &refusing, &quick).error(), "disk full");
}
