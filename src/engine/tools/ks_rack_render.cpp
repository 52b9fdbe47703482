// ks-rack-render --settings FILE.toml --seconds S [--clock own|player]
//                [--launch SLOT@BEAT]... [--keys bass|synth:NOTE,NOTE...]...
//                [--rate HZ] OUT.wav
//
// Plays the machines rack of a settings file (its `rack` section) on the
// null output and writes the master output as a 32-bit float stereo WAV
// file. The rack is fed as the application feeds it: the shared block from
// the settings, the drum channels' samples or kit voices, the 40 patterns of
// each machine, the looper's clips (decoded from their files), the sounds'
// values. With --clock own (the default) the rack runs on its own tempo
// from beat 0; with --clock player it follows a player that plays at the
// settings' tempo from beat 0. --launch starts a looper slot (page x 8 +
// column) with the launch sent when the transport reaches BEAT; --keys holds
// keys of the bass or the synthesizer from the start.
//
// Exit status: 0 when the file was written, 1 when reading or writing
// failed, 2 for a wrong command line.

#include <fmt/format.h>
#include <xmmintrin.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_io.hpp"
#include "core/text_helpers.hpp"
#include "core/file_read.hpp"
#include "core/live.hpp"
#include "core/settings/settings.hpp"
#include "core/settings/storage/storage.hpp"
#include "core/settings/toml/toml_value.hpp"
#include "core/tool_text.hpp"
#include "core/wav_file.hpp"
#include "engine/machines/kits.hpp"
#include "engine/machines/rack.hpp"
#include "engine/machines/sound/layout.hpp"

