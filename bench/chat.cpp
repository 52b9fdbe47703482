// The chat's work on the UI thread each frame, with a full log (500 entries)
// and 64 people, the preparation of a 24-megapixel photo for sending, and
// the station under a bomb of pictures.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <thread>

#include <sys/resource.h>
#include <zlib.h>
#include <unistd.h>

#include "app/chat/history.hpp"
#include "app/chat/pictures.hpp"
#include "app/chat/pump.hpp"
#include "app/chat/host_chat.hpp"
#include "app/chat/shares.hpp"
#include "app/radio/radio_side.hpp"
#include "app/chat_rig.hpp"
#include "app/radio_server_process.hpp"
#include "stream/base64.hpp"
#include "stream/host/chat_hub.hpp"

namespace {

namespace chat = kestruneplayer::chat;
namespace pictures = kestruneplayer::chat::pictures;

// Each iteration runs the four chat steps of a frame in turn on this thread: take the events, step
// the bot, send finished pictures, save the history. The roster and the log are filled once before
// the loop, so building them isn't timed.
void BM_ChatFrame(benchmark::State& state) {
    ks_platform::threads::ThreadSet threads;
    // Both ends live until the function returns. Nothing here receives from rx, so a step posted
    // through tx isn't run by this loop.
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
    // This is a reference into the optional side.shown. It dangles if that value is reset or
    // emplaced again, so the chat has to stay in place for the whole loop.
    chat::Chat& c = *side.shown;
    std::vector<ks_stream::chat::Person> people;
    // The ids start at 1 and match the senders of the log entries below. The third field wraps at
    // 48: id 47 gives 47, id 48 gives 0 and id 64 gives 16.
    for (std::uint64_t id = 1; id <= 64; ++id)
        people.push_back({id, "listener " + std::to_string(id), static_cast<std::uint8_t>(id % 48), {}, false, false});
    c.apply_roster(people);
    for (int i = 0; i < 500; ++i) {
        chat::ChatEntry e;
        e.id = static_cast<std::uint64_t>(i);
        // Spreads the entries over the roster's ids 1 to 64: entry 0 is from 1, entry 63 from 64,
        // and entry 64 from 1 again. Every entry thus has a sender in the roster.
        e.from = 1 + i % 64;
        e.nick = "listener";
        e.text = "a line of chat, about as long as most are";
        c.push_entry(std::move(e), false);
    }
    std::int64_t track = 1;
    for (auto _ : state) {
        chat::EventLists lists = chat::handle_events(ports, c);
        {
            // The ports are built anew in each iteration, so their cost is part of the frame. The
            // two callbacks with a number return constants, which hands the bot the same values
            // every time.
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
    // The log is filled before timing starts, so that the first timed message already meets 500
    // entries.
    chat::Chat c(true, "k", 5, {});
    for (int i = 0; i < 500; ++i) {
        chat::ChatEntry e;
        e.text = "a line";
        c.push_entry(std::move(e), false);
    }
    // Making the entry is timed along with the push. Its text is too long for the usual
    // small-string buffer, so a string allocation is included.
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
    // Four bytes a pixel: 6000 × 4000 × 4 is 96,000,000 bytes.
    pictures::Rgba photo{6000, 4000, std::vector<std::uint8_t>(6000ull * 4000 * 4)};
    // The fixed seed gives the same grain, and so the same input picture, on every run.
    std::mt19937 random(5);
    for (std::uint32_t y = 0; y < photo.height; ++y)
        for (std::uint32_t x = 0; x < photo.width; ++x) {
            // Rows lie one after another without padding. The pixel at x = 2, y = 1 starts at byte
            // (6000 + 2) × 4 = 24,008.
            std::uint8_t* p = &photo.pixels[(std::size_t{y} * photo.width + x) * 4];
            // The product of sine and cosine lies between -1 and 1, so v stays between 0 and 1.
            const double v = 0.5 + 0.5 * std::sin(x * 0.004) * std::cos(y * 0.006);
            // The remainder is made a signed int before 8 is taken off, since unsigned arithmetic
            // would wrap below zero. The grain runs from -8 to 7.
            const int grain = static_cast<int>(random() % 16) - 8;
            // Without the clamp the grain could wrap the byte: v = 0 with grain -8 gives -8, which
            // would be stored as 248, a bright speck in a dark area.
            p[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(v * 220) + grain, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>((1 - v) * 180) + grain, 0, 255));
            // A ramp from top to bottom: row 0 gives 0, row 2000 gives 127 and the last row 254.
            // Grain of 7 on the last row makes 261, which the clamp holds at 255.
            p[2] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(y * 255 / photo.height) + grain, 0, 255));
            p[3] = 255;
        }
    // Encoded once outside the loop, so the timing covers only prepare(), which starts from the
    // JPEG bytes each time.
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
    // The station goes on air first, and the listener is tried only if that reported nothing. Both
    // calls return a value that tests true on failure.
    if (kestruneplayer::radio::go_on_air(station.side, *station.radio_ports) ||
        kestruneplayer::radio::listen(listener.side, *listener.radio_ports, station.settings.code))
        return state.SkipWithError("no station");
    // The size has to agree with the 4.0 in the MB_per_s counter below.
    const std::string bytes(4'000'000, 'x');
    const auto shared = station.dir / "mix.bin";
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before it is shared.
    std::ofstream(shared, std::ios::binary) << bytes;
    auto sp = station.ports();
    chat::share_file(sp, shared, true);
    // The loop below reads shares[0] and dereferences shown(), so it must not start before the
    // share has reached the listener.
    if (!ks_test::frames_until(station, listener, [&] {
            return listener.shown() && listener.shown()->hello_sent && !listener.shown()->shares.empty();
        }))
        return state.SkipWithError("the listener never saw the share");
    double seconds = 0;
    int n = 0;
    for (auto _ : state) {
        // Earlier downloads stay in the folder, so each round waits for a new name: mix.bin first,
        // then "mix (2).bin". Waiting for the first name again would succeed at once.
        const auto saved = listener.dir / "Downloads" / (n ? "mix (" + std::to_string(n + 1) + ").bin" : "mix.bin");
        const auto start = std::chrono::steady_clock::now();
        listener.side.listener->send_chat(*chat::ask_for_share(*listener.shown(), listener.shown()->shares[0].id));
        if (!ks_test::frames_until(station, listener, [&] { return std::filesystem::exists(saved); },
                                   std::chrono::seconds(120)))
            return state.SkipWithError("the file never arrived");
        // Only finished downloads are added, so seconds and n cover the same files. Two files in
        // 0.5 s altogether give 4.0 × 2 / 0.5 = 16 MB/s.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++n;
    }
    state.counters["MB_per_s"] = 4.0 * n / seconds;
}
BENCHMARK(BM_ShareOnLoopback)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Declared ahead because the next benchmark uses it before its definition.
std::uint64_t resident_bytes();

