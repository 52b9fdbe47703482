// Songs arranged as records are, beyond a groove that runs from the first
// bar to the last: a breakdown without kick, a count-in of stick clicks, a
// lead-in before the first beat, a tempo step or a slow drift, bars of 6/8
// and 3/4, a one-drop, slow backbeats under eighths, fast half-time and a
// full stop.
//
// The tuning set holds the kinds that were seen to go wrong, written by
// hand, and songs made from seeds. The held-out set is made by the same
// generator from seeds of its own: it is never looked at when a rule of the
// analysis changes, only to report how the rules do on songs they were not
// shaped on.

#include "analysis/songs.hpp"

#include <array>

namespace ks_test::songs {

// Named, not anonymous: the test programs are built as unity files.
namespace arrangements {

constexpr std::uint8_t DRUMS = 9;
constexpr std::uint8_t BASS = 0, KEYS = 1, PAD = 2, LEAD = 3;
constexpr std::uint8_t STICKS = 37;  // side stick, as a drummer's count-in sounds

// The frame of a song in `tonic`, major or minor.
Song base(std::string name, double bpm, int tonic, bool minor, Timeline time,
          std::vector<std::pair<std::uint8_t, std::uint8_t>> programs) {
    return songs::base(std::move(name), bpm, static_cast<std::uint8_t>(tonic + (minor ? 12 : 0)),
                       std::move(time), std::move(programs));
}

// ------------------------------------------------ the kinds that went wrong

// House at 128 with a kick on every beat from 0:00, and a breakdown of four
// bars without kick (the bass between the beats, the open hats, the
// off-beat stabs and the pad go on).
Song house_breakdown() {
    const int tonic = 2;
    Song s = base("house128-breakdown", 128, tonic, true, steady(128, 0.0, 240),
                  {{DRUMS, 0}, {BASS, 38}, {PAD, 89}, {KEYS, 4}});
    const std::vector<Chord> prog = MINOR_1451;
    const int bars = bars_until(s, 80);
    Writer w(s, 16);
    for (const auto& [from, to] : {std::pair{0, 16}, std::pair{20, bars}}) {
        w.drums(from, to, KICK, "X...X...X...X...", 100);
        w.drums(std::max(from, 4), to, CLAP, "....x.......x...", 95);
        w.drums(std::max(from, 8), to, CLOSED_HAT, "x.x.x.x.x.x.x.x.", 50);
    }
    w.notes(BASS, 0, bars, "..x...x...x...x.", bass_of(tonic, prog), 110);
    w.drums(0, bars, OPEN_HAT, "..x...x...x...x.", 110);
    w.notes(KEYS, 0, bars, "..x...x...x...x.", chords_of(tonic, prog), 80);
    w.notes(PAD, 0, bars, "x---------------", chords_of(tonic, prog), 55);
    for (int b = 0; b < bars; b += 8) w.drums(b, b + 1, CRASH, "x...............", 85);
    return s;
}

// Pop-rock whose tempo drifts from 120 to 124 BPM over the song, a little
// faster every beat.
Song drift() {
    const int tonic = 9;
    Song s = base("drift120-124", 122, tonic, false, ramp(120, 124, 0.3, 204),
                  {{DRUMS, 8}, {BASS, 34}, {KEYS, 29}, {PAD, 48}});
    s.slowest = 120;
    s.fastest = 124;
    const std::vector<Chord> prog = MAJOR_1564;
    const int bars = bars_until(s, 100);
    Writer w(s, 16, 0.004, 21);
    w.drums(0, bars, KICK, "X.......X.x.....", 110);
    w.drums(0, bars, SNARE, "....X.......X...", 105);
    w.drums(0, bars, CLOSED_HAT, "x.x.x.x.x.x.x.x.", 65);
    for (int b = 0; b < bars; b += 8) w.drums(b, b + 1, CRASH, "X...............", 100);
    w.notes(KEYS, 0, bars, "x.x.x.x.x.x.x.x.", chords_of(tonic, prog), 70);
    w.notes(BASS, 0, bars, "x...x...x...x...", bass_of(tonic, prog), 100);
    w.notes(PAD, 4, bars, "x---------------", chords_of(tonic, prog), 40);
    return s;
}

// A pop song whose chorus is faster than its verse: 96 BPM for sixteen
// bars, then 104.
Song pop_step() {
    const int tonic = 5;
    Song s = base("pop96-104", 96, tonic, false, segments(0.2, {{96.0, 64}, {104.0, 80}}),
                  {{DRUMS, 0}, {BASS, 33}, {KEYS, 0}, {PAD, 48}});
    s.slowest = 96;
    s.fastest = 104;
    const std::vector<Chord> prog = MAJOR_1564;
    const int bars = bars_until(s, 78);
    Writer w(s, 16, 0.004, 22);
    w.drums(0, bars, KICK, "X.......x.x.....", 105);
    w.drums(0, bars, SNARE, "....x.......x...", 100);
    w.drums(0, bars, CLOSED_HAT, "x.x.x.x.x.x.x.x.", 60);
    w.drums(16, bars, TAMBOURINE, "....x.......x...", 60);
    w.drums(16, 17, CRASH, "X...............", 100);
    w.notes(KEYS, 0, bars, "X...x...x...x...", chords_of(tonic, prog), 80);
    w.notes(BASS, 0, bars, "x-------x-------", bass_of(tonic, prog), 95);
    w.notes(PAD, 16, bars, "x---------------", chords_of(tonic, prog), 45);
    return s;
}

// A swung breakbeat at 126 after a lead-in of two seconds: a pad and a few
// piano notes out of time, then the beat from 2.0 s.
Song breakbeat_lead_in() {
    const int tonic = 7;
    Song s = base("break126-leadin", 126, tonic, true, steady(126, 2.0, 240),
                  {{DRUMS, 24}, {BASS, 38}, {PAD, 91}, {KEYS, 0}});
    const std::vector<Chord> prog = MINOR_1671;
    const int bars = bars_until(s, 72);
    for (const int p : voicing(tonic, prog[0]))
        s.notes.push_back({0.0, 2.0, PAD, static_cast<std::uint8_t>(p), 70});
    for (const auto& [t, key] :
         {std::pair{0.05, 79}, std::pair{0.62, 74}, std::pair{1.13, 77}, std::pair{1.51, 70}})
        s.notes.push_back({t, t + 0.4, KEYS, static_cast<std::uint8_t>(key), 85});
    Writer w(s, 16, 0.006, 23);
    w.swing(0.2);
    w.drums(0, bars, KICK, "X.x...x...x..x..", 110);
    w.drums(0, bars, SNARE, "....X..o.o..X..o", 110);
    w.drums(0, bars, CLOSED_HAT, "xxxxxxxxxxxxxxxx", 70);
    w.notes(BASS, 0, bars, "x-.x......x-....", bass_of(tonic, prog), 100);
    w.notes(PAD, 0, bars, "x---------------", chords_of(tonic, prog), 50);
    w.notes(KEYS, 4, bars, "...x..x....x..x.", chords_of(tonic, prog), 60);
    return s;
}

// Punk at 168 that starts with the drummer's four stick clicks.
Song punk_count_in() {
    const int tonic = 4;
    Song s = base("punk168-countin", 168, tonic, false, steady(168, 0.3, 300),
                  {{DRUMS, 16}, {BASS, 34}, {KEYS, 30}});
    s.first_downbeat = 4;
    const std::vector<Chord> prog = MAJOR_1451;
    const int bars = bars_until(s, 66);
    Writer w(s, 16, 0.005, 24);
    w.drums(-1, 0, STICKS, "X...X...X...X...", 120);
    w.drums(0, bars, KICK, "X...x...X...x...", 115);
    w.drums(0, bars, SNARE, "....X.......X...", 115);
    w.drums(0, bars, CRASH, "x.x.x.x.x.x.x.x.", 60);
    for (int b = 0; b < bars; b += 8) w.drums(b, b + 1, CRASH, "X...............", 115);
    w.notes(KEYS, 0, bars, "x.x.x.x.x.x.x.x.", chords_of(tonic, prog), 90);
    w.notes(BASS, 0, bars, "x.x.x.x.x.x.x.x.", bass_of(tonic, prog), 105);
    return s;
}

// A ballad in 6/8 at 78 dotted quarters a minute, two beats a bar: a pickup
// of one beat, arpeggios in eighths, the chord changing every second bar,
// the drums from the fifth bar.
Song ballad_six_eight() {
    const int tonic = 10;
    Song s = base("ballad68-78", 78, tonic, false, steady(78, 0.25, 200),
                  {{DRUMS, 40}, {BASS, 32}, {KEYS, 0}, {PAD, 48}});
    s.beats_per_bar = 2;
    s.first_downbeat = 1;
    const std::vector<Chord> prog = MAJOR_1564;
    const int bars = bars_until(s, 70);
    Writer w(s, 12, 0.007, 25);
    const auto arpeggio = [&](int bar, int step) {
        const auto v = voicing(tonic, prog[static_cast<std::size_t>((bar < 0 ? 0 : bar) / 2) % 4]);
        const int order[] = {0, 1, 2, 1, 2, 1};
        return std::vector<int>{v[static_cast<std::size_t>(order[(step / 2) % 6])] +
                                (step / 2 == 2 ? 12 : 0)};
    };
    w.notes(KEYS, -1, 0, "......x.x.x.", arpeggio, 70);
    w.notes(KEYS, 0, bars, "x.x.x.x.x.x.", arpeggio, 80);
    w.notes(BASS, 0, bars, "X-----------", bass_of(tonic, prog, 2), 95);
    w.notes(PAD, 0, bars, "x-----------", chords_of(tonic, prog, 2), 40);
    w.drums(4, bars, KICK, "X...........", 90);
    w.drums(4, bars, SNARE, "......x.....", 80);
    w.drums(4, bars, RIDE, "x.x.x.x.x.x.", 50);
    return s;
}

// Reggae at 76, one drop: kick and a cross-stick on three only, swung
// eighths on the hats, the organ's skank on the off-beats.
Song one_drop() {
    const int tonic = 0;
    Song s = base("onedrop76", 76, tonic, true, steady(76, 0.4, 200),
                  {{DRUMS, 8}, {BASS, 33}, {KEYS, 16}, {PAD, 27}});
    const std::vector<Chord> prog{{0, 'm'}, {0, 'm'}, {5, 'm'}, {7, 'm'}};
    const int bars = bars_until(s, 76);
    Writer w(s, 16, 0.005, 26);
    w.swing(0.12);
    w.drums(0, bars, KICK, "........X.......", 115);
    w.drums(0, bars, RIM, "........X.......", 100);
    w.drums(0, bars, CLOSED_HAT, "x.x.x.x.x.x.x.x.", 55);
    for (int b = 3; b < bars; b += 4) w.drums(b, b + 1, SNARE, "............x.xx", 70);
    w.notes(KEYS, 0, bars, "..x...x...x...x.", chords_of(tonic, prog), 80);
    w.notes(PAD, 0, bars, "..x...x...x...x.", chords_of(tonic, prog), 60);
    w.notes(BASS, 0, bars, "X-.x..x.x-....x.", bass_of(tonic, prog), 110);
    return s;
}

// Trap at 70: the clap on two and four, a kick and an 808 that slides
// under it, hats in eighths with rolls of sixteenths and thirty-seconds.
Song trap_slow() {
    const int tonic = 6;
    Song s =
        base("trap70", 70, tonic, true, steady(70, 0.1, 200), {{DRUMS, 25}, {BASS, 38}, {PAD, 89}});
    const std::vector<Chord> prog{{0, 'm'}, {8, 'M'}, {3, 'M'}, {7, 'M'}};
    const int bars = bars_until(s, 72);
    Writer w(s, 32);
    w.drums(0, bars, KICK, "X...........X.......X.....X.....", 120);
    w.drums(0, bars, CLAP, "........X...............X.......", 110);
    w.drums(0, bars, CLOSED_HAT, "x...x...x...x...x...x...x...x...", 75);
    for (int b = 1; b < bars; b += 2)
        w.drums(b, b + 1, CLOSED_HAT, "..........................xxxxxx", 55);
    w.notes(BASS, 0, bars, "X-----------x-------x-----x-----", bass_of(tonic, prog, 1, 1), 115);
    w.notes(PAD, 0, bars, "x-------------------------------", chords_of(tonic, prog), 50);
    return s;
}

// ------------------------------------------------ the generator

// How a made song is arranged.
enum class Form {
    breakdown,  // the kick (and the snare) out for four or eight bars
    count_in,   // two or four stick clicks before the first bar
    lead_in,    // one to three seconds out of time before the first beat
    step,       // the tempo steps by 7-18 % on a bar
    drift,      // the tempo moves 2-4.5 % over the song, beat by beat
    compound,   // 6/8, two dotted-quarter beats a bar
    waltz,      // 3/4
    one_drop,   // kick and rim on three only
    slow_back,  // a slow backbeat, eighths on the hats
    half_time,  // a fast tempo with the snare on three
    full_stop,  // everything silent for a bar, then back in
    intro,      // two or four bars without drums
};
constexpr std::array<Form, 12> FORMS{Form::breakdown, Form::count_in,  Form::lead_in,
                                     Form::step,      Form::drift,     Form::compound,
                                     Form::waltz,     Form::one_drop,  Form::slow_back,
                                     Form::half_time, Form::full_stop, Form::intro};
constexpr std::array<const char*, 12> FORM_NAMES{"breakdown", "countin",  "leadin", "step",
                                                 "drift",     "compound", "waltz",  "onedrop",
                                                 "slowback",  "halftime", "stop",   "intro"};

// A groove of 4/4 in sixteenths.
struct Beat {
    const char* name;
    double slowest, fastest;
    const char* kick;
    const char* snare;
    std::uint8_t snare_key;
    const char* hats;
    std::uint8_t hat_key;
};
constexpr std::array<Beat, 8> BEATS{{
    {"four", 112, 132, "X...X...X...X...", "....x.......x...", CLAP, "..x...x...x...x.", OPEN_HAT},
    {"rock", 95, 160, "X.......x.x.....", "....X.......X...", SNARE, "x.x.x.x.x.x.x.x.",
     CLOSED_HAT},
    {"punk", 150, 178, "X...x...X...x...", "....X.......X...", SNARE, "x.x.x.x.x.x.x.x.", CRASH},
    {"motown", 100, 130, "X...X...X...X...", "....X.......X...", SNARE, "x.x.x.x.x.x.x.x.",
     TAMBOURINE},
    {"break", 90, 135, "X.x...x...x..x..", "....X..o.o..X..o", SNARE, "xxxxxxxxxxxxxxxx",
     CLOSED_HAT},
    {"garage", 126, 136, "X......x..x.....", "....X.......X...", SNARE, "..x...x...x...x.",
     CLOSED_HAT},
    {"funk", 92, 112, "X.....x...x..x..", "....X..o.o..X..o", SNARE, "x.x.x.x.x.x.x.x.",
     CLOSED_HAT},
    {"disco", 110, 128, "X...x...x...x...", "....x.......x...", SNARE, "..x...x...x...x.",
     OPEN_HAT},
}};

Song arranged(std::uint64_t seed, const std::string& prefix) {
    Dice d(seed);
    const Form form = d.pick(FORMS);
    const char* form_name = FORM_NAMES[static_cast<std::size_t>(form)];
    const Beat& beat = d.pick(BEATS);
    const auto& kit = d.pick(KITS);
    const bool minor = d.chance(0.5);
    const int tonic = d.below(12);
    const std::vector<Chord> prog = minor ? d.pick(MINOR_PROGRESSIONS) : d.pick(MAJOR_PROGRESSIONS);
    const double jitter = d.chance(0.5) ? d.uniform(0.0, 0.006) : 0.0;

    // The tempo a listener counts, and the groove's patterns.
    double slowest = beat.slowest, fastest = beat.fastest;
    int beats_per_bar = 4, steps = 16;
    std::string kick = beat.kick, snare = beat.snare, hats = beat.hats;
    std::uint8_t snare_key = beat.snare_key, hat_key = beat.hat_key;
    std::string bass_line = d.pick(BASS_LINES), chord_line = d.pick(CHORD_LINES);
    const char* groove = beat.name;
    switch (form) {
        case Form::compound:
            slowest = 70, fastest = 96, beats_per_bar = 2, steps = 12, groove = "68";
            kick = "X...........", snare = d.chance(0.5) ? "......X....." : "......x...x.";
            hats = "x.x.x.x.x.x.", snare_key = SNARE, hat_key = d.chance(0.5) ? RIDE : CLOSED_HAT;
            bass_line = d.chance(0.5) ? "X-----------" : "X-----x-----";
            chord_line = d.chance(0.5) ? "x.x.x.x.x.x." : "x-----x-----";
            break;
        case Form::waltz:
            slowest = 84, fastest = 150, beats_per_bar = 3, steps = 12, groove = "34";
            kick = "X...........", snare = "....x...x...", hats = "x.x.x.x.x.x.";
            snare_key = d.chance(0.5) ? RIM : SNARE, hat_key = CLOSED_HAT;
            bass_line = "X---........", chord_line = "....x---x---";
            break;
        case Form::one_drop:
            slowest = 70, fastest = 88, groove = "onedrop";
            kick = "........X.......", snare = "........X.......", snare_key = RIM;
            hats = "x.x.x.x.x.x.x.x.", hat_key = CLOSED_HAT;
            bass_line = d.chance(0.5) ? "X-.x..x.x-....x." : "X-.x....x-.x.x..";
            chord_line = "..x...x...x...x.";
            break;
        case Form::slow_back:
            slowest = 70, fastest = 92, groove = "slowback";
            kick = d.chance(0.5) ? "X.....x...x..x.." : "X......x.xx.....";
            snare = "....X.......X...", snare_key = d.chance(0.5) ? CLAP : SNARE;
            hats = "x.x.x.x.x.x.x.x.", hat_key = CLOSED_HAT;
            break;
        case Form::half_time:
            slowest = 136, fastest = 175, groove = "halftime";
            kick = d.chance(0.5) ? "X.........x....." : "X.....x...x.....";
            snare = "........X.......", snare_key = d.chance(0.5) ? SNARE : CLAP;
            hats = d.chance(0.5) ? "x.x.x.x.x.x.x.x." : "xxxxxxxxxxxxxxxx", hat_key = CLOSED_HAT;
            break;
        default:
            break;
    }
    double bpm = d.uniform(slowest, fastest);
    bpm = d.chance(0.6) ? std::round(bpm) : std::round(bpm * 10.0) / 10.0;

    Song s;
    s.bpm = bpm;
    s.key = static_cast<std::uint8_t>(tonic + (minor ? 12 : 0));
    s.beats_per_bar = beats_per_bar;
    s.programs = {{DRUMS, kit.first},
                  {BASS, d.pick(BASS_PROGRAMS)},
                  {KEYS, d.pick(KEYS_PROGRAMS)},
                  {PAD, d.pick(PAD_PROGRAMS)},
                  {LEAD, 73}};
    const int clicks = form == Form::count_in ? (d.chance(0.5) ? 4 : 2) : 0;
    const int pickup = clicks > 0 ? clicks : (form == Form::intro && d.chance(0.4) ? 1 : 0);
    s.first_downbeat = pickup;
    const double lead = form == Form::lead_in ? d.uniform(1.0, 3.0) : 0.0;
    const double start = lead > 0.0 ? lead : d.uniform(0.0, 1.0);
    const int beats = 4 * 90;
    if (form == Form::step) {
        const double factor = d.chance(0.5) ? d.uniform(0.85, 0.93) : d.uniform(1.07, 1.18);
        const double second = std::clamp(std::round(bpm * factor), 70.0, 175.0);
        const int first_beats = pickup + beats_per_bar * (12 + 4 * d.below(3));
        s.time = segments(start, {{bpm, first_beats}, {second, beats}});
        s.slowest = std::min(bpm, second);
        s.fastest = std::max(bpm, second);
    } else if (form == Form::drift) {
        const double amount = (d.chance(0.5) ? 1.0 : -1.0) * d.uniform(0.02, 0.045);
        const double to = std::round(bpm * (1.0 + amount) * 10.0) / 10.0;
        // The drift ends with the song (75 s).
        s.time = ramp(bpm, to, start, static_cast<int>(75.0 * (bpm + to) / 120.0) + 2);
        s.slowest = std::min(bpm, to);
        s.fastest = std::max(bpm, to);
    } else {
        s.time = steady(bpm, start, beats);
    }
    s.fade_in = d.chance(0.2) ? d.uniform(2.0, 5.0) : 0.0;
    s.fade_out = d.chance(0.3) ? d.uniform(4.0, 8.0) : 0.0;

    char name[96];
    std::snprintf(name, sizeof name, "%s-%s-%s-%s-%g%s", prefix.c_str(), form_name, groove,
                  kit.second, bpm, s.fade_in + s.fade_out > 0.0 ? "-fade" : "");
    s.name = name;

    const int bars = bars_until(s, form == Form::drift || form == Form::step ? 75.0 : 60.0);
    const double swing =
        steps == 16 && form != Form::step && d.chance(0.25) ? d.uniform(0.1, 0.3) : 0.0;
    Writer w(s, steps, jitter, seed);
    w.swing(swing);

    const int kick_level = 85 + d.below(40);
    const int snare_level = 75 + d.below(45);
    const int hat_level = 40 + d.below(50);
    const int bass_level = 80 + d.below(40);
    const int chord_level = 50 + d.below(40);
    const int pad_level = d.chance(0.6) ? 30 + d.below(35) : 0;

    // The bars the drums play in: all of them, less an intro, a breakdown or
    // a stop.
    std::vector<std::pair<int, int>> drum_bars{{0, bars}};
    std::vector<std::pair<int, int>> all_bars{{0, bars}};
    bool kick_only_out = false;
    if (form == Form::intro) {
        drum_bars = {{2 * (1 + d.below(2)), bars}};
    } else if (form == Form::breakdown) {
        const int at = 8 * (1 + d.below(2));
        const int length = d.chance(0.6) ? 4 : 8;
        drum_bars = {{0, at}, {at + length, bars}};
        kick_only_out = d.chance(0.5);
    } else if (form == Form::full_stop) {
        const int at = 8 + 4 * d.below(3);
        drum_bars = {{0, at}, {at + 1, bars}};
        all_bars = drum_bars;
    }

    if (clicks > 0) {
        std::string line(16, '.');
        for (int c = 4 - clicks; c < 4; ++c) line[static_cast<std::size_t>(4 * c)] = 'X';
        w.drums(-1, 0, STICKS, line, 110 + d.below(15));
    }
    if (lead > 0.0) {
        for (const int p : voicing(tonic, prog[0]))
            s.notes.push_back({0.0, lead, PAD, static_cast<std::uint8_t>(p), 60});
        for (double t = d.uniform(0.0, 0.3); t < lead - 0.2; t += d.uniform(0.3, 0.8))
            s.notes.push_back(
                {t, t + 0.4, KEYS,
                 static_cast<std::uint8_t>(60 + tonic + d.pick(std::array{0, 3, 7, 12})), 75});
    }
    for (const auto& [from, to] : drum_bars) {
        w.drums(from, to, KICK, kick, kick_level);
        w.drums(from, to, snare_key, snare, snare_level);
        // A roll of sixteenths on the hats every second bar.
        if (form == Form::slow_back)
            for (int b = from + 1; b < to; b += 2)
                w.drums(b, b + 1, hat_key, ".............xxx", hat_level);
    }
    // A breakdown without kick may keep its hats.
    for (const auto& [from, to] : kick_only_out ? all_bars : drum_bars)
        w.drums(from, to, hat_key, hats, hat_level);
    if (d.chance(0.5))
        for (const auto& [from, to] : drum_bars)
            for (int b = from; b < to; b += 8) w.drums(b, b + 1, CRASH, "x...............", 95);
    for (const auto& [from, to] : all_bars) {
        w.notes(BASS, from, to, bass_line, bass_of(tonic, prog, 1, d.below(2)), bass_level);
        w.notes(KEYS, from, to, chord_line, chords_of(tonic, prog), chord_level);
        if (pad_level > 0)
            w.notes(PAD, from, to, steps == 16 ? "x---------------" : "x-----------",
                    chords_of(tonic, prog), pad_level);
    }
    return s;
}

// Song number `number` (from 1) of the series from `first_seed`.
Song made(std::uint64_t first_seed, int number, const char* prefix) {
    char p[16];
    std::snprintf(p, sizeof p, "%s%02d", prefix, number);
    return arranged(first_seed + static_cast<std::uint64_t>(number - 1) * 104729, p);
}

std::vector<Song> made_set(std::uint64_t first_seed, int count, const char* prefix) {
    std::vector<Song> out;
    for (int i = 1; i <= count; ++i) out.push_back(made(first_seed, i, prefix));
    return out;
}

// The tuning series: of its first 96 songs, those of the kinds that went
// wrong (breakdowns, drifts, steps, lead-ins, count-ins, 6/8, one-drops,
// slow backbeats), among them the ones this analysis got wrong before.
constexpr std::uint64_t TUNING_SEED = 31337;
constexpr std::array<int, 16> TUNING_PICKS{5,  9,  53, 60, 91, 55, 69, 20,
                                           43, 11, 45, 19, 26, 13, 21, 42};

}  // namespace arrangements

std::vector<Song> arranged_tuning_songs() {
    using namespace arrangements;
    std::vector<Song> out{house_breakdown(),   drift(),         pop_step(),
                          breakbeat_lead_in(), punk_count_in(), ballad_six_eight(),
                          one_drop(),          trap_slow()};
    for (const int n : TUNING_PICKS) out.push_back(made(TUNING_SEED, n, "a"));
    return out;
}

// Held out: never used to tune the analysis (see the top of this file).
std::vector<Song> arranged_held_out_songs() {
    return arrangements::made_set(2718281, 24, "z");
}

}  // namespace ks_test::songs
