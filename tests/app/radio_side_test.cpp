// The radio's application side against the radio server program and the
// audio engine with its null output: going on the air, tuning in by code
// in the same process, the now playing, going off the air, the refusals,
// the status line and the guest slots, and a guest's strip in the live
// inputs.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "app/app/app.hpp"
#include "app/app/radio_ports.hpp"
#include "app/radio/radio_side.hpp"
#include "common/test_env.hpp"
#include "common/test_paths.hpp"
#include "core/web/web.hpp"
#include "engine/engine.hpp"
#include "engine/inputs/source.hpp"
#include "radio_server_process.hpp"

namespace {

using namespace std::chrono_literals;
namespace radio = kestruneplayer::radio;
namespace sr = ks_stream::radio;
namespace listener = ks_stream::listener;

struct Rig {
    ks_engine::EngineHandle engine =
        ks_engine::engine::Engine::start_default(ks_engine::engine::OUTPUT_NULL, [] {});
    ks_core::settings::RadioSettings settings;
    ks_core::settings::InputsSettings inputs;
    bool changed = false;
    std::vector<std::string> notices;
    ks_platform::threads::ThreadSet threads;
    ks_core::Sender<kestruneplayer::app::UiStep> finished_sender;
    ks_core::Receiver<kestruneplayer::app::UiStep> finished;
    radio::RadioSide side;
    std::optional<radio::RadioPorts> ports;

    Rig() {
        auto [s, r] = ks_core::make_channel<kestruneplayer::app::UiStep>();
        finished_sender = std::move(s);
        finished = std::move(r);
        ports.emplace(radio::RadioPorts{&engine, settings, changed,
                                        [this](std::string t) { notices.push_back(std::move(t)); },
                                        kestruneplayer::app::TaskPort{threads, finished_sender, {}},
                                        [] {}, true, radio::web_http()});
    }
    ~Rig() { radio::end_radio(side, &engine); }
    // Runs what finished tasks asked of the UI thread.
    void run_steps() {
        std::optional<kestruneplayer::app::UiStep> step;
        while (finished.try_recv(step) == ks_core::RecvStatus::Message) {
            (*step)();
            step.reset();
        }
    }
    bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            run_steps();
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return done();
    }
    std::string status() { return radio::status_text(side).value_or(""); }
};

TEST(RadioSide, OnTheAirAndTunedInByCodeThroughTheServerProgram) {
    ks_test::RadioServerProcess server;
    ASSERT_FALSE(server.address.empty());
    Rig rig;
    rig.settings.server = server.address + "/";
    rig.settings.name = "  Kitchen Radio ";
    EXPECT_FALSE(radio::go_on_air(rig.side, *rig.ports));
    // A code and a secret are made the first time and kept.
    ASSERT_TRUE(sr::normalize_code(rig.settings.code));
    EXPECT_EQ(*sr::normalize_code(rig.settings.code), rig.settings.code);
    EXPECT_EQ(rig.settings.secret.text.size(), 48u);
    EXPECT_TRUE(rig.changed);
    EXPECT_TRUE(radio::on_the_air(rig.side));
    EXPECT_TRUE(rig.engine.shared()->air_tap.holds());
    ASSERT_TRUE(rig.eventually([&] { return rig.status() == "On the air · 0 listening"; }))
        << rig.status();

    radio::pump(rig.side, {"Tone", "Sine"}, std::nullopt, *rig.ports);
    const auto found = sr::look_up_station(*radio::web_http(), server.address, rig.settings.code);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->name, "Kitchen Radio");

    EXPECT_FALSE(radio::listen(rig.side, *rig.ports, rig.settings.code));
    EXPECT_TRUE(rig.engine.shared()->listen_source.holds());
    ASSERT_TRUE(rig.eventually([&] {
        return rig.status() ==
               "On the air · 1 listening  ·  Listening to Kitchen Radio · Sine – Tone";
    })) << rig.status();
    radio::pump(rig.side, {"Other", "Sine"}, std::nullopt, *rig.ports);
    ASSERT_TRUE(rig.eventually([&] {
        return rig.status().ends_with("Listening to Kitchen Radio · Sine – Other");
    })) << rig.status();

    // Off the air: the station closes, the listener hears the end.
    radio::go_off_air(rig.side, *rig.ports);
    EXPECT_FALSE(radio::on_the_air(rig.side));
    ASSERT_TRUE(rig.eventually([&] {
        return rig.status() == "Kitchen Radio has ended its stream.";
    })) << rig.status();
    radio::stop_listening(rig.side, *rig.ports);
    EXPECT_FALSE(radio::status_text(rig.side));

    // The public list.
    radio::refresh_stations(rig.side, *rig.ports);
    ASSERT_TRUE(rig.eventually([&] { return !rig.side.stations_loading; }));
    EXPECT_TRUE(rig.side.stations.empty());
    EXPECT_FALSE(rig.side.stations_error);
}