// A listener that asks a station three times for a shared file of 300 MiB
// (sparse: its bytes cost no disk), as the station's hub hands the requests
// on. The station's and the listener's programs in one process; counters:
// the process's peak growth in resident memory over the four seconds after
// the requests, while the parts go out.
void BM_ShareRequestsHeld(benchmark::State& state) {
    ks_test::RadioServerProcess server;
    if (server.address.empty()) return state.SkipWithError("no radio server");
    ks_test::ChatProgram station, listener;
    station.settings.server = listener.settings.server = server.address;
    listener.settings.chat_nick = "ann";
    if (kestruneplayer::radio::go_on_air(station.side, *station.radio_ports) ||
        kestruneplayer::radio::listen(listener.side, *listener.radio_ports, station.settings.code))
        return state.SkipWithError("no station");
    const auto shared = station.dir / "big.bin";
    std::ofstream(shared, std::ios::binary).put('x');
    // Growing the one-byte file to 300 × 2^20 = 314,572,800 bytes leaves the added part reading as
    // zeros.
    std::filesystem::resize_file(shared, 300ull << 20);
    auto sp = station.ports();
    chat::share_file(sp, shared, true);
    // Besides the listener's view of the share, the station must know the listener: people.front()
    // is read right after this, and would be undefined on an empty roster.
    if (!ks_test::frames_until(station, listener, [&] {
            return listener.shown() && listener.shown()->hello_sent && !listener.shown()->shares.empty() &&
                   station.shown() && !station.shown()->people.empty();
        }))
        return state.SkipWithError("the listener never saw the share");
    const std::uint64_t person = station.shown()->people.front().id;
    const std::uint32_t share = listener.shown()->shares[0].id;
    for (auto _ : state) {
        const std::uint64_t start_rss = resident_bytes();
        // The peak starts at the baseline and only rises, so the unsigned subtraction below can't
        // wrap, even if memory shrinks.
        std::uint64_t peak = start_rss;
        auto ports = station.ports();
        chat::EventLists out;
        for (int i = 0; i < 3; ++i)
            chat::apply_host_event(ports, *station.shown(), ks_stream::host::hub_event::FileRequest{person, share}, out);
        // The window is fixed, so the iteration's time says little. The result is the memory
        // counter.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        while (std::chrono::steady_clock::now() < end) {
            // Both programs advance in turn on this thread, so the listener keeps taking part
            // while the station sends.
            station.frame();
            listener.frame();
            peak = std::max(peak, resident_bytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        state.counters["peak_growth_MiB"] = static_cast<double>(peak - start_rss) / (1 << 20);
    }
}
BENCHMARK(BM_ShareRequestsHeld)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

std::uint64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    // The first two numbers in statm are the total and the resident size, counted in pages, hence
    // the page size below. If the file can't be read, the result is 0.
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}


