// ks-dj-render: drives the DJ engine and its mixer source without a sound
// device, block by block as the null output does but as fast as it can, and
// writes what it rendered to a WAV file.
//
//   ks-dj-render IN.wav [IN2.wav ...] --script "load 0 0; play 0; loop 0 1 3"
//                --frames N --out OUT.wav [--rate 48000] [--block 480]
//                [--deck-out D FILE]...
//
// The script is a list of statements separated by ";", run in order
// between blocks; SCRIPT_WORDS below lists them (and --help prints them).
// Times are seconds of output. After the script it renders up to N frames.
// Each --deck-out sends deck D to its own output pair and writes that pair
// to FILE; the main file holds the master pair. At the end one line per
// deck goes to standard output: "deck D position FRAMES playing 0|1
// dropouts N".
//
// Exit status: 0 when everything was written, 1 when a file could not be
// loaded or written, 2 for a wrong command line or script.

#include "core/tool_text.hpp"
#include "dj/dj_engine.hpp"
#include "dj/dj_shared.hpp"
#include "engine/engine_source.hpp"
#include "engine/player/interp.hpp"
#include "engine/player/stream_read.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ks_dj::DjCommand;

// Filled by main before the Renderer is built, which keeps a reference to it. A frame count of 0
// or an empty output path means the option was not given, and main refuses both.
struct Options {
    std::vector<fs::path> inputs;
    std::string script;
    std::uint64_t frames = 0;
    fs::path out;
    std::uint32_t rate = 48000;
    std::size_t block = 480;
    // Deck and file, in command line order; Renderer::deck_files_ keeps the same order, so one
    // index serves both.
    std::vector<std::pair<std::size_t, fs::path>> deck_outs;
};

// The whole text must be a finite number: "12x", "inf", an empty text and a leading plus sign are
// refused. from_chars does not depend on the locale, so the decimal mark is a point everywhere.
std::optional<double> number(std::string_view text) {
    double v = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Blank pieces are dropped: "play 0;; wait 1" gives two statements. Renderer::run relies on this,
// since it reads the first word unchecked.
std::vector<std::string> statements(std::string_view script) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= script.size()) {
        // Without a further ";" find gives npos, which min turns into the end of the script. start
        // then becomes size + 1 and ends the loop.
        const std::size_t end = std::min(script.find(';', start), script.size());
        const std::string s(script.substr(start, end - start));
        if (!words(s).empty()) out.push_back(s);
        start = end + 1;
    }
    return out;
}

// A float WAV of interleaved stereo written as it comes, beside the target,
// and renamed over it once complete.
class WavOut {
  public:
    // tmp_ is built from path_, so path_ must stay declared before it.
    WavOut(fs::path path, std::uint32_t rate)
        : path_(std::move(path)), tmp_(path_.string() + ".tmp"), rate_(rate) {
        file_.open(tmp_, std::ios::binary | std::ios::trunc);
        // Writes 44 bytes of header with a data size of 0 to hold the place; finish writes it
        // again once the size is known.
        header(0);
    }
    // A failed write is not reported here. It stays in the stream's state until finish looks at
    // it.
    void append(const float* samples, std::size_t count) {
        file_.write(reinterpret_cast<const char*>(samples),
                    static_cast<std::streamsize>(count * sizeof(float)));
        bytes_ += count * sizeof(float);
    }
    // Completes the file; false when anything could not be written.
    bool finish() {
        // The sizes in a WAV header have 32 bits, and the RIFF size adds 36 to the data. At 48000
        // Hz, 8 bytes a frame, the limit is reached after about 3.1 hours. Returning with the file
        // still open lets the destructor remove it.
        if (bytes_ > 0xFFFFFFFFull - 64) return false;
        file_.seekp(0);
        header(static_cast<std::uint32_t>(bytes_));
        // Closing flushes the last buffered bytes, so the stream must be tested after it; a full
        // disk may show up just here.
        file_.close();
        if (!file_) return false;
        std::error_code ec;
        fs::rename(tmp_, path_, ec);
        return !ec;
    }
    // A file still open means that finish did not get as far as closing it. The unfinished
    // temporary file is removed and the target path is left as it was.
    ~WavOut() {
        if (file_.is_open()) {
            file_.close();
            std::error_code ec;
            fs::remove(tmp_, ec);
        }
    }

