// The station's host with a full house, in a network namespace with nothing
// but loopback: three pages of headless Chromium that speak the chat
// protocol with a script of their own (their private message sealed with
// WebCrypto: ECDH P-256, HKDF-SHA256, AES-256-GCM) and 61 listeners of our
// own peer. Every one of the 64 hears the station's tone and gets every
// public message in the same order; a 65th is refused; a page's sealed
// message opens in the station's keyring and the station's answer opens in
// the page, and neither's text is anywhere the station relays or logs.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "common/captured_log.hpp"
#include "stream/base64.hpp"
#include "stream/browser_rig.hpp"
#include "stream/e2e/keyring.hpp"
#include "stream/host_rig.hpp"
#include "stream/opus/opus.hpp"
#include "stream/rtc_station.hpp"

namespace {

using namespace ks_test;
using namespace std::chrono_literals;
using nlohmann::json;

// The launching test and the test inside both pass this name, so the two uses must stay the same.
constexpr const char* BROWSER_INSIDE = "KS_HOST_BROWSER_NAMESPACE";
// With the three pages this makes 64, the number at which the station refuses the next offer.
constexpr int IN_PROCESS = 61;
constexpr int SAYING = 3;  // in-process listeners that say something
// One line from each of the 3 pages, one from each of the SAYING listeners and one from the
// station: 7. Pictures and private messages are not counted. The pages get this number too, in the
// report phase, and wait for that many messages.
constexpr std::size_t PUBLIC_MESSAGES = 3 + SAYING + 1;

// A listener page: tunes in, measures the tone, states its age, says hello
// with its public key, then, when told, says one line, shows a picture and
// writes the host privately; it reports what it got.
const std::string BROWSER_PAGE =
    std::string("<!doctype html><html><body><script>") + PAGE_TOOLS + R"JS(
const q = new URLSearchParams(location.search);
const id = q.get('id');
const post = (path, o) => fetch(path + '?id=' + id, {method: 'POST', body: JSON.stringify(o)});
const b64 = (bytes) => btoa(String.fromCharCode(...new Uint8Array(bytes)));
const unb64 = (s) => Uint8Array.from(atob(s), c => c.charCodeAt(0));
const utf8 = new TextEncoder();
async function phase() { return await (await fetch('/phase')).text(); }
// The message key shared with the owner of `theirs`.
async function messageKey(mine, theirs) {
  const pub = await crypto.subtle.importKey('raw', unb64(theirs), {name: 'ECDH', namedCurve: 'P-256'}, false, []);
  const z = await crypto.subtle.deriveBits({name: 'ECDH', public: pub}, mine, 256);
  const ikm = await crypto.subtle.importKey('raw', z, 'HKDF', false, ['deriveKey']);
  return crypto.subtle.deriveKey(
    {name: 'HKDF', hash: 'SHA-256', salt: new Uint8Array(32), info: utf8.encode('Kestrune PM key 1')},
    ikm, {name: 'AES-GCM', length: 256}, false, ['encrypt', 'decrypt']);
}
(async () => {
 try {
  const keys = await crypto.subtle.generateKey({name: 'ECDH', namedCurve: 'P-256'}, true, ['deriveBits']);
  const myKey = b64(await crypto.subtle.exportKey('raw', keys.publicKey));
  const pc = new RTCPeerConnection({bundlePolicy: 'max-bundle'});
  pc.addTransceiver('audio', {direction: 'recvonly'});
  pc.createDataChannel('meta');
  const chat = pc.createDataChannel('chat');
  const got = {msgs: [], imgs: 0, pm_text: null, pm_raw: null, texts: [], errors: []};
  let me = null, hostKey = '', listed = false;
  const send = (o) => chat.send(JSON.stringify(o));
  chat.onmessage = async (e) => {
    got.texts.push(e.data);
    const m = JSON.parse(e.data);
    if (m.t === 'welcome') {
      const first = me === null;
      me = m.you; hostKey = m.host.key;
      if (first) { send({t: 'adult'}); send({t: 'hello', nick: 'Page ' + id, avatar: 1, key: myKey}); }
    } else if (m.t === 'roster') {
      if (m.people.some(p => p.id === me)) listed = true;
    } else if (m.t === 'msg') {
      got.msgs.push([m.id, m.text]);
    } else if (m.t === 'img') {
      got.imgs++;
    } else if (m.t === 'pm') {
      got.pm_raw = e.data;
      try {
        const k = await messageKey(keys.privateKey, hostKey);
        const clear = await crypto.subtle.decrypt(
          {name: 'AES-GCM', iv: unb64(m.iv), additionalData: utf8.encode(m.from + '>' + me)}, k, unb64(m.data));
        got.pm_text = JSON.parse(new TextDecoder().decode(clear)).text;
      } catch (x) { got.errors.push('pm: ' + x); }
    }
  };
  let track = null;
  pc.ontrack = e => { track = e.track; };
  const {answer} = await tune_in(pc, id);
  if (!answer.startsWith('v=0')) { await post('/result', {error: 'refused: ' + answer}); return; }
  if (!await until(() => pc.connectionState === 'connected', 30000)) {
    await post('/result', {error: 'not connected: ' + pc.connectionState}); return;
  }
  await until(() => track !== null, 5000);
  const measure = await listen(track);
  if (!await until(() => listed, 30000)) { await post('/result', {error: 'never in the roster'}); return; }
  await post('/joined', {});
  await sleep(1500);
  const {hz} = await steady_tone(measure);
  while (await phase() !== 'say') await sleep(50);
  send({t: 'say', text: 'hello from ' + id});
  send({t: 'img', id: 1, part: 0, parts: 1, data: b64(utf8.encode('a picture of ' + id))});
  const k = await messageKey(keys.privateKey, hostKey);
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const sealed = await crypto.subtle.encrypt({name: 'AES-GCM', iv, additionalData: utf8.encode(me + '>0')}, k,
    utf8.encode(JSON.stringify({text: 'the secret of ' + id, at: Date.now()})));
  send({t: 'pm', to: 0, iv: b64(iv), data: b64(sealed)});
  let p;
  while (!(p = await phase()).startsWith('report')) await sleep(50);
  const expected = Number(p.split(' ')[1]);
  await until(() => got.msgs.length >= expected && got.pm_text !== null, 20000);
  let packets = 0;
  (await pc.getStats()).forEach(s => { if (s.type === 'inbound-rtp' && s.kind === 'audio') packets = s.packetsReceived; });
  got.hz = hz; got.packets = packets; got.me = me;
  await post('/result', got);
 } catch (e) { await post('/result', {error: String(e)}); }
})();
</script></body></html>)JS";

