// The program's own WebRTC peer against a real browser: headless Chromium
// in a network namespace with nothing but loopback. A page offers to
// receive audio with the data channels "meta" and "chat"; the test's
// station answers with our peer and plays a 440 Hz tone written into its
// on-air ring; the page measures what it hears with WebAudio and reports
// back over HTTP. Where Chromium, namespaces or root (Chromium runs without
// its sandbox only as root) are missing, the tests are skipped.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "stream/browser_rig.hpp"
#include "stream/namespace_rig.hpp"
#include "stream/rtc_station.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* INSIDE = "KS_BROWSER_NAMESPACE";

// The page: one peer connection that receives audio and opens "meta" and
// "chat", then reports what it heard, read and measured.
const std::string PAGE =
    std::string("<!doctype html><html><body><script>") + ks_test::PAGE_TOOLS + R"JS(
const q = new URLSearchParams(location.search);
const id = q.get('id');
const report = (o) => fetch('/result?id=' + id, {method: 'POST', body: JSON.stringify(o)});
(async () => {
 try {
  const config = {bundlePolicy: 'max-bundle'};
  if (q.get('turn')) {
    config.iceServers = [{urls: q.get('turn'), username: 'u', credential: 'p'}];
    config.iceTransportPolicy = 'relay';
  }
  const pc = new RTCPeerConnection(config);
  pc.addTransceiver('audio', {direction: 'recvonly'});
  const got = {meta: [], chat: []};
  const meta = pc.createDataChannel('meta');
  const chat = pc.createDataChannel('chat');
  meta.onmessage = e => got.meta.push(e.data);
  chat.onmessage = e => got.chat.push(e.data);
  chat.onopen = () => chat.send('hello from ' + id);
  let track = null;
  pc.ontrack = e => { track = e.track; };
  const {answer, at} = await tune_in(pc, id);
  if (!answer.startsWith('v=0')) { await report({error: 'refused: ' + answer}); return; }
  if (!await until(() => pc.connectionState === 'connected', 20000)) {
    await report({error: 'not connected: ' + pc.connectionState + ' / ' + pc.iceConnectionState});
    return;
  }
  const connect_ms = performance.now() - at;
  await until(() => track !== null, 5000);
  const measure = await listen(track);
  await sleep(1500);
  const {hz, rms} = await steady_tone(measure);
  await until(() => got.meta.length >= 1 && got.chat.length >= 2, 10000);
  let relay = false, packets = 0, lost = 0;
  (await pc.getStats()).forEach(s => {
    if (s.type === 'inbound-rtp' && s.kind === 'audio') { packets = s.packetsReceived; lost = s.packetsLost; }
    if (s.type === 'local-candidate' && s.candidateType === 'relay') relay = true;
  });
  await report({hz, rms, connect_ms, meta: got.meta, chat: got.chat, relay, packets, lost});
 } catch (e) { await report({error: String(e)}); }
})();
</script></body></html>)JS";

// Several pages in one: each frame is a page of its own.
std::string frames_page(const std::vector<std::string>& ids) {
    std::string html = "<!doctype html><html><body>";
    for (const auto& id : ids) html += "<iframe src=\"/page.html?id=" + id + "\"></iframe>";
    return html + "</body></html>";
}

// A station, a page server and a browser; the pages' reports by id.
struct Session {
    ks_test::TestStation station;
    std::mutex mutex;
    std::map<std::string, json> results;
    ks_test::PageServer server;

    explicit Session(ks_test::StationOptions options)
        : station(std::move(options)),
          server([this](const std::string& path, const std::string& body) {
              return answer(path, body);
          }) {}

    std::string answer(const std::string& path, const std::string& body) {
        if (path.starts_with("/page.html")) return PAGE;
        if (path.starts_with("/frames.html?ids=")) {
            std::vector<std::string> ids;
            std::string list = path.substr(17);
            for (std::size_t at = 0; at <= list.size();) {
                const auto comma = std::min(list.find(',', at), list.size());
                ids.push_back(list.substr(at, comma - at));
                at = comma + 1;
            }
            return frames_page(ids);
        }
        if (path.starts_with("/offer")) return station.answer(body);
        if (path.starts_with("/result?id=")) {
            std::lock_guard lock(mutex);
            results[path.substr(11)] = json::parse(body, nullptr, false);
            return "thanks";
        }
        return "";
    }

