/*
 * Builds the parameter tables of the note machines at program start and makes default sounds from
 * them. make_rows lays down one row per parameter with the synth's and the bass's defaults side by
 * side, and make_layout joins the rows with PARAM_NAMES into one table per machine, patching the
 * few entries that differ. entries hands out views of those tables, and default_params copies
 * their defaults and adds the unnamed sections of the value list. upgrade_params stands apart and
 * reshapes stored lists. Much here rests on position, so rows, names and offsets must stay in
 * step.
 */
#include "engine/machines/sound/layout.hpp"

#include <algorithm>

namespace ks_engine::machines::sound {

namespace {

using std::string_view;

// Indexed by ModSource value, so the order must follow that enum.
constexpr std::array<string_view, MOD_SOURCE_COUNT> SOURCE_NAMES = {
    "—",      "ENV 1",   "ENV 2",   "ENV 3",   "LFO 1",    "LFO 2", "LFO 3",
    "LFO 4",  "VELO",    "NOTE",    "MOD WHL", "PRESSURE", "SLIDE", "RANDOM",
    "ACCENT", "MACRO 1", "MACRO 2", "MACRO 3", "MACRO 4",
};

// In this and the label lists below, a sound stores a label's index, so reordering or inserting
// labels changes what existing values mean. The tables keep spans into these arrays, which must
// therefore live as long as the program.
constexpr string_view WT[] = {"BASIC", "PWM",   "SYNC", "FM",    "FOLD",
                              "VOX",   "SPECT", "DIGI", "GROWL", "USER"};
constexpr string_view WARP[] = {"OFF", "SYNC", "BEND+", "BEND-", "PWM", "FM"};
constexpr string_view ROUTE[] = {"F1", "F2", "F1+F2", "DRY"};
constexpr string_view OFF_ON[] = {"OFF", "ON"};
constexpr string_view C_MODE[] = {"OFF", "SAMPLE", "GRAIN"};
constexpr string_view SUB_OCT[] = {"-1", "-2"};
constexpr string_view SUB_WAVE[] = {"SIN", "TRI", "SQR"};
constexpr string_view NOISE_TYPE[] = {"WHITE", "PINK", "BROWN", "CRACKLE"};
// In the order of FilterType, so a stored index matches the enum's value.
constexpr string_view FILTER_TYPE[] = {"LP12",  "LP24",   "HP12",  "HP24",  "BP",
                                       "NOTCH", "LADDER", "COMB+", "COMB-", "FORMANT"};
constexpr string_view ROUTING[] = {"SERIAL", "PARALLEL"};
constexpr string_view SYNTH_VOICING[] = {"POLY", "MONO", "LEGATO"};
// Without POLY the indices shift: 1 is LEGATO here but MONO in the synth's list.
constexpr string_view BASS_VOICING[] = {"MONO", "LEGATO"};
constexpr string_view BASS_VOICES[] = {"1"};
constexpr string_view GLIDE_MODE[] = {"AUTO", "ALWAYS"};
constexpr string_view QUALITY[] = {"NORMAL", "HIGH"};
constexpr string_view LFO_SHAPE[] = {"SIN", "TRI", "UP", "DOWN", "SQR", "S&H", "STEPS", "PATH"};
constexpr string_view LFO_SYNC[] = {"FREE", "4/1",  "2/1",  "1/1",  "1/2",   "1/4",  "1/8",
                                    "1/16", "1/32", "1/4T", "1/8T", "1/16T", "1/4.", "1/8."};
constexpr string_view LFO_MODE[] = {"FREE", "RETRIG", "ENV"};
constexpr string_view ARP_MODE[] = {"UP", "DOWN", "UP-DN", "RANDOM", "ORDER", "CHORD"};
constexpr string_view ARP_RATE[] = {"1/4", "1/8", "1/8T", "1/16", "1/16T", "1/32", "1/8.", "1/16."};
constexpr string_view ARP_OCT[] = {"1", "2", "3", "4"};
constexpr string_view DIST_TYPE[] = {"SOFT", "HARD", "FOLD", "CRUSH", "TUBE"};
constexpr string_view DLY_TIME[] = {"1/16", "1/8T", "1/8", "1/8.", "1/4", "1/4.", "1/2"};

// One row of the table below: the synth's default first, the bass's second.
struct Row {
    // Empty for a parameter that is a plain number; otherwise the value is an index into it.
    std::span<const string_view> choices;
    float min, max, synth, bass;
};

constexpr Row knob(float synth, float bass) {
    return Row{{}, 0.0f, 1.0f, synth, bass};
}
constexpr Row knob(float both) {
    return knob(both, both);
}
constexpr Row range(float lo, float hi, float synth, float bass) {
    return Row{{}, lo, hi, synth, bass};
}
constexpr Row range(float lo, float hi, float both) {
    return range(lo, hi, both, both);
}
// The top of the range is the last index: ten wavetable labels give 0 to 9. `labels` must not be
// empty, because size() - 1 is unsigned.
constexpr Row pick(std::span<const string_view> labels, float synth, float bass) {
    return Row{labels, 0.0f, static_cast<float>(labels.size() - 1), synth, bass};
}
constexpr Row pick(std::span<const string_view> labels, float both) {
    return pick(labels, both, both);
}

// Writes 16 consecutive rows from `base`, in the order of the OSC_ offsets. `a` selects oscillator
// A's defaults; B differs, for instance, in starting an octave lower. Ranges are the same for
// both, so one offset means the same thing in either block.
void put_oscillator(std::array<Row, layout::PARAM_COUNT>& rows, std::size_t base, bool a) {
    const std::array<Row, 16> block = {
        pick(WT, 0.0f),
        knob(a ? 0.6666667f : 1.0f),
        pick(WARP, 0.0f),
        knob(0.0f),
        range(-3.0f, 3.0f, a ? 0.0f : -1.0f),
        range(-12.0f, 12.0f, 0.0f),
        range(-100.0f, 100.0f, 0.0f),
        a ? range(1.0f, 7.0f, 3.0f, 1.0f) : range(1.0f, 7.0f, 1.0f),
        a ? knob(0.25f, 0.15f) : knob(0.2f),
        knob(0.6f),
        a ? knob(0.8f, 0.3f) : knob(0.5f),
        knob(0.0f),
        knob(1.0f, 0.0f),
        range(-1.0f, 1.0f, 0.0f),
        a ? knob(0.8f) : knob(0.3f, 0.0f),
        pick(ROUTE, 0.0f),
    };
    std::copy(block.begin(), block.end(), rows.begin() + static_cast<std::ptrdiff_t>(base));
}

// Eight rows in the order of the FLT_ offsets. The first filter starts on as LP24; the second
// starts off, with HP12 preselected.
void put_filter(std::array<Row, layout::PARAM_COUNT>& rows, std::size_t base, bool first) {
    const std::array<Row, 8> block = {
        pick(OFF_ON, first ? 1.0f : 0.0f),
        pick(FILTER_TYPE, first ? 1.0f : 2.0f),
        first ? knob(0.7f, 0.33f) : knob(0.1f),
        first ? knob(0.15f, 0.6f) : knob(0.1f),
        first ? knob(0.0f, 0.2f) : knob(0.0f),
        first ? knob(0.3f, 0.0f) : knob(0.0f),
        knob(1.0f),
        range(-1.0f, 1.0f, 0.0f),
    };
    std::copy(block.begin(), block.end(), rows.begin() + static_cast<std::ptrdiff_t>(base));
}

// Indices here are positions in PARAM_NAMES, so a new parameter in the middle means renumbering
// every row after it. Rows 69 and 70 are left zeroed, with no labels and an empty range, until
// make_layout replaces them.
std::array<Row, layout::PARAM_COUNT> make_rows() {
    std::array<Row, layout::PARAM_COUNT> r{};
    put_oscillator(r, layout::OSC_A, true);
    put_oscillator(r, layout::OSC_B, false);
    // Oscillator C, sub, noise.
    r[32] = pick(C_MODE, 0.0f);
    r[33] = knob(0.7f);
    r[34] = range(-24.0f, 24.0f, 0.0f);
    r[35] = range(-100.0f, 100.0f, 0.0f);
    r[36] = knob(1.0f);
    r[37] = knob(0.0f);
    r[38] = pick(OFF_ON, 1.0f);
    r[39] = knob(0.5f);
    r[40] = knob(0.5f);
    r[41] = knob(0.2f);
    r[42] = range(-1.0f, 1.0f, 0.0f);
    r[43] = pick(ROUTE, 0.0f);
    r[44] = knob(0.0f, 0.3f);
    r[45] = pick(SUB_OCT, 0.0f);
    r[46] = pick(SUB_WAVE, 0.0f);
    r[47] = pick(ROUTE, 0.0f);
    r[48] = knob(0.0f);
    r[49] = pick(NOISE_TYPE, 0.0f);
    r[50] = knob(0.5f);
    r[51] = pick(ROUTE, 0.0f);
    put_filter(r, layout::FILTER_1, true);
    put_filter(r, layout::FILTER_2, false);
    // Voice. VOICING and VOICES differ by machine: set after the table.
    r[68] = pick(ROUTING, 0.0f);
    r[71] = knob(0.0f, 0.3f);
    r[72] = pick(GLIDE_MODE, 0.0f);
    r[73] = range(0.0f, 24.0f, 2.0f);
    // One row serves two names, VELO on the synth and ACCENT on the bass; the second default, 0.6,
    // is the bass's.
    r[74] = knob(0.5f, 0.6f);
    r[75] = range(-24.0f, 24.0f, 0.0f);
    r[76] = pick(QUALITY, 0.0f);
    r[77] = pick(OFF_ON, 0.0f);
    r[78] = range(0.0f, 96.0f, 48.0f);
    // Envelopes: delay, attack, hold, decay, sustain, release.
    const Row env[3][6] = {
        {knob(0.0f), knob(0.1f, 0.0f), knob(0.0f), knob(0.5f), knob(0.7f, 1.0f), knob(0.5f, 0.2f)},
        {knob(0.0f), knob(0.0f), knob(0.0f), knob(0.45f, 0.55f), knob(0.0f), knob(0.3f)},
        {knob(0.0f), knob(0.0f), knob(0.0f), knob(0.4f), knob(0.0f), knob(0.3f)},
    };
    // Envelope e starts at 79 + 6e: e = 2, k = 4 lands on 95, E3 SUSTAIN.
    for (std::size_t e = 0; e < 3; ++e)
        for (std::size_t k = 0; k < 6; ++k) r[layout::ENVELOPES + 6 * e + k] = env[e][k];
    // LFOs: shape, sync and rate differ; mode, phase, fade, smooth, steps alike.
    const float lfo[4][3] = {{0, 6, 0.45f}, {1, 5, 0.4f}, {0, 0, 0.3f}, {7, 7, 0.5f}};
    // The first two columns are label indices: LFO 1 gets SIN at 1/8, and LFO 4 gets PATH at 1/16.
    // Its block starts at 97 + 24 = 121.
    for (std::size_t n = 0; n < 4; ++n) {
        const std::size_t b = layout::LFOS + 8 * n;
        r[b + 0] = pick(LFO_SHAPE, lfo[n][0]);
        r[b + 1] = pick(LFO_SYNC, lfo[n][1]);
        r[b + 2] = knob(lfo[n][2]);
        r[b + 3] = pick(LFO_MODE, 0.0f);
        r[b + 4] = knob(0.0f);
        r[b + 5] = knob(0.0f);
        r[b + 6] = knob(0.0f);
        r[b + 7] = range(2.0f, 16.0f, 16.0f);
    }
    for (std::size_t m = 0; m < 4; ++m) r[layout::MACROS + m] = knob(0.0f);
    // Arpeggiator.
    r[133] = pick(OFF_ON, 0.0f);
    r[134] = pick(ARP_MODE, 0.0f);
    r[135] = pick(ARP_RATE, 3.0f);
    r[136] = pick(ARP_OCT, 0.0f);
    r[137] = range(0.05f, 1.0f, 0.5f);
    r[138] = knob(0.0f);
    r[139] = pick(OFF_ON, 0.0f);
    // Effects.
    r[140] = pick(OFF_ON, 0.0f, 1.0f);
    r[141] = pick(DIST_TYPE, 0.0f);
    r[142] = knob(0.3f, 0.25f);
    r[143] = knob(1.0f);
    r[144] = knob(1.0f);
    r[145] = pick(OFF_ON, 0.0f);
    r[146] = knob(0.5f);
    r[147] = knob(0.7f);
    r[148] = knob(0.8f);
    r[149] = knob(0.4f);
    r[150] = pick(OFF_ON, 1.0f, 0.0f);
    r[151] = knob(0.25f);
    r[152] = knob(0.4f);
    r[153] = knob(0.5f);
    r[154] = knob(0.0f);
    r[155] = pick(OFF_ON, 0.0f);
    r[156] = knob(0.5f);
    r[157] = knob(0.3f);
    r[158] = knob(0.7f);
    r[159] = knob(0.5f);
    r[160] = pick(OFF_ON, 0.0f);
    r[161] = knob(0.5f);
    r[162] = knob(0.3f);
    r[163] = knob(0.6f);
    r[164] = knob(0.5f);
    r[165] = pick(OFF_ON, 0.0f);
    r[166] = knob(0.3f);
    // Index 3 is the dotted eighth, "1/8.".
    r[167] = pick(DLY_TIME, 3.0f);
    r[168] = knob(0.35f);
    r[169] = knob(0.7f);
    r[170] = pick(OFF_ON, 1.0f);
    r[171] = pick(OFF_ON, 1.0f, 0.0f);
    r[172] = knob(0.2f);
    r[173] = knob(0.6f);
    r[174] = knob(0.4f);
    r[175] = knob(1.0f);
    r[176] = pick(OFF_ON, 0.0f);
    r[177] = range(-15.0f, 15.0f, 0.0f);
    r[178] = range(-15.0f, 15.0f, 0.0f);
    r[179] = knob(0.5f);
    r[180] = range(-15.0f, 15.0f, 0.0f);
    r[181] = pick(OFF_ON, 0.0f);
    r[182] = range(-48.0f, 0.0f, -18.0f);
    r[183] = range(1.0f, 20.0f, 4.0f);
    r[184] = knob(0.4f);
    r[185] = knob(0.4f);
    r[186] = range(0.0f, 24.0f, 3.0f);
    // The default 0 is also the value upgrade_params inserts into version 3 lists.
    r[187] = range(-24.0f, 12.0f, 0.0f);
    return r;
}

// Must stand before the two layouts: objects in one source file are initialised in order of
// definition, and make_layout reads these rows. A static initialiser in another source file cannot
// count on finding the tables filled.
const std::array<Row, layout::PARAM_COUNT> ROWS = make_rows();

std::array<SoundParam, layout::PARAM_COUNT> make_layout(bool bass) {
    const auto& rows = ROWS;
    std::array<SoundParam, layout::PARAM_COUNT> out{};
    for (std::size_t i = 0; i < layout::PARAM_COUNT; ++i) {
        const Row& row = rows[i];
        out[i] = SoundParam{layout::PARAM_NAMES[i], row.choices, row.min, row.max,
                            bass ? row.bass : row.synth};
    }
    // VOICES is stored differently by the two machines. The bass has a single label, so its one
    // valid value is index 0, shown as "1"; the synth stores the number of voices itself, 1 to 8.
    if (bass) {
        out[69] = SoundParam{"VOICING", BASS_VOICING, 0.0f, 1.0f, 1.0f};
        out[70] = SoundParam{"VOICES", BASS_VOICES, 0.0f, 0.0f, 0.0f};
        // Just the name changes; range and default come from row 74. param() has a matching
        // special case for this name.
        out[74].name = "ACCENT";
    } else {
        out[69] = SoundParam{"VOICING", SYNTH_VOICING, 0.0f, 2.0f, 0.0f};
        out[70] = SoundParam{"VOICES", {}, 1.0f, 8.0f, 8.0f};
    }
    return out;
}

// Made when the program starts, in this order, before any thread asks.
const std::array<SoundParam, layout::PARAM_COUNT> BASS_LAYOUT = make_layout(true);
const std::array<SoundParam, layout::PARAM_COUNT> SYNTH_LAYOUT = make_layout(false);
// No entry has labels, so octave and channel are stored as the numbers themselves.
const std::array<SoundParam, 3> SEQ_LAYOUT = {
    SoundParam{"GATE", {}, 0.05f, 1.0f, 0.5f},
    SoundParam{"OCTAVE", {}, -3.0f, 3.0f, 0.0f},
    SoundParam{"OUT CH", {}, 1.0f, 16.0f, 1.0f},
};

}  // namespace

// The bound check lets callers pass an index taken straight from a sound's values.
std::string_view mod_source_name(std::size_t source) noexcept {
    return source < SOURCE_NAMES.size() ? SOURCE_NAMES[source] : std::string_view{};
}

namespace layout {

// The span points into static tables, so it stays valid after the call and must not be used to
// change them.
std::span<const SoundParam> entries(NoteMachineKey machine) noexcept {
    switch (machine) {
        case NoteMachineKey::Bass:
            return BASS_LAYOUT;
        case NoteMachineKey::Synth:
            return SYNTH_LAYOUT;
        default:
            return SEQ_LAYOUT;
    }
}

SoundParams default_params(bool is_bass) {
    const auto table = entries(is_bass ? NoteMachineKey::Bass : NoteMachineKey::Synth);
    // Starting from zeros matters: what is not written below, such as the unused routing slots,
    // reads as source None with amount 0.
    SoundParams v(SOUND_VALUES, 0.0f);
    for (std::size_t i = 0; i < PARAM_COUNT; ++i) v[i] = table[i].def;
    // Default routings: source, destination, amount (curve and via 0).
    struct Routing {
        ModSource source;
        std::size_t destination;
        float amount;
    };
    // param() runs at compile time, so a renamed parameter breaks the build here instead of
    // sending a route to the wrong place.
    const std::array<Routing, 2> synth_routes = {
        Routing{ModSource::Env2, param("F1 CUT"), 0.2f},
        Routing{ModSource::ModWheel, param("F1 CUT"), 0.3f},
    };
    const std::array<Routing, 3> bass_routes = {
        Routing{ModSource::Env2, param("F1 CUT"), 0.4f},
        Routing{ModSource::Accent, param("F1 CUT"), 0.15f},
        Routing{ModSource::ModWheel, param("F1 RES"), 0.3f},
    };
    const std::span<const Routing> routes =
        is_bass ? std::span<const Routing>(bass_routes) : std::span<const Routing>(synth_routes);
    // Each slot takes five values. The synth's second route fills 193 to 195 with 10 (ModWheel),
    // 54 (F1 CUT) and 0.3, and leaves the last two at 0.
    for (std::size_t k = 0; k < routes.size(); ++k) {
        v[ROUTINGS + 5 * k] = static_cast<float>(routes[k].source);
        v[ROUTINGS + 5 * k + 1] = static_cast<float>(routes[k].destination);
        v[ROUTINGS + 5 * k + 2] = routes[k].amount;
    }
    // Step tables: a falling zigzag.
    for (std::size_t t = 0; t < 4; ++t)
        for (std::size_t i = 0; i < 16; ++i) {
            // Falls from 1 to -1 over the 16 steps, with odd steps 0.3 lower: 1, 0.57, 0.73 and so
            // on. Steps 13 and 15 would pass -1, hence the clamp.
            float s = 1.0f - 2.0f * static_cast<float>(i) / 15.0f;
            if (i % 2 == 1) s -= 0.3f;
            v[STEP_TABLES + 16 * t + i] = std::clamp(s, -1.0f, 1.0f);
        }
    // Path shapes: three points.
    const float points[3][3] = {{0.0f, -1.0f, 0.0f}, {0.25f, 1.0f, -0.5f}, {0.6f, 0.2f, 0.5f}};
    for (std::size_t s = 0; s < 4; ++s) {
        const std::size_t b = PATHS + PATH_VALUES * s;
        // The first value is the point count, followed by x, y and bend for each point. Three
        // points use 10 of the 49 places and the rest stay 0.
        v[b] = 3.0f;
        for (std::size_t p = 0; p < 3; ++p)
            for (std::size_t c = 0; c < 3; ++c) v[b + 1 + 3 * p + c] = points[p][c];
    }
    // Envelope curves: attack straight, decay and release 0.6.
    for (std::size_t e = 0; e < 3; ++e) {
        v[ENV_CURVES + 3 * e] = 0.0f;
        v[ENV_CURVES + 3 * e + 1] = 0.6f;
        v[ENV_CURVES + 3 * e + 2] = 0.6f;
    }
    // Effects start in numeric order, 0 to 8, each once. These nine values fill the list to its
    // last place, 545.
    for (std::size_t k = 0; k < 9; ++k) v[EFFECT_ORDER + k] = static_cast<float>(k);
    return v;
}

SoundParams default_values(NoteMachineKey machine) {
    // The sequencer's list holds just its three entries, with none of the sections a sound has
    // after its parameters.
    if (machine == NoteMachineKey::Seq) {
        SoundParams v;
        for (const auto& e : SEQ_LAYOUT) v.push_back(e.def);
        return v;
    }
    return default_params(machine == NoteMachineKey::Bass);
}

std::optional<SoundParams> upgrade_params(SoundParams values, std::uint32_t version) {
    if (version < 3) return std::nullopt;
    if (version == 3) {
        // Everything stored from index 187 on has to move up one place to meet the current
        // offsets, so 545 values become 546. The minimum handles short lists: one of 100 values
        // gets the 0 appended, where an insert at 187 would be past its end.
        const std::size_t at = std::min<std::size_t>(values.size(), param("VOLUME"));
        values.insert(values.begin() + static_cast<std::ptrdiff_t>(at), 0.0f);
    }
    return values;
}

}  // namespace layout

}  // namespace ks_engine::machines::sound
