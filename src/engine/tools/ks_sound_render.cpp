// ks-sound-render --machine bass|synth --sound NAME|FILE.kssound
//                 --notes "69@0+1,73@0.5+1" OUT.wav
//                 [--rate HZ] [--tempo BPM] [--velocity 1-127] [--length SECONDS]
//
// Plays notes through a bass or synth machine (its voices and its effect
// chain) and writes the result as a 32-bit float stereo WAV file.
//
// NAME is one of the machine's factory sounds (in any letter case) or
// "default", the machine's default sound. A sound file's wavetables and
// sample (its "tables" and "sample") are loaded as the application loads
// them; a relative path is taken from the sound file's folder. Each note is
// NOTE@START+LENGTH, MIDI note number, start and length in seconds. The
// transport runs at the tempo from beat 0 (120 BPM unless given): it is what
// tempo-locked parts of a sound follow. The file
// lasts until two seconds after the last note ends unless --length says.
//
// Exit status: 0 when the file was written, 1 when reading or writing
// failed, 2 for a wrong command line.

#include <fmt/format.h>
#include <xmmintrin.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_io.hpp"
#include "core/text_helpers.hpp"
#include "core/file_read.hpp"
#include "core/tool_text.hpp"
#include "core/wav_file.hpp"
#include "engine/machines/factory.hpp"
#include "engine/machines/sample.hpp"
#include "engine/machines/sound/layout.hpp"
#include "engine/machines/synth.hpp"
#include "engine/machines/wavetable.hpp"
#include "formats/sounds/sound_file.hpp"

namespace {

using namespace ks_engine::machines;
namespace fs = std::filesystem;

// Frames rendered per call to the machine. The last block may be shorter, and note events are
// placed inside a block by their offset, so this size does not round note times.
constexpr std::size_t BLOCK = 512;
// Bytes of a wavetable file read for its "clm " chunk.
constexpr std::size_t WAV_HEADER_BYTES = 1u << 20;

// The ranges and defaults quoted here are plain text. The checks and initial values in main hold
// the same numbers, so a change to one needs the same change in the other.
constexpr ks_core::tool_text::ToolText TOOL{
    "ks-sound-render",
    "Plays notes on the bass or the synthesizer machine (its voices and its effect chain) with "
    "a factory sound or a sound file the sound editor saved, and writes a 32-bit float stereo "
    "WAV file.",
    "usage: ks-sound-render --machine bass|synth --sound NAME|FILE.kssound\n"
    "                       --notes \"69@0+1,73@0.5+1\" [--rate HZ] [--tempo BPM]\n"
    "                       [--velocity 1-127] [--length SECONDS] OUT.wav",
    "  --machine bass|synth   the machine that plays\n"
    "  --sound NAME           a factory sound of that machine by its name (any letter case),\n"
    "                         or \"default\", its default sound; or a .kssound file\n"
    "  --notes LIST           NOTE@START+LENGTH, separated by commas: a MIDI note number\n"
    "                         (0 to 127), its start and its length in seconds\n"
    "  --rate HZ              the sample rate, 8000 to 384000 (48000)\n"
    "  --tempo BPM            the transport's tempo, 20 to 400 (120), for tempo-locked parts\n"
    "  --velocity 1-127       every note's velocity (100)\n"
    "  --length SECONDS       the file's length (until two seconds after the last note ends)\n"
    "Exit status: 0 when the file was written, 1 when reading or writing failed, 2 for a wrong\n"
    "command line.",
};

// Hands back the exit status for a wrong command line, so main can return the result directly.
int usage(std::string_view why) {
    return ks_core::tool_text::refuse(TOOL, why);
}

struct Note {
    std::uint8_t note = 60;
    double start = 0.0;
    double length = 1.0;
};

std::optional<std::vector<Note>> parse_notes(std::string_view text, std::string& why) {
    std::vector<Note> notes;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        // Without a further comma the rest becomes empty and the loop ends. A comma at the very
        // end does the same, so "69@0+1," is one note, while a comma at the front leaves an empty
        // item, which is refused.
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        const auto at = item.find('@');
        // The plus sign is searched for from the @ on, so one before it is not taken for the
        // separator. The first one after the @ ends the start time, so a start can't itself
        // contain a plus sign, as in 1e+1.
        const auto plus = item.find('+', at == std::string_view::npos ? 0 : at);
        if (at == std::string_view::npos || plus == std::string_view::npos) {
            why = fmt::format("\"{}\" is not NOTE@START+LENGTH", item);
            return std::nullopt;
        }
        const auto n = ks_core::parse_whole<int>(item.substr(0, at));
        const auto start = ks_core::parse_whole<double>(item.substr(at + 1, plus - at - 1));
        const auto length = ks_core::parse_whole<double>(item.substr(plus + 1));
        // The range has to be checked on the int, before the cast to 8 bits below, or 300 would
        // turn into 44. The hour applies to the note's end: a start of 3599.5 with a length of 1
        // is refused.
        if (!n || *n < 0 || *n > 127 || !start || *start < 0.0 || !length || *length <= 0.0 ||
            *start + *length > 3600.0) {
            why = fmt::format(
                "\"{}\" is not a note from 0 to 127 with a start and a length "
                "in seconds (within an hour)",
                item);
            return std::nullopt;
        }
        notes.push_back({static_cast<std::uint8_t>(*n), *start, *length});
    }
    if (notes.empty()) {
        why = "no notes";
        return std::nullopt;
    }
    return notes;
}

