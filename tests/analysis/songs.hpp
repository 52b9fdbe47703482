#pragma once
// Songs written here as MIDI scores and rendered with fluidsynth and the
// General MIDI font: drums, bass, chords and pads of two dozen kinds of
// music (house, techno, disco, pop and rock with a drummer's drift, a tempo
// change, breakbeat, drum and bass, reggae, trap, dubstep, garage, hip-hop,
// a waltz, a ballad in 6/8, a shuffle...), each in a key of its own. Every
// beat, bar and key is known from the score, so a test can tell whether a
// grid lies on the kicks and on the bars.
//
// A score is written against a list of beat times (steady, a drift or a
// step change); a pattern places notes on the steps of a bar, so a note
// follows the tempo wherever it sits.

#include "analysis/analysis.hpp"
#include "common/fixture_cache.hpp"
#include "common/shell.hpp"

#include <unistd.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ks_test::songs {

struct Note {
    double start = 0.0;  // seconds
    double end = 0.0;
    std::uint8_t channel = 0;  // 9: the drums
    std::uint8_t key = 60;
    std::uint8_t velocity = 100;
};

// The bytes of a standard MIDI file (format 0, one tick a millisecond) that
// sets each channel's program and plays the notes.
inline std::string midi_bytes(const std::vector<std::pair<std::uint8_t, std::uint8_t>>& programs,
                              const std::vector<Note>& notes) {
    struct Event {
        std::int64_t tick;
        int order;  // note-offs before note-ons at one tick
        std::uint8_t bytes[3];
    };
    std::vector<Event> events;
    for (const auto& [channel, program] : programs)
        events.push_back({0, 0, {static_cast<std::uint8_t>(0xC0 | channel), program, 0}});
    for (const Note& n : notes) {
        const std::int64_t on = std::llround(std::max(0.0, n.start) * 1000.0);
        const std::int64_t end = std::llround(n.end * 1000.0);
        const std::int64_t off = std::max<std::int64_t>(on + 1, end);
        events.push_back({on, 2, {static_cast<std::uint8_t>(0x90 | n.channel), n.key, n.velocity}});
        events.push_back({off, 1, {static_cast<std::uint8_t>(0x80 | n.channel), n.key, 0}});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });
    std::string track;
    const auto var = [&](std::uint64_t v) {
        std::uint8_t buf[10];
        int n = 0;
        buf[n++] = static_cast<std::uint8_t>(v & 0x7f);
        while ((v >>= 7) != 0) buf[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7f));
        while (n > 0) track += static_cast<char>(buf[--n]);
    };
    // A quarter note of one second: with 1000 ticks a quarter, a tick is 1 ms.
    var(0);
    track += std::string("\xFF\x51\x03\x0F\x42\x40", 6);
    std::int64_t now = 0;
    for (const Event& e : events) {
        var(static_cast<std::uint64_t>(e.tick - now));
        now = e.tick;
        const int size = (e.bytes[0] & 0xF0) == 0xC0 ? 2 : 3;
        track.append(reinterpret_cast<const char*>(e.bytes), static_cast<std::size_t>(size));
    }
    var(0);
    track += std::string("\xFF\x2F\x00", 3);
    const auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    std::string out = "MThd" + be32(6) + std::string("\x00\x00\x00\x01\x03\xE8", 6);
    out += "MTrk" + be32(static_cast<std::uint32_t>(track.size())) + track;
    return out;
}

// Beat times, and the time of any fractional beat between them.
struct Timeline {
    std::vector<double> beats;

    double at(double beat) const {
        const double last = static_cast<double>(beats.size() - 1);
        if (beat <= 0.0) return beats[0] + beat * (beats[1] - beats[0]);
        if (beat >= last)
            return beats.back() + (beat - last) * (beats.back() - beats[beats.size() - 2]);
        const auto i = static_cast<std::size_t>(std::floor(beat));
        const double f = beat - static_cast<double>(i);
        return beats[i] + f * (beats[i + 1] - beats[i]);
    }
};