TEST(RadioSide, TheStationListenedToIsLookedUpWithItsPictureFromItsRadioServer) {
    ks_test::RadioServerProcess server;
    ASSERT_FALSE(server.address.empty());
    Rig rig;
    rig.settings.server = server.address;
    rig.settings.name = "Kitchen Radio";
    ks_test::TempDir dir;
    // The station's cover: a PNG of 320 x 200.
    kestruneplayer::chat::pictures::Rgba red{320, 200, {}};
    for (std::size_t i = 0; i < 320u * 200u; ++i)
        red.pixels.insert(red.pixels.end(), {200, 30, 30, 255});
    const auto png = kestruneplayer::chat::pictures::encode_png(red);
    ASSERT_TRUE(png);
    const std::filesystem::path cover = dir / "cover.png";
    std::ofstream(cover, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()),
               static_cast<std::streamsize>(png->size()));
    EXPECT_FALSE(radio::go_on_air(rig.side, *rig.ports));
    ASSERT_TRUE(rig.eventually([&] {
        radio::pump(rig.side, {"Tone", "Sine"}, cover, *rig.ports);
        const auto found =
            sr::look_up_station(*radio::web_http(), server.address, rig.settings.code);
        return found && *found && !(*found)->cover.empty();
    })) << "the station's cover reached the radio server";

    EXPECT_FALSE(radio::listen(rig.side, *rig.ports, rig.settings.code));
    ASSERT_TRUE(rig.eventually([&] {
        radio::pump(rig.side, {"Tone", "Sine"}, cover, *rig.ports);
        return rig.side.tuned_picture != nullptr;
    })) << rig.status();
    ASSERT_TRUE(rig.side.tuned);
    EXPECT_EQ(rig.side.tuned->name, "Kitchen Radio");
    // Fitted into 160 pixels, its proportions kept.
    EXPECT_EQ(rig.side.tuned_picture->size(), (std::pair<std::uint32_t, std::uint32_t>{160, 100}));
    radio::stop_listening(rig.side, *rig.ports);
    EXPECT_FALSE(rig.side.tuned);
    EXPECT_FALSE(rig.side.tuned_picture);
}

TEST(RadioSide, RefusalsBeforeAnythingStarts) {
    Rig rig;
    const auto no_server = radio::go_on_air(rig.side, *rig.ports);
    ASSERT_TRUE(no_server);
    EXPECT_EQ(*no_server, "Name a radio server in Settings → Radio to go on the air.");
    EXPECT_EQ(rig.notices, std::vector<std::string>{*no_server});
    EXPECT_TRUE(rig.settings.code.empty());
    EXPECT_FALSE(rig.changed);
    EXPECT_EQ(radio::listen(rig.side, *rig.ports, "not a code"),
              "That isn't a station code: it looks like G3F8X-1IA8G.");
    EXPECT_EQ(radio::listen(rig.side, *rig.ports, "G3F8X-1IA8G"),
              "To find a station by its code, name a radio server (Settings → Radio), or paste "
              "the station's listen link.");
    EXPECT_FALSE(rig.side.listener);
    EXPECT_FALSE(radio::status_text(rig.side));
}