// Changes the letters a to z only and leaves all other bytes alone, so the result doesn't depend
// on the locale.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// What the sound plays: its values and the files it names.
struct Sound {
    std::vector<float> values;
    std::vector<std::string> tables;
    std::string sample;
    fs::path folder;
};

// Turns the --sound argument into parameter values plus the names of the files to load. Factory
// sounds and the default carry values only; a sound file also brings its tables, its sample and
// its folder. Nothing is loaded from those names here, that is left to main. On failure why holds
// the message to print.
std::optional<Sound> find_sound(bool bass, std::string_view name, std::string& why) {
    const bool file =
        name.ends_with(".kssound") || fs::is_regular_file(fs::path(std::string(name)));
    if (!file) {
        if (upper(name) == "DEFAULT") return Sound{sound::layout::default_params(bass), {}, {}, {}};
        // Collected while searching, so that a failed search can list every name there is to
        // choose from.
        std::string names;
        for (const auto& s : bass ? factory::bass_sounds() : factory::synth_sounds()) {
            // Only the typed name is converted, so this comparison finds a factory sound only if
            // its own name is stored without lower-case letters.
            if (s.name == upper(name)) return Sound{s.values, {}, {}, {}};
            names += fmt::format("{}{}", names.empty() ? "" : ", ", s.name);
        }
        why = fmt::format("the {} has no sound \"{}\"; its sounds are default, {}",
                          bass ? "bass" : "synth", name, names);
        return std::nullopt;
    }
    const fs::path path{std::string(name)};
    auto read = ks_formats::sounds::read_sound_file(path);
    if (!read) {
        why = read.error().sentence();
        return std::nullopt;
    }
    const auto machine =
        bass ? ks_formats::sounds::SoundMachine::Bass : ks_formats::sounds::SoundMachine::Synth;
    // The file's numbers are asked for as the chosen machine's, so a file that reads well can
    // still be refused at this step.
    auto numbers = ks_formats::sounds::sound_numbers_for(machine, *read);
    if (!numbers) {
        why = numbers.error().sentence();
        return std::nullopt;
    }
    const auto defaults = sound::layout::default_params(bass);
    // For a bare file name parent_path is empty, and resolve then leaves relative names relative
    // to the working directory.
    return Sound{ks_formats::sounds::complete_numbers(std::move(*numbers), defaults),
                 read->meta.tables, read->meta.sample, path.parent_path()};
}

fs::path resolve(const fs::path& folder, const std::string& file) {
    const fs::path p(file);
    return p.is_absolute() ? p : folder / p;
}

