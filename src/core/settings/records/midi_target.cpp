// Display texts of the MIDI-learn targets and controls, control matching.

#include "core/settings/records/midi_target.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "core/text.hpp"

namespace ks_core::settings {

namespace {

using text::FillArg;
using text::tr;
using text::translate;

// Every index is stored from 0 and shown from 1. The sum is an int, so the highest index, 255,
// shows as 256 and does not wrap to 0.
int one_based(std::uint8_t index) {
    return int{index} + 1;
}

// The equalizer band word: 0 low, 1 mid, 2 and above high.
std::string band_word(std::uint8_t band) {
    // The word is translated here, on its own, because callers put it as a ready text into
    // templates such as "EQ {band}". A translation of the template therefore has to work with any
    // of the three words.
    if (band == 0) return std::string(translate("low"));
    if (band == 1) return std::string(translate("mid"));
    return std::string(translate("high"));
}

// A slot name: a letter for each eight slots ("Z" from slot 200 on) and the
// slot's place among its eight, from 1.
std::string slot_name(std::uint8_t s) {
    // Slot 0 is A1, slot 7 is A8, slot 8 is B1 and slot 199 is Y8. The cap holds only the letter:
    // 200 to 207 give Z1 to Z8, and 208 starts at Z1 again. The name is thus for display and
    // cannot be turned back into a slot number.
    const char letter = static_cast<char>('A' + std::min(s / 8, 25));
    return fmt::format("{}{}", letter, s % 8 + 1);
}

// A bank name: the letter of the bank, "Z" from 25 on.
std::string bank_name(std::uint8_t b) {
    // The template argument of min is spelled out because b and 25 have different types and
    // deduction would not compile. The string constructor takes a count and a character, so the
    // result is exactly one letter: 0 gives "A", 3 gives "D".
    return std::string(1, static_cast<char>('A' + std::min<int>(b, 25)));
}

// The shortest decimal that reads back exactly, no trailing zeros, no point
// for whole numbers.
std::string short_decimal(double v) {
    return fmt::format("{}", v);
}

// The size counts eighths of a beat. The sizes below one beat that are powers of two read as
// fractions, the rest as decimals: 3 gives "0.375", 8 gives "1", 12 gives "1.5". The division is
// by 8.0, as an integer division would drop the part below a beat.
std::string beat_loop_size(std::uint16_t eighths) {
    switch (eighths) {
        case 1:
            return "1/8";
        case 2:
            return "1/4";
        case 4:
            return "1/2";
        default:
            return short_decimal(eighths / 8.0);
    }
}

// A page covers sixteen steps, counted from 1 on screen: page 0 fills in 1 and 16, page 2 fills in
// 33 and 48. The arithmetic is done in int, so even page 255 (4081 to 4096) does not overflow the
// byte. The template must hold both {from} and {to}.
std::string page_text(std::string_view templ, std::uint8_t page) {
    const int from = 16 * int{page} + 1;
    return tr(templ, {{"from", from}, {"to", from + 15}});
}

// The text is only the {control} part of a deck target; MidiTarget::label() puts the deck number
// in front.
std::string deck_ctl_text(const DeckCtl& c) {
    // The kind is used as the index, so the entries must stand in the order of DeckCtlKind. A new
    // kind needs its text at the same place and a larger array size: swapped entries still compile
    // and put the wrong name on a control.
    static constexpr std::array<std::string_view, 31> TEXTS{
        "Play / pause",
        "Cue",
        "Sync on / off",
        "Clock master",
        "Keylock",
        "Key down a semitone",
        "Key up a semitone",
        "Match the key",
        "Beat loop",
        "Halve the loop",
        "Double the loop",
        "Loop in",
        "Loop out",
        "Loop / reloop",
        "Beat jump back",
        "Beat jump forward",
        "Bend down (held)",
        "Bend up (held)",
        "Tempo",
        "Tempo range",
        "Stems on / off",
        "Stem {n} mute",
        "Stem {n} solo",
        "Stem {n} volume",
        "Beat grid earlier",
        "Beat grid later",
        "Beat 1 at the playhead",
        "Jog: touch",
        "Jog: turn (scratch)",
        "Jog: outer ring (bend)",
        "Flux on / off",
    };
    // The stem number is handed over for every kind, though only the three stem templates contain
    // {n}. Stem 0 shows as 1. The index is not range-checked, so the kind has to be one of the
    // enumerators.
    return tr(TEXTS[static_cast<std::size_t>(c.kind)], {{"n", one_based(c.stem)}});
}

std::string channel_ctl_text(const ChannelCtl& c) {
    using K = ChannelCtlKind;
    // One value field serves several kinds, and the case decides how it is read: as a band, an
    // effect unit or a crossfader side. The switch has no default, which lets a compiler warn when
    // a new kind is added without a text.
    switch (c.kind) {
        case K::Gain:
            return tr("Gain");
        case K::Eq:
            return tr("EQ {band}", {{"band", band_word(c.value)}});
        case K::Kill:
            return tr("Kill {band}", {{"band", band_word(c.value)}});
        case K::Filter:
            return tr("Filter");
        case K::Resonance:
            return tr("Filter resonance");
        case K::Send:
            return tr("Send to effect unit {n}", {{"n", one_based(c.value)}});
        case K::Gate:
            return tr("Gate on / off");
        case K::GateRate:
            return tr("Gate rate");
        case K::GateDepth:
            return tr("Gate depth");
        case K::Repeat:
            return tr("Beat repeat (held)");
        case K::RepeatSize:
            return tr("Beat repeat length");
        case K::Comp:
            return tr("Compressor on / off");
        case K::Limit:
            return tr("Limiter on / off");
        case K::Volume:
            return tr("Volume");
        case K::Pfl:
            return tr("Headphones (cue)");
        case K::Side:
            // Only 1 means side A; 0 and anything above 1 read as B. This differs from the
            // zero-based indexes elsewhere, where 0 is the first item.
            return tr("Crossfader side {side}", {{"side", c.value == 1 ? "A" : "B"}});
    }
    // Reached only with a kind outside the enumerators, for instance one cast from a raw number.
    // The caller then gets an empty text. The other switches over a kind end the same way.
    return {};
}

std::string fx_ctl_text(const FxCtl& c) {
    using K = FxCtlKind;
    // These texts begin in lower case because they follow the colon in "Effect unit {n}:
    // {control}" and do not stand alone.
    switch (c.kind) {
        case K::On:
            return tr("on / off");
        case K::Learn:
            return tr("learn knobs");
        case K::Mix:
            return tr("level");
        case K::Knob:
            return tr("knob {k}", {{"k", one_based(c.value)}});
        case K::Send:
            return tr("as a send");
        case K::Insert:
            // The place holds two meanings in one number: 0 to 3 are decks, shown as 1 to 4, and
            // all higher values mean the master. Place 3 gives deck 4, place 4 already gives the
            // master text.
            if (c.value <= 3) return tr("insert on deck {n}", {{"n", one_based(c.value)}});
            return tr("insert on the master");
    }
    return {};
}

std::string clock_ctl_text(ClockCtl c) {
    // Indexed by the enumerator itself, so the order must follow ClockCtl. The entries are
    // complete labels with their own "Clock" prefix, since MidiTarget::label() returns them
    // unchanged.
    static constexpr std::array<std::string_view, 8> TEXTS{
        "Clock: AUTO (from a playing deck)",
        "Clock: MAIN (its own tempo)",
        "Clock tempo down",
        "Clock tempo up",
        "Clock tempo",
        "Clock: EXT (an external MIDI clock)",
        "Clock bend down (held)",
        "Clock bend up (held)",
    };
    return tr(TEXTS[static_cast<std::size_t>(c)]);
}

// Only Eq reads the band field; the other kinds ignore it. The result goes behind the strip number
// in MidiTarget::label().
std::string strip_ctl_text(const StripCtl& c) {
    using K = StripCtlKind;
    switch (c.kind) {
        case K::On:
            return tr("capture on / off");
        case K::Gain:
            return tr("gain");
        case K::LowCut:
            return tr("low cut");
        case K::Eq:
            return tr("EQ {band}", {{"band", band_word(c.band)}});
        case K::Pan:
            return tr("pan");
        case K::Fader:
            return tr("fader");
        case K::Mute:
            return tr("mute");
        case K::Cue:
            return tr("cue");
        case K::AirOnly:
            return tr("master / air only");
    }
    return {};
}

std::string eq_band_ctl_text(EqBandCtl c) {
    switch (c) {
        case EqBandCtl::On:
            return tr("on / off");
        case EqBandCtl::Freq:
            return tr("frequency");
        case EqBandCtl::Gain:
            return tr("gain");
        case EqBandCtl::Q:
            // Returned without a lookup, so the letter is the same in every language.
            return "Q";  // not translated
    }
    return {};
}

std::string roll_ctl_text(const RollCtl& c) {
    // The order must follow RollCtlKind, as the kind is the index. Each entry is a whole label
    // with its prefix, because no outer template is put around it.
    static constexpr std::array<std::string_view, 14> TEXTS{
        "Piano roll: the part before",
        "Piano roll: the part after",
        "Piano roll: snap {n}",
        "Piano roll: the next snap",
        "Piano roll: follow the playhead",
        "Piano roll: quantize",
        "Piano roll: delete the selected notes",
        "Piano roll: undo",
        "Piano roll: select all",
        "Piano roll: new part",
        "Piano roll: remove the part",
        "Piano roll: export MIDI",
        "Piano roll: zoom",
        "Piano roll: scroll the keys",
    };
    // Only the Snap entry contains {n}: a value of 0 there names snap 1. For the other kinds the
    // argument has no place to go.
    return tr(TEXTS[static_cast<std::size_t>(c.kind)], {{"n", one_based(c.value)}});
}

// The machine is not named here: the Notes case of rack_ctl_text() puts its name in front. The
// value is read by kind, so 9 is slot "B2" for Pattern, bank "J" for PatternBank and knob 10 for
// Knob.
std::string note_ctl_text(const NoteCtl& c) {
    using K = NoteCtlKind;
    switch (c.kind) {
        case K::On:
            return tr("pattern on / off");
        case K::Level:
            return tr("level");
        case K::Fx:
            return tr("its plugins");
        case K::Pattern:
            return tr("pattern {slot}", {{"slot", slot_name(c.value)}});
        case K::PatternBank:
            return tr("pattern bank {bank}", {{"bank", bank_name(c.value)}});
        case K::Preset:
            return tr("preset {slot}", {{"slot", slot_name(c.value)}});
        case K::PresetBank:
            return tr("preset bank {bank}", {{"bank", bank_name(c.value)}});
        case K::Store:
            return tr("store the preset");
        case K::Knob:
            return tr("knob {n}", {{"n", one_based(c.value)}});
        case K::BendDown:
            return tr("bend down (held)");
        case K::BendUp:
            return tr("bend up (held)");
        case K::Clear:
            return tr("clear the pattern");
        case K::CopyNext:
            return tr("copy the pattern to the next");
        case K::TransposeDown:
            return tr("pattern a semitone down");
        case K::TransposeUp:
            return tr("pattern a semitone up");
        case K::Steps:
            return tr("steps");
        case K::Page:
            return page_text("steps {from}–{to}", c.value);
        case K::PresetPrev:
            return tr("the sound before");
        case K::PresetNext:
            return tr("the sound after");
        case K::ShiftLeft:
            return tr("the pattern a step earlier");
        case K::ShiftRight:
            return tr("the pattern a step later");
        case K::Random:
            return tr("a new pattern in the scale");
    }
    return {};
}

// Machine names are fixed and never go through translation. The views point at string literals, so
// they stay valid after the call and the caller need not copy them.
std::string_view machine_name(NoteMachineKey m) {
    switch (m) {
        case NoteMachineKey::Bass:
            return "KESTRUNEBASS";
        case NoteMachineKey::Synth:
            return "KESTRUNESYNTH";
        case NoteMachineKey::Seq:
            return "KESTRUNESEQUENCER";
    }
    return {};
}

std::string rack_ctl_text(const RackCtl& c) {
    using K = RackCtlKind;
    const std::uint8_t v = c.value;
    // Built once for the many cases that show the value counted from 1. Cases that read it
    // otherwise, such as slots, banks, resolution and dynamics, use v directly and ignore n.
    const FillArg n{"n", one_based(v)};
    switch (c.kind) {
        case K::Internal:
            return tr("Rack: master clock / its own");
        case K::Run:
            return tr("Rack: run");
        case K::BpmDown:
            return tr("Rack: tempo down");
        case K::BpmUp:
            return tr("Rack: tempo up");
        case K::Bpm:
            return tr("Rack: tempo");
        case K::DrumOn:
            return tr("KESTRUNEDRUM: pattern on / off");
        case K::Pattern:
            return tr("KESTRUNEDRUM: pattern {slot}", {{"slot", slot_name(v)}});
        case K::PatternBank:
            return tr("KESTRUNEDRUM: pattern bank {bank}", {{"bank", bank_name(v)}});
        case K::Steps:
            return tr("KESTRUNEDRUM: steps");
        case K::Resolution:
            // The value is a multiplier of quarter steps, not an index: 1 gives 1/4, 2 gives 1/8,
            // 4 gives 1/16. Adding one here, as for the indexes, would show the wrong length.
            return tr("KESTRUNEDRUM: steps of 1/{n}", {{"n", 4 * int{v}}});
        case K::Shuffle:
            return tr("KESTRUNEDRUM: shuffle");
        case K::DrumLevel:
            return tr("KESTRUNEDRUM: level");
        case K::DrumPreset:
            return tr("KESTRUNEDRUM: preset {slot}", {{"slot", slot_name(v)}});
        case K::DrumPresetBank:
            return tr("KESTRUNEDRUM: preset bank {bank}", {{"bank", bank_name(v)}});
        case K::DrumStore:
            return tr("KESTRUNEDRUM: store the preset");
        case K::DrumFx:
            return tr("KESTRUNEDRUM: its plugins");
        case K::Page:
            return page_text("KESTRUNEDRUM: steps {from}–{to}", v);
        case K::Velocity:
            // The dynamic level already counts from 1, so it is shown as it is. A level of 0, the
            // field's default, is raised to 1 and gets the same text as level 1.
            return tr("KESTRUNEDRUM: step dynamic {n}", {{"n", std::max<int>(v, 1)}});
        case K::Clear:
            return tr("KESTRUNEDRUM: clear the pattern");
        case K::CopyNext:
            return tr("KESTRUNEDRUM: copy the pattern to the next");
        case K::Pad:
            return tr("KESTRUNEDRUM: pad {n}", {n});
        case K::ChannelMute:
            return tr("KESTRUNEDRUM: channel {n} mute", {n});
        case K::ChannelSolo:
            return tr("KESTRUNEDRUM: channel {n} solo", {n});
        case K::ChannelPitch:
            return tr("KESTRUNEDRUM: channel {n} pitch", {n});
        case K::ChannelDecay:
            return tr("KESTRUNEDRUM: channel {n} decay", {n});
        case K::ChannelPan:
            return tr("KESTRUNEDRUM: channel {n} pan", {n});
        case K::ChannelLevel:
            return tr("KESTRUNEDRUM: channel {n} level", {n});
        case K::LaunchOn:
            // Here the value selects a launch setting, and 4 and above all mean "at once". Each
            // branch returns, the default included, so control cannot run on into StopAll.
            switch (v) {
                case 0:
                    return tr("ZEROREREZURE: launch on the beat");
                case 1:
                    return tr("ZEROREREZURE: launch on the bar");
                case 2:
                    return tr("ZEROREREZURE: launch on two bars");
                case 3:
                    return tr("ZEROREREZURE: launch on four bars");
                default:
                    return tr("ZEROREREZURE: launch at once");
            }
        case K::StopAll:
            return tr("ZEROREREZURE: stop all");
        case K::LooperFx:
            return tr("ZEROREREZURE: its plugins");
        case K::LooperLevel:
            return tr("ZEROREREZURE: level");
        case K::LooperPreset:
            return tr("ZEROREREZURE: preset {slot}", {{"slot", slot_name(v)}});
        case K::LooperPresetBank:
            return tr("ZEROREREZURE: preset bank {bank}", {{"bank", bank_name(v)}});
        case K::LooperStore:
            return tr("ZEROREREZURE: store the preset");
        case K::Slot:
            return tr("ZEROREREZURE: slot {n}", {n});
        case K::ColumnStop:
            return tr("ZEROREREZURE: stop column {n}", {n});
        case K::ColumnMute:
            return tr("ZEROREREZURE: column {n} mute", {n});
        case K::ColumnLevel:
            return tr("ZEROREREZURE: column {n} level", {n});
        case K::Step:
            // Step is the one kind that needs two numbers: value is the drum channel and step the
            // position on the page. A value of 2 with step 4 fills in channel 3, step 5. The step
            // is relative to the page shown, not to the whole pattern.
            return tr("KESTRUNEDRUM: channel {n}, step {k} of the page shown",
                      {n, {"k", one_based(c.step)}});
        case K::Kit:
            return tr("KESTRUNEDRUM: kit {n}", {n});
        case K::KitNext:
            return tr("KESTRUNEDRUM: the next kit");
        case K::ChannelSound:
            return tr("KESTRUNEDRUM: channel {n} sound", {n});
        case K::LibraryPrev:
            return tr("ZEROREREZURE: the loop before in the library");
        case K::LibraryNext:
            return tr("ZEROREREZURE: the loop after in the library");
        case K::LibraryBrowse:
            return tr("ZEROREREZURE: browse the library");
        case K::LibraryLoad:
            return tr("ZEROREREZURE: load the loop picked");
        case K::LibraryAddFolder:
            return tr("ZEROREREZURE: add a folder of loops");
        case K::LibraryRefresh:
            return tr("ZEROREREZURE: look for loops again");
        case K::LibraryOpen:
            return tr("ZEROREREZURE: open the Loops library");
        case K::AllSteps:
            return tr("KESTRUNEDRUM: every step, or sixteen a page");
        case K::Then:
            return tr("KESTRUNEDRUM: the pattern that follows");
        case K::Repeats:
            return tr("KESTRUNEDRUM: plays before the next follows");
        case K::RackFx:
            return tr("Rack: its plugins");
        case K::External:
            return tr("Clock: external MIDI clock");
        case K::ClockBendDown:
            return tr("Clock: bend down (held)");
        case K::ClockBendUp:
            return tr("Clock: bend up (held)");
        case K::DrumBendDown:
            return tr("KESTRUNEDRUM: bend down (held)");
        case K::DrumBendUp:
            return tr("KESTRUNEDRUM: bend up (held)");
        case K::LooperBendDown:
            return tr("ZEROREREZURE: bend down (held)");
        case K::LooperBendUp:
            return tr("ZEROREREZURE: bend up (held)");
        case K::Scene:
            return tr("ZEROREREZURE: scene {n} (the row's loops)", {n});
        case K::ColumnSolo:
            return tr("ZEROREREZURE: column {n} solo", {n});
        case K::Legato:
            return tr("ZEROREREZURE: legato");
        // The only kind that reads the machine and note fields. Synth with a Knob control of value
        // 2 gives the synth's name, a colon and the text for knob 3.
        case K::Notes:
            // Not a table entry: the fixed machine name, then the control.
            return fmt::format("{}: {}", machine_name(c.machine), note_ctl_text(c.note));
    }
    return {};
}

// The texts of the targets whose label is their own text alone (or their
// own template filled with {n}); the others are built in label().
constexpr std::array<std::string_view, MIDI_TARGET_COUNT> TARGET_TEXTS{
    "Filter cutoff",
    "Filter resonance",
    "Master volume",
    "Radio level",
    "Headphones level",
    "Headphones: cue / master mix",
    "Deck level",
    "Player tempo",
    "Player sync",
    "Player keylock",
    "Player bend down (held)",
    "Player bend up (held)",
    "Compressor threshold",
    "Compressor ratio",
    "Compressor gain",
    "Limiter ceiling",
    "Scroll the playlist",
    "Stem {n} volume",
    "Filter on / off",
    "Play / pause",
    "Loop / reloop",
    "Previous track",
    "Next track",
    "Stop after track",
    "CUE (held at the cue point: plays while held)",
    "CUP: play from the cue point",
    "Repeat the playlist",
    "Play the playlist in random order",
    "",  // BeatLoop
    "",  // TimeLoop
    "Halve the loop",
    "Double the loop",
    "Loop in",
    "Loop out",
    "",  // LoopMove
    "",  // LoopNudge
    "Snap to the beat grid",
    "Save the loop",
    "",  // BeatJump
    "",  // JumpSize
    "Filter type",
    "EQ on / off",
    "Effects on / off",
    "Compressor on / off",
    "Limiter on / off",
    "Normalization on / off",
    "Effect {n} on / off",
    "Re-analyze BPM",
    "Double the BPM",
    "Halve the BPM",
    "Playlist tab {n}",
    "Previous tab",
    "Next tab",
    "New tab",
    "Select the previous track",
    "Select the next track",
    "Play the selected track",
    "Cue the selected track on the headphones",
    "Show the playing track",
    "Tap the tempo",
    "Stems on / off",
    "MIDI parts on / off",
    "Stem {n} mute",
    "Stem {n} solo",
    "",  // DjDeck
    "",  // DjChannel
    "",  // DjFx
    "Crossfader",
    "DJ master level",
    "",  // DjClock
    "",  // Strip
    "",  // Lane
    "",  // Rack
    "",  // EqBand
    "",  // FxBypass
    "",  // Param
    "",  // ParamPress
    "",  // Roll
    "Send MIDI message {n}",
    "Player jog: touch",
    "Player jog: turn (scratch)",
    "Player jog: outer ring (bend)",
};

}  // namespace

// The index counts only for Input, Part and DjUnit, where 0 shows as 1. Machine names are returned
// as literals, while the other texts are translated. MidiTarget::label() uses the result as the
// {chain} part of plug-in targets.
std::string LanePart::label() const {
    using K = LanePartKind;
    switch (kind) {
        case K::Master:
            return tr("Master");
        case K::Input:
            return tr("Strip {n}", {{"n", one_based(index)}});
        case K::Part:
            return tr("Lane {n}", {{"n", one_based(index)}});
        case K::Drum:
            return "KESTRUNEDRUM";
        case K::Looper:
            return "ZEROREREZURE";
        case K::Bass:
            return "KESTRUNEBASS";
        case K::Synth:
            return "KESTRUNESYNTH";
        case K::Rack:
            return tr("Rack");
        case K::DjUnit:
            return tr("Effect unit {n}", {{"n", one_based(index)}});
    }
    return {};
}

std::string MidiTarget::label() const {
    using K = MidiTargetKind;
    // Prepared for all kinds, including the table texts at the end, which pick it up wherever they
    // contain {n}.
    const FillArg n{"n", one_based(index)};
    // Only the sign counts, not the size. A direction of 0, the field's default, reads as forward,
    // up or later.
    const bool back = direction < 0;
    switch (kind) {
        case K::BeatLoop:
            return tr("Beat loop {size}", {{"size", beat_loop_size(value)}});
        case K::TimeLoop:
            // Below one second the whole milliseconds are shown, from there on seconds without
            // trailing zeros: 999 gives "999 ms", 1000 gives "1 s", 1500 gives "1.5 s".
            if (value < 1000) return tr("Loop {ms} ms", {{"ms", int{value}}});
            return tr("Loop {secs} s", {{"secs", short_decimal(value / 1000.0)}});
        case K::LoopMove:
            // The choice is between two whole sentences and not a filled-in word, so that each
            // direction has its own translation entry.
            return tr(back ? "Move the loop back" : "Move the loop forward");
        case K::LoopNudge:
            // The index is the loop's edge here, not a number to show: 0 is the loop in point, any
            // other value the loop out point.
            if (index == 0) return tr(back ? "Loop in earlier" : "Loop in later");
            return tr(back ? "Loop out earlier" : "Loop out later");
        case K::BeatJump:
            return tr(back ? "Beat jump back" : "Beat jump forward");
        case K::JumpSize:
            return tr(back ? "Beat jump size down" : "Beat jump size up");
        case K::DjDeck:
            return tr("Deck {n}: {control}", {n, {"control", deck_ctl_text(deck_ctl)}});
        case K::DjChannel:
            return tr("Channel {n}: {control}", {n, {"control", channel_ctl_text(channel_ctl)}});
        case K::DjFx:
            return tr("Effect unit {n}: {control}", {n, {"control", fx_ctl_text(fx_ctl)}});
        case K::DjClock:
            return clock_ctl_text(clock_ctl);
        case K::Strip:
            return tr("Mixer strip {n}: {control}", {n, {"control", strip_ctl_text(strip_ctl)}});
        case K::Lane:
            // Every lane control returns from inside this inner switch. The empty return after it
            // catches values outside LaneCtl, which would otherwise run on into the Rack case.
            switch (lane_ctl) {
                case LaneCtl::Volume:
                    return tr("MIDI lane {n} volume", {n});
                case LaneCtl::Mute:
                    return tr("MIDI lane {n} mute", {n});
                case LaneCtl::Solo:
                    return tr("MIDI lane {n} solo", {n});
            }
            return {};
        case K::Rack:
            return rack_ctl_text(rack_ctl);
        case K::EqBand:
            return tr("EQ band {n}: {control}", {n, {"control", eq_band_ctl_text(band_ctl)}});
        case K::FxBypass:
            // The chain's own label comes first and is already translated. The index is the
            // plug-in slot within that chain: slot 0 is shown as plugin 1.
            return tr("{chain}: plugin {n} on / off", {{"chain", chain.label()}, n});
        // Both kinds share one text, so a Param and a ParamPress target with the same chain, slot
        // and parameter cannot be told apart by label. Use the kind or == for that.
        case K::Param:
        case K::ParamPress:
            // The parameter is 16 bits wide and is widened before the addition, so 65535 shows as
            // 65536 and does not wrap to 0.
            return tr("{chain}: plugin {n}, parameter {p}",
                      {{"chain", chain.label()}, n, {"p", int{value} + 1}});
        case K::Roll:
            return roll_ctl_text(roll_ctl);
        default:
            // The kind is the index into TARGET_TEXTS, so that table must keep the order of
            // MidiTargetKind and MIDI_TARGET_COUNT must equal the number of kinds. A kind whose
            // label needs more than {n} has to get its own case above, since this branch fills in
            // nothing else.
            return tr(TARGET_TEXTS[static_cast<std::size_t>(kind)], {n});
    }
}

std::string MidiControl::label() const {
    switch (kind) {
        case MidiControlKind::Cc:
            return fmt::format("CC {}", number);
        case MidiControlKind::Note:
            return fmt::format("Note {}", number);
        case MidiControlKind::Cc14:
            // Only the MSB controller is stored. The LSB is derived from it, as MIDI pairs
            // controllers 32 apart: number 7 shows as 7/39.
            return tr("14-bit CC {msb}/{lsb}", {{"msb", int{number}}, {"lsb", int{number} + 32}});
        case MidiControlKind::Nrpn:
            // Four hex digits, padded with zeros, hold every 16-bit parameter number: 300 shows as
            // 0x012C.
            return fmt::format("NRPN 0x{:04X}", number);
        case MidiControlKind::PitchBend:
            return tr("Pitch bend");
    }
    return {};
}

// Looser than ==, and the same whichever side it is called on. It is not transitive: plain CC 7
// and plain CC 39 both match the 14-bit CC 7, but not each other. It therefore cannot serve as an
// equality for grouping or as a map key.
bool MidiControl::matches(const MidiControl& other) const {
    using K = MidiControlKind;
    // A pitch bend has no number, so two of them match even if their unused number fields differ.
    // Two 14-bit controls match on the same MSB number only: 7 and 39 do not match here.
    if (kind == other.kind) return kind == K::PitchBend || number == other.number;
    // Finds the 14-bit side and the plain side in either order. The kinds differ from here on, so
    // the two pointers can never name the same object.
    const MidiControl* wide = kind == K::Cc14 ? this : other.kind == K::Cc14 ? &other : nullptr;
    const MidiControl* plain = kind == K::Cc ? this : other.kind == K::Cc ? &other : nullptr;
    // Any other mix of kinds, such as a note against a controller or an NRPN against a 14-bit CC,
    // has no message in common and ends here, even with equal numbers.
    if (wide == nullptr || plain == nullptr) return false;
    // A 14-bit CC 7 matches plain CC 7 (its MSB) and plain CC 39 (its LSB), but not CC 8. The sum
    // is an int, so a large number does not wrap round to a low controller.
    return plain->number == wide->number || plain->number == wide->number + 32;
}

}  // namespace ks_core::settings