// `count` beats from `start` at a tempo that moves linearly (in beats)
// from bpm0 to bpm1.
inline Timeline ramp(double bpm0, double bpm1, double start, int count) {
    Timeline t;
    double now = start;
    for (int k = 0; k < count; ++k) {
        t.beats.push_back(now);
        const double bpm = bpm0 + (bpm1 - bpm0) * k / std::max(1, count - 1);
        now += 60.0 / bpm;
    }
    return t;
}

inline Timeline steady(double bpm, double start, int count) {
    return ramp(bpm, bpm, start, count);
}

// Tempo segments (bpm, beats) one after the other.
inline Timeline segments(double start, std::initializer_list<std::pair<double, int>> parts) {
    Timeline t;
    double now = start;
    for (const auto& [bpm, count] : parts)
        for (int k = 0; k < count; ++k) {
            t.beats.push_back(now);
            now += 60.0 / bpm;
        }
    t.beats.push_back(now);
    return t;
}

struct Song {
    std::string name;
    Timeline time;           // every beat of the music (and one more)
    int beats_per_bar = 4;   // as a listener counts the beat
    int first_downbeat = 0;  // index of the beat that starts the first bar
    double bpm = 0.0;        // the tempo a listener counts
    double slowest = 0.0;    // of a drifting song: the tempo drifts between these
    double fastest = 0.0;
    std::uint8_t key = 0;  // 0-11 major, 12-23 minor
    double lo = 70.0;      // the range to analyse in
    double hi = 180.0;
    // Fades put on the rendered sound (seconds; 0: none): in from its start,
    // out to its end.
    double fade_in = 0.0;
    double fade_out = 0.0;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> programs;  // channel 9: the drum kit
    std::vector<Note> notes;

    double first_sound() const {
        double t = 1e9;
        for (const Note& n : notes) t = std::min(t, n.start);
        return t;
    }
    double end() const {
        double t = 0.0;
        for (const Note& n : notes) t = std::max(t, n.end);
        return t;
    }
    // When the music's beat starts: its first beat, or the first sound when
    // that comes later (a lead-in before the first beat is not counted).
    double first_beat() const { return std::max(first_sound(), time.beats.front()); }
    // The beats that start a bar, within the music; a count-in of a whole
    // bar before the first bar counts as one.
    std::vector<double> downbeats() const {
        std::vector<double> out;
        for (std::size_t i = static_cast<std::size_t>(first_downbeat % beats_per_bar);
             i < time.beats.size(); i += static_cast<std::size_t>(beats_per_bar))
            if (time.beats[i] < end()) out.push_back(time.beats[i]);
        return out;
    }
    std::vector<double> beats() const {
        std::vector<double> out;
        for (const double b : time.beats)
            if (b >= first_sound() - 0.05 && b < end()) out.push_back(b);
        return out;
    }
};

// A chord of a key: its degree (semitones above the tonic) and kind.
struct Chord {
    int degree;
    char kind;  // 'M' major, 'm' minor, '7' dominant seventh
};

// A song's frame: its name, tempo, key (0 to 11 major, 12 to 23 minor),
// beats and channels' programs; no notes yet.
inline Song base(std::string name, double bpm, std::uint8_t key, Timeline time,
                 std::vector<std::pair<std::uint8_t, std::uint8_t>> programs) {
    Song s;
    s.name = std::move(name);
    s.bpm = bpm;
    s.key = key;
    s.time = std::move(time);
    s.programs = std::move(programs);
    return s;
}

// Whole bars from the first downbeat that end by `seconds`.
inline int bars_until(const Song& s, double seconds) {
    int bars = 0;
    const auto beat = [&](int bar) {
        return static_cast<std::size_t>(s.first_downbeat + bar * s.beats_per_bar);
    };
    while (beat(bars + 1) < s.time.beats.size() && s.time.beats[beat(bars + 1)] <= seconds) ++bars;
    return bars;
}