// Wall-clock time since the epoch, not a steady clock, because it is used along with messages in
// which the pages put their own Date.now().
std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// The frequency of what one of our listeners heard: the longest run of its
// Opus packets without one missing (a busy test thread may lose some on
// its own sockets), decoded, its zero crossings counted.
double heard_hz(const Endpoint& side, std::size_t peer) {
    auto packets = side.all<rtc::MediaData>(peer);
    // A run is found by comparing neighbours, so the packets must first stand in sequence order.
    std::sort(packets.begin(), packets.end(),
              [](auto& a, auto& b) { return a.first_sequence < b.first_sequence; });
    std::size_t best_from = 0, best_length = 0;
    // Each pass finds one unbroken run and continues after its end. Sequences 5, 6, 7, 9, 10 give
    // a run of 3 from index 0 and one of 2 from index 3, so best_from is 0 and best_length 3. Of
    // equally long runs the first is kept.
    for (std::size_t from = 0; from < packets.size();) {
        std::size_t to = from + 1;
        while (to < packets.size() &&
               packets[to].first_sequence == packets[to - 1].first_sequence + 1)
            ++to;
        if (to - from > best_length) best_from = from, best_length = to - from;
        from = to;
    }
    // Zero is far from 440, so a listener that heard too little fails the frequency check without
    // a case of its own.
    if (best_length < 25) return 0;  // half a second at least
    auto decoder = ks_stream::opus::new_decoder();
    // 5760 frames are 120 ms at 48 kHz, the longest an Opus packet can be, and each frame has two
    // values.
    std::vector<float> pcm(5760 * 2);
    std::vector<float> left;
    for (std::size_t i = best_from; i < best_from + best_length; ++i) {
        const int n = decoder->decode(packets[i].payload, pcm, 5760, false);
        // The result counts frames, not floats, so the left channel sits at every second value. A
        // result of zero or less adds nothing.
        for (int k = 0; k < n; ++k) left.push_back(pcm[2 * k]);
    }
    // The decoder's first frame fades in: it is left out.
    int crossings = 0;
    for (std::size_t i = 960; i + 1 < left.size(); ++i)
        crossings += (left[i] < 0) != (left[i + 1] < 0);
    // A sine crosses zero twice in a cycle, hence the half. The loop compares size - 961
    // neighbouring pairs, each 1/48000 s apart: 880 crossings over 48000 pairs give 440 Hz.
    return crossings / 2.0 / (static_cast<double>(left.size() - 961) / 48000.0);
}

