/*
 * Looks after the patterns and stored sounds of the bass, the synthesizer and the sequencer.
 * normalize_machine turns settings as read into full working lists, compact_machine shrinks them
 * again to what differs from the defaults, and the two must mirror each other or a saved machine
 * reads back changed. Edits change the current pattern, report it and hand it to send_pattern,
 * which pushes a limited copy and marks it unsent when refused. The bass and the sequencer are
 * written as single-note steps and the synthesizer as poly notes, so the generators and the
 * recording branch on the machine.
 */
#include "app/machines/note_patterns.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "app/machines/sound_presets.hpp"
#include "core/logging.hpp"
#include "core/settings/settings.hpp"
#include "engine/machines/factory.hpp"
#include "engine/machines/sound/layout.hpp"

namespace kestruneplayer::note_machines {

namespace st = ks_core::settings;
namespace layout = ks_engine::machines::sound::layout;
namespace command = ks_engine::machines::command;
using st::NoteCtlKind;

namespace {

// Scale members as semitones above the root, in rising order and starting with the root itself;
// random_mono looks for 0 and 7 to favour them.
constexpr std::uint8_t CHROMATIC[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::uint8_t MAJOR[] = {0, 2, 4, 5, 7, 9, 11};
constexpr std::uint8_t MINOR[] = {0, 2, 3, 5, 7, 8, 10};
constexpr std::uint8_t DORIAN[] = {0, 2, 3, 5, 7, 9, 10};
constexpr std::uint8_t PHRYGIAN[] = {0, 1, 3, 5, 7, 8, 10};
constexpr std::uint8_t MIXOLYDIAN[] = {0, 2, 4, 5, 7, 9, 10};
constexpr std::uint8_t HARM_MINOR[] = {0, 2, 3, 5, 7, 8, 11};
constexpr std::uint8_t PENTA_MAJ[] = {0, 2, 4, 7, 9};
constexpr std::uint8_t PENTA_MIN[] = {0, 3, 5, 7, 10};
constexpr std::uint8_t BLUES[] = {0, 3, 5, 6, 7, 10};

// The order is stored data: settings keep an index into it. random_chords also relies on it,
// taking indices 1 to 6 as the seven-note scales.
const Scale SCALES[] = {
    {"CHROMATIC", CHROMATIC}, {"MAJOR", MAJOR},           {"MINOR", MINOR},
    {"DORIAN", DORIAN},       {"PHRYGIAN", PHRYGIAN},     {"MIXOLYDIAN", MIXOLYDIAN},
    {"HARM MINOR", HARM_MINOR}, {"PENTA MAJ", PENTA_MAJ}, {"PENTA MIN", PENTA_MIN},
    {"BLUES", BLUES},
};

constexpr std::uint8_t NOTE_STEPS = 64;
constexpr std::size_t POLY_LIMIT = ks_engine::machines::NotePattern::POLY;

void changed(RackContext& ctx) { ctx.services.settings_changed(); }

machines::NoteMachineState& machine_state(RackContext& ctx, NoteMachineKey m) {
    return ctx.state.notes[static_cast<std::size_t>(m)];
}

// The pointer goes into s.patterns and is void once that list is resized; null means the stored
// index lies past the list.
st::NotePatternSettings* current_pattern(RackContext& ctx, NoteMachineKey m) {
    auto& s = machine_settings(ctx.settings.rack, m);
    return s.pattern < s.patterns.size() ? &s.patterns[s.pattern] : nullptr;
}

std::size_t pattern_length(const st::NotePatternSettings& p) {
    return std::clamp<std::size_t>(p.steps, 1, NOTE_STEPS);
}

st::NoteStepSettings step(std::uint8_t note, std::uint8_t vel = 100, bool accent = false,
                          bool slide = false) {
    st::NoteStepSettings s;
    s.note = note;
    s.on = true;
    s.accent = accent;
    s.slide = slide;
    s.vel = vel;
    return s;
}

st::NotePatternSettings empty_pattern(std::uint8_t per_beat = 4) {
    st::NotePatternSettings p;
    p.per_beat = per_beat;
    p.notes.resize(NOTE_STEPS);
    return p;
}

// The synthesizer's steps of an old pattern as poly notes, through their
// chords; the steps go off.
void convert_chord_steps(st::NotePatternSettings& p) {
    // Skipped when poly notes exist or no step is on, so a second pass changes nothing: the first
    // one turns the steps off. Poly notes that a pattern already has are thus not doubled.
    if (!p.poly.empty() || std::none_of(p.notes.begin(), p.notes.end(),
                                        [](const st::NoteStepSettings& s) { return s.on; }))
        return;
    // Steps past the played length are not converted, just turned off at the end.
    const std::size_t n = std::min<std::size_t>(pattern_length(p), p.notes.size());
    // A step of note 60 whose chord has offsets 0, 4 and 7 becomes 60, 64 and 67 at the same step,
    // with velocity 120 if accented and 92 if not.
    for (std::size_t i = 0; i < n; ++i) {
        const auto& s = p.notes[i];
        if (!s.on) continue;
        for (const std::uint8_t offset : chord_offsets(s.chord))
            p.poly.push_back({static_cast<std::uint8_t>(i),
                              static_cast<std::uint8_t>(std::min(s.note + offset, 127)),
                              std::max<std::uint8_t>(s.len, 1),
                              static_cast<std::uint8_t>(s.accent ? 120 : 92)});
    }
    for (auto& s : p.notes) s.on = false;
}

// The values of a list brought to the length of `defaults`.
void fit_values(std::vector<float>& values, const std::vector<float>& defaults) {
    const std::size_t had = values.size();
    values.resize(defaults.size());
    for (std::size_t i = had; i < values.size(); ++i) values[i] = defaults[i];
}

// Upgrades a sound of format 3 or below together with its presets. It leaves s.sound as it was,
// since the presets need the old number too; normalize_machine raises it afterwards.
void upgrade_sound(st::NoteMachineSettings& s, NoteMachineKey m) {
    if (m == NoteMachineKey::Seq || s.sound > 3) return;
    std::optional<std::vector<float>> kept;
    // An empty knob list leaves `kept` empty as well, so it goes the same way as a refused
    // upgrade.
    if (!s.knobs.empty()) kept = layout::upgrade_params(s.knobs, s.sound);
    // The stored presets are upgraded each on its own, whatever happens to
    // the current sound; one whose upgrade is refused is left empty.
    for (auto& [name, values] : s.presets) {
        auto upgraded = layout::upgrade_params(values, s.sound);
        values = upgraded ? std::move(*upgraded) : std::vector<float>{};
    }
    if (kept) {
        s.knobs = std::move(*kept);
        return;
    }
    // The current sound cannot be kept: it starts again from the defaults,
    // and the factory sounds fill the slots that hold no sound.
    s.knobs.clear();
    s.meta = st::SoundMeta{};
    const auto& factory = machines::factory_sounds(m);
    for (std::size_t i = 0; i < std::min<std::size_t>(factory.size(), machines::PRESET_SLOTS); ++i) {
        const std::string name = machines::preset_slot_name(i);
        // A preset emptied above still has its name in the map, so its slot is not refilled here.
        if (s.presets.contains(name)) continue;
        s.presets[name] = factory[i].values;
        st::SoundMeta meta;
        meta.name = factory[i].name;
        meta.category = factory[i].category;
        s.preset_meta[name] = std::move(meta);
    }
}

// The random generator of the random patterns.
struct XorShift {
    // Must not be 0, from which the shifts would give 0 for ever; random_pattern swaps such a seed
    // for 7.
    std::uint64_t x;
    double next() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The top 24 of 64 bits times 2^-24, which gives a number from 0 up to but not including
        // 1.
        return static_cast<double>(x >> 40) * (1.0 / 16777216.0);
    }
};

std::uint8_t clamp_note(int note) { return static_cast<std::uint8_t>(std::clamp(note, 0, 127)); }

void random_mono(st::NotePatternSettings& p, NoteMachineKey m, const Scale& sc, int root,
                 XorShift& rng) {
    // The base is 36 for the bass and 48 for the sequencer, so root 2 gives 38 or 50.
    const int base = (m == NoteMachineKey::Bass ? 36 : 48) + root;
    std::vector<int> weights;
    int total = 0;
    for (const std::uint8_t o : sc.offsets) {
        // The root weighs 6, the fifth 3 and other notes 1, so in MAJOR the total is 14 and the
        // root comes up about 6 times in 14.
        weights.push_back(o == 0 ? 6 : o == 7 ? 3 : 1);
        total += weights.back();
    }
    const std::size_t n = pattern_length(p);
    for (std::size_t i = 0; i < p.notes.size() && i < NOTE_STEPS; ++i) {
        auto& s = p.notes[i];
        if (i >= n) {
            s.on = false;
            continue;
        }
        // Every fourth step sounds far more often than the rest. A silent step still draws a note,
        // so turning it on later brings a pitch of the scale.
        const bool on = rng.next() < (i % 4 == 0 ? 0.92 : 0.6);
        // The loop below walks down the weights until the draw fits. With MAJOR and r = 8, the
        // first weight leaves 2, the next two leave 1 and 0, and the fourth entry, offset 5, is
        // taken.
        int r = static_cast<int>(std::floor(rng.next() * total));
        int offset = 0;
        for (std::size_t k = 0; k < weights.size(); ++k) {
            if (r < weights[k]) {
                offset = sc.offsets[k];
                break;
            }
            r -= weights[k];
        }
        const int note = rng.next() < 0.2 ? base + 12 + offset : base + offset;
        bool accent = false, slide = false;
        if (on) {
            accent = rng.next() < 0.28;
            slide = rng.next() < 0.18;
        }
        std::uint8_t vel = 100;
        if (m == NoteMachineKey::Seq) vel = static_cast<std::uint8_t>(std::floor(60.0 + 67.0 * rng.next()));
        s.on = on;
        s.accent = accent;
        s.slide = slide;
        s.note = static_cast<std::uint8_t>(std::min(note, 127));
        s.chord = 0;
        s.len = 1;
        s.vel = vel;
    }
}

void random_chords(st::NotePatternSettings& p, std::size_t scale_index, const Scale& sc, int root,
                   XorShift& rng) {
    // Four chord roots a row, as scale degrees counted from 0.
    static constexpr int PROGRESSIONS[6][4] = {{0, 5, 3, 4}, {0, 3, 4, 0}, {5, 3, 0, 4},
                                               {0, 4, 5, 3}, {1, 4, 0, 0}, {0, 6, 5, 4}};
    for (auto& s : p.notes) s.on = false;
    p.poly.clear();
    const int base = 48 + root;
    const auto& prog = PROGRESSIONS[std::min(static_cast<int>(std::floor(rng.next() * 6)), 5)];
    const int style = std::min(static_cast<int>(std::floor(rng.next() * 3)), 2);
    const std::size_t n = pattern_length(p);
    // The played length is shared by four chords: 16 steps give 4 each, starting at 0, 4, 8 and
    // 12.
    const std::size_t chord_steps = std::max<std::size_t>(n / 4, 1);
    // These scales have seven notes, which the stacking of thirds below needs.
    const bool seven = scale_index >= 1 && scale_index <= 6;
    const auto velocity = [&] { return static_cast<std::uint8_t>(88.0 + 30.0 * rng.next()); };
    const auto add = [&](std::size_t at, int note, std::size_t len, std::uint8_t vel) {
        // Notes beyond POLY_LIMIT are dropped without notice, so a full pattern simply stops
        // growing.
        if (p.poly.size() < POLY_LIMIT)
            p.poly.push_back({static_cast<std::uint8_t>(at), clamp_note(note),
                              static_cast<std::uint8_t>(len), vel});
    };
    for (std::size_t c = 0; c < 4; ++c) {
        const std::size_t start = c * chord_steps;
        const int d = prog[c];
        const std::size_t count = rng.next() < 0.3 ? 4 : 3;
        std::vector<int> tones;
        for (std::size_t t = 0; t < count; ++t) {
            static constexpr int STACK[] = {0, 4, 7, 11};
            int note = 0;
            if (seven) {
                // Takes every second scale note, and k / 7 moves up an octave past the seventh. In
                // MAJOR with root 0 and degree 5, k is 5, 7 and 9, giving 57, 60 and 64.
                const int k = d + 2 * static_cast<int>(t);
                note = base + 12 * (k / 7) + sc.offsets[static_cast<std::size_t>(k % 7)];
            } else {
                // Other scales get a fixed shape of semitones 0, 4, 7 and 11 on the chord's root;
                // the remainder keeps a degree such as 5 within a five-note scale, where it means
                // entry 0.
                note = base + sc.offsets[static_cast<std::size_t>(d) % sc.offsets.size()] + STACK[t];
            }
            tones.push_back(std::clamp(note, 0, 127));
        }
        // Style 0 holds the chord for its whole share and adds its first tone an octave lower.
        // Style 1 plays short stabs, and style 2 plays the tones one after another.
        if (style == 0) {
            for (const int tone : tones) add(start, tone, chord_steps, velocity());
            add(start, tones[0] - 12, chord_steps, 96);
        } else if (style == 1) {
            std::vector<std::size_t> stabs;
            for (std::size_t s = start; s < start + chord_steps; ++s) {
                // The stab falls halfway between the beats at four steps a beat; the step after it
                // is added a quarter of the time. A chord over steps 4 to 7 gives step 6 and
                // sometimes 7.
                if (s % 4 == 2) stabs.push_back(s);
                else if (s % 4 == 3 && rng.next() < 0.25) stabs.push_back(s);
            }
            for (const std::size_t s : stabs) {
                const std::uint8_t v = velocity();
                for (const int tone : tones) add(s, tone, 1, v);
            }
        } else {
            static constexpr std::size_t ORDER[] = {0, 1, 2, 1, 0, 2, 1, 3};
            for (std::size_t s = 0; s < chord_steps; ++s) {
                // The last entry of ORDER is 3, which a three-note chord does not have, so it
                // falls back to tone 2.
                int note = tones[std::min(ORDER[s % 8], tones.size() - 1)];
                if (s % 8 >= 4 && rng.next() < 0.5) note += 12;
                add(start + s, std::min(note, 127), 1, velocity());
            }
        }
    }
}

}  // namespace

const Scale& scale(std::size_t index) { return SCALES[std::min<std::size_t>(index, 9)]; }

std::span<const std::uint8_t> chord_offsets(std::size_t index) {
    return ks_engine::machines::chord_steps(static_cast<std::uint8_t>(std::min<std::size_t>(index, 13)));
}

st::NoteMachineSettings& machine_settings(st::RackSettings& rack, NoteMachineKey m) {
    return m == NoteMachineKey::Bass ? rack.bass : m == NoteMachineKey::Synth ? rack.synth : rack.seq;
}

const st::NoteMachineSettings& machine_settings(const st::RackSettings& rack, NoteMachineKey m) {
    return m == NoteMachineKey::Bass ? rack.bass : m == NoteMachineKey::Synth ? rack.synth : rack.seq;
}

// These patterns are part of the saved format: compact_machine leaves them out when unchanged and
// normalize_machine puts them back. Changing one changes what such saved machines play.
std::array<st::NotePatternSettings, 2> default_patterns(NoteMachineKey m) {
    std::array<st::NotePatternSettings, 2> out{empty_pattern(), empty_pattern()};
    auto& a = out[0];
    auto& b = out[1];
    if (m == NoteMachineKey::Bass) {
        struct S {
            std::size_t at;
            std::uint8_t note;
            bool accent, slide;
        };
        for (const S s : {S{0, 45, true, false}, S{2, 45, false, false}, S{3, 57, false, true},
                          S{4, 45, false, false}, S{6, 48, true, false}, S{7, 45, false, false},
                          S{8, 45, false, false}, S{10, 55, false, true}, S{11, 57, false, false},
                          S{12, 45, true, false}, S{14, 52, false, false}, S{15, 50, false, true}})
            a.notes[s.at] = step(s.note, 100, s.accent, s.slide);
        for (const std::size_t at : {2, 6, 10}) b.notes[at] = step(45);
        b.notes[14] = step(43);
    } else if (m == NoteMachineKey::Seq) {
        const std::uint8_t notes[] = {48, 51, 55, 60, 63, 60, 55, 51, 48, 51, 55, 60, 63, 67, 70, 72};
        for (std::size_t i = 0; i < 16; ++i)
            a.notes[i] = step(notes[i], i % 4 == 0 ? 120 : 70, false, i >= 12 && i <= 14);
        for (const auto& [at, note] : {std::pair<std::size_t, std::uint8_t>{0, 36}, {3, 36}, {6, 39},
                                      {8, 41}, {11, 43}, {14, 39}})
            b.notes[at] = step(note);
    } else {
        // At one step a beat, each chord of four steps lasts four beats. The fourth number of a
        // row is its bass note, a little louder than the others.
        a.per_beat = 1;
        const std::uint8_t chords[4][4] = {
            {57, 60, 64, 45}, {57, 60, 65, 41}, {55, 60, 64, 48}, {55, 59, 62, 43}};
        for (std::size_t c = 0; c < 4; ++c)
            for (std::size_t t = 0; t < 4; ++t)
                a.poly.push_back({static_cast<std::uint8_t>(4 * c), chords[c][t], 4,
                                  static_cast<std::uint8_t>(t == 3 ? 100 : 90)});
        const std::uint8_t stabs[4][3] = {{57, 60, 64}, {57, 60, 65}, {55, 60, 64}, {55, 59, 62}};
        for (std::size_t c = 0; c < 4; ++c)
            for (std::size_t t = 0; t < 3; ++t)
                b.poly.push_back({static_cast<std::uint8_t>(2 + 4 * c), stabs[c][t], 1,
                                  static_cast<std::uint8_t>(c == 1 ? 120 : 96)});
    }
    return out;
}

namespace {

// What `factory_presets` holds when every slot of a factory sound holds it
// as shipped: one word rather than every slot's name.
constexpr std::string_view EVERY_FACTORY_PRESET = "all";

// The factory sounds of the slots the file lists as holding them as shipped
// (slots that hold a sound of their own keep it).
void take_factory_presets(st::NoteMachineSettings& s, NoteMachineKey m) {
    if (s.factory_presets.empty()) return;
    const bool every = s.factory_presets.size() == 1 && s.factory_presets[0] == EVERY_FACTORY_PRESET;
    const auto& factory = machines::factory_sounds(m);
    for (std::size_t i = 0; i < std::min<std::size_t>(factory.size(), machines::PRESET_SLOTS);
         ++i) {
        const std::string name = machines::preset_slot_name(i);
        if ((!every && std::find(s.factory_presets.begin(), s.factory_presets.end(), name) ==
                           s.factory_presets.end()) ||
            s.presets.contains(name))
            continue;
        s.presets[name] = factory[i].values;
        st::SoundMeta meta;
        meta.name = factory[i].name;
        meta.category = factory[i].category;
        s.preset_meta[name] = std::move(meta);
    }
    // Emptied because the sounds are now in the presets; compact_machine writes the list again.
    s.factory_presets.clear();
}

// Compares bits, so 0 and -0 differ and a NaN equals the same NaN, which == would judge the other
// way round. The test for empty spares memcmp the null pointers an empty list may give.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

}  // namespace

void normalize_machine(st::NoteMachineSettings& s, NoteMachineKey m) {
    // 1.
    upgrade_sound(s, m);
    // Comes after upgrade_sound: the factory sounds are already in the current layout and would
    // otherwise be upgraded as if they were old.
    take_factory_presets(s, m);
    // Raised after both calls, as upgrade_sound reads the old number.
    if (s.sound <= 3) s.sound = layout::CURRENT_VERSION;
    // 2 and 3.
    if (s.patterns.empty()) {
        auto defaults = default_patterns(m);
        s.patterns.assign(defaults.begin(), defaults.end());
    }
    s.patterns.resize(machines::PATTERNS);
    for (auto& p : s.patterns) {
        // 4.
        p.notes.resize(NOTE_STEPS);
        // 5.
        if (m == NoteMachineKey::Synth) convert_chord_steps(p);
    }
    // 6.
    s.pattern = std::min<std::uint64_t>(s.pattern, machines::PATTERNS - 1);
    // 7. The knobs the file names, then the default sound's values where
    // the list has none.
    take_named_knobs(s, m);
    // take_named_knobs fills the list just when names were stored, so a sound without them gets
    // its defaults here.
    fit_values(s.knobs, layout::default_values(static_cast<ks_engine::machines::NoteMachineKey>(m)));
}

void compact_machine(st::NoteMachineSettings& s, NoteMachineKey m) {
    // The patterns: none when they are those of a fresh machine; otherwise
    // without the steps and the patterns at the end that normalize_machine
    // fills in as they are. A list that was empty stays so.
    st::NoteMachineSettings fresh;
    // Set first, so that normalize_machine does not take the fresh machine for an old sound and
    // run the upgrade.
    fresh.sound = layout::CURRENT_VERSION;
    normalize_machine(fresh, m);
    if (s.patterns == fresh.patterns) {
        s.patterns.clear();
    } else if (!s.patterns.empty()) {
        // Compared with a default step, so a step that is off but has another note or velocity is
        // kept.
        for (auto& p : s.patterns)
            while (!p.notes.empty() && p.notes.back() == st::NoteStepSettings{}) p.notes.pop_back();
        // One pattern stays, however plain, because an empty list is read back as the default
        // patterns.
        while (s.patterns.size() > 1 && s.patterns.back() == st::NotePatternSettings{})
            s.patterns.pop_back();
    }
    // The knobs that differ from the default sound, by name.
    name_knobs(s, m);
    // The preset slots that hold their factory sound as shipped, by name;
    // not for a sound of an older format, whose presets are upgraded as
    // they stand when it is read.
    if (s.sound <= 3) return;
    const auto& factory = machines::factory_sounds(m);
    for (std::size_t i = 0; i < std::min<std::size_t>(factory.size(), machines::PRESET_SLOTS);
         ++i) {
        const std::string name = machines::preset_slot_name(i);
        const auto values = s.presets.find(name);
        const auto meta = s.preset_meta.find(name);
        if (values == s.presets.end() || meta == s.preset_meta.end()) continue;
        st::SoundMeta shipped;
        shipped.name = factory[i].name;
        shipped.category = factory[i].category;
        // A factory sound that was renamed or differs by one bit stays stored as a sound of its
        // own.
        if (!same_bits(values->second, factory[i].values) || !(meta->second == shipped)) continue;
        s.presets.erase(values);
        s.preset_meta.erase(meta);
        if (std::find(s.factory_presets.begin(), s.factory_presets.end(), name) ==
            s.factory_presets.end())
            s.factory_presets.push_back(name);
    }
    // Every factory slot as shipped: the one word (a list that already is
    // the word stays it).
    const std::size_t shipped = std::min<std::size_t>(factory.size(), machines::PRESET_SLOTS);
    if (shipped > 1 && s.factory_presets.size() == shipped) {
        // The number of entries alone proves nothing, since a list may hold names of other slots,
        // so each factory slot is looked up.
        bool every = true;
        for (std::size_t i = 0; i < shipped && every; ++i)
            every = std::find(s.factory_presets.begin(), s.factory_presets.end(),
                              machines::preset_slot_name(i)) != s.factory_presets.end();
        if (every) s.factory_presets = {std::string(EVERY_FACTORY_PRESET)};
    }
}

void normalize_machine(RackContext& ctx, NoteMachineKey m) {
    normalize_machine(machine_settings(ctx.settings.rack, m), m);
}

// Limits a copy and leaves the settings as they are. Steps and poly notes past the message's size
// are dropped.
std::unique_ptr<ks_engine::machines::NotePattern> note_pattern_message(const st::NotePatternSettings& p) {
    auto out = std::make_unique<ks_engine::machines::NotePattern>();
    const std::size_t steps = std::min<std::size_t>(p.notes.size(), NOTE_STEPS);
    for (std::size_t i = 0; i < steps; ++i) {
        const auto& n = p.notes[i];
        out->steps[i] = {static_cast<std::uint8_t>(n.on), static_cast<std::uint8_t>(n.accent),
                         static_cast<std::uint8_t>(n.slide), std::min<std::uint8_t>(n.note, 127),
                         n.chord, std::clamp<std::uint8_t>(n.len, 1, 64),
                         std::clamp<std::uint8_t>(n.vel, 1, 127)};
    }
    const std::size_t poly = std::min(p.poly.size(), POLY_LIMIT);
    for (std::size_t i = 0; i < poly; ++i) {
        const auto& n = p.poly[i];
        out->poly[i] = {std::min<std::uint8_t>(n.step, 63), std::min<std::uint8_t>(n.note, 127),
                        std::clamp<std::uint8_t>(n.len, 1, 64), std::clamp<std::uint8_t>(n.vel, 1, 127)};
    }
    out->poly_count = poly;
    out->shuffle = ks_engine::machines::clamp_shuffle(p.shuffle);
    out->has_then = p.then && *p.then < machines::PATTERNS;
    out->then = p.then.value_or(0);
    out->length = std::clamp<std::uint8_t>(p.steps, 1, NOTE_STEPS);
    // One step a beat is allowed here, as the synthesizer's first default pattern uses it; a value
    // such as 3 becomes 4.
    out->per_beat =
        p.per_beat == 1 || p.per_beat == 2 || p.per_beat == 4 || p.per_beat == 8 ? p.per_beat : 4;
    out->repeats = std::clamp<std::uint8_t>(p.repeats, 1, 16);
    return out;
}

void send_pattern(RackContext& ctx, NoteMachineKey m, std::size_t p) {
    const auto& s = machine_settings(ctx.settings.rack, m);
    auto& unsent = ctx.state.unsent.note_patterns[static_cast<std::size_t>(m)];
    if (p >= s.patterns.size() || p >= machines::PATTERNS || !ctx.state.commands) return;
    const bool taken = ctx.state.commands
                           ->push(command::SetNotePattern{note_pattern_message(s.patterns[p]), p,
                                                          static_cast<std::uint8_t>(m)})
                           .has_value();
    // One bit a pattern for each machine; success clears it and refusal sets it.
    unsent.set(p, !taken);
}

void shift_pattern(RackContext& ctx, NoteMachineKey m, std::int8_t amount) {
    st::NotePatternSettings* p = current_pattern(ctx, m);
    changed(ctx);
    if (!p) return;
    // A stored pattern may come with fewer steps than it plays (none at
    // all) until the rack's first update fills them in; this fills them in
    // the same way.
    if (p->notes.size() < NOTE_STEPS) p->notes.resize(NOTE_STEPS);
    const std::size_t n = pattern_length(*p);
    // Brings the amount into 0 to n - 1, since % keeps the sign: -1 with 16 steps gives 15.
    const auto r = static_cast<std::size_t>(((amount % static_cast<int>(n)) + static_cast<int>(n)) %
                                            static_cast<int>(n));
    // Rotating left by n - r is the same as moving right by r. With r = 15 of 16 that is 1, so
    // step 0 goes to the end. Steps past the played length stay where they are.
    std::rotate(p->notes.begin(), p->notes.begin() + static_cast<std::ptrdiff_t>((n - r) % n),
                p->notes.begin() + static_cast<std::ptrdiff_t>(n));
    for (auto& note : p->poly) note.step = static_cast<std::uint8_t>((note.step + r) % n);
    send_pattern(ctx, m, machine_settings(ctx.settings.rack, m).pattern);
}

void random_pattern(RackContext& ctx, NoteMachineKey m, std::uint64_t seed) {
    auto& s = machine_settings(ctx.settings.rack, m);
    st::NotePatternSettings* p = current_pattern(ctx, m);
    changed(ctx);
    if (!p) return;
    // The same seed on the same settings gives the same pattern.
    XorShift rng{seed == 0 ? 7 : seed};
    const std::size_t scale_index = std::min<std::size_t>(s.scale, 9);
    const Scale& sc = scale(scale_index);
    const int root = s.scale_root % 12;
    if (m == NoteMachineKey::Synth)
        random_chords(*p, scale_index, sc, root, rng);
    else
        random_mono(*p, m, sc, root, rng);
    send_pattern(ctx, m, s.pattern);
}

void record_note(RackContext& ctx, NoteMachineKey m, std::uint8_t note, std::uint8_t velocity) {
    auto& ms = machine_state(ctx, m);
    if (!ms.record_cursor) return;
    auto& s = machine_settings(ctx.settings.rack, m);
    st::NotePatternSettings* p = current_pattern(ctx, m);
    const std::size_t n = p ? pattern_length(*p) : 16;
    // The remainder keeps an old cursor within a pattern that has been shortened.
    const std::size_t d = *ms.record_cursor % n;
    if (m != NoteMachineKey::Synth) {
        // Key releases do not count here: the press itself writes the step and moves on.
        if (velocity == 0) return;
        if (p && d < p->notes.size()) {
            auto& written = p->notes[d];
            written.on = true;
            written.accent = m == NoteMachineKey::Bass && velocity > 109;
            written.slide = false;
            written.note = std::min<std::uint8_t>(note, 127);
            written.chord = 0;
            written.len = 1;
            written.vel = velocity;
        }
        changed(ctx);
        send_pattern(ctx, m, s.pattern);
        ms.record_cursor = (d + 1) % n;
        ms.held_keys = 0;
        // Shows the page of the next step: after step 15 of 32 the cursor is 16 and the page 1.
        ms.step_page = static_cast<std::uint8_t>(((d + 1) % n) / 16);
        return;
    }
    if (velocity > 0) {
        if (p) {
            // The same note pressed again on one step replaces the first, with the new velocity.
            std::erase_if(p->poly, [&](const st::PolyNoteSettings& x) {
                return x.step == d && x.note == note;
            });
            if (p->poly.size() < POLY_LIMIT)
                p->poly.push_back({static_cast<std::uint8_t>(d), note, 1, velocity});
        }
        changed(ctx);
        send_pattern(ctx, m, s.pattern);
        // The cursor stays while keys are held, so further keys stack up into a chord on this
        // step.
        ms.record_cursor = d;
        // Stops at 255 instead of wrapping to 0, which would make the next release look like the
        // last.
        if (ms.held_keys < 255) ++ms.held_keys;
        return;
    }
    // The release of the last held key moves on: with three keys down the count goes 3, 2, 1, and
    // the third release finds 1.
    const bool last = ms.held_keys <= 1;
    if (ms.held_keys > 0) --ms.held_keys;
    if (last) ms.record_cursor = (d + 1) % n;
}

void set_note_pattern_steps(RackContext& ctx, NoteMachineKey m, std::uint8_t steps) {
    st::NotePatternSettings* p = current_pattern(ctx, m);
    changed(ctx);
    if (!p) return;
    p->steps = steps;
    send_pattern(ctx, m, machine_settings(ctx.settings.rack, m).pattern);
}

void apply_note_action(RackContext& ctx, NoteMachineKey m, NoteCtlKind action, std::uint8_t v) {
    auto& s = machine_settings(ctx.settings.rack, m);
    auto& ms = machine_state(ctx, m);
    const auto send_current = [&] { send_pattern(ctx, m, s.pattern); };
    // Cases that end in break are reported once at the bottom; those that return have reported
    // already or have nothing to report.
    switch (action) {
        // These kinds are not carried out here and change nothing.
        case NoteCtlKind::Level:
        case NoteCtlKind::Knob:
        case NoteCtlKind::BendDown:
        case NoteCtlKind::BendUp:
        case NoteCtlKind::Steps:
            return;
        case NoteCtlKind::Fx:
            if (m == NoteMachineKey::Seq) return;
            (m == NoteMachineKey::Bass ? ctx.settings.rack.bass_view : ctx.settings.rack.synth_view)
                .chain ^= true;
            changed(ctx);
            return;
        case NoteCtlKind::On:
            s.on = !s.on;
            break;
        case NoteCtlKind::Pattern:
            s.pattern = std::min<std::uint8_t>(v, 39);
            break;
        case NoteCtlKind::PatternBank:
            // Keeps the place within the bank: pattern 13 is place 5, so bank 3 gives 29.
            s.pattern = s.pattern % 8 + 8 * std::min<std::uint8_t>(v, 4);
            break;
        case NoteCtlKind::Preset:
            // The cap matches the one on the slot below: 17 gives bank 2, and 32 or more gives 4.
            ms.preset_bank = v >= 32 ? 4 : static_cast<std::uint8_t>(v / 8);
            load_preset_slot(ctx, m, std::min<std::uint8_t>(v, 39));
            break;
        case NoteCtlKind::PresetBank:
            ms.preset_bank = std::min<std::uint8_t>(v, 4);
            break;
        case NoteCtlKind::Store:
            store_preset(ctx, m);
            break;
        case NoteCtlKind::Clear:
            if (auto* p = current_pattern(ctx, m)) {
                // The steps keep note and velocity, so turning one on again brings its old pitch
                // back. Poly notes are removed altogether.
                for (auto& one : p->notes) one.on = false;
                p->poly.clear();
                send_current();
            }
            break;
        case NoteCtlKind::CopyNext:
            if (s.pattern < s.patterns.size()) {
                const std::size_t next = (s.pattern + 1) % machines::PATTERNS;
                if (next < s.patterns.size()) {
                    s.patterns[next] = s.patterns[s.pattern];
                    s.pattern = next;
                    send_current();
                }
            }
            break;
        case NoteCtlKind::TransposeDown:
        case NoteCtlKind::TransposeUp:
            if (auto* p = current_pattern(ctx, m)) {
                const int d = action == NoteCtlKind::TransposeUp ? 1 : -1;
                // Silent steps move too and so stay in tune with the rest. Notes stop at 0 and
                // 127, so moving back from there does not restore the intervals.
                for (auto& one : p->notes) one.note = clamp_note(one.note + d);
                for (auto& n : p->poly) n.note = clamp_note(n.note + d);
                send_current();
            }
            break;
        case NoteCtlKind::Page:
            ms.step_page = std::min<std::uint8_t>(v, 3);
            break;
        case NoteCtlKind::PresetPrev:
            step_preset(ctx, m, -1);
            break;
        case NoteCtlKind::PresetNext:
            step_preset(ctx, m, 1);
            break;
        case NoteCtlKind::ShiftLeft:
            shift_pattern(ctx, m, -1);
            return;
        case NoteCtlKind::ShiftRight:
            shift_pattern(ctx, m, 1);
            return;
        case NoteCtlKind::Random: {
            const std::uint64_t now = ctx.services.wall_clock_ns();
            random_pattern(ctx, m, now == 0 ? 7 : now + 1);
            return;
        }
    }
    changed(ctx);
}


void toggle_note_step(RackContext& ctx, NoteMachineKey m, std::size_t index) {
    st::NotePatternSettings* p = current_pattern(ctx, m);
    if (!p || index >= p->notes.size()) return;
    p->notes[index].on = !p->notes[index].on;
    changed(ctx);
    send_pattern(ctx, m, machine_settings(ctx.settings.rack, m).pattern);
}

void move_step_note(RackContext& ctx, NoteMachineKey m, std::size_t index, int semitones) {
    st::NotePatternSettings* p = current_pattern(ctx, m);
    if (!p || index >= p->notes.size() || semitones == 0) return;
    auto& s = p->notes[index];
    const int note = std::clamp(static_cast<int>(s.note) + semitones, 0, 127);
    // A note already at 0 or 127 may not move, and then nothing is reported or sent.
    if (note == s.note) return;
    s.note = static_cast<std::uint8_t>(note);
    changed(ctx);
    send_pattern(ctx, m, machine_settings(ctx.settings.rack, m).pattern);
}

// ------------------------------------------------------- knobs by name
namespace {

const ks_core::logging::Logger& knob_log() {
    return ks_core::logging::module<"kestruneplayer::machines">();
}

std::string knob_file_name(std::string_view shown) {
    std::string out;
    // Lower-cases ASCII letters by hand, so the locale has no say in the file's names; spaces
    // become underscores and other characters stay.
    for (const char c : shown) {
        if (c == ' ')
            out.push_back('_');
        else if (c >= 'A' && c <= 'Z')
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        else
            out.push_back(c);
    }
    return out;
}

// Name i belongs to value i of the knob list, so the order here must follow the layout. After
// renaming an entry, saved settings that use the old name would end at the warning in
// take_named_knobs.
std::vector<std::string> knob_names_of(NoteMachineKey m) {
    std::vector<std::string> names;
    for (const auto& e : layout::entries(static_cast<ks_engine::machines::NoteMachineKey>(m)))
        names.push_back(knob_file_name(e.name));
    if (m == NoteMachineKey::Seq) return names;
    // The values past the named parameters, in the layout's order.
    constexpr std::array<std::string_view, 5> ROUTING = {"source", "target", "amount", "curve", "via"};
    for (std::size_t s = 1; s <= layout::ROUTING_SLOTS; ++s)
        for (const auto part : ROUTING) names.push_back(fmt::format("mod_{}_{}", s, part));
    for (std::size_t l = 1; l <= 4; ++l)
        for (std::size_t i = 1; i <= 16; ++i) names.push_back(fmt::format("l{}_step_{}", l, i));
    // One count and 16 points of three values make 49 names for each l: "l1_path_points", then
    // "l1_path_1_x" and so on.
    for (std::size_t l = 1; l <= 4; ++l) {
        names.push_back(fmt::format("l{}_path_points", l));
        for (std::size_t p = 1; p <= 16; ++p)
            for (const std::string_view part : {"x", "y", "bend"})
                names.push_back(fmt::format("l{}_path_{}_{}", l, p, part));
    }
    for (std::size_t e = 1; e <= 3; ++e)
        for (const std::string_view part : {"attack", "decay", "release"})
            names.push_back(fmt::format("e{}_{}_curve", e, part));
    for (std::size_t k = 1; k <= 9; ++k) names.push_back(fmt::format("effect_order_{}", k));
    return names;
}

std::string_view machine_file_key(NoteMachineKey m) {
    switch (m) {
        case NoteMachineKey::Bass: return "bass";
        case NoteMachineKey::Synth: return "synth";
        case NoteMachineKey::Seq: break;
    }
    return "seq";
}

std::vector<float> default_sound_values(NoteMachineKey m) {
    return layout::default_values(static_cast<ks_engine::machines::NoteMachineKey>(m));
}

bool same_float_bits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

const std::vector<std::string>& knob_names(NoteMachineKey m) {
    // Built once, on the first call, so the references handed out stay good until the program
    // ends.
    static const std::array<std::vector<std::string>, 3> all = {
        knob_names_of(NoteMachineKey::Bass), knob_names_of(NoteMachineKey::Synth),
        knob_names_of(NoteMachineKey::Seq)};
    return all[m == NoteMachineKey::Bass ? 0 : m == NoteMachineKey::Synth ? 1 : 2];
}

std::optional<std::size_t> knob_index(NoteMachineKey m, std::string_view name) {
    const auto& names = knob_names(m);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    return std::nullopt;
}

void name_knobs(st::NoteMachineSettings& s, NoteMachineKey m) {
    if (s.knobs.empty()) return;
    const auto& names = knob_names(m);
    // A list longer than the names cannot be named in full and is left as it is.
    if (s.knobs.size() > names.size()) return;
    // In an older format an index may mean another knob, so the names would be wrong; the list
    // stays for upgrade_sound. The sequencer is exempt, as upgrade_sound passes it by.
    if (m != NoteMachineKey::Seq && s.sound < layout::CURRENT_VERSION) return;
    const std::vector<float> usual = default_sound_values(m);
    // Values equal to the default are left out, so a sound with one changed knob stores one entry.
    // Values past the end of the defaults are stored too.
    for (std::size_t i = 0; i < s.knobs.size(); ++i)
        if (i >= usual.size() || !same_float_bits(s.knobs[i], usual[i]))
            s.knobs_by_name[names[i]] = s.knobs[i];
    s.knobs.clear();
}

void take_named_knobs(st::NoteMachineSettings& s, NoteMachineKey m) {
    if (s.knobs_by_name.empty()) return;
    const std::vector<float> usual = default_sound_values(m);
    // Defaults first, then the named values over them, since the names list just what differs.
    if (s.knobs.size() < usual.size()) {
        const std::size_t had = s.knobs.size();
        s.knobs.resize(usual.size());
        for (std::size_t i = had; i < usual.size(); ++i) s.knobs[i] = usual[i];
    }
    for (const auto& [name, value] : s.knobs_by_name) {
        const auto at = knob_index(m, name);
        if (!at) {
            knob_log().warn("the setting `rack.{}.knobs.{}` is not known to this version and is left out "
                            "when the settings are saved",
                            machine_file_key(m), name);
            continue;
        }
        // A name past the end of the list makes it longer, with zeros in the gap.
        if (*at >= s.knobs.size()) s.knobs.resize(*at + 1, 0.0f);
        s.knobs[*at] = value;
    }
    // Cleared so that a later pass does not write old values over knobs edited since.
    s.knobs_by_name.clear();
}

}  // namespace kestruneplayer::note_machines
