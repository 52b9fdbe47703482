// MIDI paths: reading and writing Standard MIDI Files of parts, pairing
// notes, and the per-message work on the MIDI input's callback (controller
// recording, the note feed) and the clock reading that audio rendering does.
// The file read here is also written to /tmp/ks-bench-midi/parts.mid, so
// that an independent reader can be timed on it (see bench/README.md).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "control/note_feed.hpp"
#include "core/clock_in.hpp"
#include "core/live.hpp"
#include "core/midi.hpp"

namespace {

using namespace ks_core::midi;

// Eight parts of 12,500 notes each: 100,000 notes, 200,000 events.
std::vector<FilePart> make_parts() {
    std::vector<FilePart> parts;
    for (int p = 0; p < 8; ++p) {
        std::vector<PartNote> notes;
        for (int i = 0; i < 12'500; ++i) {
            // Notes start 0.125 apart, and each part is shifted by 0.01 from the one before: note
            // 2 of part index 3 starts at 0.25 + 0.03 = 0.28.
            const double start = i * 0.125 + p * 0.01;
            // Lengths cycle through 0.1, 0.15 and 0.2, so two of three notes overlap the next.
            // Pitches stay within 36 to 95 and repeat only after 60 notes, so overlapping notes
            // never share a pitch and their ends pair up clearly. Velocity runs from 1 to 127,
            // avoiding 0, which MIDI reads as a note-off.
            notes.push_back({start, start + 0.1 + (i % 3) * 0.05, static_cast<std::uint8_t>(p),
                             static_cast<std::uint8_t>(36 + (i * 7) % 60),
                             static_cast<std::uint8_t>(1 + i % 127)});
        }
        parts.push_back(events_from_notes("Part " + std::to_string(p + 1), notes));
    }
    return parts;
}

const std::vector<FilePart>& parts() {
    // Built on the first call, which the benchmarks make before their loops, so generating the
    // notes is never timed.
    static const std::vector<FilePart> p = make_parts();
    return p;
}

const std::vector<std::uint8_t>& file_bytes() {
    // Only the first call encodes the parts and writes the copy to disk; later calls return the
    // same bytes.
    static const std::vector<std::uint8_t> bytes = [] {
        auto b = write_midi_file(parts(), 128.0);
        std::filesystem::create_directories("/tmp/ks-bench-midi");
        std::ofstream out("/tmp/ks-bench-midi/parts.mid", std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        return b;
    }();
    return bytes;
}

void BM_ParseMidiFile(benchmark::State& state) {
    const auto& bytes = file_bytes();
    for (auto _ : state) {
        auto parsed = parse_midi_file(bytes);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseMidiFile)->Unit(benchmark::kMillisecond);

void BM_WriteMidiFile(benchmark::State& state) {
    const auto& p = parts();
    for (auto _ : state) {
        auto bytes = write_midi_file(p, 128.0);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_WriteMidiFile)->Unit(benchmark::kMillisecond);

void BM_NotesFromEvents(benchmark::State& state) {
    // One part alone: 12,500 notes, each with a start and an end event.
    const FilePart& part = parts()[0];
    for (auto _ : state) {
        auto notes = notes_from_events(part);
        benchmark::DoNotOptimize(notes);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * part.events.size()));
}
BENCHMARK(BM_NotesFromEvents)->Unit(benchmark::kMicrosecond);

void BM_RecordController(benchmark::State& state) {
    auto tables = std::make_unique<ks_core::live::ControllerTables>();
    // A pitch bend on the fourth channel, low data byte first; 0 and 64 are the centre position.
    std::uint8_t msg[3] = {0xE3, 0, 64};
    for (auto _ : state) {
        // Changes the value on each pass so that no message equals the one before. The mask wraps
        // 127 to 0, keeping the top bit clear as a data byte requires.
        msg[1] = static_cast<std::uint8_t>((msg[1] + 1) & 0x7F);
        benchmark::DoNotOptimize(ks_core::live::record_controller(*tables, msg, 5));
    }
}
BENCHMARK(BM_RecordController);

void BM_NoteFeedPush(benchmark::State& state) {
    auto feed = std::make_unique<ks_control::midi::NoteFeed>();
    const std::uint8_t msg[3] = {0x90, 60, 100};
    // Nothing takes messages out of the feed during the loop, so this times pushing with no reader
    // at work.
    for (auto _ : state) benchmark::DoNotOptimize(ks_control::midi::feed_message(*feed, 3, msg));
}
BENCHMARK(BM_NoteFeedPush);

void BM_ClockInRead(benchmark::State& state) {
    using ks_core::clock_in::ClockIn;
    std::uint64_t now = 1'000'000'000;
    // The clock takes its time from `now` by reference, so the test sets the time and no system
    // clock is read.
    ClockIn clock([&now] { return now; });
    const std::uint8_t tick[1] = {0xF8};
    // At 24 ticks a beat, 20,833,333 ns a tick makes about 0.5 s a beat, or 120 BPM; 48 ticks are
    // two beats. Time then stands still at the last tick while the reads are timed.
    for (int i = 0; i < 48; ++i) clock.on_message(1, tick, now += 20'833'333);
    for (auto _ : state) benchmark::DoNotOptimize(clock.read());
}
BENCHMARK(BM_ClockInRead);

void BM_ClockInTick(benchmark::State& state) {
    using ks_core::clock_in::ClockIn;
    std::uint64_t now = 1'000'000'000;
    ClockIn clock([&now] { return now; });
    const std::uint8_t tick[1] = {0xF8};
    // Time advances by one tick per pass, so the clock sees a steady 120 BPM however many passes
    // run.
    for (auto _ : state) benchmark::DoNotOptimize(clock.on_message(1, tick, now += 20'833'333));
}
BENCHMARK(BM_ClockInTick);

}  // namespace

BENCHMARK_MAIN();
