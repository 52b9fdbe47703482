/*
 * Turns MIDI mapping values into the words shown for them, and builds the grouped lists that a
 * picker can offer. Nothing is kept between calls: the lists are built afresh each time from fixed
 * sets of kinds and from the learn catalogue. A source made by source_groups can be handed to
 * out_source_label to get its text, with target sources read through the caller's callback. Labels
 * are translated here, while group titles leave in English and are looked up later.
 */
#include "app/ui/midi_editor/labels.hpp"

#include <fmt/format.h>

#include "app/midi_editor/search_lines.hpp"
#include "control/midi/catalogue.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui::midi_editor {

using namespace ks_core::settings;
using ks_core::text::tr;

std::string out_source_label(const OutSource& s, const TargetLabel& target_label) {
    // Stored indexes count from 0 and the texts from 1, so index 0 reads "Deck 1". The drum steps
    // use the same number: index 15 reads "step 16".
    const int deck = s.index + 1;
    switch (s.kind) {
        // The callback may be empty, and calling an empty std::function throws, so the target's
        // own label stands in for it.
        case OutSourceKind::Target: return target_label ? target_label(s.target) : s.target.label();
        case OutSourceKind::Beat: return tr("Beat (each beat)");
        case OutSourceKind::Downbeat: return tr("Beat (the bar's first)");
        case OutSourceKind::EndWarning: return tr("The track's end coming (blinks)");
        case OutSourceKind::Level: return tr("Level");
        case OutSourceKind::DjBeat: return tr("Deck {deck}: beat", {{"deck", deck}});
        case OutSourceKind::DjEndWarning: return tr("Deck {deck}: the track's end coming", {{"deck", deck}});
        case OutSourceKind::DjLevel: return tr("Deck {deck}: level", {{"deck", deck}});
        case OutSourceKind::DjLoaded: return tr("Deck {deck}: a track loaded", {{"deck", deck}});
        case OutSourceKind::DrumStep: return tr("KESTRUNEDRUM: step {n} playing", {{"n", deck}});
        case OutSourceKind::Text: {
            // A text source keeps its deck in s.text, apart from s.index, so it needs its own step
            // from 0-based to 1-based.
            const int d = s.text.deck + 1;
            switch (s.text.kind) {
                case OutTextKind::Title: return tr("Text: the title");
                case OutTextKind::Artist: return tr("Text: the artist");
                case OutTextKind::Bpm: return tr("Text: the BPM");
                case OutTextKind::Key: return tr("Text: the key");
                case OutTextKind::Elapsed: return tr("Text: the time");
                case OutTextKind::Remaining: return tr("Text: the time left");
                case OutTextKind::DjTitle: return tr("Text: deck {deck}'s title", {{"deck", d}});
                case OutTextKind::DjArtist: return tr("Text: deck {deck}'s artist", {{"deck", d}});
                case OutTextKind::DjBpm: return tr("Text: deck {deck}'s BPM", {{"deck", d}});
            }
        }
    }
    // Reached by a kind that no case names, and also by an unmatched text kind, since the inner
    // switch falls out to here. The caller then gets an empty string.
    return {};
}

// Each flag matters only to some modes: wheel chooses the wording for Absolute alone, high only
// for the three relative modes, and Button ignores both.
std::string mode_label(ControlMode mode, bool wheel, bool high) {
    switch (mode) {
        case ControlMode::Absolute:
            return tr(wheel ? "Wheel (its place, going round)" : "Knob or fader");
        // The pair in brackets is the value for one step up and one step down. In two's
        // complement, -1 is 128 - 1 = 127 in 7 bits and 16384 - 1 = 16383 in 14 bits.
        case ControlMode::RelativeTwos: return tr(high ? "Encoder (1 / 16383)" : "Encoder (1 / 127)");
        // Here the steps lie around a middle value: 64 + 1 and 64 - 1 in 7 bits, 8192 + 1 and 8192
        // - 1 in 14 bits.
        case ControlMode::RelativeOffset: return tr(high ? "Encoder (8193 / 8191)" : "Encoder (65 / 63)");
        case ControlMode::Button: return tr("Button");
        // The top bit is the sign and the rest the size, so one step down is 64 + 1 = 65, or 8192
        // + 1 = 8193 in high resolution.
        case ControlMode::RelativeSigned: return tr(high ? "Encoder (1 / 8193)" : "Encoder (1 / 65)");
    }
    return {};
}