// Writes the parts of a song bar by bar.
class Writer {
  public:
    // `steps`: steps a bar in the patterns; `jitter`: the largest timing
    // error of a hand-played note, seconds.
    Writer(Song& song, int steps, double jitter = 0.0, std::uint64_t seed = 1)
        : song_(song), steps_(steps), jitter_(jitter), state_(seed * 0x9E3779B97F4A7C15ull + 1) {}

    void swing(double amount) { swing_ = amount; }

    // Drum hits over the bars [from, to): 'X' accented, 'x' normal, 'o' a
    // ghost note, '.' nothing.
    void drums(int from, int to, std::uint8_t key, std::string_view pattern, int velocity) {
        for (int bar = from; bar < to; ++bar)
            for (int s = 0; s < steps_ && s < static_cast<int>(pattern.size()); ++s) {
                const double v = level(pattern[static_cast<std::size_t>(s)]);
                if (v <= 0.0) continue;
                const double t = step_time(bar, s);
                add(9, key, t, t + 0.12, velocity * v);
            }
    }

    // Tonal notes over the bars [from, to): a hit starts a note of every
    // pitch that `pitches` gives for the bar, held through the '-' that
    // follow it (else for 85 % of a step).
    void notes(std::uint8_t channel, int from, int to, std::string_view pattern,
               const std::function<std::vector<int>(int bar, int step)>& pitches, int velocity) {
        for (int bar = from; bar < to; ++bar)
            for (int s = 0; s < steps_ && s < static_cast<int>(pattern.size()); ++s) {
                const double v = level(pattern[static_cast<std::size_t>(s)]);
                if (v <= 0.0) continue;
                int len = 1;
                while (s + len < steps_ && s + len < static_cast<int>(pattern.size()) &&
                       pattern[static_cast<std::size_t>(s + len)] == '-')
                    ++len;
                const double t0 = step_time(bar, s);
                const double t1 = step_time(bar, s + len);
                const double end = t0 + (t1 - t0) * (len == 1 ? 0.85 : 0.97);
                for (const int p : pitches(bar, s)) add(channel, p, t0, end, velocity * v);
            }
    }

    // The time of step s of bar `bar` (bar 0 starts at the first downbeat).
    double step_time(int bar, int s) const {
        const double steps_per_beat = static_cast<double>(steps_) / song_.beats_per_bar;
        double pos = s / steps_per_beat;
        if (swing_ > 0.0 && steps_ % song_.beats_per_bar == 0 &&
            static_cast<int>(steps_per_beat) % 2 == 0 && s % 2 == 1)
            pos += swing_ / steps_per_beat;
        return song_.time.at(song_.first_downbeat + bar * song_.beats_per_bar + pos);
    }

  private:
    static double level(char c) {
        switch (c) {
            case 'X':
                return 1.0;
            case 'x':
                return 0.8;
            case 'o':
                return 0.35;
            default:
                return 0.0;
        }
    }
    double random() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<double>(state_ >> 11) / 9007199254740992.0;
    }
    void add(std::uint8_t channel, int key, double t0, double t1, double velocity) {
        const double shift = jitter_ * (2.0 * random() - 1.0);
        const int vel =
            std::clamp(static_cast<int>(std::lround(velocity * (0.92 + 0.08 * random()))), 1, 127);
        song_.notes.push_back({t0 + shift, t1 + shift, channel,
                               static_cast<std::uint8_t>(std::clamp(key, 0, 127)),
                               static_cast<std::uint8_t>(vel)});
    }

    Song& song_;
    int steps_;
    double jitter_;
    double swing_ = 0.0;
    std::uint64_t state_;
};

// Pitches of a chord of the key around middle C, and its root in the bass.
inline std::vector<int> voicing(int tonic, Chord c) {
    const int pc = (tonic + c.degree) % 12;
    const int root = 55 + (pc + 5) % 12;  // 55 ... 66
    const int third = c.kind == 'm' ? 3 : 4;
    std::vector<int> out{root, root + third, root + 7};
    if (c.kind == '7') out.push_back(root + 10);
    return out;
}
inline int bass_note(int tonic, Chord c) {
    return 36 + (tonic + c.degree) % 12;
}