// What the page server's handler and the test body share, guarded by the mutex. The test moves
// phase from "wait" to "say" to "report 7", and the pages poll it. The pages fill joined and
// results under their ids, and a page that fails posts its result early, with an error in it.
struct FullHouse {
    std::mutex mutex;
    std::string phase = "wait";
    std::set<std::string> joined;
    std::map<std::string, json> results;
};

TEST(HostBrowser, SixtyFourListenersHearTheToneAndChatInOrder) {
    // Runs the test below by its full name inside the namespace. The DISABLED_ prefix keeps that
    // test out of an ordinary run, so a change to its name must be made in this string as well.
    run_in_browser_namespace("HostBrowserInside.DISABLED_FullHouse", BROWSER_INSIDE);
}

TEST(HostBrowserInside, DISABLED_FullHouse) {
    const auto dir = browser_namespace_folder(BROWSER_INSIDE);
    // Made before the station, so that the search for secrets at the end also covers what is
    // logged while the station starts and the listeners join.
    CapturedLog log("debug");
    ks_stream::e2e::Keyring keyring(0);
    ASSERT_TRUE(keyring.has_key_pair());

    OnAir on_air(true);
    ASSERT_TRUE(on_air.host) << on_air.error;
    host::Host& station = *on_air.host;
    host::HubSettings settings;
    // The pages take this key from the welcome message and derive the private message key from it,
    // so it has to be in the settings before they tune in.
    settings.host.key = keyring.public_key_text();
    station.send(host::command::ApplyChatSettings{settings});

    // Declared before the server, whose handler refers to it, and therefore destroyed after it.
    FullHouse house;
    PageServer server([&](const std::string& path, const std::string& body) -> std::string {
        if (path.starts_with("/page.html")) return BROWSER_PAGE;
        if (path.starts_with("/frames.html"))
            return "<!doctype html><html><body><iframe src=\"/page.html?id=p1\"></iframe>"
                   "<iframe src=\"/page.html?id=p2\"></iframe>"
                   "<iframe src=\"/page.html?id=p3\"></iframe></body></html>";
        // Answered before the lock is taken, so a slow answer does not hold up the phase requests
        // or the test's own checks.
        if (path.starts_with("/offer")) return station.answer_offer(body);
        std::lock_guard lock(house.mutex);
        if (path.starts_with("/phase")) return house.phase;
        // The pages append "?id=" and their id to what they post, so "/joined?id=p1" gives "p1".
        const auto id = path.substr(path.find("?id=") + 4);
        if (path.starts_with("/joined")) house.joined.insert(id);
        // With exceptions turned off, a body that isn't JSON becomes a discarded value instead of
        // throwing inside the server's handler.
        if (path.starts_with("/result")) house.results[id] = json::parse(body, nullptr, false);
        return "thanks";
    });
    // One browser loads a single page with three frames, and each frame is a listener with its own
    // connection and key pair.
    Browser browser(dir, server.base() + "/frames.html");

    std::vector<std::unique_ptr<TestListener>> ours;
    // An empty string means that all of them joined; otherwise the text says what went wrong.
    ASSERT_EQ(join_running(station, ours, IN_PROCESS, "Ours"), "");
    auto everyone_in = [&] {
        for (auto& l : ours)
            if (!listed(*l)) return false;
        std::lock_guard lock(house.mutex);
        // A result at this stage can only be a failure, since pages report success after the
        // "report" phase. Ending the wait then shows the page's error at once instead of after 90
        // seconds.
        return house.joined.size() == 3 || !house.results.empty();
    };
    // The waits turn the in-process listeners instead of sleeping, because this thread serves
    // their sockets. The deadline also covers the wait for the station's own count further down.
    auto end = std::chrono::steady_clock::now() + 90s;
    while (!everyone_in() && std::chrono::steady_clock::now() < end) turn_listeners(ours);
    ASSERT_TRUE(everyone_in()) << read_file(dir / "chromium.log");
    {
        std::lock_guard lock(house.mutex);
        ASSERT_TRUE(house.results.empty()) << house.results.begin()->second.dump();
    }
    // The pages and the station are asked separately: a page that says it has joined does not by
    // itself show that the station counts 64.
    while (station.listeners().size() < 64 && std::chrono::steady_clock::now() < end)
        turn_listeners(ours);
    ASSERT_EQ(station.listeners().size(), 64u);
    TestListener extra;
    // The refusal comes back as plain text in place of an SDP answer. The pages tell the two apart
    // by whether the text starts with "v=0".
    EXPECT_EQ(station.answer_offer(extra.offer()), "Too many listeners already.");

    // Everyone says something.
    {
        std::lock_guard lock(house.mutex);
        // The pages look at the phase every 50 ms, so their lines mix with those below in no fixed
        // order. The checks later compare everyone with the order the station gave, not with an
        // expected one.
        house.phase = "say";
    }
    for (int i = 0; i < SAYING; ++i) ours[i]->say(chat::up::Say{"ours " + std::to_string(i)});
    station.say("everyone hears this");

    // Filled from the roster events and needed to open and answer private messages. A sender must
    // be in it before its message is handled, as at() throws for an unknown id. People who leave
    // are not taken out.
    std::map<std::uint64_t, chat::Person> people;
    std::vector<chat::Message> messages;
    std::vector<std::string> secrets;
    std::vector<std::string> sealed_data;
    std::size_t picture_parts = 0;
    // Waits for both sides: the station's events must hold 7 messages and 3 opened secrets, and
    // each in-process listener must have received its 7 messages. The pages' copies are waited for
    // in the report phase.
    auto all_said = [&] {
        if (messages.size() < PUBLIC_MESSAGES || secrets.size() < 3) return false;
        for (auto& l : ours)
            if (l->all<chat::down::Msg>().size() < PUBLIC_MESSAGES) return false;
        return true;
    };
    end = std::chrono::steady_clock::now() + 60s;
    while (!all_said() && std::chrono::steady_clock::now() < end) {
        turn_listeners(ours);
        for (auto& e : station.take_events()) {
            if (auto* r = std::get_if<host::hub_event::Roster>(&e)) {
                for (const auto& p : r->people) people[p.id] = p;
            } else if (auto* m = std::get_if<host::hub_event::Message>(&e)) {
                messages.push_back(m->message);
            } else if (std::holds_alternative<host::hub_event::PicturePart>(e)) {
                ++picture_parts;
            } else if (auto* pm = std::get_if<host::hub_event::PrivateToHost>(&e)) {
                sealed_data.push_back(pm->data);
                // Opening takes the sender's public key from the roster entry, the one the page
                // sent in its hello, together with the station's own key pair.
                const auto opened = ks_stream::e2e::open_private(keyring, people.at(pm->from),
                                                                 pm->iv, pm->data, now_ms());
                ASSERT_TRUE(opened) << "from " << pm->from;
                secrets.push_back(opened->text);
                // The answer repeats the opened text, so each page can be checked for the answer
                // to its own secret and not to another page's.
                const auto reply = ks_stream::e2e::seal_private(
                    keyring, people.at(pm->from), "the station's answer to " + opened->text,
                    now_ms());
                ASSERT_TRUE(reply);
                station.send_private(pm->from, reply->iv, reply->data);
            }
        }
    }
    ASSERT_TRUE(all_said()) << messages.size() << " messages, " << secrets.size() << " secrets";
    {
        std::lock_guard lock(house.mutex);
        // Sends "report 7". A page reads the number after the space, then waits up to 20 seconds
        // for that many messages and its private answer before it posts its result.
        house.phase = "report " + std::to_string(PUBLIC_MESSAGES);
    }
    auto reported = [&] {
        std::lock_guard lock(house.mutex);
        return house.results.size() == 3;
    };
    end = std::chrono::steady_clock::now() + 60s;
    while (!reported() && std::chrono::steady_clock::now() < end) turn_listeners(ours);
    ASSERT_TRUE(reported()) << read_file(dir / "chromium.log");

    // The public messages in the station's order, ids rising.
    std::vector<std::pair<std::uint64_t, std::string>> order;
    for (const auto& m : messages) order.emplace_back(m.id, m.text);
    // Pairs compare by id first, so this holds when the ids rise in the order in which the station
    // reported the messages.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    // One for each page, since a page sends its picture as a single part.
    EXPECT_EQ(picture_parts, 3u);
    for (auto& l : ours) {
        std::vector<std::pair<std::uint64_t, std::string>> got;
        for (const auto& m : l->all<chat::down::Msg>())
            got.emplace_back(m.message.id, m.message.text);
        // Comparing whole lists checks ids, texts, order and number together, so a message that is
        // missing, doubled or swapped fails.
        EXPECT_EQ(got, order);
        EXPECT_EQ(l->all<chat::down::Img>().size(), 3u);
        // Private messages run between the pages and the station, so none may reach an in-process
        // listener, not even sealed.
        EXPECT_TRUE(l->all<chat::down::Pm>().empty());
        EXPECT_NEAR(heard_hz(l->side, *l->peer), 440.0, 3.0);
    }
    // The private messages arrive in whatever order the pages send them, so they are sorted before
    // the comparison.
    std::sort(secrets.begin(), secrets.end());
    EXPECT_EQ(secrets, (std::vector<std::string>{"the secret of p1", "the secret of p2",
                                                 "the secret of p3"}));
    const std::string logged = log.text();
    for (const std::string id : {"p1", "p2", "p3"}) {
        std::lock_guard lock(house.mutex);
        const json& r = house.results[id];
        // The message is built only if the check fails, so r["error"] is read only when it exists.
        // That matters because [] on a const json object needs the key to be there.
        ASSERT_FALSE(r.contains("error")) << id << ": " << r["error"];
        EXPECT_NEAR(r["hz"].get<double>(), 440.0, 2.0) << id;
        // At 20 ms a packet, 100 packets are two seconds of sound.
        EXPECT_GT(r["packets"].get<int>(), 100) << id;
        std::vector<std::pair<std::uint64_t, std::string>> got;
        for (const auto& m : r["msgs"]) got.emplace_back(m[0].get<std::uint64_t>(), m[1]);
        EXPECT_EQ(got, order) << id;
        // A page does not get its own picture back, so it counts the other two, while the
        // in-process listeners get all three. Public messages differ: the sender's own is among
        // the 7.
        EXPECT_EQ(r["imgs"].get<int>(), 2) << id;
        EXPECT_EQ(r["pm_text"], "the station's answer to the secret of " + id) << id;
        EXPECT_TRUE(r["errors"].empty()) << r["errors"].dump();
        // Nothing the station relays or logs holds either text in the clear.
        for (const auto& t : r["texts"]) {
            // These are the raw texts from the chat channel, the sealed answer among them, so the
            // words would be found if the station sent either text unsealed.
            EXPECT_EQ(t.get<std::string>().find("secret"), std::string::npos) << id;
            EXPECT_EQ(t.get<std::string>().find("answer to"), std::string::npos) << id;
        }
        EXPECT_EQ(logged.find("secret of " + id), std::string::npos);
    }
    for (const auto& data : sealed_data) {
        // Decoded first, because in base64 the word would be hidden: "secret" can read "c2VjcmV0".
        // The search has to run over the sealed bytes themselves.
        const auto bytes = ks_stream::base64_decode(data);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()).find("secret"), std::string::npos);
    }
}

}  // namespace
