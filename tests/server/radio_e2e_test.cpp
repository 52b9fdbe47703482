// A station on the air through the radio server and a listener that tunes
// in by its code, all of the program's own over loopback: the stream host,
// the radio directory client, the server's directory behind its HTTP side,
// and the listener joining through the server. Also the server program
// itself, started and stopped as a user runs it.

#include <gtest/gtest.h>
#include <signal.h>

#include <mutex>
#include <thread>

#include "common/captured_log.hpp"
#include "common/local_http_server.hpp"
#include "common/test_paths.hpp"
#include "core/web/web.hpp"
#include "server/radio/http_front.hpp"
#include "stream/host/host.hpp"
#include "stream/listen_rig.hpp"
#include "stream/namespace_rig.hpp"
#include "stream/radio/radio.hpp"
#include "stream/rtc_station.hpp"

namespace {

using namespace std::chrono_literals;
namespace radio = ks_stream::radio;
namespace listener = ks_stream::listener;
namespace host = ks_stream::host;

// One code serves every test; each starts its own directory or fake answers, so the stations never
// meet.
constexpr const char* CODE = "G3F8X-1IA8G";

// Builds the HTTP function that the radio client and the test's own look-ups share. post_json
// takes a bare pointer to the options, so the lambda keeps them alive by holding a share: they
// last as long as the function does, past the return from here.
radio::Http web_http(std::optional<std::chrono::milliseconds> stall = std::nullopt) {
    auto options = std::make_shared<ks_core::web::Options>();
    // Both timeouts get the same value, so whichever phase of the request hangs, it fails after
    // one stall. Without a stall the web client's defaults hold.
    if (stall) options->timeouts = {*stall, *stall};
    return std::make_shared<radio::HttpFunction>(
        [options](const std::string& address, const std::string& body, bool credentials) {
            return ks_core::web::post_json(address, body, credentials, options.get());
        });
}

// A radio server of the test's own on loopback, which the test may stop and
// start again on the same port.
struct TestServer {
    // Kept for restarts: each up() builds its directory from this same configuration.
    ks_server::radio::DirectoryConfig config;
    std::optional<ks_server::radio::Directory> directory;
    std::unique_ptr<ks_server::radio::HttpFront> front;
    // Zero asks the system for a free port at the first start. up() then stores the real one, so a
    // later start binds the same port and addresses already given to clients stay good.
    std::uint16_t port = 0;

