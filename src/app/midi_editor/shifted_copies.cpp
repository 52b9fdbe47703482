/*
 * Makes the shifted duplicates of mappings. Both overloads take the mapping by value, change that
 * copy and return it, so the caller's mapping stays as it was. The channel always moves, while a
 * deck number moves only for the kinds that refer to a deck; moved does the wrapping for both.
 */
#include "app/midi_editor/shifted_copies.hpp"

namespace kestruneplayer::midi_editor {

namespace {

using ks_core::settings::MidiTarget;
using ks_core::settings::MidiTargetKind;
using ks_core::settings::OutSourceKind;
using ks_core::settings::OutTextKind;

constexpr unsigned DECKS = 4;
constexpr unsigned CHANNELS = 16;

// The sum is formed as unsigned, so it can't overflow eight bits before the modulo. Deck 3 plus 1
// wraps to 0; as offsets can't be negative, one deck back is an offset of 3, which takes deck 0 to
// 3. A value already out of range is also brought below count.
std::uint8_t moved(std::uint8_t value, std::uint8_t offset, unsigned count) {
    return static_cast<std::uint8_t>((unsigned{value} + offset) % count);
}

// Used for input targets and for feedback that follows a target, so both move by the same rule. In
// the other kinds index isn't treated as a deck and must stay, or the copy would point at
// something else.
void shift_target(MidiTarget& target, std::uint8_t deck_offset) {
    switch (target.kind) {
        case MidiTargetKind::DjDeck:
        case MidiTargetKind::DjChannel:
        case MidiTargetKind::DjFx:
            target.index = moved(target.index, deck_offset, DECKS);
            break;
        default:
            break;
    }
}

}  // namespace

ks_core::settings::MidiMapping shifted_copy(ks_core::settings::MidiMapping mapping,
                                            std::uint8_t deck_offset, std::uint8_t channel_offset) {
    mapping.channel = moved(mapping.channel, channel_offset, CHANNELS);
    shift_target(mapping.target, deck_offset);
    return mapping;
}

ks_core::settings::MidiOutMapping shifted_copy(ks_core::settings::MidiOutMapping mapping,
                                               std::uint8_t deck_offset,
                                               std::uint8_t channel_offset) {
    mapping.channel = moved(mapping.channel, channel_offset, CHANNELS);
    auto& source = mapping.source;
    switch (source.kind) {
        // The deck sits inside the nested target here, not in source.index.
        case OutSourceKind::Target:
            shift_target(source.target, deck_offset);
            break;
        case OutSourceKind::DjBeat:
        case OutSourceKind::DjEndWarning:
        case OutSourceKind::DjLevel:
        case OutSourceKind::DjLoaded:
            source.index = moved(source.index, deck_offset, DECKS);
            break;
        case OutSourceKind::Text:
            // Only these three texts name a deck; the other texts are copied unchanged.
            if (source.text.kind == OutTextKind::DjTitle ||
                source.text.kind == OutTextKind::DjArtist || source.text.kind == OutTextKind::DjBpm)
                source.text.deck = moved(source.text.deck, deck_offset, DECKS);
            break;
        default:
            break;
    }
    return mapping;
}

}  // namespace kestruneplayer::midi_editor