std::string note_name(unsigned n) {
    // The cast comes before the subtraction because n is unsigned: for note 5, 5 / 12 is 0, and 0
    // - 1 would wrap to a huge number instead of giving octave -1. Note 61 has remainder 1 and
    // octave 5 - 1 = 4.
    return fmt::format("{}{}", kestruneplayer::midi_editor::NOTE_NAMES[n % 12], static_cast<int>(n / 12) - 1);
}

std::vector<PickGroup<MidiTarget>> target_groups(std::size_t sends) {
    std::vector<PickGroup<MidiTarget>> out;
    for (auto& g : ks_control::midi::learn_target_catalogue()) out.push_back({g.name, std::move(g.targets)});
    if (sends > 0) {
        PickGroup<MidiTarget> g{"MIDI messages", {}};
        // The message index is stored in one byte, so the list stops at 256 entries. With 300
        // messages it offers 0 to 255; without the limit, entry 256 would wrap to 0 and point at
        // the first message again.
        for (std::size_t i = 0; i < sends && i < 256; ++i)
            g.entries.push_back(MidiTarget::of(MidiTargetKind::Send, static_cast<std::uint8_t>(i)));
        out.push_back(std::move(g));
    }
    return out;
}

// The groups' titles are looked up where the picker draws them:
// i18n: "MIDI messages" "Beat and levels" "DJ decks" "KESTRUNEDRUM" "Text for screens"
std::vector<PickGroup<OutSource>> source_groups() {
    // Kinds that belong to no deck or step leave index at 0.
    const auto plain = [](OutSourceKind k, std::uint8_t index = 0) {
        OutSource s;
        s.kind = k;
        s.index = index;
        return s;
    };
    // The deck goes into s.text here, where out_source_label reads it for text kinds; s.index
    // keeps its default.
    const auto text = [](OutTextKind k, std::uint8_t deck = 0) {
        OutSource s;
        s.kind = OutSourceKind::Text;
        s.text = {k, deck};
        return s;
    };
    std::vector<PickGroup<OutSource>> out;
    out.push_back({"Beat and levels",
                   {plain(OutSourceKind::Beat), plain(OutSourceKind::Downbeat),
                    plain(OutSourceKind::EndWarning), plain(OutSourceKind::Level)}});
    PickGroup<OutSource> decks{"DJ decks", {}};
    // Kinds outside, decks inside: the four decks' beats come first, then their end warnings and
    // so on, 16 entries in all.
    for (OutSourceKind k : {OutSourceKind::DjBeat, OutSourceKind::DjEndWarning, OutSourceKind::DjLevel,
                            OutSourceKind::DjLoaded})
        for (std::uint8_t d = 0; d < 4; ++d) decks.entries.push_back(plain(k, d));
    out.push_back(std::move(decks));
    PickGroup<OutSource> drum{"KESTRUNEDRUM", {}};
    for (std::uint8_t step = 0; step < 16; ++step) drum.entries.push_back(plain(OutSourceKind::DrumStep, step));
    out.push_back(std::move(drum));
    PickGroup<OutSource> texts{"Text for screens", {}};
    for (OutTextKind k : {OutTextKind::Title, OutTextKind::Artist, OutTextKind::Bpm, OutTextKind::Key,
                          OutTextKind::Elapsed, OutTextKind::Remaining})
        texts.entries.push_back(text(k));
    // The loops are nested the other way here, so one deck's title, artist and BPM stay together.
    // With the six texts above, that makes 6 + 4 * 3 = 18 entries.
    for (std::uint8_t d = 0; d < 4; ++d)
        for (OutTextKind k : {OutTextKind::DjTitle, OutTextKind::DjArtist, OutTextKind::DjBpm})
            texts.entries.push_back(text(k, d));
    out.push_back(std::move(texts));
    for (auto& g : ks_control::midi::learn_target_catalogue()) {
        PickGroup<OutSource> group{g.name, {}};
        for (const MidiTarget& t : g.targets) {
            // These two kinds are offered as functions for an input but not as something an output
            // mirrors. The group is added even when the skip leaves it without entries.
            if (t.kind == MidiTargetKind::ListScroll || t.kind == MidiTargetKind::Send) continue;
            OutSource s;
            s.kind = OutSourceKind::Target;
            s.target = t;
            group.entries.push_back(s);
        }
        out.push_back(std::move(group));
    }
    return out;
}

}  // namespace kestruneplayer::ui::midi_editor