    explicit TestServer(ks_server::radio::DirectoryConfig c = {}) : config(std::move(c)) { up(); }
    // Separate from the constructor because gtest's ASSERT macros return from the function and so
    // can't be used in a constructor. The directory has to exist before the front, which answers
    // from it.
    void up() {
        // A new directory each time: stations and claims the old one held in memory are gone after
        // down() and up(), which the restart tests count on.
        directory.emplace(config);
        auto started = ks_server::radio::HttpFront::start(*directory, "127.0.0.1", port);
        ASSERT_TRUE(started) << started.error();
        front = std::move(*started);
        port = front->port();
    }
    // The reverse order of up(): the front goes first, so no request can reach a directory that is
    // already destroyed. Members are declared in the order that gives the destructor the same
    // sequence.
    void down() {
        front.reset();
        directory.reset();
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// The station: the host with a 440 Hz tone, and the radio client.
struct Station {
    // The host gets a share of this rate. Its 48000 has to agree with the rate the tone is written
    // at, or the listener would measure another pitch than 440 Hz.
    std::shared_ptr<std::atomic<std::uint32_t>> rate =
        std::make_shared<std::atomic<std::uint32_t>>(48000);
    std::optional<ks_test::ToneWriter> tone;
    // Shared between this struct and the radio client. Tests that take the station down reset the
    // radio first and the host after it.
    std::shared_ptr<host::Host> host;
    std::optional<radio::Radio> radio;
    // The radio's callback holds its own share, so the counter is still there for a late
    // notification although this member is destroyed before the radio.
    std::shared_ptr<std::atomic<int>> notified = std::make_shared<std::atomic<int>>(0);

    explicit Station(const std::string& server, radio::ClientTiming timing = fast(),
                     radio::Http http = web_http(), radio::NowPlaying now = {}) {
        // The two ends of one ring: the tone writer fills the producer, the host reads the
        // consumer.
        auto [producer, consumer] = ks_core::sample_ring_new(96000);
        tone.emplace(std::move(producer), 48000, 440.0, 0.3);
        auto started = host::Host::start(
            {}, std::move(consumer), rate, [] {}, true);
        EXPECT_TRUE(started) << started.error();
        host = std::make_shared<host::Host>(std::move(*started));
        radio::StationConfig config;
        config.server = server;
        config.code = CODE;
        config.secret = "station secret";
        config.name = "Loopback FM";
        config.description.is_public = true;
        config.now = std::move(now);
        radio.emplace(radio::Radio::start(
            std::move(config), host, std::move(http),
            std::make_shared<std::function<void()>>([n = notified] { ++*n; }), std::move(timing)));
    }
    // Short intervals so that several rounds fit in a test's wait: at 400 ms between announces, a
    // 10 s limit leaves room for about 25. The grace is longer than a few announces, so one lost
    // answer doesn't end it.
    static radio::ClientTiming fast() {
        radio::ClientTiming t;
        t.announce_every = 400ms;
        t.retry_after = 200ms;
        t.offers_every = 100ms;
        t.grace = 2s;
        return t;
    }
};

// Polls every 10 ms and returns as soon as the condition holds. The condition runs many times, so
// it must bear repeating, and one that makes a web request can carry the whole wait past the
// limit.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look, for a condition that came true during the final sleep or a slow check.
    return done();
}

// Makes the listener's signalling step: its offer goes to the server under CODE and the station's
// answer comes back. The address is captured by value because the listener may call this long
// after the caller's string is gone. An error is passed on as its text.
listener::Signaller through(const std::string& server) {
    return [server](const std::string& offer) -> std::expected<std::string, std::string> {
        auto joined = radio::join_through_server(*web_http(), server, CODE, offer);
        if (!joined) return std::unexpected(joined.error());
        return joined->answer;
    };
}

TEST(RadioEndToEnd, TheFirstListAfterGoingOnTheAirShowsTheFirstTitle) {
    TestServer server;
    radio::NowPlaying first;
    first.title = "First Title";
    first.artist = "First Artist";
    // Announced once only in the test's time: what the list shows comes
    // from the first announce.
    radio::ClientTiming timing = Station::fast();
    // The next announce would be an hour away, so a title missing from the first one could not be
    // made good by a second within the test.
    timing.announce_every = 1h;
    Station station(server.address(), timing, web_http(), first);
    // Compares the whole state, not only its kind: anything OnAir carries must be at its default
    // too.
    ASSERT_TRUE(eventually(
        [&] { return station.radio->status() == radio::RadioState(radio::state::OnAir{}); }, 10s));
    const auto listed = radio::list_stations(*web_http(), server.address());
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().now.title, "First Title");
    EXPECT_EQ(listed->front().now.artist, "First Artist");
}

TEST(RadioEndToEnd, OnTheAirThroughTheServerAndTunedInByCode) {
    TestServer server;
    Station station(server.address());
    ASSERT_TRUE(eventually(
        [&] { return station.radio->status() == radio::RadioState(radio::state::OnAir{}); }, 10s));
    // Two layers: the outer result fails when the server can't be asked, the inner one is empty
    // when it answered that no such station is on the air.
    const auto found = radio::look_up_station(*web_http(), server.address(), CODE);
    ASSERT_TRUE(found && *found) << (found ? "off the air" : found.error());
    EXPECT_EQ((*found)->name, "Loopback FM");
    const auto listed = radio::list_stations(*web_http(), server.address());
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);

    ks_test::ListenRig rig(through(server.address()));
    ASSERT_TRUE(rig.wait_for(
        [&] {
            return std::holds_alternative<listener::state::Listening>(rig.listener->status()) &&
                   rig.listener->station() == "Loopback FM";
        },
        30s));
    // Measures what the listener really plays. Within 4 Hz of 440 shows that the station's own
    // tone came through, not just that a connection was made.
    const auto hz = rig.tone_frequency(5s);
    ASSERT_TRUE(hz);
    EXPECT_NEAR(*hz, 440.0, 4.0);