// A grey PNG of `side` × `side` pixels, all one shade, packed as tightly as
// zlib can.
std::vector<std::uint8_t> grey_png(std::uint32_t side) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // PNG stores its numbers with the highest byte first: 4096 becomes 00 00 10 00.
    auto be32 = [](std::vector<std::uint8_t>& v, std::uint32_t n) {
        for (int shift = 24; shift >= 0; shift -= 8) v.push_back(static_cast<std::uint8_t>(n >> shift));
    };
    // Writes one PNG chunk: length, type, data, checksum. The length counts the data alone, while
    // the checksum covers type and data, which is why body joins the two.
    auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
        be32(out, static_cast<std::uint32_t>(data.size()));
        std::vector<std::uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        be32(out, static_cast<std::uint32_t>(::crc32(0, body.data(), static_cast<uInt>(body.size()))));
    };
    std::vector<std::uint8_t> header;
    be32(header, side);
    be32(header, side);
    // Eight bits a sample and colour type 0 (grey), then the standard compression and filter
    // methods and no interlacing.
    header.insert(header.end(), {8, 0, 0, 0, 0});
    chunk("IHDR", header);
    // Each row is one filter byte followed by its pixels, so a side of 4096 needs 4096 × 4097 =
    // 16,781,312 bytes. The fill covers the filter bytes too, and the next line has to reset them.
    std::vector<std::uint8_t> raw(std::size_t{side} * (side + 1), 0x80);
    for (std::size_t row = 0; row < side; ++row) raw[row * (side + 1)] = 0;  // filter: none
    // Goes into compress2 as the room available and comes back as the size used, so packed is cut
    // to it afterwards.
    uLongf packed_size = ::compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packed_size);
    ::compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9);
    packed.resize(packed_size);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return out;
}