  private:
    // Numbers go out in the machine's own byte order, as the samples do, so this relies on a
    // little-endian machine: WAV stores them that way.
    void header(std::uint32_t bytes) {
        auto u32 = [&](std::uint32_t v) { file_.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](std::uint16_t v) { file_.write(reinterpret_cast<const char*>(&v), 2); };
        file_.write("RIFF", 4);
        // The RIFF size leaves out its own first 8 bytes: 44 bytes of header less 8 is 36, plus
        // the data.
        u32(36 + bytes);
        file_.write("WAVEfmt ", 8);
        u32(16);
        u16(3);  // IEEE float
        u16(2);
        u32(rate_);
        // Bytes a second: two channels of 4 bytes make 8 a frame, so 48000 Hz gives 384000. The
        // next field is those 8 bytes.
        u32(rate_ * 8);
        u16(8);
        u16(32);
        file_.write("data", 4);
        u32(bytes);
    }

    fs::path path_;
    fs::path tmp_;
    std::uint32_t rate_;
    std::ofstream file_;
    std::uint64_t bytes_ = 0;
};

class Renderer {
  public:
    // The order matters: the engine gets its rate before its decks are prepared, and the source
    // must be prepared before the first block, as it renders nothing while its rate is 0.
    explicit Renderer(const Options& o) : o_(o) {
        dj_ = ks_dj::DjEngine::start();
        dj_->set_output_rate(o.rate);
        dj_->prepare_decks();
        source_ = dj_->take_source();
        source_->prepare(o.rate);
        std::uint32_t own = 0;
        // One byte a deck, as DjMixerSource::setting reads it: deck 2 sets 0x00010000. A deck
        // listed twice sets the same bit, and both files receive its pair.
        for (const auto& [d, path] : o.deck_outs) own |= 1u << (8 * d);
        source_->setting(own);
        for (auto& deck : dj_->shared()->decks) deck.jog.sample_clock.store(true);
        master_ = std::make_unique<WavOut>(o.out, o.rate);
        for (const auto& [d, path] : o.deck_outs)
            deck_files_.push_back(std::make_unique<WavOut>(path, o.rate));
        // Two samples a frame for the largest block, so append does not have to grow the buffer
        // during the run.
        interleaved_.reserve(2 * ks_engine::MAX_BLOCK_FRAMES);
    }