    // The now playing reaches the listener and the directory.
    station.radio->set_now_playing({"Second", "Artist"});
    ASSERT_TRUE(rig.wait_for(
        [&] {
            return rig.listener->status() ==
                   listener::ListenerState(listener::state::Listening{"Second", "Artist"});
        },
        10s));
    ASSERT_TRUE(eventually(
        [&] {
            // The title and the count must both be right in the same answer. The count is 1
            // because the rig is the only listener.
            const auto s = radio::look_up_station(*web_http(), server.address(), CODE);
            return s && *s && (*s)->now.title == "Second" && (*s)->listeners == 1;
        },
        10s));

    // The server goes away: the station stays on the air through the grace
    // time, then shows the failure, and comes back with the server.
    server.down();
    const auto gone = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually(
        [&] { return std::holds_alternative<radio::state::OffAir>(station.radio->status()); },
        10s));
    // The grace is 2 s, but the last good announce may already be some 400 ms old when the server
    // goes, which leaves about 1.6 s. The bound of 1500 ms sits just under that and still rules
    // out giving up at the first failure.
    EXPECT_GE(std::chrono::steady_clock::now() - gone, 1500ms);
    const auto off = std::get<radio::state::OffAir>(station.radio->status());
    EXPECT_TRUE(off.reason.starts_with("Couldn't reach the radio server (")) << off.reason;
    // The listener's connection never needed the server.
    EXPECT_TRUE(std::holds_alternative<listener::state::Listening>(rig.listener->status()));
    // The restarted directory knows nothing of the station, so being on the air again takes a new
    // announce from the client.
    server.up();
    ASSERT_TRUE(eventually(
        [&] { return station.radio->status() == radio::RadioState(radio::state::OnAir{}); }, 10s));

    // Off the air: the station is closed on the server, the stream ends.
    station.radio.reset();
    ASSERT_TRUE(eventually(
        [&] {
            // Only a successful answer with no station in it counts. A failed request is not taken
            // for being off the air.
            const auto s = radio::look_up_station(*web_http(), server.address(), CODE);
            return s && !*s;
        },
        10s));
    // Dropping the radio only closed the listing; the listener's stream runs on the host and ends
    // when that goes.
    station.host.reset();
    ASSERT_TRUE(rig.wait_for(
        [&] { return std::holds_alternative<listener::state::Ended>(rig.listener->status()); },
        10s));
}

TEST(RadioEndToEnd, TakenAndBannedCodesGoOffTheAirAtOnce) {
    ks_server::radio::DirectoryConfig c;
    c.banned = {CODE};
    TestServer banned(c);
    Station refused(banned.address());
    ASSERT_TRUE(eventually(
        [&] { return std::holds_alternative<radio::state::OffAir>(refused.radio->status()); },
        10s));
    // The expected text comes from the client's own error type, so the test checks which error is
    // shown without repeating its wording.
    const radio::RadioError banned_error{radio::RadioError::Kind::Server, "banned"};
    EXPECT_EQ(std::get<radio::state::OffAir>(refused.radio->status()).reason,
              banned_error.message());
    // Empty because the server did answer; the field is filled only in the other case below.
    EXPECT_EQ(std::get<radio::state::OffAir>(refused.radio->status()).unreachable, "");

    // Nothing answers at all before the first announce: shown at once.
    TestServer nothing;
    const std::string address = nothing.address();
    nothing.down();
    Station unreachable(address);
    ASSERT_TRUE(eventually(
        [&] { return std::holds_alternative<radio::state::OffAir>(unreachable.radio->status()); },
        10s));
    // The web client's own sentence, once, for the station to say what it means.
    const auto off = std::get<radio::state::OffAir>(unreachable.radio->status());
    // Only the start is compared, since the words after "connect:" come from the system.
    EXPECT_TRUE(off.unreachable.starts_with("Couldn't reach 127.0.0.1 (connect: "))
        << off.unreachable;
    EXPECT_EQ(off.reason, "Couldn't reach the radio server (" + off.unreachable + ").");
}