// User and system time of all threads in this process. Child processes aren't counted.
double process_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Listeners of the station each posting a small PNG that states 4096 × 4096
// pixels (grey, 16 MiB raw, a few KB packed; 64 MiB once decoded as RGBA),
// one a second for eight seconds, as the station's hub hands their parts on.
// Every 10 ms a frame of the chat's pump runs and the process's resident
// memory is read. Counters: the peak growth, the CPU time of the whole
// process (every thread), the slowest frame of the pump.
void BM_PictureBomb(benchmark::State& state) {
    const auto senders = static_cast<std::uint64_t>(state.range(0));
    ks_test::RadioServerProcess server;
    if (server.address.empty()) return state.SkipWithError("no radio server");
    ks_test::ChatProgram station;
    station.settings.server = server.address;
    if (kestruneplayer::radio::go_on_air(station.side, *station.radio_ports)) return state.SkipWithError("no station");
    // Gives the chat about two seconds to open, 200 rounds of 10 ms plus the frames themselves.
    for (int i = 0; i < 200 && !station.shown(); ++i) {
        station.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!station.shown()) return state.SkipWithError("no chat");
    // The hub's own first roster (nobody) comes within the first frames;
    // the listeners made up here come after it.
    for (int i = 0; i < 100; ++i) {
        station.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::vector<std::uint8_t> png = grey_png(4096);
    const std::string text = ks_stream::base64_encode(png);
    // Rounds up to whole parts of 12,000 characters: 24,000 characters make 2 parts and 24,001
    // make 3.
    const auto parts = static_cast<std::uint16_t>((text.size() + 11999) / 12000);
    state.counters["png_KB"] = static_cast<double>(png.size()) / 1024;

    namespace hub = ks_stream::host::hub_event;
    auto ports = station.ports();
    {
        // The same ids, 1 to senders, sign the picture parts below, so each part comes from
        // someone in this roster.
        std::vector<ks_stream::chat::Person> people;
        for (std::uint64_t id = 1; id <= senders; ++id)
            people.push_back({id, "bomb" + std::to_string(id), 0, {}, false, false});
        chat::EventLists out;
        chat::apply_host_event(ports, *station.shown(), hub::Roster{people}, out);
    }
    // Read after the PNG, its text and the roster exist, so these don't count as growth.
    const std::uint64_t start_rss = resident_bytes();
    std::uint64_t peak = start_rss;
    double slowest_frame = 0;
    const double cpu_start = process_cpu_seconds();
    // Never reset, so each picture has its own id. With 16 senders the first second uses 1 to 16
    // and the next 17 to 32, up to 128 after eight.
    std::uint32_t picture_id = 1;
    for (auto _ : state) {
        for (int second = 0; second < 8; ++second) {
            chat::EventLists out;
            // One sender's picture is handed over completely before the next begins. The last part
            // may be shorter, as substr stops at the end of the text.
            for (std::uint64_t id = 1; id <= senders; ++id, ++picture_id)
                for (std::uint16_t p = 0; p < parts; ++p)
                    chat::apply_host_event(
                        ports, *station.shown(),
                        hub::PicturePart{text.substr(std::size_t{p} * 12000, 12000), {}, id, picture_id, p, parts, false},
                        out);
            // The second starts after the parts are handed over, so that work adds to the round
            // and isn't part of slowest_frame.
            const auto second_end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (std::chrono::steady_clock::now() < second_end) {
                const auto t0 = std::chrono::steady_clock::now();
                station.frame();
                slowest_frame = std::max(slowest_frame, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
                peak = std::max(peak, resident_bytes());
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    state.counters["peak_growth_MiB"] = static_cast<double>(peak - start_rss) / (1 << 20);
    state.counters["cpu_s"] = process_cpu_seconds() - cpu_start;
    state.counters["slowest_frame_ms"] = slowest_frame * 1000;
    double shown = 0, waiting = 0, failed = 0, entries = 0;
    // Counts what is still in the log at the end. An entry in some further state adds to
    // picture_entries only, so the three other counters needn't add up to it.
    for (const auto& e : station.shown()->log) {
        if (!e.picture) continue;
        ++entries;
        if (e.picture->state() == pictures::PictureState::Pixels) ++shown;
        if (e.picture->state() == pictures::PictureState::Waiting) ++waiting;
        if (e.picture->state() == pictures::PictureState::Failed) ++failed;
    }
    state.counters["pictures_shown"] = shown;
    state.counters["pictures_waiting"] = waiting;
    state.counters["pictures_failed"] = failed;
    state.counters["picture_entries"] = entries;
    state.counters["people_left"] = static_cast<double>(station.shown()->people.size());
}
// With 63 senders, eight rounds post 504 pictures. The single iteration keeps the counters to one
// such run.
BENCHMARK(BM_PictureBomb)->Arg(16)->Arg(63)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