namespace {

using namespace ks_engine::machines;
namespace fs = std::filesystem;
namespace st = ks_core::settings;

// The render loop's step, which also sets how early a launch can go out, since launches are sent
// between blocks.
constexpr std::size_t BLOCK = 512;
constexpr std::size_t MAX_SETTINGS_BYTES = 64u << 20;

// The limits quoted in this text are checked separately in main, so a change to a range has to be
// made in both places.
constexpr ks_core::tool_text::ToolText TOOL{
    "ks-rack-render",
    "Plays the machines rack stored in a settings file (its drum machine, looper, bass, synth "
    "and sequencer as the program would) for a number of seconds without a sound device, and "
    "writes the master output as a 32-bit float stereo WAV file.",
    "usage: ks-rack-render --settings FILE.toml --seconds S [--clock own|player]\n"
    "                      [--launch SLOT@BEAT]... [--keys bass|synth:NOTE,NOTE...]...\n"
    "                      [--rate HZ] OUT.wav",
    "  --settings FILE.toml   a settings file the program wrote (its rack section is played)\n"
    "  --seconds S            how long to play, up to 3600\n"
    "  --clock own|player     the rack's own tempo from beat 0 (own, the default), or a player\n"
    "                         that plays at the settings' tempo from beat 0\n"
    "  --launch SLOT@BEAT     launch looper slot SLOT (page x 8 + column, 0 to 31) when the\n"
    "                         transport reaches BEAT\n"
    "  --keys bass|synth:N,N  hold these MIDI notes on the bass or the synth from the start\n"
    "  --rate HZ              the sample rate, 8000 to 384000 (48000)\n"
    "Exit status: 0 when the file was written, 1 when reading or writing failed, 2 for a wrong\n"
    "command line.",
};

// The callers in main return this result as the exit status while still reading arguments, before
// a file is opened.
int usage(std::string_view why) {
    return ks_core::tool_text::refuse(TOOL, why);
}

// A requested looper launch. `sent` makes it go out once, although the render loop looks at the
// list for each block.
struct Launch {
    std::uint64_t slot = 0;
    double beat = 0.0;
    bool sent = false;
};

// Notes to hold on one machine. The number is 0 for the bass and 1 for the synth, the same
// numbering the note machine loop in main uses for its patterns.
struct Keys {
    std::uint8_t machine = 1;
    std::vector<std::uint8_t> notes;
};

// Folds a MIDI source into one number, because the shared block holds it in a float cell. 254 and
// 255 stand for any port and the sequencer, a port gives its id, and other kinds give 0.
float source_code(const st::MidiInputSource& s) {
    switch (s.kind) {
        case st::MidiInputSourceKind::Any: return 254.0f;
        case st::MidiInputSourceKind::Sequencer: return 255.0f;
        case st::MidiInputSourceKind::Port:
            return static_cast<float>(ks_core::live::input_port_id(s.port));
        default: return 0.0f;
    }
}

// A drum pattern from its row texts: one digit a step, 4 to 9 read as 3.
std::unique_ptr<DrumPattern> drum_pattern(const st::PatternSettings& p) {
    auto out = std::make_unique<DrumPattern>();
    // Rows past the tenth and steps past 128 are dropped, which keeps the writes within those
    // bounds. Steps that a short row doesn't reach keep the value a new DrumPattern has.
    for (std::size_t r = 0; r < std::min<std::size_t>(p.rows.size(), 10); ++r)
        for (std::size_t s = 0; s < std::min<std::size_t>(p.rows[r].size(), 128); ++s) {
            const char c = p.rows[r][s];
            // '2' gives 2 and '7' gives 3, while a character that isn't a digit gives 0.
            out->rows[r][s] =
                c >= '0' && c <= '9' ? static_cast<std::uint8_t>(std::min(c - '0', 3)) : 0;
        }
    out->shuffle = p.shuffle;
    out->length = p.steps;
    out->per_beat = p.per_beat;
    out->repeats = p.repeats;
    // Without this flag, a missing `then` and a `then` of 0 would look the same, as both store 0
    // below.
    out->has_then = p.then.has_value();
    out->then = p.then.value_or(0);
    return out;
}

// A note pattern; the synthesizer's steps without poly notes become poly
// notes through their chords, as the application converts them.
std::unique_ptr<NotePattern> note_pattern(const st::NotePatternSettings& p, bool synth) {
    auto out = std::make_unique<NotePattern>();
    for (std::size_t k = 0; k < std::min<std::size_t>(p.notes.size(), NotePattern::STEPS); ++k) {
        const auto& n = p.notes[k];
        // The mask keeps the note within 0 to 127 by wrapping, so 130 becomes 2. The chord
        // conversion below limits its notes to 127 instead.
        out->steps[k] = {static_cast<std::uint8_t>(n.on), static_cast<std::uint8_t>(n.accent),
                         static_cast<std::uint8_t>(n.slide), static_cast<std::uint8_t>(n.note & 127),
                         n.chord, n.len, n.vel};
    }
    std::size_t count = 0;
    for (const auto& n : p.poly) {
        if (count == NotePattern::POLY) break;
        out->poly[count++] = {n.step, n.note, n.len, n.vel};
    }
    // Stored poly notes take precedence: a single one is enough to skip the conversion. The other
    // machines keep their steps as they are.
    if (synth && count == 0) {
        const std::size_t steps = std::clamp<std::size_t>(p.steps, 1, 64);
        // Bounded by the pattern's length as well as by the stored notes, so notes beyond the end
        // of the pattern don't become poly notes.
        for (std::size_t k = 0; k < std::min(steps, p.notes.size()); ++k) {
            const auto& n = p.notes[k];
            if (!n.on) continue;
            for (const std::uint8_t step : chord_steps(n.chord)) {
                // This break leaves the chord loop alone; once the array is full, later steps
                // reach the same test and add nothing.
                if (count == NotePattern::POLY) break;
                // Each chord step is an offset in semitones from the step's note: 60 with an
                // offset of 7 gives 67, while 125 with 7 stops at 127. A length of 0 is raised to
                // 1, and the accent turns into a velocity of 120 instead of 92.
                out->poly[count++] = {static_cast<std::uint8_t>(k),
                                      static_cast<std::uint8_t>(std::min(127, n.note + step)),
                                      std::max<std::uint8_t>(n.len, 1),
                                      static_cast<std::uint8_t>(n.accent ? 120 : 92)};
            }
        }
        // The notes now exist in poly form, so the steps are switched off; otherwise the pattern
        // would hold the same notes twice.
        for (auto& s : out->steps) s.on = 0;
    }
    out->poly_count = count;
    out->shuffle = p.shuffle;
    out->length = p.steps;
    out->per_beat = p.per_beat;
    out->repeats = p.repeats;
    out->has_then = p.then.has_value();
    out->then = p.then.value_or(0);
    return out;
}

// Pushes one command and reports a full queue. Callers give up with status 1 on false, because a
// lost command would leave the rack different from the settings. Empty renders between batches in
// main make room for the next ones.
bool send(MachinesHandle& handle, MachinesCommand command) {
    if (handle.push(std::move(command))) return true;
    fmt::print(stderr, "ks-rack-render: the rack's command queue is full\n");
    return false;
}

// The kit voice a channel plays: its `synth` name when it names a kit voice,
// else the current kit's voice of the channel's own number.
SharedSample kit_voice(const st::DrumChannelSettings& ch, std::size_t channel, std::size_t kit,
                       std::array<std::vector<SharedSample>, drums::KITS>& kits) {
    std::size_t k = std::min<std::size_t>(kit, drums::KITS - 1);
    // Starts from the channel's own number, so a channel without a usable name still gets a voice.
    // The channel has to be a valid voice index in the kit.
    std::size_t v = channel;
    if (ch.synth) {
        const std::string_view name = *ch.synth;
        // The name is split at its first space into a kit and a voice. Both halves must be known;
        // if one isn't, the kit and the voice both stay at their defaults.
        const auto space = name.find(' ');
        if (space != std::string_view::npos) {
            const auto head = name.substr(0, space);
            const auto tail = name.substr(space + 1);
            const auto kh = std::find(drums::KIT_NAMES.begin(), drums::KIT_NAMES.end(), head);
            const auto vt = std::find(drums::VOICE_NAMES.begin(), drums::VOICE_NAMES.end(), tail);
            if (kh != drums::KIT_NAMES.end() && vt != drums::VOICE_NAMES.end()) {
                k = static_cast<std::size_t>(kh - drums::KIT_NAMES.begin());
                v = static_cast<std::size_t>(vt - drums::VOICE_NAMES.begin());
            }
        }
    }
    // A kit is synthesized the first time a channel needs it and then kept in the caller's array,
    // so channels on the same kit share its samples.
    if (kits[k].empty())
        for (auto& s : drums::synth_kit(k)) kits[k].push_back(std::make_shared<const sample::Sample>(std::move(s)));
    return kits[k][v];
}

}  // namespace

