// The chat's work on the UI thread each frame, with a full log (500 entries)
// and 64 people, and the preparation of a 24-megapixel photo for sending.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>

#include "app/chat/history.hpp"
#include "app/chat/pictures.hpp"
#include "app/chat/pump.hpp"
#include "app/chat/host_chat.hpp"
#include "app/chat/shares.hpp"
#include "app/radio/radio_side.hpp"
#include "app/chat_rig.hpp"
#include "app/radio_server_process.hpp"

namespace {

namespace chat = kestruneplayer::chat;
namespace pictures = kestruneplayer::chat::pictures;

void BM_ChatFrame(benchmark::State& state) {
    ks_platform::threads::ThreadSet threads;
    auto [tx, rx] = ks_core::make_channel<kestruneplayer::app::UiStep>();
    chat::ChatSide side;
    kestruneplayer::radio::RadioSide radio;
    ks_core::settings::RadioSettings settings;
    ks_core::settings::ChatSettings chat_settings;
    chat_settings.bot.on = true;
    bool changed = false;
    chat::ChatPorts ports{side, radio, settings, chat_settings, changed, [](std::string) {},
                          kestruneplayer::app::TaskPort{threads, tx, {}}, [] {}, "/nonexistent", "/nonexistent"};
    side.shown.emplace(false, "http://radio.example/radio/?c=A", 0, std::vector<chat::ChatEntry>{});
    chat::Chat& c = *side.shown;
    std::vector<ks_stream::chat::Person> people;
    for (std::uint64_t id = 1; id <= 64; ++id)
        people.push_back({id, "listener " + std::to_string(id), static_cast<std::uint8_t>(id % 48), {}, false, false});
    c.apply_roster(people);
    for (int i = 0; i < 500; ++i) {
        chat::ChatEntry e;
        e.id = static_cast<std::uint64_t>(i);
        e.from = 1 + i % 64;
        e.nick = "listener";
        e.text = "a line of chat, about as long as most are";
        c.push_entry(std::move(e), false);
    }
    std::int64_t track = 1;
    for (auto _ : state) {
        chat::EventLists lists = chat::handle_events(ports, c);
        {
            kestruneplayer::chatbot::BotPorts bot{side.bot, chat_settings.bot, settings, &c, true, {}, track, {}, {},
                                                  [] { return std::int64_t{1'800'000'000'000'000'000}; },
                                                  [] { return std::int64_t{0}; }, {}, {}};
            kestruneplayer::chatbot::step(bot);
        }
        chat::send_finished_pictures(ports, c);
        chat::save_history("/nonexistent", false, c, false);
        benchmark::DoNotOptimize(lists);
    }
    (void)rx;
}
BENCHMARK(BM_ChatFrame);

// A new message into the full log: the oldest entry goes.
void BM_ChatNewMessage(benchmark::State& state) {
    chat::Chat c(true, "k", 5, {});
    for (int i = 0; i < 500; ++i) {
        chat::ChatEntry e;
        e.text = "a line";
        c.push_entry(std::move(e), false);
    }
    for (auto _ : state) {
        chat::ChatEntry e;
        e.nick = "listener";
        e.text = "a line of chat, about as long as most are";
        c.push_entry(std::move(e), true);
    }
}
BENCHMARK(BM_ChatNewMessage);

// A 6000 × 4000 photo (smooth shapes and grain) made ready to send.
void BM_PreparePhoto(benchmark::State& state) {
    pictures::Rgba photo{6000, 4000, std::vector<std::uint8_t>(6000ull * 4000 * 4)};
    std::mt19937 random(5);
    for (std::uint32_t y = 0; y < photo.height; ++y)
        for (std::uint32_t x = 0; x < photo.width; ++x) {
            std::uint8_t* p = &photo.pixels[(std::size_t{y} * photo.width + x) * 4];
            const double v = 0.5 + 0.5 * std::sin(x * 0.004) * std::cos(y * 0.006);
            const int grain = static_cast<int>(random() % 16) - 8;
            p[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(v * 220) + grain, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>((1 - v) * 180) + grain, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(y * 255 / photo.height) + grain, 0, 255));
            p[3] = 255;
        }
    const auto jpeg = pictures::encode_jpeg(photo, 92);
    photo.pixels.clear();
    for (auto _ : state) {
        auto prepared = pictures::prepare(*jpeg);
        if (!prepared) state.SkipWithError("the photo wasn't prepared");
        benchmark::DoNotOptimize(prepared);
    }
    state.counters["jpeg_in_MB"] = static_cast<double>(jpeg->size()) / 1e6;
}
BENCHMARK(BM_PreparePhoto)->Unit(benchmark::kMillisecond)->Iterations(3);

// A shared file of 4 MB from a station to a listener on loopback, from the
// request to the file saved in the listener's Downloads folder.
void BM_ShareOnLoopback(benchmark::State& state) {
    ks_test::RadioServerProcess server;
    if (server.address.empty()) return state.SkipWithError("no radio server");
    ks_test::ChatProgram station, listener;
    station.settings.server = listener.settings.server = server.address;
    listener.settings.chat_nick = "ann";
    if (kestruneplayer::radio::go_on_air(station.side, *station.radio_ports) ||
        kestruneplayer::radio::listen(listener.side, *listener.radio_ports, station.settings.code))
        return state.SkipWithError("no station");
    const std::string bytes(4'000'000, 'x');
    const auto shared = station.dir / "mix.bin";
    std::ofstream(shared, std::ios::binary) << bytes;
    auto sp = station.ports();
    chat::share_file(sp, shared, true);
    if (!ks_test::frames_until(station, listener, [&] {
            return listener.shown() && listener.shown()->hello_sent && !listener.shown()->shares.empty();
        }))
        return state.SkipWithError("the listener never saw the share");
    double seconds = 0;
    int n = 0;
    for (auto _ : state) {
        const auto saved = listener.dir / "Downloads" / (n ? "mix (" + std::to_string(n + 1) + ").bin" : "mix.bin");
        const auto start = std::chrono::steady_clock::now();
        listener.side.listener->send_chat(*chat::ask_for_share(*listener.shown(), listener.shown()->shares[0].id));
        if (!ks_test::frames_until(station, listener, [&] { return std::filesystem::exists(saved); },
                                   std::chrono::seconds(120)))
            return state.SkipWithError("the file never arrived");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++n;
    }
    state.counters["MB_per_s"] = 4.0 * n / seconds;
}
BENCHMARK(BM_ShareOnLoopback)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