// GM drum keys.
inline constexpr std::uint8_t KICK = 36, RIM = 37, SNARE = 38, CLAP = 39, CLOSED_HAT = 42,
                              PEDAL_HAT = 44, OPEN_HAT = 46, CRASH = 49, RIDE = 51, TAMBOURINE = 54,
                              COWBELL = 56, HIGH_CONGA = 62, OPEN_CONGA = 63, LOW_CONGA = 64,
                              SHAKER = 70, WOODBLOCK = 76;

// One chord a bar through a progression.
inline std::function<std::vector<int>(int, int)> chords_of(int tonic, std::vector<Chord> prog,
                                                           int bars_per_chord = 1) {
    return [=](int bar, int) {
        return voicing(tonic, prog[static_cast<std::size_t>(bar / bars_per_chord) % prog.size()]);
    };
}
inline std::function<std::vector<int>(int, int)> bass_of(int tonic, std::vector<Chord> prog,
                                                         int bars_per_chord = 1, int octave = 0) {
    return [=](int bar, int) {
        return std::vector<int>{
            bass_note(tonic, prog[static_cast<std::size_t>(bar / bars_per_chord) % prog.size()]) +
            12 * octave};
    };
}

inline const std::vector<Chord> MAJOR_1451{{0, 'M'}, {5, 'M'}, {7, 'M'}, {0, 'M'}};
inline const std::vector<Chord> MAJOR_1564{{0, 'M'}, {7, 'M'}, {9, 'm'}, {5, 'M'}};
inline const std::vector<Chord> MINOR_1451{{0, 'm'}, {5, 'm'}, {7, 'M'}, {0, 'm'}};
inline const std::vector<Chord> MINOR_1671{{0, 'm'}, {8, 'M'}, {10, 'M'}, {0, 'm'}};

// What the songs made from seeds draw from.
// The drum kits of the General MIDI font, by program on the drum channel.
inline constexpr std::array<std::pair<std::uint8_t, const char*>, 8> KITS{{{0, "standard"},
                                                                           {8, "room"},
                                                                           {16, "power"},
                                                                           {24, "electronic"},
                                                                           {25, "808"},
                                                                           {32, "jazz"},
                                                                           {40, "brush"},
                                                                           {48, "orchestra"}}};

// Random choices from a seed (SplitMix64): the same seed, the same song.
class Dice {
  public:
    explicit Dice(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    double uniform(double lo, double hi) {
        return lo + (hi - lo) * static_cast<double>(next() >> 11) / 9007199254740992.0;
    }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }
    template <typename T, std::size_t N>
    const T& pick(const std::array<T, N>& from) {
        return from[static_cast<std::size_t>(below(static_cast<int>(N)))];
    }

  private:
    std::uint64_t state_;
};

// Patterns of the tonal parts.
inline constexpr std::array<const char*, 5> BASS_LINES{"x-------x-------", "x.x.x.x.x.x.x.x.",
                                                       "..x...x...x...x.", "x..x..x.x...x...",
                                                       "x-.....x..x-...."};
inline constexpr std::array<const char*, 5> CHORD_LINES{"x---------------", "x---x---x---x---",
                                                        "..x...x...x...x.", "x..x..x...x.....",
                                                        "x-x-x-x-x-x-x-x-"};
inline constexpr std::array<std::uint8_t, 6> BASS_PROGRAMS{33, 34, 36, 38, 39, 32};
inline constexpr std::array<std::uint8_t, 7> KEYS_PROGRAMS{0, 4, 16, 24, 27, 29, 30};
inline constexpr std::array<std::uint8_t, 5> PAD_PROGRAMS{48, 89, 91, 52, 19};