TEST(RadioSide, AStationThatDoesNotAnswerStopsTheListenerWithItsReason) {
    ks_test::RadioServerProcess server;
    Rig rig;
    rig.settings.server = server.address;
    EXPECT_FALSE(radio::listen(rig.side, *rig.ports, server.address + "/radio/?c=G3F8X-1IA8G"));
    EXPECT_EQ(rig.side.listening_to, "G3F8X-1IA8G");
    ASSERT_TRUE(rig.eventually([&] {
        return rig.status() == "Not listening: The station is off air.";
    })) << rig.status();
    // The radio's frame step tells it once, as an error notice.
    const ks_stream::radio::NowPlaying now;
    for (int frame = 0; frame < 3; ++frame) radio::pump(rig.side, now, std::nullopt, *rig.ports);
    EXPECT_EQ(rig.notices, std::vector<std::string>{"Couldn't listen to G3F8X-1IA8G: The station is off air."});
    // Tuning in again may fail again, and says so again.
    EXPECT_FALSE(radio::listen(rig.side, *rig.ports, server.address + "/radio/?c=G3F8X-1IA8G"));
    ASSERT_TRUE(rig.eventually([&] { return rig.status() == "Not listening: The station is off air."; }));
    radio::pump(rig.side, now, std::nullopt, *rig.ports);
    EXPECT_EQ(rig.notices.size(), 2u);
}

TEST(RadioSide, TheShowTheProfileAndThePublicFlagChangedOnTheAirReachTheRadioServer) {
    struct Announces {
        std::mutex mutex;
        std::vector<std::string> bodies;
        std::vector<std::string> all() {
            std::lock_guard lock(mutex);
            return bodies;
        }
    };
    auto seen = std::make_shared<Announces>();
    Rig rig;
    rig.ports->http = std::make_shared<sr::HttpFunction>(
        [seen](const std::string&, const std::string& body, bool) -> std::expected<std::string, std::string> {
            if (body.find(R"("op":"announce")") != std::string::npos) {
                std::lock_guard lock(seen->mutex);
                seen->bodies.push_back(body);
            }
            if (body.find(R"("op":"offers")") != std::string::npos) return std::string(R"({"ok":true,"offers":[]})");
            if (body.find(R"("op":"ice")") != std::string::npos) return std::string(R"({"ok":true,"ice":[]})");
            return std::string(R"({"ok":true})");
        });
    rig.settings.server = "http://127.0.0.1:9";
    rig.settings.name = "Kitchen Radio";
    rig.settings.show_name = "Morning show";
    rig.settings.is_public = false;
    ASSERT_FALSE(radio::go_on_air(rig.side, *rig.ports));
    const auto announced = [&](std::initializer_list<std::string_view> parts) {
        for (const std::string& body : seen->all()) {
            bool all = true;
            for (std::string_view part : parts) all = all && body.find(part) != std::string::npos;
            if (all) return true;
        }
        return false;
    };
    ASSERT_TRUE(rig.eventually([&] {
        radio::pump(rig.side, {"Tone", "Sine"}, std::nullopt, *rig.ports);
        return announced({R"("name":"Morning show")", R"("public":false)"});
    })) << "the first announce: " << (seen->all().empty() ? std::string("none") : seen->all().back());

    rig.settings.show_name = "Evening show";
    // Genres are parted at commas and semicolons; a link is a line's
    // https:// address with the text before it as its name, and a line
    // without one is no link.
    rig.settings.profile_genres = "house ; disco,, ";
    rig.settings.profile_links = "Mixes - https://mixes.example/k now\nhttp://plain.example\njavascript:alert(1)\n"
                                 "https://shop.example";
    rig.settings.is_public = true;
    EXPECT_TRUE(rig.eventually([&] {
        radio::pump(rig.side, {"Tone", "Sine"}, std::nullopt, *rig.ports);
        return announced({R"("name":"Evening show")", R"("genres":["house","disco"])",
                          R"("links":[{"label":"Mixes","address":"https://mixes.example/k"},)"
                          R"({"label":"","address":"https://shop.example"}])",
                          R"("public":true)"});
    })) << "announced again with what changed, within the client's second: "
        << seen->all().back();
}

