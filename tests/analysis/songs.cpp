// The scores of the song set: two dozen kinds of music, each in a key of
// its own, with what a listener would count as its beat and its bars.

#include "analysis/songs.hpp"

namespace ks_test::songs {

namespace {

using P = std::vector<Chord>;

constexpr std::uint8_t DRUMS = 9;
// Melodic channels and their GM programs.
constexpr std::uint8_t BASS = 0, KEYS = 1, PAD = 2, LEAD = 3;

// 1. House at 128 with loud open hi-hats on the off-beats and a low synth
// bass between the kicks, louder than the kick in the lowest band; the first
// kick at 0.
Song house() {
    Song s = base("house128", 128, 21, steady(128, 0.0, 200), {{BASS, 38}, {PAD, 89}, {KEYS, 4}});
    const int tonic = 9;
    const P prog = MINOR_1451;
    const int bars = bars_until(s, 75);
    Writer w(s, 16);
    w.drums(0, bars, KICK, "X...x...x...x...", 80);
    w.drums(0, bars, OPEN_HAT, "..X...X...X...X.", 127);
    w.drums(4, bars, CLAP, "....x.......x...", 95);
    w.drums(8, bars, CLOSED_HAT, "x.x.x.x.x.x.x.x.", 55);
    w.notes(BASS, 0, bars, "..x...x...x...x.", bass_of(tonic, prog), 115);
    w.notes(PAD, 0, bars, "x---------------", chords_of(tonic, prog), 60);
    w.notes(KEYS, 8, bars, "...x.....x....x.", chords_of(tonic, prog), 75);
    return s;
}

// 2. Techno at 132: a rumbling bass on the sixteenths after each kick.
Song techno() {
    Song s = base("techno132", 132, 17, steady(132, 0.25, 200), {{BASS, 38}, {LEAD, 81}});
    const int tonic = 5;
    const P prog{{0, 'm'}, {0, 'm'}, {1, 'M'}, {7, 'M'}};
    const int bars = bars_until(s, 72);
    Writer w(s, 16);
    w.drums(0, bars, KICK, "X...x...x...x...", 120);
    w.drums(0, bars, OPEN_HAT, "..x...x...x...x.", 95);
    w.drums(0, bars, CLOSED_HAT, "xxxxxxxxxxxxxxxx", 45);
    w.drums(8, bars, CLAP, "....x.......x...", 90);
    w.notes(BASS, 0, bars, ".xx..xx..xx..xx.", bass_of(tonic, prog, 2), 85);
    w.notes(LEAD, 16, bars, "x..x..x...x..x..", chords_of(tonic, prog, 2), 65);
    return s;
}

// 3. Deep house at 122: four bars of hats, shaker and chords before the
// kick comes in.
Song deep_house() {
    Song s =
        base("deephouse122", 122, 2, steady(122, 0.5, 200), {{BASS, 33}, {KEYS, 4}, {PAD, 89}});
    const int tonic = 2;
    const P chords{{0, 'M'}, {9, 'm'}, {5, 'M'}, {7, 'M'}};
    const int bars = bars_until(s, 72);
    Writer w(s, 16);
    w.drums(0, bars, SHAKER, "xxxxxxxxxxxxxxxx", 50);
    w.drums(0, bars, CLOSED_HAT, "..x...x...x...x.", 80);
    w.drums(4, bars, KICK, "X...x...x...x...", 115);
    w.drums(8, bars, CLAP, "....x.......x...", 85);
    w.notes(KEYS, 0, bars, "X-.x-.x-..x-....", chords_of(tonic, chords), 85);
    w.notes(PAD, 0, bars, "x---------------", chords_of(tonic, chords), 45);
    w.notes(BASS, 4, bars, "x..x..x.x...x...", bass_of(tonic, chords, 1, 1), 100);
    return s;
}

// 4. Disco at 118: octave bass, open hats on the off-beats, strings.
Song disco() {
    Song s = base("disco118", 118, 4, steady(118, 0.1, 200), {{BASS, 33}, {PAD, 48}, {KEYS, 0}});
    const int tonic = 4;
    const P prog{{0, 'M'}, {9, 'm'}, {5, 'M'}, {7, 'M'}};
    const int bars = bars_until(s, 72);
    Writer w(s, 16, 0.004, 4);
    w.drums(0, bars, KICK, "X...x...x...x...", 115);
    w.drums(0, bars, SNARE, "....x.......x...", 95);
    w.drums(0, bars, OPEN_HAT, "..x...x...x...x.", 90);
    w.drums(0, bars, CLOSED_HAT, "x...x...x...x...", 60);
    for (int b = 0; b < bars; b += 8) w.drums(b, b + 1, CRASH, "x...............", 90);
    w.notes(
        BASS, 0, bars, "x.x.x.x.x.x.x.x.",
        [&](int bar, int step) {
            return std::vector<int>{bass_note(tonic, prog[static_cast<std::size_t>(bar) % 4]) +
                                    ((step / 2) % 2 ? 12 : 0)};
        },
        100);
    w.notes(PAD, 0, bars, "x---------------", chords_of(tonic, prog), 70);
    w.notes(KEYS, 0, bars, "..x...x...x...x.", chords_of(tonic, prog), 60);
    return s;
}

// 5. Pop-rock whose drummer drifts from 116 to 121 BPM: a crash at the head
// of every eight bars, guitars changing chords on the bar.
Song pop_rock_drift() {
    Song s = base("poprock_drift", 118.5, 7, ramp(116, 121, 0.4, 200),
                  {{BASS, 34}, {KEYS, 29}, {PAD, 48}});
    s.slowest = 116;
    s.fastest = 121;
    const int tonic = 7;
    const P prog = MAJOR_1564;
    const int bars = bars_until(s, 88);
    Writer w(s, 16, 0.006, 5);
    w.drums(0, bars, KICK, "X.....x.x.......", 115);
    w.drums(0, bars, SNARE, "....X.......X...", 110);
    w.drums(0, bars, CLOSED_HAT, "x.x.x.x.x.x.x.x.", 70);
    for (int b = 0; b < bars; b += 8) w.drums(b, b + 1, CRASH, "X...............", 105);
    w.notes(KEYS, 0, bars, "x.x.x.x.x.x.x.x.", chords_of(tonic, prog), 70);
    w.notes(BASS, 0, bars, "x.x.x.x.x.x.x.x.", bass_of(tonic, prog), 100);
    w.notes(PAD, 8, bars, "x---------------", chords_of(tonic, prog), 45);
    return s;
}

// 6. Pop at 100 with piano on the beats.
Song pop() {
    Song s = base("pop100", 100, 0, steady(100, 0.2, 200), {{BASS, 33}, {KEYS, 0}, {PAD, 48}});
    const int tonic = 0;
    const P prog = MAJOR_1564;
    const int bars = bars_until(s, 72);
    Writer w(s, 16, 0.005, 6);
    w.drums(0, bars, KICK, "X.......x.x.....", 110);
    w.drums(0, bars, SNARE, "....x.......x...", 100);
    w.drums(0, bars, CLOSED_HAT, "x.x.x.x.x.x.x.x.", 65);
    w.notes(KEYS, 0, bars, "X...x...x...x...", chords_of(tonic, prog), 85);
    w.notes(BASS, 0, bars, "x-------x-------", bass_of(tonic, prog), 100);
    w.notes(PAD, 4, bars, "x---------------", chords_of(tonic, prog), 40);
    return s;
}

// 7. House at 128 that turns into a 100 BPM groove at 37.8 s, on a bar.
Song tempo_change() {
    Song s = base("change128_100", 128, 22, segments(0.3, {{128.0, 80}, {100.0, 80}}),
                  {{BASS, 38}, {KEYS, 4}, {PAD, 89}});
    const int tonic = 10;
    const P prog = MINOR_1671;
    const int bars = bars_until(s, 74);
    Writer w(s, 16);
    w.drums(0, 20, KICK, "X...x...x...x...", 120);
    w.drums(0, 20, OPEN_HAT, "..x...x...x...x.", 95);
    w.drums(0, 20, CLAP, "....x.......x...", 90);
    w.notes(BASS, 0, 20, "..x...x...x...x.", bass_of(tonic, prog, 1, 1), 100);
    w.drums(20, bars, KICK, "X......x..x.....", 115);
    w.drums(20, bars, SNARE, "....x.......x...", 105);
    w.drums(20, bars, CLOSED_HAT, "x.x.x.x.x.x.x.x.", 70);
    w.notes(BASS, 20, bars, "x......x..x.....", bass_of(tonic, prog), 100);
    w.notes(KEYS, 0, bars, "x---x---x---x---", chords_of(tonic, prog), 65);
    w.notes(PAD, 0, bars, "x---------------", chords_of(tonic, prog), 40);
    return s;
}

// 8. A swung breakbeat at 132 that starts at 2.0 s: kicks on one, the
// "and" of one, two and three and the last sixteenth, sixteenth hats.
Song breakbeat() {
    Song s =
        base("breakbeat132", 132, 23, steady(132, 2.0, 200), {{BASS, 33}, {PAD, 48}, {KEYS, 4}});
    const int tonic = 11;
    const P prog = MINOR_1671;
    const int bars = bars_until(s, 72);
    Writer w(s, 16, 0.008, 39);
    w.swing(0.25);
    w.drums(0, bars, KICK, "X.x...x...x..x..", 110);
    w.drums(0, bars, SNARE, "....X..o.o..X..o", 110);
    w.drums(0, bars, CLOSED_HAT, "xxxxxxxxxxxxxxxx", 75);
    w.drums(0, bars, OPEN_HAT, "..............x.", 80);
    w.notes(BASS, 0, bars, "x-.x......x-....", bass_of(tonic, prog), 100);
    w.notes(PAD, 0, bars, "x---------------", chords_of(tonic, prog), 55);
    w.notes(KEYS, 0, bars, "...x..x....x..x.", chords_of(tonic, prog), 65);
    return s;
}

// 9. Funk at 104: syncopated kick, ghost notes, guitar chops.
Song funk() {
    Song s = base("funk104", 104, 16, steady(104, 0.15, 200), {{BASS, 36}, {KEYS, 27}});
    const int tonic = 4;
    const P prog{{0, 'm'}, {0, 'm'}, {5, '7'}, {7, 'M'}};
    const int bars = bars_until(s, 72);
    Writer w(s, 16, 0.005, 9);
    w.drums(0, bars, KICK, "X.....x...x..x..", 110);
    w.drums(0, bars, SNARE, "....X..o.o..X..o", 105);
    w.drums(0, bars, CLOSED_HAT, "XxXxXxXxXxXxXxXx", 60);
    w.notes(KEYS, 0, bars, "..x...x...x..xx.", chords_of(tonic, prog), 80);
    w.notes(BASS, 0, bars, "x..x..x.x.x...x.", bass_of(tonic, prog, 1, 1), 100);
    return s;
}

// 10. Drum and bass at 174: kick on one and the "and" of three, snare on two
// and four, a long reese bass.
Song drum_and_bass() {
    Song s = base("dnb174", 174, 18, steady(174, 0.0, 240), {{BASS, 39}, {PAD, 89}});
    const int tonic = 6;
    const P prog = MINOR_1671;
    const int bars = bars_until(s, 72);
    Writer w(s, 16);
    w.drums(0, bars, KICK, "X.........x.....", 120);
    w.drums(0, bars, SNARE, "....X.......X...", 115);
    w.drums(0, bars, CLOSED_HAT, "x.x.x.x.x.x.x.x.", 65);
    w.drums(0, bars, RIDE, "..x...x...x...x.", 50);
    w.notes(BASS, 0, bars, "x---------------", bass_of(tonic, prog, 2), 90);
    w.notes(PAD, 0, bars, "x---------------", chords_of(tonic, prog, 2), 50);
    return s;
}

// 11. Reggae at 76, one drop: kick and rim on three, the guitar's skank on
// the off-beats.
Song reggae() {
    Song s = base("reggae76", 76, 9, steady(76, 0.6, 200), {{BASS, 33}, {KEYS, 27}, {PAD, 16}});
    const int tonic = 9;
    const P prog = MAJOR_1451;
    const int bars = bars_until(s, 76);
    Writer w(s, 16, 0.005, 11);
    w.swing(0.15);
    w.drums(0, bars, KICK, "........X.......", 110);
    w.drums(0, bars, RIM, "........X.......", 100);
    w.drums(0, bars, CLOSED_HAT, "x.x.x.x.x.x.x.x.", 60);
    w.notes(KEYS, 0, bars, "..x...x...x...x.", chords_of(tonic, prog), 85);
    w.notes(PAD, 0, bars, "..x...x...x...x.", chords_of(tonic, prog), 55);
    w.notes(BASS, 0, bars, "X-.x....x-.x.x..", bass_of(tonic, prog), 105);
    return s;
}

// 12. Trap at 140: an 808 that rides the kick, the clap on three, rolling
// hats.
Song trap() {
    Song s = base("trap140", 140, 12, steady(140, 0.0, 200), {{BASS, 38}, {PAD, 89}});
    const int tonic = 0;
    const P prog{{0, 'm'}, {8, 'M'}, {3, 'M'}, {7, 'M'}};
    const int bars = bars_until(s, 70);
    Writer w(s, 16);
    w.drums(0, bars, KICK, "X......x..x.....", 120);
    w.drums(0, bars, CLAP, "........X.......", 110);
    w.drums(0, bars, CLOSED_HAT, "x.x.x.x.xxx.x.x.", 70);
    for (int b = 3; b < bars; b += 4) w.drums(b, b + 1, CLOSED_HAT, "............xxxx", 55);
    w.notes(BASS, 0, bars, "X------x--x-----", bass_of(tonic, prog, 2), 110);
    w.notes(PAD, 0, bars, "x---------------", chords_of(tonic, prog, 2), 50);
    return s;
}

// 13. A waltz-time ballad at 93.5: the bass on one, strings on two and
// three, a kick on one and a rim on two and three.
Song waltz() {
    Song s = base("waltz93", 93.5, 8, steady(93.5, 0.2, 200), {{BASS, 48}, {KEYS, 48}});
    s.beats_per_bar = 3;
    const int tonic = 8;
    const P prog{{0, 'M'}, {5, 'M'}, {7, '7'}, {0, 'M'}, {9, 'm'}, {5, 'M'}, {7, 'M'}, {0, 'M'}};
    const int bars = bars_until(s, 66);
    Writer w(s, 12, 0.006, 13);
    w.notes(BASS, 0, bars, "X---........", bass_of(tonic, prog, 1, 1), 100);
    w.notes(KEYS, 0, bars, "....x---x---", chords_of(tonic, prog), 70);
    w.drums(0, bars, KICK, "X...........", 90);
    w.drums(0, bars, RIM, "....x...x...", 70);
    w.drums(0, bars, CLOSED_HAT, "x.x.x.x.x.x.", 50);
    return s;
}

// 14. A ballad in 6/8: two dotted-quarter beats a bar at 72, arpeggios in
// eighths, a soft kick and snare.
Song six_eight() {
    Song s = base("ballad68", 72, 3, steady(72, 0.3, 200), {{BASS, 33}, {KEYS, 0}, {PAD, 48}});
    s.beats_per_bar = 2;
    const int tonic = 3;
    const P prog = MAJOR_1451;
    const int bars = bars_until(s, 70);
    Writer w(s, 12, 0.006, 14);
    w.drums(2, bars, KICK, "X...........", 95);
    w.drums(2, bars, SNARE, "......x.....", 80);
    w.drums(2, bars, CLOSED_HAT, "x.x.x.x.x.x.", 50);
    w.notes(BASS, 0, bars, "X-----------", bass_of(tonic, prog), 95);
    w.notes(
        KEYS, 0, bars, "x.x.x.x.x.x.",
        [&](int bar, int step) {
            const auto v = voicing(tonic, prog[static_cast<std::size_t>(bar) % 4]);
            const int order[] = {0, 1, 2, 1, 2, 1};
            return std::vector<int>{v[static_cast<std::size_t>(order[(step / 2) % 6])] +
                                    (step / 2 == 2 ? 12 : 0)};
        },
        80);
    w.notes(PAD, 0, bars, "x-----------", chords_of(tonic, prog), 40);
    return s;
}

// 15. Hip-hop at 90, boom bap with swung hats.
Song hip_hop() {
    Song s = base("hiphop90", 90, 13, steady(90, 0.05, 200), {{BASS, 33}, {KEYS, 0}});
    const int tonic = 1;
    const P prog = MINOR_1671;
    const int bars = bars_until(s, 72);
    Writer w(s, 16, 0.006, 15);
    w.swing(0.2);
    w.drums(0, bars, KICK, "X......x.xx.....", 115);
    w.drums(0, bars, SNARE, "....X.......X...", 110);
    w.drums(0, bars, CLOSED_HAT, "x.x.x.x.x.x.x.x.", 65);
    w.notes(KEYS, 0, bars, "x-----x---x-----", chords_of(tonic, prog), 75);
    w.notes(BASS, 0, bars, "x-.....x.xx.....", bass_of(tonic, prog), 100);
    return s;
}

// 16. A piano ballad at 70 with a pickup note before its first bar; soft
// drums from the fifth bar.
Song ballad() {
    Song s = base("ballad70", 70, 1, steady(70, 0.35, 200),
                  {{BASS, 33}, {KEYS, 0}, {PAD, 48}, {LEAD, 73}});
    s.first_downbeat = 1;
    const int tonic = 1;
    const P prog = MAJOR_1564;
    const int bars = bars_until(s, 72);
    Writer w(s, 16, 0.008, 16);
    w.notes(
        LEAD, -1, 0, "............x---", [&](int, int) { return std::vector<int>{tonic + 67}; },
        80);
    w.notes(KEYS, 0, bars, "X---x---x---x---", chords_of(tonic, prog), 80);
    w.notes(BASS, 0, bars, "x---------------", bass_of(tonic, prog), 90);
    w.notes(PAD, 0, bars, "x---------------", chords_of(tonic, prog), 40);
    w.drums(4, bars, KICK, "X.......x.......", 95);
    w.drums(4, bars, RIM, "....x.......x...", 85);
    w.drums(4, bars, CLOSED_HAT, "x.x.x.x.x.x.x.x.", 45);
    return s;
}

// 17. Rock at 150: driving eighths on guitar and bass.
Song rock() {
    Song s = base("rock150", 150, 10, steady(150, 0.0, 240), {{BASS, 34}, {KEYS, 30}});
    const int tonic = 10;
    const P prog = MAJOR_1451;
    const int bars = bars_until(s, 70);
    Writer w(s, 16, 0.005, 17);
    w.drums(0, bars, KICK, "X.x.....x.x.....", 115);
    w.drums(0, bars, SNARE, "....X.......X...", 115);
    w.drums(0, bars, RIDE, "x.x.x.x.x.x.x.x.", 70);
    for (int b = 0; b < bars; b += 8) w.drums(b, b + 1, CRASH, "X...............", 110);
    w.notes(KEYS, 0, bars, "x.x.x.x.x.x.x.x.", chords_of(tonic, prog), 75);
    w.notes(BASS, 0, bars, "x.x.x.x.x.x.x.x.", bass_of(tonic, prog), 100);
    return s;
}

// 18. Latin house at 126: congas, cowbell, a montuno and an anticipated
// tumbao bass.
Song latin_house() {
    Song s = base("latin126", 126, 19, steady(126, 0.0, 200), {{BASS, 33}, {KEYS, 0}});
    const int tonic = 7;
    const P prog = MINOR_1451;
    const int bars = bars_until(s, 72);
    Writer w(s, 16, 0.003, 18);
    w.drums(0, bars, KICK, "X...x...x...x...", 110);
    w.drums(0, bars, OPEN_CONGA, "..x.x..x..x.x..x", 85);
    w.drums(0, bars, LOW_CONGA, "......x.......x.", 85);
    w.drums(0, bars, COWBELL, "x..x..x...x..x..", 70);
    w.drums(0, bars, SHAKER, "xxxxxxxxxxxxxxxx", 45);
    w.drums(4, bars, CLAP, "....x.......x...", 85);
    w.notes(KEYS, 0, bars, "x..x..x..x.x..x.", chords_of(tonic, prog), 75);
    w.notes(BASS, 0, bars, "...x..x-...x..x-", bass_of(tonic, prog), 100);
    return s;
}

// 19. UK garage at 130: a two-step kick and shuffled hats.
Song garage() {
    Song s = base("garage130", 130, 5, steady(130, 0.2, 200), {{BASS, 38}, {KEYS, 16}});
    const int tonic = 5;
    const P prog{{0, 'M'}, {9, 'm'}, {10, 'M'}, {7, '7'}};
    const int bars = bars_until(s, 72);
    Writer w(s, 16);
    w.swing(0.3);
    w.drums(0, bars, KICK, "X......x..x.....", 115);
    w.drums(0, bars, SNARE, "....X.......X...", 105);
    w.drums(0, bars, CLOSED_HAT, "..x...x...x...x.", 75);
    w.drums(0, bars, SHAKER, ".x.x.x.x.x.x.x.x", 50);
    w.notes(KEYS, 0, bars, "x..x...x..x.....", chords_of(tonic, prog), 75);
    w.notes(BASS, 0, bars, "x-.....x..x-....", bass_of(tonic, prog, 1, 1), 100);
    return s;
}

// 20. Dubstep at 140, half-time: the snare on three, a wobbling bass.
Song dubstep() {
    Song s = base("dubstep140", 140, 15, steady(140, 0.0, 200), {{BASS, 39}, {PAD, 89}});
    const int tonic = 3;
    const P prog = MINOR_1671;
    const int bars = bars_until(s, 70);
    Writer w(s, 16);
    w.drums(0, bars, KICK, "X.........x.....", 120);
    w.drums(0, bars, SNARE, "........X.......", 120);
    w.drums(0, bars, CLOSED_HAT, "x.x.x.x.x.x.x.x.", 60);
    w.notes(BASS, 0, bars, "x.x.x.x.x.x.x.x.", bass_of(tonic, prog, 1), 100);
    w.notes(PAD, 0, bars, "x---------------", chords_of(tonic, prog), 50);
    return s;
}

// 21. Synth-pop at 110: sixteenth arpeggios over a pad.
Song synth_pop() {
    Song s =
        base("synthpop110", 110, 6, steady(110, 0.0, 200), {{BASS, 38}, {LEAD, 81}, {PAD, 89}});
    const int tonic = 6;
    const P prog = MAJOR_1564;
    const int bars = bars_until(s, 72);
    Writer w(s, 16);
    w.drums(0, bars, KICK, "X.......x.......", 115);
    w.drums(0, bars, CLAP, "....x.......x...", 100);
    w.drums(0, bars, CLOSED_HAT, "x.x.x.x.x.x.x.x.", 65);
    w.notes(
        LEAD, 0, bars, "xxxxxxxxxxxxxxxx",
        [&](int bar, int step) {
            const auto v = voicing(tonic, prog[static_cast<std::size_t>(bar) % 4]);
            return std::vector<int>{v[static_cast<std::size_t>(step % 3)] + 12};
        },
        55);
    w.notes(PAD, 0, bars, "x---------------", chords_of(tonic, prog), 55);
    w.notes(BASS, 0, bars, "x.x.x.x.x.x.x.x.", bass_of(tonic, prog, 1, 1), 95);
    return s;
}

// 22. A blues shuffle at 96: triplet swing, a walking bass.
Song shuffle() {
    Song s = base("shuffle96", 96, 11, steady(96, 0.25, 200), {{BASS, 33}, {KEYS, 0}});
    const int tonic = 11;
    const P prog{{0, '7'}, {5, '7'}, {0, '7'}, {7, '7'}};
    const int bars = bars_until(s, 72);
    Writer w(s, 12, 0.006, 22);
    w.drums(0, bars, KICK, "X.....x.....", 105);
    w.drums(0, bars, SNARE, "...x.....x..", 105);
    w.drums(0, bars, RIDE, "x.xx.xx.xx.x", 70);
    w.notes(KEYS, 0, bars, "..x..x..x..x", chords_of(tonic, prog), 70);
    w.notes(
        BASS, 0, bars, "x.xx.xx.xx.x",
        [&](int bar, int step) {
            const int root = bass_note(tonic, prog[static_cast<std::size_t>(bar) % 4]);
            const int walk[] = {0, 4, 7, 9};
            return std::vector<int>{root + walk[(step / 3) % 4]};
        },
        95);
    return s;
}

// 23. Electro at 125 that opens with four bars of pad alone.
Song electro() {
    Song s =
        base("electro125", 125, 20, steady(125, 0.0, 200), {{BASS, 38}, {PAD, 89}, {LEAD, 81}});
    const int tonic = 8;
    const P prog = MINOR_1671;
    const int bars = bars_until(s, 72);
    Writer w(s, 16);
    w.notes(PAD, 0, bars, "x---------------", chords_of(tonic, prog), 70);
    w.drums(4, bars, KICK, "X...x...x...x...", 120);
    w.drums(4, bars, CLAP, "....x.......x...", 95);
    w.drums(4, bars, CLOSED_HAT, "xxxxxxxxxxxxxxxx", 50);
    w.notes(BASS, 4, bars, "x.x.x.x.x.x.x.x.", bass_of(tonic, prog, 1, 1), 95);
    w.notes(LEAD, 12, bars, "x..x..x.........", chords_of(tonic, prog), 60);
    return s;
}

// 24. Afro house at 112: a soft four-on-the-floor under log-drum bass,
// shaker and woodblock.
Song afro_house() {
    Song s = base("afro112", 112, 14, steady(112, 0.4, 200), {{BASS, 38}, {KEYS, 0}, {PAD, 89}});
    const int tonic = 2;
    const P prog{{0, 'm'}, {5, 'm'}, {10, 'M'}, {7, 'M'}};
    const int bars = bars_until(s, 72);
    Writer w(s, 16, 0.002, 24);
    w.drums(0, bars, KICK, "x...x...x...x...", 90);
    w.drums(0, bars, SHAKER, "xxxxxxxxxxxxxxxx", 55);
    w.drums(0, bars, WOODBLOCK, "x..x..x...x.x...", 70);
    w.drums(0, bars, RIM, "..x...x...x...x.", 60);
    w.notes(BASS, 0, bars, "..x..x.x...x..x.", bass_of(tonic, prog, 1, 1), 110);
    w.notes(KEYS, 0, bars, "x-----x---x-----", chords_of(tonic, prog), 70);
    w.notes(PAD, 0, bars, "x---------------", chords_of(tonic, prog), 40);
    return s;
}

}  // namespace

std::vector<Song> all_songs() {
    return {house(),     techno(),       deep_house(),  disco(),     pop_rock_drift(),
            pop(),       tempo_change(), breakbeat(),   funk(),      drum_and_bass(),
            reggae(),    trap(),         waltz(),       six_eight(), hip_hop(),
            ballad(),    rock(),         latin_house(), garage(),    dubstep(),
            synth_pop(), shuffle(),      electro(),     afro_house()};
}

}  // namespace ks_test::songs