    // Waits for every id's report, for at most a minute.
    bool wait(const std::vector<std::string>& ids) {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard lock(mutex);
                bool all = true;
                for (const auto& id : ids) all = all && results.count(id) > 0;
                if (all) return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
};

// What every page must have heard, read and seen.
void expect_heard(const json& r, const std::string& id, double amplitude) {
    ASSERT_TRUE(r.is_object()) << id;
    ASSERT_FALSE(r.contains("error")) << id << ": " << r["error"];
    EXPECT_NEAR(r["hz"].get<double>(), 440.0, 2.0) << id;
    // A sine's RMS is its amplitude over √2 (−13.5 dBFS at 0.3).
    EXPECT_NEAR(r["rms"].get<double>(), amplitude / std::sqrt(2.0),
                0.15 * amplitude / std::sqrt(2.0))
        << id;
    EXPECT_GT(r["packets"].get<int>(), 100) << id;
    ASSERT_EQ(r["meta"].size(), 1u) << id;
    EXPECT_EQ(json::parse(r["meta"][0].get<std::string>())["title"], "Tone") << id;
    ASSERT_GE(r["chat"].size(), 2u) << id;
    EXPECT_EQ(r["chat"][0], "welcome") << id;
    EXPECT_EQ(r["chat"][1], "echo: hello from " + id) << id;
}

void run_outside(const std::string& inner) {
    ks_test::run_in_browser_namespace("BrowserInside.DISABLED_" + inner, INSIDE);
}

std::filesystem::path inside_folder() {
    return ks_test::browser_namespace_folder(INSIDE);
}

TEST(BrowserStream, HearsTheToneAndGetsTheMetaAndTheChat) {
    run_outside("Tone");
}
TEST(BrowserStream, ConnectsThroughCoturnWithRelayOnly) {
    run_outside("Relay");
}
TEST(BrowserStream, ConnectsWhenTheFirstServerFlightIsLost) {
    run_outside("LostFlight");
}
TEST(BrowserStream, ThreePagesOnOneSocket) {
    run_outside("ThreePages");
}

TEST(BrowserInside, DISABLED_Tone) {
    const auto dir = inside_folder();
    Session session({});
    ks_test::Browser browser(dir, session.server.base() + "/page.html?id=a");
    ASSERT_TRUE(session.wait({"a"})) << ks_test::read_file(dir / "chromium.log");
    expect_heard(session.results["a"], "a", 0.3);
    EXPECT_EQ(session.results["a"]["lost"].get<int>(), 0);
    const auto s = session.station.snapshot();
    EXPECT_EQ(s.chat_in, std::vector<std::string>{"hello from a"});
    EXPECT_TRUE(s.failures.empty());
}

TEST(BrowserInside, DISABLED_Relay) {
    const auto dir = inside_folder();
    ks_test::Coturn coturn(dir);
    ASSERT_TRUE(ks_test::coturn_answers()) << ks_test::read_file(dir / "turnserver.log");
    Session session({});
    ks_test::Browser browser(
        dir, session.server.base() + "/page.html?id=r&turn=turn:127.0.0.1:3478?transport=udp");
    ASSERT_TRUE(session.wait({"r"})) << ks_test::read_file(dir / "chromium.log");
    expect_heard(session.results["r"], "r", 0.3);
    EXPECT_TRUE(session.results["r"]["relay"].get<bool>());
}

TEST(BrowserInside, DISABLED_LostFlight) {
    const auto dir = inside_folder();
    ks_test::StationOptions options;
    options.drop_dtls = 1;  // the station's first flight is one datagram
    Session session(options);
    ks_test::Browser browser(dir, session.server.base() + "/page.html?id=d");
    ASSERT_TRUE(session.wait({"d"})) << ks_test::read_file(dir / "chromium.log");
    expect_heard(session.results["d"], "d", 0.3);
    EXPECT_LT(session.results["d"]["connect_ms"].get<double>(), 3500.0);
}

TEST(BrowserInside, DISABLED_ThreePages) {
    const auto dir = inside_folder();
    ks_test::StationOptions options;
    options.rate = 44100;  // the engine's rate: the feed resamples
    Session session(options);
    ks_test::Browser browser(dir, session.server.base() + "/frames.html?ids=p1,p2,p3");
    ASSERT_TRUE(session.wait({"p1", "p2", "p3"})) << ks_test::read_file(dir / "chromium.log");
    for (const std::string id : {"p1", "p2", "p3"}) expect_heard(session.results[id], id, 0.3);
    EXPECT_EQ(session.station.snapshot().connected, 3u);
}

}  // namespace