TEST(RadioEndToEnd, ACodeCalledTakenAfterARestartIsAnnouncedOnWithItsOwnSecret) {
    TestServer server;
    radio::ClientTiming timing = Station::fast();
    // Longer than the two waits of 10 s that follow put together, so the grace can't run out while
    // the code is in the stranger's hands.
    timing.grace = 30s;
    // Counts the answers "taken" the station gets.
    auto refused = std::make_shared<std::atomic<int>>(0);
    // Sends each request for real and hands the answer on unchanged, only counting on the way. The
    // counter is atomic because the radio client calls this from its own thread while the test
    // reads it.
    auto http = std::make_shared<radio::HttpFunction>(
        [refused](const std::string& address, const std::string& body, bool credentials) {
            auto answer = ks_core::web::post_json(address, body, credentials);
            if (answer && answer->find(R"("error":"taken")") != std::string::npos) ++*refused;
            return answer;
        });
    Station station(server.address(), timing, http);
    ASSERT_TRUE(eventually(
        [&] { return std::holds_alternative<radio::state::OnAir>(station.radio->status()); },
        10s));
    // The server comes back without its claims and a stranger takes the
    // code first: the station is told "taken" but stays on the air.
    server.down();
    server.up();
    const std::string stranger = R"({"op":"announce","code":")" + std::string(CODE) +
                                 R"(","secret":"stranger"})";
    // Goes straight to the directory, without HTTP, to get in before the station's next announce.
    // The "ok" answer proves the stranger was first; had the station been quicker, this claim with
    // another secret would be refused.
    ASSERT_EQ(server.directory->handle(stranger, "10.0.0.9", ks_server::radio::Clock::now()),
              R"({"ok":true})");
    // Three refusals show that the client keeps announcing after being told "taken" instead of
    // stopping at the first.
    ASSERT_TRUE(eventually([&] { return *refused >= 3; }, 10s));  // a few announces refused
    EXPECT_FALSE(std::holds_alternative<radio::state::OffAir>(station.radio->status()));
    // Once the stranger's claim is gone the station has its code again.
    server.down();
    // The stranger announced only once, so after this restart nobody but the station asks for the
    // code.
    server.up();
    ASSERT_TRUE(eventually(
        [&] {
            return server.directory->handle(R"({"op":"station","code":")" + std::string(CODE) +
                                                "\"}",
                                            "10.0.0.8", ks_server::radio::Clock::now())
                .find(R"("on_air":true)") != std::string::npos;
        },
        10s));
    EXPECT_TRUE(std::holds_alternative<radio::state::OnAir>(station.radio->status()));
}

TEST(RadioEndToEnd, TheIceListIsFetchedOnceAndAFailedFetchIsAskedForAgain) {
    // A server whose first "ice" answer doesn't come: the list is asked for
    // again at the next announce, and once it came, never again.
    struct Counts {
        // Guards both counts: the HTTP function runs on the client's side while the test reads
        // them.
        std::mutex mutex;
        int announces = 0;
        int ice = 0;
    };
    auto counts = std::make_shared<Counts>();
    auto http = std::make_shared<radio::HttpFunction>(
        [counts](const std::string&, const std::string& body,
                 bool) -> std::expected<std::string, std::string> {
            std::lock_guard lock(counts->mutex);
            if (body.find("\"op\":\"announce\"") != std::string::npos) ++counts->announces;
            // The count goes up only for "ice" requests, because the second half runs only when
            // the first is true. The first such request fails, the second falls through to the
            // good answer below.
            if (body.find("\"op\":\"ice\"") != std::string::npos && ++counts->ice == 1)
                return std::unexpected(std::string("Couldn't reach r (connect: refused)"));
            if (body.find("\"op\":\"offers\"") != std::string::npos)
                return std::string(R"({"ok":true,"offers":[]})");
            // One answer for both announces and "ice" requests. An empty list still counts as
            // fetched.
            return std::string(R"({"ok":true,"ice":[]})");
        });
    // The address is never contacted, since every request ends in the function above.
    Station station("http://r", Station::fast(), http);
    const auto seen = [&] {
        std::lock_guard lock(counts->mutex);
        return std::pair(counts->announces, counts->ice);
    };
    ASSERT_TRUE(eventually([&] { return seen().second == 2; }, 20s));
    const int announced = seen().first;
    // Gives the client three more announces, each a chance to ask again: with 2 counted so far it
    // waits for 5. The "ice" count must still be 2 after them.
    ASSERT_TRUE(eventually([&] { return seen().first >= announced + 3; }, 20s));
    EXPECT_EQ(seen().second, 2);
    EXPECT_TRUE(std::holds_alternative<radio::state::OnAir>(station.radio->status()));
}