TEST(RadioSide, AServerWrittenAsHostAndPortIsUsedAndThePublicListFollowsTheServerNamed) {
    ks_test::RadioServerProcess server, other;
    ASSERT_FALSE(server.address.empty());
    ASSERT_FALSE(other.address.empty());
    const auto plain = [](const std::string& address) { return address.substr(std::string("http://").size()); };
    Rig rig;
    rig.settings.server = plain(server.address);  // "127.0.0.1:PORT"
    rig.settings.name = "Kitchen Radio";
    EXPECT_FALSE(radio::go_on_air(rig.side, *rig.ports));
    ASSERT_TRUE(rig.eventually([&] { return rig.status() == "On the air · 0 listening"; })) << rig.status();
    radio::refresh_stations(rig.side, *rig.ports);
    ASSERT_TRUE(rig.eventually([&] { return !rig.side.stations_loading; }));
    ASSERT_EQ(rig.side.stations.size(), 1u) << rig.side.stations_error.value_or("");
    EXPECT_EQ(rig.side.stations[0].name, "Kitchen Radio");

    // Another server named (its scheme in capitals): the list is its own.
    rig.settings.server = "HTTP://" + plain(other.address) + "/";
    radio::follow_server(rig.side, *rig.ports);
    EXPECT_TRUE(rig.side.stations.empty()) << "the old server's stations are gone at once";
    ASSERT_TRUE(rig.eventually([&] { return !rig.side.stations_loading; }));
    EXPECT_EQ(rig.side.stations_server, other.address);
    EXPECT_TRUE(rig.side.stations.empty());
    EXPECT_FALSE(rig.side.stations_error) << *rig.side.stations_error;
    radio::go_off_air(rig.side, *rig.ports);

    // What can't be used is said before anything starts.
    Rig wrong;
    wrong.settings.server = "ftp://" + plain(server.address);
    EXPECT_EQ(radio::go_on_air(wrong.side, *wrong.ports),
              "“ftp://” isn't what a radio server speaks: write http:// or https://.");
    EXPECT_FALSE(radio::on_the_air(wrong.side));
    EXPECT_EQ(radio::listen(wrong.side, *wrong.ports, "G3F8X-1IA8G"),
              "“ftp://” isn't what a radio server speaks: write http:// or https://.");
}

TEST(RadioSide, GuestSlotsAreFreedAndTheirStripsNamedAgain) {
    Rig rig;
    rig.side.guests[1] = radio::GuestSlot{"ana", 7, true};
    rig.inputs.voices[1].used = true;
    rig.inputs.voices[1].name = "ana";
    auto rings = radio::make_guest_rings(44100);
    EXPECT_EQ(rings.mix_for_engine.capacity(), 44100u);
    EXPECT_TRUE(rings.host_ends.guest_voice_in.push_slice(std::vector<float>(96000, 0.0f)));
    EXPECT_EQ(radio::make_guest_rings(4000).mix_for_engine.capacity(), 8000u);
    rig.engine.set_guest_tap(1, std::move(rings.mix_for_engine));

    radio::drop_guest(rig.side, *rig.ports, 99, rig.inputs);  // nobody's
    EXPECT_TRUE(rig.side.guests[1]);
    EXPECT_FALSE(rig.changed);
    radio::drop_guest(rig.side, *rig.ports, 7, rig.inputs);
    EXPECT_FALSE(rig.side.guests[1]);
    EXPECT_FALSE(rig.inputs.voices[1].used);
    EXPECT_EQ(rig.inputs.voices[1].name, "Voice 2");
    EXPECT_TRUE(rig.changed);
    EXPECT_FALSE(rig.engine.shared()->guest_taps[1].holds());
}