// A wavetable file as the application loads one: the cycle its "clm " chunk
// declares (2048 otherwise), the audio mixed to mono.
std::shared_ptr<const wavetable::Wavetable> load_wavetable(const fs::path& path, std::string& why) {
    // Stands whenever the header can't be read or declares no cycle. An unreadable file is not
    // reported at this point: load_sample_file opens the same path next and gives the reason.
    std::size_t cycle = 2048;
    if (auto bytes = ks_core::file_io::read_regular_file(path, WAV_HEADER_BYTES)) {
        const std::span<const std::uint8_t> b(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                              bytes->size());
        if (const auto size = wavetable::wav_frame_size(b)) cycle = *size;
    }
    auto audio = sample::load_sample_file(path);
    if (!audio) {
        why = audio.error();
        return nullptr;
    }
    // The samples are interleaved left and right, two per frame, so frame i sits at 2i and 2i+1.
    // Halving the sum keeps the mix within the range of the two channels.
    std::vector<float> mono(audio->frames());
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = (audio->samples[2 * i] + audio->samples[2 * i + 1]) * 0.5f;
    auto table = wavetable::build_wavetable(mono, cycle);
    if (!table) why = "too short";
    return table;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string machine_name, sound_name, notes_text, out_path;
    std::uint32_t rate = 48000;
    double tempo = 120.0;
    int velocity = 100;
    std::optional<double> length;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (ks_core::tool_text::is_help(a)) return ks_core::tool_text::help(TOOL);
        // Takes the argument after the option and moves the loop index past it, so the loop
        // doesn't see it again as a file or an option. It must therefore be called just once per
        // option.
        const auto value = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (a == "--machine" || a == "--sound" || a == "--notes" || a == "--rate" ||
            a == "--tempo" || a == "--velocity" || a == "--length") {
            // The next argument is taken whatever it looks like, even when it starts with a dash.
            // An option given twice keeps its last value.
            const auto v = value();
            if (!v) return usage(ks_core::tool_text::missing_value(a));
            if (a == "--machine") machine_name = *v;
            if (a == "--sound") sound_name = *v;
            if (a == "--notes") notes_text = *v;
            if (a == "--rate") {
                const auto r = ks_core::parse_whole<std::uint32_t>(*v);
                if (!r || *r < 8000 || *r > 384000)
                    return usage("the rate runs from 8000 to 384000 Hz");
                rate = *r;
            }
            if (a == "--tempo") {
                const auto t = ks_core::parse_whole<double>(*v);
                if (!t || *t < 20.0 || *t > 400.0)
                    return usage("the tempo runs from 20 to 400 BPM");
                tempo = *t;
            }
            if (a == "--velocity") {
                const auto n = ks_core::parse_whole<int>(*v);
                if (!n || *n < 1 || *n > 127) return usage("the velocity runs from 1 to 127");
                velocity = *n;
            }
            if (a == "--length") {
                const auto s = ks_core::parse_whole<double>(*v);
                if (!s || *s <= 0.0 || *s > 3600.0)
                    return usage("the length runs up to 3600 seconds");
                length = *s;
            }
        } else if (a.starts_with("-") && a.size() > 1) {
            return usage(ks_core::tool_text::unknown_option(a));
        } else if (out_path.empty()) {
            // A lone "-" also lands here, because the option test above asks for more than one
            // character. It is an ordinary file name, not standard output.
            out_path = a;
        } else {
            return usage(fmt::format("\"{}\" is one file too many: OUT.wav is {}", a, out_path));
        }
    }
    if (machine_name != "bass" && machine_name != "synth")
        return usage("--machine is bass or synth");
    if (sound_name.empty()) return usage("--sound is needed");
    if (notes_text.empty()) return usage("--notes is needed");
    if (out_path.empty()) return usage("OUT.wav is needed");
    const bool bass = machine_name == "bass";
    std::string why;
    // The notes are checked before any sound is looked up, so a bad list counts as a wrong command
    // line and ends with 2, while a sound that can't be found or read ends with 1.
    const auto notes = parse_notes(notes_text, why);
    if (!notes) return usage(why);
    const auto sound = find_sound(bass, sound_name, why);
    if (!sound) {
        fmt::print(stderr, "ks-sound-render: {}\n", why);
        return 1;
    }

    factory::build_tables();
    auto machine = std::make_unique<synth::Synth>(bass);
    machine->set_sample_rate(rate);
    machine->set_sound(sound->values);
    sound::SoundAssets assets;
    assets.bank = wavetable::bank();
    // These own the wavetables, while assets holds bare pointers to them. They have to stay in
    // main's scope until the last render call.
    std::shared_ptr<const wavetable::Wavetable> tables[2];
    // The machine has two slots for a sound's own wavetables, so names past the second are not
    // looked at. An empty name leaves its slot unset without moving the other: with "" and
    // "b.wav", the file goes into slot 1.
    for (std::size_t t = 0; t < 2 && t < sound->tables.size(); ++t) {
        if (sound->tables[t].empty()) continue;
        const fs::path p = resolve(sound->folder, sound->tables[t]);
        tables[t] = load_wavetable(p, why);
        if (!tables[t]) {
            fmt::print(stderr, "ks-sound-render: could not load {}: {}\n", p.string(), why);
            return 1;
        }
        assets.user[t] = tables[t].get();
    }
    // Declared outside the if because assets keeps a pointer into it during rendering. It has the
    // same name as the namespace, but a name before :: is looked up only among namespaces and
    // types, so sample::load_sample_file still compiles below.
    std::optional<sample::Sample> sample;
    if (!sound->sample.empty()) {
        const fs::path p = resolve(sound->folder, sound->sample);
        auto loaded = sample::load_sample_file(p);
        if (!loaded) {
            fmt::print(stderr, "ks-sound-render: could not load {}: {}\n", p.string(),
                       loaded.error());
            return 1;
        }
        sample = std::move(*loaded);
        assets.sample = &*sample;
    }
    machine->set_assets(assets);

    // Note-ons and note-offs by frame.
    struct Timed {
        std::uint64_t frame;
        synth::NoteEvent event;
    };
    std::vector<Timed> timeline;
    double end = 0.0;
    for (const Note& n : *notes) {
        const auto on = static_cast<std::uint64_t>(std::llround(n.start * rate));
        const auto off = static_cast<std::uint64_t>(std::llround((n.start + n.length) * rate));
        timeline.push_back({on, {0, n.note, static_cast<std::uint8_t>(velocity), 0}});
        // Velocity 0 marks the note-off. The option check keeps --velocity at 1 or more, so a
        // note-on can't be mistaken for one, and the sort below relies on that difference.
        timeline.push_back({off, {0, n.note, 0, 0}});
        end = std::max(end, n.start + n.length);
    }
    // Offs before ons at the same frame, so that a repeated note plays again.
    std::stable_sort(timeline.begin(), timeline.end(), [](const Timed& a, const Timed& b) {
        return a.frame != b.frame ? a.frame < b.frame : a.event.velocity < b.event.velocity;
    });
    const auto frames = static_cast<std::uint64_t>(std::llround(length.value_or(end + 2.0) * rate));

    // Sets two bits and keeps the rest: 0x8000 turns denormal results into zero, 0x0040 treats
    // denormal inputs as zero. The register belongs to the calling thread, so this must run on the
    // thread that renders.
    _mm_setcsr(_mm_getcsr() | 0x8040u);  // flush-to-zero, as the audio threads run
    sound::PerformanceContext ctx;
    // At 120 BPM and 48000 Hz this is 1/24000 of a beat per frame.
    ctx.beats_per_frame = tempo / 60.0 / static_cast<double>(rate);
    ctx.running = true;
    std::vector<float> audio;
    audio.reserve(2 * frames);
    std::vector<float> left(BLOCK), right(BLOCK);
    std::vector<synth::NoteEvent> events;
    std::size_t next = 0;
    // 168000 frames make 328 full blocks and a last one of 64 frames.
    for (std::uint64_t start = 0; start < frames; start += BLOCK) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK, frames - start));
        events.clear();
        // The timeline is sorted and next only moves forward, so each event is sent once, in the
        // block that contains its frame.
        while (next < timeline.size() && timeline[next].frame < start + n) {
            synth::NoteEvent e = timeline[next++].event;
            // Events before this block have already been taken, so the difference is at least 0
            // and below n. Frame 24000 falls in the block starting at 23552 and gets offset 448.
            e.offset = static_cast<std::uint32_t>(timeline[next - 1].frame - start);
            events.push_back(e);
        }
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        // Computed afresh from the frame count and not added up block by block, so rounding errors
        // don't build up over a long render.
        ctx.beat = static_cast<double>(start) * ctx.beats_per_frame;
        machine->render(ctx, events, 1.0f, std::span(left).first(n), std::span(right).first(n));
        for (std::size_t i = 0; i < n; ++i) {
            audio.push_back(left[i]);
            audio.push_back(right[i]);
        }
    }
    // A WAV file stores its sizes in 32 bits, and the 64 bytes leave room for the headers. At 8
    // bytes per stereo frame the limit is about 1398 seconds at 384000 Hz; at 48000 Hz the longest
    // length allowed still fits.
    if (audio.size() * 4 > 0xFFFFFFFFull - 64) {
        fmt::print(stderr, "ks-sound-render: the result is too long for a WAV file\n");
        return 1;
    }
    const auto written =
        ks_core::file_io::replace_file(out_path, ks_core::wav::float_stereo_bytes(audio, rate));
    if (!written) {
        fmt::print(stderr, "ks-sound-render: can't write {}: {}\n", out_path,
                   written.error().message());
        return 1;
    }
    return 0;
}