    // Renders until `frame` (no further than the frame count asked for).
    void render_until(std::uint64_t frame) {
        // A frame already passed leaves nothing to do, so "at 1" after two seconds of output is
        // skipped without an error.
        frame = std::min(frame, o_.frames);
        while (done_ < frame) {
            // The smallest of the asked block size, the engine's maximum and what is left. With
            // blocks of 480, 1000 frames come out as 480, 480 and 40, so a statement takes effect
            // on its exact frame.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(
                std::min<std::size_t>(o_.block, ks_engine::MAX_BLOCK_FRAMES), frame - done_));
            wait_for_data();
            // The mixer adds into the bus instead of overwriting it, so the bus must be zero
            // before each render.
            bus_.assign(ks_engine::BUS_CHANNELS * n, 0.0f);
            ks_engine::SourceBlock block;
            block.bus = {bus_.data(), bus_.size()};
            block.frames = n;
            block.sample_rate = static_cast<double>(o_.rate);
            source_->render(block);
            // Takes back what the source retired during this block, so that its garbage ring does
            // not fill up over a long run.
            dj_->collect_garbage();
            append(*master_, block, ks_engine::BUS_MASTER);
            for (std::size_t k = 0; k < o_.deck_outs.size(); ++k)
                append(*deck_files_[k], block, ks_engine::bus_deck(o_.deck_outs[k].first));
            done_ += n;
        }
    }

    // A render that runs faster than real time waits for the deck's scratch
    // bank, which the engine builds in the background, and hands it over.
    void have_scratch_bank(std::size_t d) {
        (void)ks_engine::interp::shared_sinc_bank(dj_->slots()[d].sample_rate, o_.rate);
        dj_->collect_garbage();
    }

    // One statement; an error text for a bad one.
    std::optional<std::string> run(const std::string& statement) {
        // Statements without a deck are tried first, then those that need one. Most just set a
        // shared control or queue a command, which the mixer picks up when the next block is
        // rendered; `wait` and `at` are what moves time on.
        const auto w = words(statement);
        const std::string& verb = w[0];
        // Gives nothing both for a missing word and for one that is not a number.
        auto arg = [&](std::size_t i) -> std::optional<double> {
            return i < w.size() ? number(w[i]) : std::nullopt;
        };
        // Fractions are refused, not cut off: "play 1.5" is an error and does not start deck 1.
        auto deck = [&]() -> std::optional<std::size_t> {
            const auto d = arg(1);
            if (!d || *d < 0 || *d > 3 || *d != std::floor(*d)) return std::nullopt;
            return static_cast<std::size_t>(*d);
        };
        auto& shared = *dj_->shared();
        const double seconds_per_frame = 1.0 / static_cast<double>(o_.rate);
        // The count includes the verb, so "wait 2" has two words.
        auto need = [&](std::size_t count) { return w.size() == count; };

        if (verb == "wait" && need(2) && arg(1) && *arg(1) >= 0) {
            // Counted from the frames rendered so far: 0.5 at 48000 Hz adds 24000 frames.
            render_until(done_ + static_cast<std::uint64_t>(std::llround(*arg(1) * o_.rate)));
            return std::nullopt;
        }
        if (verb == "at" && need(2) && arg(1) && *arg(1) >= 0) {
            // Counted from the start of the output, so errors from rounding do not add up over
            // several `at` statements.
            render_until(static_cast<std::uint64_t>(std::llround(*arg(1) * o_.rate)));
            return std::nullopt;
        }
        if (verb == "xfader" && need(2) && arg(1)) {
            shared.xfader.store(static_cast<float>(*arg(1)));
            return std::nullopt;
        }
        if (verb == "master" && need(2) && arg(1)) {
            // Stored as given; the mixer limits it to -60 to 12 dB when it reads it.
            shared.master_gain_db.store(static_cast<float>(*arg(1)));
            return std::nullopt;
        }
        // The mode and its value are two separate stores, but rendering happens on this same
        // thread, so no block can fall between them.
        if (verb == "clock" && w.size() >= 2) {
            if (w[1] == "auto" && need(2)) {
                shared.clock_mode.store(0.0f);
            } else if (w[1] == "ext" && need(2)) {
                shared.clock_mode.store(3.0f);
            } else if (w[1] == "main" && need(3) && arg(2)) {
                shared.clock_mode.store(1.0f);
                shared.main_bpm.store(static_cast<float>(*arg(2)));
            } else if (w[1] == "deck" && need(3) && arg(2)) {
                shared.clock_mode.store(2.0f);
                shared.clock_deck.store(static_cast<float>(*arg(2)));
            } else {
                return "clock wants auto, main BPM, deck D or ext";
            }
            return std::nullopt;
        }
        // From here on a deck is required, and it is checked before the verb: an unknown word
        // alone gets the message about the missing deck number.
        const auto d = deck();
        if (!d) return "a deck number from 0 to 3 must follow " + verb;
        auto& controls = shared.decks[*d];
        auto& channel = shared.channels[*d];
        // Shared by the controls that take one number. The range is not checked here.
        auto set = [&](std::atomic<float>& field) -> std::optional<std::string> {
            if (!need(3) || !arg(2)) return verb + " wants a deck and a number";
            field.store(static_cast<float>(*arg(2)));
            return std::nullopt;
        };
        if (verb == "load" && w.size() >= 3 && w.size() <= 5 && arg(2)) {
            const auto f = static_cast<std::size_t>(*arg(2));
            if (f >= o_.inputs.size()) return "no input file " + w[2];
            const double start = arg(3).value_or(0.0);
            const float gain = static_cast<float>(arg(4).value_or(0.0));
            auto loaded = dj_->load(*d, o_.inputs[f], {}, start, gain);
            // Load errors must begin with "cannot load": main tells exit status 1 from 2 by these
            // words.
            if (!loaded) return "cannot load " + o_.inputs[f].string() + ": " + loaded.error();
            have_scratch_bank(*d);
            // Kept in frames of the track, not of the output: 1.5 s of a 44100 Hz file is 66150.
            // The slot's rate is read after the load, which may have changed it. wait_for_data
            // uses this until the deck shows the new track.
            start_frame_[*d] = std::round(std::max(start, 0.0) *
                                          static_cast<double>(dj_->slots()[*d].sample_rate));
            return std::nullopt;
        }
        if (verb == "stems" && w.size() >= 3) {
            std::vector<fs::path> stems;
            for (std::size_t i = 2; i < w.size(); ++i) {
                const auto f = arg(i);
                // The files are checked before anything is loaded, so a bad number leaves the deck
                // as it was.
                if (!f || *f < 0 || static_cast<std::size_t>(*f) >= o_.inputs.size())
                    return "no input file " + w[i];
                stems.push_back(o_.inputs[static_cast<std::size_t>(*f)]);
            }
            // The first stem also stands as the track's own path. Stems start at 0 with no gain,
            // as the statement has no words for either.
            auto loaded = dj_->load(*d, stems.front(), stems, 0.0, 0.0f);
            if (!loaded) return "cannot load the stems: " + loaded.error();
            have_scratch_bank(*d);
            start_frame_[*d] = 0.0;
            return std::nullopt;
        }
        if (verb == "play" && need(2)) {
            dj_->play(*d);
            return std::nullopt;
        }
        if (verb == "pause" && need(2)) {
            // Queued for the source, which takes it at the start of its next sub-block.
            dj_->push(DjCommand::for_deck(*d, DjCommand::Pause{}));
            return std::nullopt;
        }
        if (verb == "seek" && need(3) && arg(2)) {
            dj_->seek(*d, *arg(2));
            return std::nullopt;
        }
        if (verb == "loop" && need(4) && arg(2) && arg(3)) {
            dj_->set_loop(*d, *arg(2), *arg(3));
            return std::nullopt;
        }
        if (verb == "unloop" && need(2)) {
            dj_->push(DjCommand::for_deck(*d, DjCommand::ClearLoop{}));
            return std::nullopt;
        }
        // The grid wants seconds a beat: 120 BPM gives 0.5. Asking for more than 0 also keeps the
        // division from failing. The anchor is 0 when left out.
        if (verb == "grid" && (need(3) || need(4)) && arg(2) && *arg(2) > 0) {
            dj_->push(DjCommand::for_deck(*d, DjCommand::SetGrid{ks_dj::GridValue{
                                                  60.0 / *arg(2), arg(3).value_or(0.0), true}}));
            return std::nullopt;
        }
        if (verb == "touch" && need(2)) {
            dj_->set_jog_touch(*d, true);
            return std::nullopt;
        }
        if (verb == "release" && need(2)) {
            dj_->set_jog_touch(*d, false);
            return std::nullopt;
        }
        if (verb == "move" && need(3) && arg(2)) {
            (void)controls.jog.push_move(*arg(2));
            return std::nullopt;
        }
        if (verb == "brake") return set(controls.jog.brake);
        if (verb == "spinup") return set(controls.jog.spin_up);
        if (verb == "sync") return set(controls.sync);
        if (verb == "rate") return set(controls.rate);
        if (verb == "nudge") return set(controls.nudge);
        if (verb == "keylock") return set(controls.keylock);
        if (verb == "shift") return set(controls.key_shift);
        if (verb == "flux") return set(controls.flux);
        if (verb == "volume") return set(channel.volume);
        if (verb == "side") return set(channel.side);
        if (verb == "pfl") return set(channel.pfl);
        if (verb == "gain") return set(channel.gain);
        if (verb == "filter") return set(channel.filter);
        // The three numbers are checked before any is stored, so a bad statement does not change
        // just part of the EQ.
        if (verb == "eq" && need(5) && arg(2) && arg(3) && arg(4)) {
            for (std::size_t b = 0; b < 3; ++b)
                channel.eq[b].store(static_cast<float>(*arg(2 + b)));
            return std::nullopt;
        }
        (void)seconds_per_frame;
        // Known verbs with a wrong number of words end here as well, such as "play 0 1".
        return "cannot read the statement \"" + statement + "\"";
    }

    bool write() {
        bool ok = master_->finish();
        // finish stands before `&& ok` so that it runs for the remaining files even after one has
        // failed.
        for (auto& f : deck_files_) ok = f->finish() && ok;
        return ok;
    }

    // Reads what the decks last published, so it describes the state after the final block.
    void report() const {
        for (std::size_t d = 0; d < ks_dj::DECKS; ++d) {
            const auto& cell = dj_->shared()->cells[d];
            fmt::print("deck {} position {:.3f} playing {} dropouts {}\n", d, cell.position.load(),
                       cell.deck_state->playing.load() ? 1 : 0, cell.deck_state->misses.load());
        }
    }

  private:
    // `channel` is the left side of a pair and the next one its right side. The bus keeps the
    // sides apart, while the WAV file wants them alternating.
    void append(WavOut& out, const ks_engine::SourceBlock& block, std::size_t channel) {
        const auto l = block.channel(channel);
        const auto r = block.channel(channel + 1);
        interleaved_.clear();
        for (std::size_t i = 0; i < block.frames; ++i) {
            interleaved_.push_back(l[i]);
            interleaved_.push_back(r[i]);
        }
        out.append(interleaved_.data(), interleaved_.size());
    }

    // Offline the renderer would outrun the readers: before each block it
    // waits (5 s at most) until each deck's next second is decoded.
    void wait_for_data() {
        // One limit for the four decks together, not 5 s for each. When it runs out the block is
        // rendered with whatever is there.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (std::size_t d = 0; d < ks_dj::DECKS; ++d) {
            const ks_dj::DeckSlot& slot = dj_->slots()[d];
            if (slot.state == ks_dj::DeckSlot::State::Empty) continue;
            const auto& state = *dj_->shared()->cells[d].deck_state;
            // The deck's state is read again on each pass, and the loop ends as soon as both spots
            // are decoded.
            while (std::chrono::steady_clock::now() < limit) {
                ks_engine::render::TrackSource source;
                source.slot = slot.pool;
                source.stream = slot.generation;
                double at = state.play_position.load();
                const double hint = state.seek_target.load();
                // A seek target that is set comes before the play position, since that is where
                // the deck will read next.
                if (!ks_engine::is_none(hint)) at = hint;
                // Until the deck has taken the new load, its cell still describes the track
                // before, so the start frame noted by `load` or `stems` is used in its place.
                if (dj_->shared()->cells[d].stream_id.load() != slot.load_id) at = start_frame_[d];
                // One second of the track, in its own frames: 44100 further on for a 44100 Hz
                // file. Just the two ends are tested, the current spot and this one.
                const double ahead = at + static_cast<double>(slot.sample_rate);
                if (ks_engine::render::blocks_ready(slot.pools, source, std::max(at, 0.0)) &&
                    ks_engine::render::blocks_ready(slot.pools, source, ahead)) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    // A reference, so the Options object must outlive the renderer; main declares it first.
    const Options& o_;
    std::unique_ptr<ks_dj::DjEngine> dj_;
    // Declared after dj_ and so destroyed before it: the source goes while the engine it came from
    // still exists.
    std::unique_ptr<ks_dj::source::DjMixerSource> source_;
    std::vector<float> bus_;
    std::vector<float> interleaved_;
    std::unique_ptr<WavOut> master_;
    std::vector<std::unique_ptr<WavOut>> deck_files_;
    // Output frames rendered so far, the time base of `wait` and `at`.
    std::uint64_t done_ = 0;
    std::array<double, ks_dj::DECKS> start_frame_{};
};

// What a script can say; the statements themselves are read in Renderer::run.
constexpr std::string_view SCRIPT_WORDS =
    "Script statements, separated by \";\" and run in order between blocks (D is a deck, 0 to 3;\n"
    "F an input file by its place on the command line, from 0; times are seconds of output):\n"
    "  load D F [START_S [GAIN_DB]]   load input file F into deck D\n"
    "  stems D F1 F2 ...              load files as the stems of one track\n"
    "  play D | pause D | seek D S | loop D START END | unloop D\n"
    "  grid D BPM [ANCHOR_S]          a steady beat grid, in phase\n"
    "  sync D 0|1 | rate D R | nudge D F | keylock D 0|1 | shift D SEMITONES\n"
    "  flux D 0|1 | volume D V | side D S | pfl D 0|1 | gain D K | filter D K\n"
    "  eq D LOW MID HIGH | xfader X | master DB\n"
    "  clock auto | clock main BPM | clock deck D | clock ext\n"
    "  touch D | release D | move D SECONDS | brake D S | spinup D S\n"
    "  wait S                         render S seconds\n"
    "  at S                           render until S seconds from the start\n";

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const std::string& details() {
    static const std::string text =
        std::string(SCRIPT_WORDS) +
        "After the script it renders up to N frames. Each --deck-out sends deck D to its own\n"
        "output pair and writes that pair to FILE; the main file holds the master pair. At the\n"
        "end one line a deck goes to standard output: \"deck D position FRAMES playing 0|1\n"
        "dropouts N\".\n"
        "  --rate R    the output's sample rate (48000)\n"
        "  --block N   frames a block (480)\n"
        "Exit status: 0 when everything was written, 1 when a file could not be loaded or\n"
        "written, 2 for a wrong command line or script.";
    return text;
}

ks_core::tool_text::ToolText tool() {
    return {"ks-dj-render",
            "Renders the DJ mixer without a sound device from a script of deck, mixer and clock "
            "statements, as fast as it can, and writes the master pair (and decks' own pairs) as "
            "32-bit float stereo WAV files.",
            "usage: ks-dj-render IN.wav... --script SCRIPT --frames N --out OUT.wav\n"
            "                    [--rate R] [--block N] [--deck-out D FILE]...",
            details()};
}

int usage(std::string_view why) {
    return ks_core::tool_text::refuse(tool(), why);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Steps i forward, so the loop does not read the value again as an option. The value is
        // taken whatever it looks like, even with a leading "-".
        auto next = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string_view(argv[++i]);
        };
        // Arguments are read in order, so help wins over mistakes that come later on the line but
        // not over earlier ones.
        if (ks_core::tool_text::is_help(a)) return ks_core::tool_text::help(tool());
        if (a == "--script") {
            const auto v = next();
            if (!v) return usage(ks_core::tool_text::missing_value(a));
            o.script = *v;
        } else if (a == "--frames" || a == "--rate" || a == "--block") {
            const auto v = next();
            if (!v) return usage(ks_core::tool_text::missing_value(a));
            const auto n = number(*v);
            if (!n || *n < 1 || *n != std::floor(*n))
                return usage(fmt::format("{} takes a whole number above 0, not \"{}\"", a, *v));
            if (a == "--frames") o.frames = static_cast<std::uint64_t>(*n);
            // The cap is applied to the double, which keeps the cast to 32 bits in range.
            if (a == "--rate") o.rate = static_cast<std::uint32_t>(std::min(*n, 384000.0));
            if (a == "--block") o.block = static_cast<std::size_t>(*n);
        } else if (a == "--out") {
            const auto v = next();
            if (!v) return usage(ks_core::tool_text::missing_value(a));
            o.out = std::string(*v);
        } else if (a == "--deck-out") {
            const auto d = next();
            // Both values are fetched before either is checked, so one message covers a missing
            // deck, a bad deck and a missing file.
            const auto f = next();
            const auto n = d ? number(*d) : std::nullopt;
            if (!n || !f || *n < 0 || *n > 3 || *n != std::floor(*n))
                return usage("--deck-out takes a deck from 0 to 3 and a file");
            o.deck_outs.emplace_back(static_cast<std::size_t>(*n), std::string(*f));
        } else if (a.starts_with("-") && a.size() > 1) {
            return usage(ks_core::tool_text::unknown_option(a));
        } else {
            o.inputs.emplace_back(std::string(a));
        }
    }
    if (o.frames == 0) return usage("--frames N is needed");
    if (o.out.empty()) return usage("--out OUT.wav is needed");

    // The options must be complete by now: the constructor already opens the output files and sets
    // the decks' own outputs from them.
    Renderer renderer(o);
    for (const std::string& s : statements(o.script)) {
        // The first bad statement ends the run. Returning destroys the renderer, whose WAV files
        // were not finished, so their temporary files are removed and no output appears.
        if (auto error = renderer.run(s)) {
            fmt::print(stderr, "ks-dj-render: {}\n", *error);
            return error->starts_with("cannot load") ? 1 : 2;
        }
    }
    // Fills up to the asked length after the script. If the script already got there, this does
    // nothing.
    renderer.render_until(o.frames);
    // Printed before the files are completed, so the deck lines appear even when writing fails.
    renderer.report();
    if (!renderer.write()) {
        fmt::print(stderr, "ks-dj-render: cannot write {}\n", o.out.string());
        return 1;
    }
    return 0;
}