TEST(RadioStatusLine, SaysWhatTheStationAndTheListenerAreAt) {
    namespace host = ks_stream::host;
    using radio::StatusInputs;
    const auto on_air = [](sr::RadioState state,
                           host::RelayStatus relay = host::RelayStatus::None) {
        StatusInputs in;
        in.station = std::move(state);
        in.relay = relay;
        in.listeners = 3;
        return in;
    };
    const auto tuned = [](listener::ListenerState state, std::string name = "Night FM") {
        StatusInputs in;
        in.listening = std::move(state);
        in.station_name = std::move(name);
        in.code = "G3F8X-1IA8G";
        return in;
    };
    const std::pair<StatusInputs, std::string> cases[] = {
        {on_air(sr::state::OnAir{}), "On the air · 3 listening"},
        {on_air(sr::state::OnAir{}, host::RelayStatus::SettingUp),
         "On the air · 3 listening  ·  Setting up the relay…"},
        {on_air(sr::state::OnAir{}, host::RelayStatus::Ready),
         "On the air · 3 listening  ·  Relay ready, for listeners whose networks block direct "
         "connections."},
        {on_air(sr::state::GoingOnAir{}, host::RelayStatus::Unreachable),
         "Going on the air…  ·  The relay can't be reached: only listeners who can connect "
         "directly will hear the station."},
        // The radio server gone while the stream goes on: the web client's
        // sentence once, not inside the radio's own.
        {on_air(sr::state::OffAir{"Couldn't reach the radio server (Couldn't reach r (connect: "
                                  "refused)).",
                                  "Couldn't reach r (connect: refused)"}),
         "The radio server can't be reached: new listeners can't find the station, those "
         "listening still hear it. Couldn't reach r (connect: refused)"},
        {on_air(sr::state::OffAir{"This radio server doesn't let this station on the air.", ""}),
         "Off the air: This radio server doesn't let this station on the air."},
        {tuned(listener::state::TuningIn{}), "Tuning in to G3F8X-1IA8G…"},
        {tuned(listener::state::Listening{"Song", ""}), "Listening to Night FM · Song"},
        {tuned(listener::state::Stopped{"The station didn't let you in: Too many listeners "
                                        "already.",
                                        false}),
         "Not listening: The station didn't let you in: Too many listeners already."},
        {tuned(listener::state::Stopped{"Lost the connection to the host.", true}),
         "The connection to Night FM was lost."},
        {tuned(listener::state::Ended{true}), "Night FM removed you from its listeners."},
        {tuned(listener::state::Ended{false}, ""), "G3F8X-1IA8G has ended its stream."},
    };
    for (const auto& [in, text] : cases) EXPECT_EQ(radio::status_line(in), text);
    EXPECT_FALSE(radio::status_line({}));
}

}  // namespace

TEST(RadioSide, AGuestPutOnTheAirGetsASlotAStripAndItsRingsUntilItsVoiceEnds) {
    Rig rig;
    std::vector<std::pair<std::size_t, bool>> voices;  // slot, voice or silence
    rig.ports->guest_voice = [&](std::size_t slot, std::optional<ks_core::SampleConsumer> voice) {
        voices.emplace_back(slot, voice.has_value());
    };
    EXPECT_FALSE(radio::put_on_air(rig.side, *rig.ports, 7, "ana", rig.inputs)) << "not on the air";
    EXPECT_TRUE(voices.empty());

    ks_test::RadioServerProcess server;
    ASSERT_FALSE(server.address.empty());
    rig.settings.server = server.address;
    ASSERT_FALSE(radio::go_on_air(rig.side, *rig.ports));
    rig.changed = false;
    rig.side.guests[0] = radio::GuestSlot{"bo", 3, true};
    EXPECT_EQ(radio::put_on_air(rig.side, *rig.ports, 7, "ana", rig.inputs),
              std::optional<std::size_t>(1));
    ASSERT_TRUE(rig.side.guests[1]);
    EXPECT_EQ(rig.side.guests[1]->peer, 7u);
    EXPECT_FALSE(rig.side.guests[1]->live) << "asked, not yet on the air";
    EXPECT_TRUE(rig.inputs.voices[1].used);
    EXPECT_EQ(rig.inputs.voices[1].name, "ana");
    EXPECT_TRUE(rig.changed);
    EXPECT_EQ(voices, (std::vector<std::pair<std::size_t, bool>>{{1, true}}));
    EXPECT_TRUE(rig.engine.shared()->guest_taps[1].holds());
    // Asked again: the same slot.
    EXPECT_EQ(radio::put_on_air(rig.side, *rig.ports, 7, "ana", rig.inputs),
              std::optional<std::size_t>(1));

    // Declined, gone or taken back (the chat's events and the strip's
    // take-back both come here): the slot, its strip and its rings go.
    radio::drop_guest(rig.side, *rig.ports, 99, rig.inputs);  // nobody's
    EXPECT_TRUE(rig.side.guests[1]);
    radio::drop_guest(rig.side, *rig.ports, 7, rig.inputs);
    EXPECT_FALSE(rig.side.guests[1]);
    EXPECT_FALSE(rig.inputs.voices[1].used);
    EXPECT_EQ(rig.inputs.voices[1].name, "Voice 2");
    EXPECT_EQ(voices.back(), (std::pair<std::size_t, bool>{1, false}));
    EXPECT_FALSE(rig.engine.shared()->guest_taps[1].holds());

    // All four taken: none is free.
    for (std::uint64_t p = 10; p < 13; ++p)
        EXPECT_TRUE(radio::put_on_air(rig.side, *rig.ports, p, "x", rig.inputs));
    EXPECT_FALSE(radio::put_on_air(rig.side, *rig.ports, 20, "late", rig.inputs));

    // Off the air, every guest's strip is freed.
    radio::go_off_air(rig.side, *rig.ports, &rig.inputs);
    for (std::size_t k = 0; k < radio::GUEST_SLOTS; ++k) {
        EXPECT_FALSE(rig.side.guests[k]) << k;
        EXPECT_FALSE(rig.inputs.voices[k].used) << k;
    }
}