inline const std::array<std::vector<Chord>, 4> MAJOR_PROGRESSIONS{
    MAJOR_1451, MAJOR_1564, std::vector<Chord>{{0, 'M'}, {9, 'm'}, {5, 'M'}, {7, 'M'}},
    std::vector<Chord>{{0, 'M'}, {5, 'M'}, {0, 'M'}, {7, '7'}}};
inline const std::array<std::vector<Chord>, 4> MINOR_PROGRESSIONS{
    MINOR_1451, MINOR_1671, std::vector<Chord>{{0, 'm'}, {5, 'm'}, {10, 'M'}, {7, 'M'}},
    std::vector<Chord>{{0, 'm'}, {8, 'M'}, {3, 'M'}, {7, 'M'}}};

// Every song of the set, in a fixed order.
std::vector<Song> all_songs();

// Songs made from seeds (song_kinds.cpp): other drum kits and mixes, tempos
// from 70 to 175, swing, pickups, intros without drums and fades. The
// tuning set is the one to look at when the analysis's rules change; the
// held-out set is never used for that, so that its figures tell how the
// rules do on music they were not shaped on.
std::vector<Song> tuning_songs();
std::vector<Song> held_out_songs();

// Songs arranged as records are (song_arrangements.cpp): a breakdown without
// kick, a count-in of stick clicks, a lead-in before the beat, a tempo step
// or a slow drift, bars of 6/8 and 3/4, a one-drop, slow backbeats under
// fast hats and fast half-time. The tuning set holds the kinds that were
// seen to go wrong, written by hand, and songs made from seeds; the
// held-out set is made from other seeds and is never used to tune a rule.
std::vector<Song> arranged_tuning_songs();
std::vector<Song> arranged_held_out_songs();

// The song's WAV file (44.1 kHz stereo), rendered once into the fixture
// cache; the error is fluidsynth's output.
inline std::expected<std::filesystem::path, std::string> render(const Song& song) {
    const std::string bytes = midi_bytes(song.programs, song.notes);
    const std::filesystem::path dir = fixture_cache_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    char name[64];
    std::snprintf(name, sizeof name, "song-%016llx.mid",
                  static_cast<unsigned long long>(fixture_key(bytes)));
    const std::filesystem::path mid = dir / name;
    if (!std::filesystem::exists(mid)) {
        const auto temp = dir / (std::string(name) + ".part-" + std::to_string(::getpid()));
        write_file(temp, bytes);
        std::filesystem::rename(temp, mid, ec);
    }
    const std::string synth = "fluidsynth -ni -g 0.5 -r 44100 -F {out}";
    const std::string font = " /usr/share/sounds/sf2/TimGM6mb.sf2 " + sh_quote(mid.string());
    if (song.fade_in <= 0.0 && song.fade_out <= 0.0) return fixture(synth + font, "wav");
    // fluidsynth writes beside the output, sox fades it into place.
    char fade[96];
    std::snprintf(fade, sizeof fade, " fade t %.3f -0 %.3f", song.fade_in, song.fade_out);
    return fixture(synth + ".raw.wav" + font + " && sox {out}.raw.wav {out}" + fade +
                       " && rm -f {out}.raw.wav",
                   "wav");
}

// ---------------------------------------------------------------- judging

// Two times closer than this are one beat.
constexpr double ON_BEAT = 0.030;

// The beat lines of a result within [from, to]: each time with whether the
// analysis counts it as the first beat of a bar.
struct Line {
    double t;
    bool downbeat;
};

inline std::vector<Line> lines_of(const ks_analysis::Analysis& a, double from, double to) {
    std::vector<Line> out;
    if (a.values.grid) {
        const ks_analysis::BeatGrid g = *a.values.grid;
        const auto k0 = static_cast<long>(std::ceil((from - g.anchor) / g.period));
        for (long k = k0;; ++k) {
            const double t = g.anchor + static_cast<double>(k) * g.period;
            if (t > to) break;
            out.push_back({t, ((k % 4) + 4) % 4 == 0});
        }
    } else if (a.tempo_map) {
        const auto& beats = a.tempo_map->beats();
        for (std::size_t i = 0; i < beats.size(); ++i) {
            if (beats[i] < from || beats[i] > to) continue;
            const std::int64_t k = a.tempo_map->first() + static_cast<std::int64_t>(i);
            out.push_back({beats[i], ((k % 4) + 4) % 4 == 0});
        }
    }
    return out;
}

