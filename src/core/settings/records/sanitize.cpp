// The rules that bring loaded settings into range.

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/settings/settings.hpp"

namespace ks_core::settings {

namespace {

// A finite value limited to [lo, hi]; anything else becomes `fallback`.
template <typename T>
T fit(T v, T lo, T hi, T fallback) {
    // The finite test comes first because std::clamp hands a NaN straight back. An infinity also
    // takes the fallback and not the nearest bound: with 0, 5000 and 50, an input of 6000 gives
    // 5000 but infinity gives 50.
    if (!std::isfinite(v)) return fallback;
    return std::clamp(v, lo, hi);
}

// Any finite value stays; anything else becomes `fallback`.
template <typename T>
T finite_or(T v, T fallback) {
    // For values with no range here. Negative and very large finite numbers pass through
    // unchanged.
    return std::isfinite(v) ? v : fallback;
}

constexpr float WIDTH_MIN = 40.0f;
constexpr float WIDTH_MAX = 8000.0f;
constexpr std::int32_t PAIR_MAX = 62;  // first channel of the last pair of 64

void sanitize(ScratchSettings& s) {
    s.spin_up_ms = fit(s.spin_up_ms, 0.0f, 5000.0f, 50.0f);
    s.brake_ms = fit(s.brake_ms, 0.0f, 10000.0f, 0.0f);
}

// A speed above 39, such as 45 or 78, becomes RPM_45; a lower or non-finite one becomes RPM_33.
void sanitize(JogSettings& j) {
    j.ticks_per_turn = std::clamp<std::uint16_t>(j.ticks_per_turn, 8, 16384);
    // Only the two platter speeds exist.
    j.rpm = (std::isfinite(j.rpm) && j.rpm > 39.0f) ? RPM_45 : RPM_33;
}

void sanitize(LyricsLook& l) {
    l.zoom = fit(l.zoom, 0.6f, 3.0f, 1.0f);
    l.emphasis = fit(l.emphasis, 1.0f, 2.0f, 1.3f);
    l.spacing = finite_or(l.spacing, 6.0f);
    l.anchor = fit(l.anchor, 0.0f, 1.0f, 0.5f);
}

// A plug-in's state file is later joined to the effects folder, so only a
// bare file name is kept; any other name is dropped (the slot then keeps no
// state file).
bool bare_file_name(const std::string& name) {
    // The explicit length of 3 keeps the NUL in the search set; built from the literal alone, the
    // view would end before it. An empty name passes, which is how a slot without a state file
    // looks.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos &&
           name != "." && name != "..";
}

// Only the name is cleared. The slot stays in the chain, so the order and number of effects do not
// change.
void sanitize(std::vector<FxSlotSettings>& chain) {
    for (FxSlotSettings& slot : chain)
        if (!bare_file_name(slot.state_file)) slot.state_file.clear();
}

void sanitize(MachineView& v) {
    v.width = fit(v.width, WIDTH_MIN, WIDTH_MAX, 760.0f);
}

// The strip's own effect chain is not handled here; sanitize_state_files goes through it.
void sanitize(InputSettings& s) {
    s.channel = std::min<std::uint16_t>(s.channel, 63);
    s.trim_db = fit(s.trim_db, -24.0f, 24.0f, 0.0f);
    for (float& g : s.eq) g = fit(g, -15.0f, 15.0f, 0.0f);
    s.pan = fit(s.pan, -1.0f, 1.0f, 0.0f);
    s.fader = fit(s.fader, 0.0f, 1.0f, 0.8f);
}

void sanitize(DjUnitSettings& u) {
    u.target = std::min<std::uint8_t>(u.target, 4);
    // Any non-finite mix, negative infinity included, becomes 1, while a finite negative one
    // becomes 0.
    if (!std::isfinite(u.mix) || u.mix > 1.0f)
        u.mix = 1.0f;
    else if (u.mix < 0.0f)
        u.mix = 0.0f;
}

// Only the pan has a range. Level, pitch and decay just have to be finite.
void sanitize(DrumChannelSettings& c) {
    c.level = finite_or(c.level, 0.8f);
    c.pan = fit(c.pan, -1.0f, 1.0f, 0.0f);
    c.pitch = finite_or(c.pitch, 0.0f);
    c.decay = finite_or(c.decay, 1.0f);
}

// Every character that is not a decimal digit becomes one '0', however
// many bytes it takes in UTF-8.
std::string digits_only(const std::string& row) {
    std::string out;
    out.reserve(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
        const auto byte = static_cast<unsigned char>(row[i]);
        if (byte >= '0' && byte <= '9') {
            out.push_back(static_cast<char>(byte));
        } else if ((byte & 0xC0) != 0x80 || out.empty()) {
            // One '0' for a whole character keeps the later steps in place: "1é3" is four bytes
            // and becomes "103". A continuation byte has the form 10xxxxxx and is skipped, except
            // at the very start of a row, where it still yields a '0'.
            out.push_back('0');  // the first byte of a character
        }
        // A continuation byte belongs to the character already replaced.
    }
    return out;
}

// The number and length of the rows are left as loaded, even when they differ from `steps`.
void sanitize(PatternSettings& p) {
    p.shuffle = finite_or(p.shuffle, 0.0f);
    for (std::string& row : p.rows) row = digits_only(row);
}

void sanitize(LoopSlotSettings& s) {
    s.beats = finite_or(s.beats, 0.0);
    s.gain = finite_or(s.gain, 1.0f);
    s.offset = finite_or(s.offset, 0.0);
}

// Shared by the looper and its stored scenes. List lengths are not changed; fitting them to the
// grid is the job of fit_looper_grid.
void sanitize_columns(std::vector<LoopSlotSettings>& slots, std::vector<float>& col_level) {
    for (auto& s : slots) sanitize(s);
    for (float& l : col_level) l = finite_or(l, 0.8f);
}

void sanitize(DrumSettings& d) {
    d.level = finite_or(d.level, 0.8f);
    sanitize(d.chain);
    for (auto& c : d.channels) sanitize(c);
    for (auto& p : d.patterns) sanitize(p);
    for (auto& [name, preset] : d.presets) {
        // A level of 0 or less is finite and so survives, which keeps its meaning of "use the
        // machine's level". Limiting it to a positive range would break that.
        preset.level = finite_or(preset.level, 0.8f);
        for (auto& c : preset.channels) sanitize(c);
    }
}

void sanitize(LooperSettings& l) {
    l.level = finite_or(l.level, 0.8f);
    l.quantize = finite_or(l.quantize, 4.0f);
    sanitize_columns(l.slots, l.col_level);
    sanitize(l.chain);
    for (auto& [name, preset] : l.presets) {
        sanitize_columns(preset.slots, preset.col_level);
        // A quantize of 0 must pass through, since it tells the scene to keep the looper's own
        // value. Only a non-finite one becomes 4.
        preset.quantize = finite_or(preset.quantize, 4.0f);
    }
}

void sanitize(NoteMachineSettings& m) {
    m.level = finite_or(m.level, 0.7f);
    sanitize(m.chain);
    for (auto& p : m.patterns) p.shuffle = finite_or(p.shuffle, 0.0f);
    for (float& k : m.knobs) k = finite_or(k, 0.0f);
    // Knob values can arrive by position or by name, so both forms are checked before the rack
    // merges them.
    for (auto& [name, k] : m.knobs_by_name) k = finite_or(k, 0.0f);
    for (auto& [name, values] : m.presets)
        for (float& v : values) v = finite_or(v, 0.0f);
    // The root is limited, not wrapped: 12 becomes 11 and not 0.
    m.scale_root = std::min<std::uint8_t>(m.scale_root, 11);
}

// A 14-bit CC's MSB controller is at most 31, an NRPN number at most 16383.
std::uint16_t limit_number(bool cc14, bool nrpn, std::uint16_t number) {
    // A 14-bit controller pairs number n with n + 32 for its low byte, so 31 is the last that has
    // a partner (63). Numbers of other kinds than these two pass through unchanged.
    if (cc14) return std::min(number, CC14_MAX);
    if (nrpn) return std::min(number, NRPN_MAX);
    return number;
}

template <typename T>
void resize_to(std::vector<T>& list, std::size_t n, const T& fill) {
    // Entries already present keep their values; a short list is padded with copies of `fill` and
    // a long one loses its tail.
    list.resize(n, fill);
}

// The chains of the sections that have no rules of their own for them.
void sanitize_state_files(Settings& s) {
    sanitize(s.fx.chain);
    for (auto* strips : {&s.inputs.slots, &s.inputs.voices})
        for (InputSettings& strip : *strips) sanitize(strip.chain);
    // A unit without a plug-in has no state file to check, so it is skipped.
    for (DjUnitSettings& unit : s.dj.units)
        if (unit.plugin && !bare_file_name(unit.plugin->state_file)) unit.plugin->state_file.clear();
}

}  // namespace

std::uint16_t AudioSettings::channels_needed() const {
    // Pairs are stored by their zero-based first channel, so a pair starting at 4 needs 6
    // channels. The sum is made in 32 bits because 65535 + 2 would wrap in 16; the result is
    // capped on return.
    std::uint32_t needed = std::uint32_t{channel_offset} + 2;
    if (monitor_pair) needed = std::max(needed, std::uint32_t{*monitor_pair} + 2);
    if (player_pair) needed = std::max(needed, std::uint32_t{*player_pair} + 2);
    // A negative entry means the deck has no pair of its own and adds nothing to the count.
    for (std::int32_t first : deck_pairs)
        if (first >= 0) needed = std::max(needed, static_cast<std::uint32_t>(first) + 2);
    return static_cast<std::uint16_t>(
        std::min<std::uint32_t>(needed, std::numeric_limits<std::uint16_t>::max()));
}

Dynamics Dynamics::clamp() const {
    // Works on a copy, so fields without a range carry over and the original is untouched. The
    // caller has to store the result.
    Dynamics d = *this;
    d.threshold_db = fit(threshold_db, -48.0f, 0.0f, -18.0f);
    d.ratio = fit(ratio, 1.0f, 20.0f, 4.0f);
    d.attack_ms = fit(attack_ms, 0.1f, 200.0f, 10.0f);
    d.release_ms = fit(release_ms, 10.0f, 2000.0f, 150.0f);
    d.knee_db = fit(knee_db, 0.0f, 12.0f, 6.0f);
    d.makeup_db = fit(makeup_db, 0.0f, 24.0f, 0.0f);
    d.ceiling_db = fit(ceiling_db, -12.0f, 0.0f, -1.0f);
    d.limit_release_ms = fit(limit_release_ms, 10.0f, 1000.0f, 80.0f);
    return d;
}

void EqSettings::sanitize() {
    for (std::size_t i = 0; i < bands.size(); ++i) {
        EqBand& b = bands[i];
        // A band with an unusable frequency or Q falls back to the default of the same index, so
        // DEFAULT_EQ_BANDS must have an entry for every band.
        const EqBand& home = DEFAULT_EQ_BANDS[i];
        b.freq = fit(b.freq, 20.0f, 20000.0f, home.freq);
        b.gain_db = fit(b.gain_db, -18.0f, 18.0f, 0.0f);
        b.q = fit(b.q, 0.1f, 18.0f, home.q);
    }
}

std::optional<AudioBackend> backend_of_device(std::string_view id) {
    // Takes the text before the first colon: "alsa:hw:0" gives "alsa". Without a colon the whole
    // id comes back, the sizes match and no backend is reported, so a bare "alsa" names none.
    const std::string_view api = id.substr(0, id.find(':'));
    if (api.size() == id.size()) return std::nullopt;
    if (api == "pulse") return AudioBackend::Pulse;
    if (api == "alsa") return AudioBackend::Alsa;
    if (api == "jack") return AudioBackend::Jack;
    return std::nullopt;
}

void sanitize(AudioSettings& audio) {
    // The backend is the one the chosen device plays through. An ALSA device
    // chosen among the desktop's outputs (files of earlier versions) is an
    // ALSA device of its own: the device moves to `asio_driver`.
    if (audio.backend == AudioBackend::Pulse && audio.wasapi_device &&
        backend_of_device(*audio.wasapi_device) == AudioBackend::Alsa) {
        audio.backend = AudioBackend::Alsa;
        audio.asio_driver = std::move(audio.wasapi_device);
        // A moved-from optional still counts as holding a value, so it has to be emptied
        // explicitly.
        audio.wasapi_device.reset();
    }
    // Runs after the move above, so a device just moved is looked at too. A device whose prefix
    // names no multi-channel backend leaves the current choice alone.
    if (multi_channel(audio.backend) && audio.asio_driver)
        if (const auto api = backend_of_device(*audio.asio_driver); api && multi_channel(*api))
            audio.backend = *api;
    // Keeps channels_needed() and the routing within a 64-channel device.
    audio.channel_offset = std::min<std::uint16_t>(audio.channel_offset, PAIR_MAX);
    // The lower bound is -1, not 0, so that "no pair" survives: -5 becomes -1 and 70 becomes 62.
    for (std::int32_t& first : audio.deck_pairs) first = std::clamp(first, -1, PAIR_MAX);
}

void sanitize(PlaybackSettings& p) {
    p.volume_db = fit(p.volume_db, -60.0f, 0.0f, 0.0f);
    p.radio_db = fit(p.radio_db, -60.0f, 6.0f, 0.0f);
    p.deck_db = fit(p.deck_db, -60.0f, 6.0f, 0.0f);
    p.monitor_db = fit(p.monitor_db, -60.0f, 6.0f, 0.0f);
    p.cue_mix = fit(p.cue_mix, 0.0f, 1.0f, 0.0f);
    p.target_lufs = fit(p.target_lufs, -30.0f, -5.0f, -14.0f);
    // The range first: the tempo is limited by the sanitised range.
    p.tempo_range = fit(p.tempo_range, 1.0f, 100.0f, 8.0f);
    // With a range of 8, a tempo of 12 becomes 8. The range is at least 1 by now, so the lower
    // bound cannot exceed the upper one, as std::clamp requires.
    p.tempo = fit(p.tempo, -p.tempo_range, p.tempo_range, 0.0f);
    sanitize(p.scratch);
    sanitize(p.jog);
}

void sanitize(UiSettings& ui) {
    // Zero and negative spans go to the default, as there is no smallest allowed value to move
    // them to.
    if (!(std::isfinite(ui.zoom_secs) && ui.zoom_secs > 0.0)) ui.zoom_secs = 12.0;
    // A bad width is removed together with its key instead of being replaced by a number.
    std::erase_if(ui.column_widths, [](const auto& entry) {
        return !(std::isfinite(entry.second) && entry.second > 0.0f);
    });
    ui.chat_width = fit(ui.chat_width, WIDTH_MIN, WIDTH_MAX, 400.0f);
    ui.lyrics_width = fit(ui.lyrics_width, WIDTH_MIN, WIDTH_MAX, 340.0f);
    ui.rack_width = fit(ui.rack_width, WIDTH_MIN, WIDTH_MAX, 520.0f);
    ui.devices_width = fit(ui.devices_width, WIDTH_MIN, WIDTH_MAX, 460.0f);
    sanitize(ui.lyrics_look);
    ui.mono.tint_amount = fit(ui.mono.tint_amount, 0.0f, 1.0f, 0.0f);
}

void sanitize(MidiSettings& midi) {
    // Incoming and outgoing messages use different kind enums, so limit_number takes two flags and
    // serves both.
    for (MidiMapping& m : midi.mappings)
        m.control.number = limit_number(m.control.kind == MidiControlKind::Cc14,
                                        m.control.kind == MidiControlKind::Nrpn, m.control.number);
    for (MidiOutMapping& o : midi.outs)
        o.message.number = limit_number(o.message.kind == OutMessageKind::Cc14,
                                        o.message.kind == OutMessageKind::Nrpn, o.message.number);
}

void sanitize(DjSettings& dj) {
    dj.decks = std::clamp<std::uint8_t>(dj.decks, 1, DJ_DECKS);
    // The range must equal a list entry exactly; a value in between is replaced, not rounded. NaN
    // equals nothing, so it ends at 0.08 as well.
    if (std::find(DJ_TEMPO_RANGES.begin(), DJ_TEMPO_RANGES.end(), dj.tempo_range) ==
        DJ_TEMPO_RANGES.end())
        dj.tempo_range = 0.08f;
    dj.jump_beats = std::clamp<std::uint32_t>(dj.jump_beats, 1, 64);
    // Surplus units are dropped, but a short list is not padded.
    if (dj.units.size() > DJ_UNITS) dj.units.resize(DJ_UNITS);
    for (auto& u : dj.units) sanitize(u);
    dj.clock_bpm = fit(dj.clock_bpm, 40.0f, 250.0f, 120.0f);
    sanitize(dj.scratch);
    // Sized by DJ_DECKS and not by `dj.decks`, so every possible deck has an entry however many
    // are in use.
    resize_to(dj.jogs, DJ_DECKS, JogSettings{});
    for (auto& j : dj.jogs) sanitize(j);
    dj.flux.resize(DJ_DECKS, false);
}

void sanitize(InputsSettings& inputs) {
    // Not finite: 330, which is not the default.
    inputs.panel_height = fit(inputs.panel_height, 180.0f, 900.0f, 330.0f);
    for (auto& s : inputs.slots) sanitize(s);
    for (auto& s : inputs.voices) sanitize(s);
}

void sanitize(PartsSettings& parts) {
    for (auto& lane : parts.lanes) {
        lane.volume = fit(lane.volume, 0.0f, 1.0f, 1.0f);
        sanitize(lane.chain);
    }
}

void sanitize(RackSettings& rack) {
    // The list holds pointers because an initializer list of values would hold copies, and the
    // changes would be lost.
    for (MachineView* v :
         {&rack.drum_view, &rack.looper_view, &rack.bass_view, &rack.synth_view, &rack.seq_view})
        sanitize(*v);
    rack.bpm = fit(rack.bpm, 20.0f, 999.0f, 120.0f);
    sanitize(rack.chain);
    sanitize(rack.drum);
    sanitize(rack.looper);
    for (NoteMachineSettings* m : {&rack.bass, &rack.synth, &rack.seq}) sanitize(*m);
}

void sanitize(ChatSettings& chat) {
    chat.bot.temperature = fit(chat.bot.temperature, 0.0f, 2.0f, 0.8f);
}

void sanitize(Settings& s) {
    // Covers the chains that the section rules below do not visit. A new section with a chain
    // needs its state file names checked either there or in its own overload.
    sanitize_state_files(s);
    sanitize(s.audio);
    sanitize(s.playback);
    sanitize(s.ui);
    sanitize(s.midi);
    s.dynamics = s.dynamics.clamp();
    s.eq.sanitize();
    sanitize(s.dj);
    sanitize(s.inputs);
    sanitize(s.parts);
    sanitize(s.rack);
    sanitize(s.chat);
}

}  // namespace ks_core::settings