// The program's way into the live inputs: a guest's strip takes the voice
// as it arrives over the network, in 20 ms packets that come late or
// bunched, and plays it without a gap.
TEST(RadioPorts, AGuestsStripPlaysPacketsThatComeLateOrBunchedWithoutAGap) {
    ks_test::TempDir dir{"ks-radio-ports"};
    kestruneplayer::App app{ks_core::AppDirs(dir.path())};
    auto [handle, source] = ks_engine::inputs::Inputs::create();
    app.live_inputs.emplace(std::move(handle));
    ks_engine::inputs::StripStatus& strip = app.live_inputs->status()->strips[ks_engine::inputs::SLOT_STRIPS + 1];
    strip.on = 1.0f;
    strip.low_cut = 0.0f;
    strip.underruns = 7;  // a guest's before
    source->prepare(48000);

    auto [voice_in, voice_out] = ks_core::sample_ring_new(kestruneplayer::radio::VOICE_RING_VALUES);
    auto ports = kestruneplayer::app::radio_ports(app);
    ports.guest_voice(1, std::move(voice_out));
    EXPECT_EQ(strip.block_frames.load(), kestruneplayer::radio::VOICE_BLOCK_FRAMES);
    EXPECT_EQ(strip.underruns.load(), 0u);

    // A packet of 960 frames every 20 ms, each up to 35 ms late, two at a
    // time now and then; the engine takes 480 frames every 10 ms.
    const std::vector<float> packet(2 * 960, 0.25f);
    const int late[] = {0, 25, 5, 35, 35, 0, 30, 10, 0, 35, 20, 0};
    std::vector<float> bus(ks_engine::BUS_CHANNELS * 480);
    int next = 0;
    int silent_blocks_after_start = 0;
    bool started = false;
    for (int ms = 0; ms < 6000; ms += 10) {
        while (next * 20 + late[next % 12] <= ms) {
            ASSERT_TRUE(voice_in.push_slice(packet));
            ++next;
        }
        std::fill(bus.begin(), bus.end(), 0.0f);
        ks_engine::SourceBlock block;
        block.bus = bus;
        block.frames = 480;
        block.sample_rate = 48000.0;
        source->render(block);
        const bool sound = bus[479] != 0.0f;
        started = started || sound;
        if (started && !sound) ++silent_blocks_after_start;
    }
    EXPECT_TRUE(started);
    EXPECT_EQ(strip.underruns.load(), 0u);
    EXPECT_EQ(silent_blocks_after_start, 0);

    // Taken back: the strip lets go of the ring.
    ports.guest_voice(1, std::nullopt);
    ks_engine::SourceBlock last{bus, 480, 48000.0};
    source->render(last);
    EXPECT_FALSE(source->strip(ks_engine::inputs::SLOT_STRIPS + 1).has_source);
    source.reset();
    app.live_inputs->collect_garbage();
}