inline double nearest(const std::vector<double>& times, double t) {
    double best = 1e9;
    for (const double u : times) best = std::min(best, std::abs(u - t));
    return best;
}

// How an analysis of a song fares.
struct Verdict {
    bool tempo = false;  // within 0.5 BPM of the counted tempo
    // Nine in ten beat lines on a beat of the music, or nine in ten beats on
    // a line (a grid at twice the tempo).
    bool on_beat = false;
    bool downbeat = false;  // on the beat, and its first bar starts on a bar
    bool key = false;
    double key_score = 0.0;        // MIREX: 1 right, 0.5 a fifth, 0.3 relative, 0.2 parallel
    double first_bar = NAN;        // the first bar line the analysis gives
    double first_bar_error = NAN;  // from it to the nearest bar of the music
};

// The MIREX weighting of a detected key against the true one (0-11 major,
// 12-23 minor): 1 for the key, 0.5 for the key a fifth above it in the same
// mode, 0.3 for its relative, 0.2 for its parallel, else 0.
inline double mirex_key_score(std::uint8_t truth, std::optional<std::uint8_t> found) {
    if (!found || *found > 23 || truth > 23) return 0.0;
    const int t = truth % 12, f = *found % 12;
    const bool t_minor = truth >= 12, f_minor = *found >= 12;
    if (*found == truth) return 1.0;
    if (t_minor == f_minor) return (f - t + 12) % 12 == 7 ? 0.5 : 0.0;
    if (t == f) return 0.2;
    // C major's relative is A minor, A minor's is C major.
    if (!t_minor && (t + 9) % 12 == f) return 0.3;
    if (t_minor && (t + 3) % 12 == f) return 0.3;
    return 0.0;
}

inline Verdict judge(const Song& song, const ks_analysis::Analysis& a) {
    Verdict v;
    const double start = song.first_beat() - ON_BEAT;
    const double end = song.end() - 0.2;
    if (a.values.bpm) {
        const double lo = song.slowest > 0.0 ? song.slowest : song.bpm;
        const double hi = song.fastest > 0.0 ? song.fastest : song.bpm;
        v.tempo = *a.values.bpm >= lo - 0.5 && *a.values.bpm <= hi + 0.5;
    }
    v.key = a.values.key == song.key;
    v.key_score = mirex_key_score(song.key, a.values.key);
    const std::vector<Line> lines = lines_of(a, start, end);
    if (lines.empty()) return v;
    const std::vector<double> beats = song.time.beats;
    const std::vector<double> bars = song.downbeats();
    std::size_t on = 0;
    for (const Line& l : lines)
        if (nearest(beats, l.t) <= ON_BEAT) ++on;
    std::vector<double> line_times;
    for (const Line& l : lines) line_times.push_back(l.t);
    std::size_t covered = 0, counted = 0;
    for (const double b : song.beats()) {
        if (b < lines.front().t - ON_BEAT || b > lines.back().t + ON_BEAT) continue;
        ++counted;
        if (nearest(line_times, b) <= ON_BEAT) ++covered;
    }
    v.on_beat = on * 10 >= lines.size() * 9 || (counted > 0 && covered * 10 >= counted * 9);
    for (const Line& l : lines) {
        if (!l.downbeat) continue;
        v.first_bar = l.t;
        v.first_bar_error = nearest(bars, l.t);
        break;
    }
    v.downbeat = v.on_beat && v.first_bar_error <= ON_BEAT;
    return v;
}

}  // namespace ks_test::songs
