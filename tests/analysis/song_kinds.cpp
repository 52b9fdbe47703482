// Songs made from a seed: each draws its tempo (70-175 BPM), drum kit,
// groove, the levels of its parts, swing, a pickup before the first bar, an
// intro without drums and fades, so that the analysis is tried on more kinds
// of music than the hand-written set holds. The same seed always makes the
// same song.
//
// Two sets come from two lists of seeds. The tuning set may be looked at
// when the analysis's rules are changed. The held-out set is kept apart: it
// is never used to shape or tune a rule, only to report how the rules do on
// songs they were not shaped on (a rule changed because of a held-out song
// would make its figure meaningless).

#include "analysis/songs.hpp"

#include <array>

namespace ks_test::songs {

// Named, not anonymous: the test programs are built as unity files, with
// songs.cpp's own names beside these.
namespace kinds {

constexpr std::uint8_t DRUMS = 9;
constexpr std::uint8_t BASS = 0, KEYS = 1, PAD = 2, LEAD = 3;

// A groove: drum patterns of one bar of sixteenths (empty: the part is
// silent), a tempo range it is played in, and its name.
struct Groove {
    const char* name;
    double slowest;
    double fastest;
    const char* kick;
    const char* snare;
    std::uint8_t snare_key;
    const char* hats;
    std::uint8_t hat_key;
    const char* extra;  // a percussion part
    std::uint8_t extra_key;
};

constexpr std::array<Groove, 9> GROOVES{{
    {"four", 110, 135, "X...x...x...x...", "....x.......x...", CLAP, "..x...x...x...x.", OPEN_HAT,
     "x.x.x.x.x.x.x.x.", CLOSED_HAT},
    {"rock", 90, 165, "X.......x.x.....", "....X.......X...", SNARE, "x.x.x.x.x.x.x.x.", CLOSED_HAT,
     "", 0},
    {"halftime", 120, 175, "X.........x.....", "........X.......", SNARE, "x.x.x.x.x.x.x.x.",
     CLOSED_HAT, "", 0},
    {"break", 85, 140, "X.x...x...x..x..", "....X..o.o..X..o", SNARE, "xxxxxxxxxxxxxxxx",
     CLOSED_HAT, "", 0},
    {"boombap", 70, 100, "X......x.xx.....", "....X.......X...", SNARE, "x.x.x.x.x.x.x.x.",
     CLOSED_HAT, "", 0},
    {"ride", 70, 150, "X.......x.......", "....o.......o...", SNARE, "x...x.xxx...x.xx", RIDE,
     "....x.......x...", PEDAL_HAT},
    {"latin", 95, 130, "X..x..x.X..x..x.", "..x..x....x..x..", RIM, "xxxxxxxxxxxxxxxx", SHAKER,
     "x..x..x...x.x...", COWBELL},
    {"dnb", 160, 175, "X.........x.....", "....X.......X...", SNARE, "x.x.x.x.x.x.x.x.", CLOSED_HAT,
     "..x...x...x...x.", RIDE},
    {"pop", 70, 130, "X...............", "....x.......x...", SNARE, "x...x...x...x...", CLOSED_HAT,
     "x.x.x.x.x.x.x.x.", TAMBOURINE},
}};

Song made(std::uint64_t seed, const std::string& prefix) {
    Dice d(seed);
    const Groove& g = d.pick(GROOVES);
    // A tempo the groove is played at, within 70-175; some whole, some not.
    double bpm = d.uniform(std::max(70.0, g.slowest), std::min(175.0, g.fastest));
    bpm = d.chance(0.6) ? std::round(bpm) : std::round(bpm * 10.0) / 10.0;
    const auto& kit = d.pick(KITS);
    const bool minor = d.chance(0.5);
    const int tonic = d.below(12);
    const std::uint8_t key = static_cast<std::uint8_t>(tonic + (minor ? 12 : 0));
    const std::vector<Chord> prog = minor ? d.pick(MINOR_PROGRESSIONS) : d.pick(MAJOR_PROGRESSIONS);

    Song s;
    s.bpm = bpm;
    s.key = key;
    // A pickup of one to three beats before the first bar, in a third of the
    // songs.
    const int pickup = d.chance(0.35) ? 1 + d.below(3) : 0;
    s.first_downbeat = pickup;
    const double start = d.uniform(0.0, 1.5);
    s.time = steady(bpm, start, 4 * 60);
    const std::array<int, 5> intros{0, 0, 2, 4, 8};
    const int intro = d.pick(intros);  // bars without drums
    const double swing = d.chance(0.3) ? d.uniform(0.1, 0.33) : 0.0;
    const double jitter = d.chance(0.5) ? d.uniform(0.0, 0.008) : 0.0;
    s.fade_in = d.chance(0.25) ? d.uniform(2.0, 6.0) : 0.0;
    s.fade_out = d.chance(0.4) ? d.uniform(4.0, 10.0) : 0.0;
    s.programs = {{DRUMS, kit.first},
                  {BASS, d.pick(BASS_PROGRAMS)},
                  {KEYS, d.pick(KEYS_PROGRAMS)},
                  {PAD, d.pick(PAD_PROGRAMS)},
                  {LEAD, 73}};

    // The mix: each part's level of its own.
    const int kick = 70 + d.below(56);
    const int snare = 65 + d.below(56);
    const int hats = 35 + d.below(66);
    const int extra = 35 + d.below(50);
    const int bass = 75 + d.below(45);
    const int chords = 45 + d.below(45);
    const int pad = d.chance(0.6) ? 30 + d.below(35) : 0;
    const char* bass_line = d.pick(BASS_LINES);
    const char* chord_line = d.pick(CHORD_LINES);

    char name[96];
    std::snprintf(name, sizeof name, "%s-%s-%s-%g%s%s%s%s", prefix.c_str(), g.name, kit.second, bpm,
                  swing > 0.0 ? "-swing" : "", pickup > 0 ? "-pickup" : "",
                  intro > 0 ? "-intro" : "", s.fade_in + s.fade_out > 0.0 ? "-fade" : "");
    s.name = name;

    int bars = 0;
    while (s.time.beats[static_cast<std::size_t>(pickup + (bars + 1) * 4)] <= 55.0) ++bars;
    Writer w(s, 16, jitter, seed);
    w.swing(swing);
    if (pickup > 0) {
        // The last `pickup` beats before the first bar: a lead line, or a
        // snare fill once the drums have come in.
        std::string line(16, '.');
        for (int b = 4 - pickup; b < 4; ++b) line[static_cast<std::size_t>(4 * b)] = 'x';
        if (intro == 0 && d.chance(0.5))
            w.drums(-1, 0, SNARE, line, snare);
        else
            w.notes(
                LEAD, -1, 0, line,
                [&](int, int step) {
                    // Up through the fifth below, the third and the second to
                    // the tonic on the downbeat.
                    const int steps[] = {0, -5, minor ? 3 : 4, 2};
                    return std::vector<int>{60 + tonic + steps[step / 4 % 4]};
                },
                85);
    }
    w.drums(intro, bars, KICK, g.kick, kick);
    w.drums(intro, bars, g.snare_key, g.snare, snare);
    w.drums(intro, bars, g.hat_key, g.hats, hats);
    if (g.extra[0] != '\0') w.drums(intro, bars, g.extra_key, g.extra, extra);
    if (d.chance(0.5))
        for (int b = intro; b < bars; b += 8) w.drums(b, b + 1, CRASH, "x...............", 90);
    w.notes(BASS, intro > 0 && d.chance(0.5) ? intro : 0, bars, bass_line,
            bass_of(tonic, prog, 1, d.below(2)), bass);
    w.notes(KEYS, 0, bars, chord_line, chords_of(tonic, prog), chords);
    if (pad > 0) w.notes(PAD, 0, bars, "x---------------", chords_of(tonic, prog), pad);
    return s;
}

std::vector<Song> made_set(std::uint64_t first_seed, const std::string& prefix) {
    std::vector<Song> out;
    for (std::uint64_t i = 0; i < 24; ++i) {
        char p[16];
        std::snprintf(p, sizeof p, "%s%02d", prefix.c_str(), static_cast<int>(i + 1));
        out.push_back(made(first_seed + i * 7919, p));
    }
    return out;
}

}  // namespace kinds

std::vector<Song> tuning_songs() {
    return kinds::made_set(1000, "t");
}

// Held out: never used to tune the analysis (see the top of this file).
std::vector<Song> held_out_songs() {
    return kinds::made_set(500000, "h");
}

}  // namespace ks_test::songs