TEST(RadioEndToEnd, TheClientsStatesAndTextsForOddServers) {
    // A server that answers anything but the protocol.
    struct Case {
        std::string raw;
        std::string reason_start;
    };
    // In order: a good status with a body that isn't JSON, a body of 2 MiB of blanks, a proper
    // refusal by the server, whose text must be the one for a full server, and an error status
    // with no body. Each Content-Length matches its body (the refusal is 20 characters and a
    // blank, so 21), so no case fails merely for a cut-off answer.
    const std::vector<Case> cases = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot json!",
         "Couldn't reach the radio server (its answer can't be read)."},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2097152\r\nConnection: close\r\n\r\n" +
             std::string(2097152, ' '),
         "Couldn't reach the radio server ("},
        {"HTTP/1.1 200 OK\r\nContent-Length: 21\r\nConnection: "
         "close\r\n\r\n{\"error\":\"stations\"} ",
         "The radio server has no room for new stations right now. Try again later."},
        {"HTTP/1.1 500 Oops\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
         "Couldn't reach the radio server ("},
    };
    for (const auto& c : cases) {
        // Sends the same bytes whatever is asked. It is declared before the station, so the
        // station is gone before the server it talks to.
        ks_test::LocalHttpServer fake([&](const std::string&, const std::string&) {
            return ks_test::ServerAnswer{c.raw, false};
        });
        Station s(fake.base());
        ASSERT_TRUE(eventually(
            [&] { return std::holds_alternative<radio::state::OffAir>(s.radio->status()); }, 20s))
            << c.raw.substr(0, 40);
        const auto reason = std::get<radio::state::OffAir>(s.radio->status()).reason;
        EXPECT_TRUE(reason.starts_with(c.reason_start)) << reason;
    }
}

TEST(RadioEndToEnd, ASlowServerFailsAfterItsStallAndDroppingTheRadioDoesNotWaitForIt) {
    ks_test::LocalHttpServer stalled([](const std::string&, const std::string&) {
        return ks_test::ServerAnswer{"", true};
    });
    {
        // The stall of 1 s, not the server, ends the request. The station was never on the air, so
        // the failure is shown without a grace time.
        Station slow(stalled.base(), Station::fast(), web_http(1000ms));
        ASSERT_TRUE(eventually(
            [&] { return std::holds_alternative<radio::state::OffAir>(slow.radio->status()); },
            20s));
        EXPECT_TRUE(std::get<radio::state::OffAir>(slow.radio->status())
                        .reason.starts_with("Couldn't reach the radio server ("));
    }
    // The stall is longer than the bound checked below: after 200 ms the request still has about
    // 2.8 s to run, so finishing within 2 s proves that dropping the radio didn't wait for it.
    Station hanging(stalled.base(), Station::fast(), web_http(3000ms));
    std::this_thread::sleep_for(200ms);  // inside its first announce
    const auto before = std::chrono::steady_clock::now();
    hanging.radio.reset();
    // At most half a second of waiting; a loose bound for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
}

// The environment variable that carries the folder's path to the inner test.
constexpr const char* INSIDE = "KS_RADIO_RELAY_NAMESPACE";