int main(int argc, char** argv) {
    // Sets the flush-to-zero bit (0x8000) and the denormals-are-zero bit (0x0040). The register
    // belongs to the thread, so this has to run on the one that renders, which is this one.
    _mm_setcsr(_mm_getcsr() | 0x8040);  // flush denormals, as the audio thread does
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string settings_path, out_path;
    double seconds = 0.0;
    bool player_clock = false;
    std::uint32_t rate = 48000;
    std::vector<Launch> launches;
    std::vector<Keys> keys;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (ks_core::tool_text::is_help(a)) return ks_core::tool_text::help(TOOL);
        // Takes the next argument and moves `i` onto it, so the loop doesn't read the value again
        // as an option or a file name. At the end of the list it gives nothing and leaves `i`
        // alone.
        const auto value = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        // A repeated --settings, --seconds, --clock or --rate replaces the earlier value, while
        // --launch and --keys add to their lists.
        if (a == "--settings" || a == "--seconds" || a == "--clock" || a == "--launch" ||
            a == "--keys" || a == "--rate") {
            const auto v = value();
            if (!v) return usage(ks_core::tool_text::missing_value(a));
            if (a == "--settings") settings_path = *v;
            if (a == "--seconds") {
                const auto s = ks_core::parse_whole<double>(*v);
                if (!s || *s <= 0.0 || *s > 3600.0) return usage("the seconds run up to 3600");
                seconds = *s;
            }
            if (a == "--clock") {
                if (*v != "own" && *v != "player") return usage("--clock is own or player");
                player_clock = *v == "player";
            }
            if (a == "--rate") {
                const auto r = ks_core::parse_whole<std::uint32_t>(*v);
                if (!r || *r < 8000 || *r > 384000)
                    return usage("the rate runs from 8000 to 384000 Hz");
                rate = *r;
            }
            if (a == "--launch") {
                // Without an '@' the whole text is the slot and the beat is 0. "9@16" means slot
                // 9, which is page 1 and column 1 counted from 0, at beat 16.
                const auto at = v->find('@');
                const auto slot = ks_core::parse_whole<std::uint64_t>(v->substr(0, at));
                const auto beat = at == std::string_view::npos
                                      ? std::optional<double>(0.0)
                                      : ks_core::parse_whole<double>(v->substr(at + 1));
                if (!slot || *slot >= 32 || !beat || *beat < 0.0)
                    return usage("--launch is SLOT@BEAT with a slot from 0 to 31");
                launches.push_back({*slot, *beat, false});
            }
            if (a == "--keys") {
                const auto colon = v->find(':');
                const auto machine = v->substr(0, colon);
                if (colon == std::string_view::npos || (machine != "bass" && machine != "synth"))
                    return usage("--keys is bass|synth:NOTE,NOTE...");
                Keys k{static_cast<std::uint8_t>(machine == "bass" ? 0 : 1), {}};
                std::string_view rest = v->substr(colon + 1);
                // Cuts one note off the front per round: "60,64" gives 60, then 64, and the
                // missing comma empties the rest and ends the loop. A trailing comma is accepted,
                // and an empty list holds no keys.
                while (!rest.empty()) {
                    const auto comma = rest.find(',');
                    const auto n = ks_core::parse_whole<int>(rest.substr(0, comma));
                    if (!n || *n < 0 || *n > 127) return usage("a key is a MIDI note 0 to 127");
                    k.notes.push_back(static_cast<std::uint8_t>(*n));
                    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
                }
                keys.push_back(std::move(k));
            }
        } else if (a.starts_with("-") && a.size() > 1) {
            return usage(ks_core::tool_text::unknown_option(a));
        } else if (out_path.empty()) {
            out_path = a;
        } else {
            return usage(fmt::format("\"{}\" is one file too many: OUT.wav is {}", a, out_path));
        }
    }
    if (settings_path.empty()) return usage("--settings is needed");
    // 0 can only mean that the option is missing, since a given value of 0 has been refused above.
    if (seconds <= 0.0) return usage("--seconds is needed");
    if (out_path.empty()) return usage("OUT.wav is needed");

    const auto text = ks_core::file_io::read_regular_file(settings_path, MAX_SETTINGS_BYTES);
    if (!text) {
        fmt::print(stderr, "ks-rack-render: can't read {}: {}\n", settings_path,
                   text.error().message());
        return 1;
    }
    const auto root = st::toml::parse(*text);
    if (!root) {
        fmt::print(stderr, "ks-rack-render: {}\n", root.error().display(*text));
        return 1;
    }
    // `text` has to stay alive past the parse, because errors from this step are also displayed
    // against it.
    auto settings = st::deserialize_document(*root);
    if (!settings) {
        fmt::print(stderr, "ks-rack-render: {}\n", settings.error().display_in(*text));
        return 1;
    }
    // Has to come before the rack section is read, so that what follows works on the sanitized
    // values.
    st::sanitize(*settings);
    const st::RackSettings& rack = settings->rack;
    // Relative sample and clip paths are taken from the settings file's folder, not from the
    // working directory. OUT.wav doesn't go through this and stays relative to the working
    // directory.
    const fs::path base = fs::path(settings_path).parent_path();
    const auto resolve = [&](const fs::path& p) { return p.is_absolute() ? p : base / p; };

    // The rack is given a pointer to this feed, so it is declared first and thereby destroyed
    // after the machines.
    ks_control::midi::NoteFeed feed;  // no MIDI inputs here
    Machines m = Machines::create(RackInputs{&feed, nullptr, false});
    MachinesShared& s = *m.shared;
    // The same limited tempo goes to the shared block, the lengths of clips without one, the
    // player and the launch times. Using the raw setting in one of them would let them drift
    // apart.
    const float bpm = std::clamp(rack.bpm, 30.0f, 300.0f);
    s.set_f32(cell::TEMPO, bpm);
    s.set_f32(cell::INTERNAL, player_clock ? 0.0f : 1.0f);
    s.set_f32(cell::RUN, player_clock ? 0.0f : 1.0f);

    // Drum machine.
    const auto& drum = rack.drum;
    s.set_f32(cell::DRUM_ON, drum.on ? 1.0f : 0.0f);
    s.set_f32(cell::DRUM_LEVEL, drum.level);
    s.set_f32(cell::DRUM_PATTERN, static_cast<float>(std::min<std::uint64_t>(drum.pattern, 39)));
    s.set_f32(cell::DRUM_INPUT, source_code(drum.input.source));
    s.set_f32(cell::DRUM_INPUT_CHANNEL, drum.input.channel);
    std::array<std::vector<SharedSample>, drums::KITS> kits;
    for (std::size_t c = 0; c < 10; ++c) {
        // Ten channels are set up even when the file lists fewer; a missing one gets default
        // settings and so a kit voice.
        const st::DrumChannelSettings ch =
            c < drum.channels.size() ? drum.channels[c] : st::DrumChannelSettings{};
        const std::size_t b = cell::DRUMS + cell::DRUM_CHANNEL_CELLS * c;
        s.set_f32(b + cell::CH_LEVEL, ch.level);
        s.set_f32(b + cell::CH_PAN, ch.pan);
        s.set_f32(b + cell::CH_PITCH, ch.pitch);
        s.set_f32(b + cell::CH_DECAY, ch.decay);
        s.set_f32(b + cell::CH_MUTE, ch.mute ? 1.0f : 0.0f);
        s.set_f32(b + cell::CH_SOLO, ch.solo ? 1.0f : 0.0f);
        SharedSample sound;
        // A sample that can't be loaded is reported and replaced by the kit voice, so rendering
        // goes on. A looper clip that fails to load ends the program instead.
        if (ch.sample) {
            auto loaded = sample::load_sample_file(resolve(fs::path(*ch.sample)));
            if (loaded)
                sound = std::make_shared<const sample::Sample>(std::move(*loaded));
            else
                fmt::print(stderr, "ks-rack-render: drum channel {}: {}; its kit voice plays\n",
                           c + 1, loaded.error());
        }
        if (!sound) sound = kit_voice(ch, c, drum.kit, kits);
        if (!send(m.handle, command::SetDrumSound{c, std::move(sound)})) return 1;
    }
    for (std::size_t p = 0; p < std::min<std::size_t>(drum.patterns.size(), 40); ++p)
        if (!send(m.handle, command::SetDrumPattern{drum_pattern(drum.patterns[p]), p})) return 1;
    m.rack->render(nullptr, 0, {});  // the rack takes what waits (it adds nothing unprepared)

    // Looper.
    const auto& looper = rack.looper;
    s.set_f32(cell::LOOPER_LEVEL, looper.level);
    s.set_f32(cell::LOOP_QUANTUM, looper.quantize);
    s.set_f32(cell::LOOP_LEGATO, looper.legato ? 1.0f : 0.0f);
    for (std::size_t c = 0; c < 8; ++c) {
        // Columns missing from the settings keep the values the shared block was created with.
        if (c < looper.col_level.size()) s.set_f32(cell::LOOP_LEVEL + c, looper.col_level[c]);
        if (c < looper.col_mute.size()) s.set_f32(cell::LOOP_MUTE + c, looper.col_mute[c] ? 1.0f : 0.0f);
        if (c < looper.col_solo.size()) s.set_f32(cell::LOOP_SOLO + c, looper.col_solo[c] ? 1.0f : 0.0f);
    }
    for (std::size_t slot = 0; slot < std::min<std::size_t>(looper.slots.size(), 32); ++slot) {
        const auto& ls = looper.slots[slot];
        if (!ls.path) continue;
        auto loaded = sample::load_sample_file(resolve(fs::path(*ls.path)));
        if (!loaded) {
            fmt::print(stderr, "ks-rack-render: loop slot {}: {}\n", slot, loaded.error());
            return 1;
        }
        // A slot without a length plays the clip at the rack's tempo.
        const double beats = ls.beats > 0.0 ? ls.beats
                                            : static_cast<double>(loaded->frames()) /
                                                  std::max(loaded->rate, 1u) * bpm / 60.0;
        // The sample is moved out here, so the length in beats has to be worked out before. A clip
        // of 96000 frames at 48000 Hz lasts 2 seconds, which is 4 beats at 120 BPM.
        auto clip = std::make_shared<const sample::Sample>(std::move(*loaded));
        if (!send(m.handle, command::SetLoopSlot{slot, std::move(clip), beats, ls.offset, ls.gain,
                                                 ls.reverse, ls.one_shot}))
            return 1;
        // Empties the queue after each clip, so the number of filled slots doesn't matter to its
        // size.
        m.rack->render(nullptr, 0, {});
    }

    // Note machines: bass, synth, sequencer.
    const st::NoteMachineSettings* machines[3] = {&rack.bass, &rack.synth, &rack.seq};
    // The index does several jobs: it picks the settings, the block of cells, the default values
    // and the machine number in the pattern command. The array's order therefore has to stay bass,
    // synth, sequencer.
    for (std::size_t mi = 0; mi < 3; ++mi) {
        const auto& nm = *machines[mi];
        const std::size_t b = cell::note_block(mi);
        std::vector<float> values =
            sound::layout::default_values(static_cast<NoteMachineKey>(mi));
        // Stored knobs replace the defaults from the front. A shorter list leaves the remaining
        // defaults in place, and surplus knobs are ignored.
        for (std::size_t i = 0; i < std::min(nm.knobs.size(), values.size()); ++i) values[i] = nm.knobs[i];
        for (std::size_t i = 0; i < values.size(); ++i) s.set_f32(b + i, values[i]);
        s.set_f32(b + cell::ON, nm.on ? 1.0f : 0.0f);
        s.set_f32(b + cell::LEVEL, nm.level);
        s.set_f32(b + cell::PATTERN, static_cast<float>(std::min<std::uint64_t>(nm.pattern, 39)));
        s.set_f32(b + cell::INPUT, source_code(nm.input.source));
        s.set_f32(b + cell::INPUT_CHANNEL, nm.input.channel);
        for (std::size_t p = 0; p < std::min<std::size_t>(nm.patterns.size(), 40); ++p) {
            // Only index 1, the synth, asks for its chords to be turned into poly notes.
            if (!send(m.handle, command::SetNotePattern{note_pattern(nm.patterns[p], mi == 1), p,
                                                        static_cast<std::uint8_t>(mi)}))
                return 1;
        }
        m.rack->render(nullptr, 0, {});
    }
    // Queued after the last of the empty renders, with no release sent later, so the notes are
    // held through to the end of the file.
    for (const auto& k : keys)
        for (const auto n : k.notes)
            if (!send(m.handle, command::LiveNote{k.machine, n, 100})) return 1;

    m.rack->prepare(rate);
    // Rounded to the nearest frame: 2.5 seconds at 48000 Hz are 120000 frames, or 234 full blocks
    // and a last one of 192.
    const auto total = static_cast<std::size_t>(std::llround(seconds * rate));
    std::vector<float> audio;
    audio.reserve(2 * total);
    std::vector<float> block(2 * BLOCK);
    MachinesRack::Player player;
    const double beats_per_frame = bpm / 60.0 / rate;
    for (std::size_t done = 0; done < total; done += BLOCK) {
        const std::size_t n = std::min(BLOCK, total - done);
        // A launch is sent for the block that holds its beat, as a press
        // reaches the rack; the looper then waits for the grid beat. Both
        // clocks start at beat 0 on the first frame.
        const double block_beat = static_cast<double>(done) * beats_per_frame;
        // The end of the block is exclusive. At 120 BPM and 48000 Hz beat 1 is frame 24000, so the
        // launch goes out with the block covering frames 23552 to 24063. A beat at or after the
        // end of the render is not launched.
        for (auto& l : launches)
            if (!l.sent && block_beat + static_cast<double>(n) * beats_per_frame > l.beat) {
                if (!send(m.handle, command::LaunchSlot{l.slot})) return 1;
                l.sent = true;
            }
        if (player_clock) {
            player.tempo = bpm;
            // Worked out from the frame count instead of summed block by block, so rounding errors
            // don't build up over a long render.
            player.beat = static_cast<double>(done) * beats_per_frame;
            player.playing = true;
        }
        // The rack adds to the buffer, so the previous block has to be cleared first.
        std::fill(block.begin(), block.end(), 0.0f);
        m.rack->render(block.data(), n, player);
        for (std::size_t i = 0; i < n; ++i) {
            audio.push_back(block[i]);
            // The right channel starts at `n`, not at BLOCK. In a last block of 192 frames it
            // begins at index 192, and reading from 512 would miss it.
            audio.push_back(block[n + i]);
        }
        m.handle.collect_garbage();
    }
    // WAV sizes are 32-bit, and 64 bytes are kept back for the header. An hour at 48000 Hz takes
    // 1382400000 bytes and fits; at 384000 Hz it takes eight times that and is refused, though
    // only after rendering.
    if (audio.size() * 4 > 0xFFFFFFFFull - 64) {
        fmt::print(stderr, "ks-rack-render: the result is too long for a WAV file\n");
        return 1;
    }
    // The output path is first touched here, so a failure up to this point leaves an existing file
    // as it was.
    const auto written =
        ks_core::file_io::replace_file(out_path, ks_core::wav::float_stereo_bytes(audio, rate));
    if (!written) {
        fmt::print(stderr, "ks-rack-render: can't write {}: {}\n", out_path,
                   written.error().message());
        return 1;
    }
    return 0;
}