// The outer half: it runs the disabled test below in a network namespace of its own and judges it
// by exit status and output. Where coturn or the namespace can't be had, the test is skipped, not
// failed.
TEST(RadioEndToEnd, AListenerThatOffersOnlyARelayHearsTheStationThroughCoturn) {
    if (std::system("command -v turnserver > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "coturn isn't installed";
    ks_test::TestFolder dir("ks_radio_relay");
    const auto inside = ks_test::run_inside("RadioEndToEnd.DISABLED_RelayInside", dir.path, INSIDE);
    if (!inside.ran) GTEST_SKIP() << inside.skip_reason;
    EXPECT_EQ(inside.status, 0) << inside.output;
    // The exit status alone is not enough: a run whose filter matches no test can also end with 0.
    EXPECT_NE(inside.output.find("[  PASSED  ] 1 test"), std::string::npos) << inside.output;
}

// The DISABLED_ prefix keeps this out of ordinary runs; it needs the folder and the network that
// the test above prepares.
TEST(RadioEndToEnd, DISABLED_RelayInside) {
    const char* dir_text = std::getenv(INSIDE);
    ASSERT_NE(dir_text, nullptr);
    const std::filesystem::path dir(dir_text);
    // A new network namespace starts with its loopback interface down, so this has to come before
    // any server binds or connects.
    ASSERT_TRUE(ks_test::loopback_up());
    ks_test::Coturn coturn(dir);
    ASSERT_TRUE(ks_test::coturn_answers()) << ks_test::read_file(dir / "turnserver.log");

    ks_server::radio::DirectoryConfig c;
    // The directory hands this list to whoever asks for it. The address and the login have to be
    // those coturn was started with, or the listener gets no relay.
    c.ice_servers = R"([{"urls":"turn:127.0.0.1:3478?transport=udp","username":"u",)"
                    R"("credential":"p"}])";
    TestServer server(c);
    Station station(server.address());
    ASSERT_TRUE(eventually(
        [&] { return station.radio->status() == radio::RadioState(radio::state::OnAir{}); }, 10s));

    listener::ListenerOptions options;
    // With only relayed addresses on offer there is no direct path to fall back on, so hearing the
    // tone means it passed through coturn.
    options.relay_only = true;
    const std::string address = server.address();
    options.ice_source = [address]() -> std::expected<radio::IceConfig, std::string> {
        return radio::fetch_ice_servers(*web_http(), address, CODE);
    };
    ks_test::ListenRig rig(through(address), std::move(options));
    ASSERT_TRUE(rig.wait_for(
        [&] { return std::holds_alternative<listener::state::Listening>(rig.listener->status()); },
        30s))
        << ks_test::read_file(dir / "turnserver.log");
    const auto hz = rig.tone_frequency(5s);
    ASSERT_TRUE(hz);
    EXPECT_NEAR(*hz, 440.0, 4.0);
    // The host saw the listener at coturn's relayed address.
    const auto seen = station.host->listeners();
    ASSERT_EQ(seen.size(), 1u);
    // The range coturn takes its relayed ports from, both ends included.
    EXPECT_GE(seen[0].addr.port, 50000);
    EXPECT_LE(seen[0].addr.port, 50100);
}

TEST(RadioServerProgram, ListensAnswersAndStopsOnSigterm) {
    ks_test::TestFolder folder("radio_server");
    const auto program = ks_test::binary_dir().parent_path() / "ks-radio-server";
    const auto out = (folder.path / "out.txt").string();
    // Port 0 lets the system choose, so the test can't clash with a running server but must read
    // the address from the program's output.
    const pid_t pid = ks_test::spawn(
        {program.string(), "--listen", "127.0.0.1:0", "--stun", "127.0.0.1:3478", "--claims",
         (folder.path / "claims.json").string()},
        out);
    ASSERT_GT(pid, 0);
    std::string text;
    ASSERT_TRUE(eventually(
        [&] {
            // Read afresh each time until a line break is there, so a half-written line is never
            // parsed.
            text = ks_test::read_file(out);
            return text.find('\n') != std::string::npos;
        },
        10s));
    const auto at = text.find("listening on http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string address = text.substr(at + 13, text.find('\n') - at - 13);
    const auto answer =
        ks_core::web::post_json(address + "/radio.php", R"({"op":"server"})", false);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, R"({"ok":true,"server":"ks-radio-server","version":1,"stations":0})");
    const auto ice = radio::fetch_ice_servers(*web_http(), address, CODE);
    ASSERT_TRUE(ice) << ice.error();
    // The address given with --stun comes back to clients as it was written.
    EXPECT_EQ(ice->stun, std::vector<std::string>{"127.0.0.1:3478"});
    ::kill(pid, SIGTERM);
    // Zero means the program caught the signal and exited by itself; a process killed by it would
    // have no such status. Waiting first also makes sure that its last words are in the file.
    EXPECT_EQ(ks_test::wait_for(pid), 0);
    EXPECT_NE(ks_test::read_file(out).find("ks-radio-server: stopped"), std::string::npos);
    // A listen address that can't be used ends the program with 2. This run comes last because it
    // writes to the same output file.
    EXPECT_EQ(ks_test::run({program.string(), "--listen", "nowhere"}, out), 2);
}

}  // namespace
