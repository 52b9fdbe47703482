/*
 * Maps a chain id to its row in Chains, its saved list in the settings and its log text, and maps
 * a row number back to an id. The numbering in chain_number is the index into Chains, so chain_at
 * has to mirror it and chain_of relies on it. Input and part indexes pass through one clamp
 * wherever they are used, which keeps equality, numbering and the settings lookup in agreement
 * about which chain an id means.
 */
#include "app/fx/chains.hpp"

#include <algorithm>

#include "core/settings/settings.hpp"

namespace kestruneplayer::fx {

namespace {

bool has_index(ChainKind kind) { return kind == ChainKind::Input || kind == ChainKind::Part; }

// An index of 12 is read as 7, the last of the eight input or part rows, so no lookup below runs
// past its group.
std::uint8_t clamped(std::uint8_t index) { return std::min<std::uint8_t>(index, 7); }

}  // namespace

bool ChainId::operator==(const ChainId& other) const {
    if (kind != other.kind) return false;
    // Input 7 equals Input 12, as both have chain number 8; Drum with index 3 equals Drum with
    // index 0.
    return !has_index(kind) || clamped(index) == clamped(other.index);
}

std::size_t chain_number(ChainId chain) {
    switch (chain.kind) {
        case ChainKind::Master:
            return 0;
        case ChainKind::Input:
            // Inputs take rows 1 to 8 and parts 9 to 16: Input 2 gives 3, Part 0 gives 9, Part 7
            // gives 16, right before Drum at 17.
            return 1 + clamped(chain.index);
        case ChainKind::Part:
            return 9 + clamped(chain.index);
        case ChainKind::Drum:
            return 17;
        case ChainKind::Looper:
            return 18;
        case ChainKind::Bass:
            return 19;
        case ChainKind::Synth:
            return 20;
        case ChainKind::RackBus:
            return 21;
    }
    return 0;
}

// Undoes chain_number: 12 gives Part 3, which numbers back as 9 + 3. Any number above 21 gives the
// rack bus.
ChainId chain_at(std::size_t number) {
    if (number == 0) return ChainId::master();
    if (number <= 8) return ChainId::input(static_cast<std::uint8_t>(number - 1));
    if (number <= 16) return ChainId::part(static_cast<std::uint8_t>(number - 9));
    switch (number) {
        case 17:
            return {ChainKind::Drum, 0};
        case 18:
            return {ChainKind::Looper, 0};
        case 19:
            return {ChainKind::Bass, 0};
        case 20:
            return {ChainKind::Synth, 0};
        default:
            return {ChainKind::RackBus, 0};
    }
}

std::string log_form(ChainId chain) {
    switch (chain.kind) {
        case ChainKind::Master:
            return "Master";
        case ChainKind::Input:
            return "Input(" + std::to_string(clamped(chain.index)) + ")";
        case ChainKind::Part:
            return "Part(" + std::to_string(clamped(chain.index)) + ")";
        case ChainKind::Drum:
            return "Drum";
        case ChainKind::Looper:
            return "Looper";
        case ChainKind::Bass:
            return "Bass";
        case ChainKind::Synth:
            return "Synth";
        case ChainKind::RackBus:
            return "RackBus";
    }
    return "Master";
}

std::optional<std::uint8_t> machine_number(ChainId chain) {
    switch (chain.kind) {
        case ChainKind::Drum:
            return 0;
        case ChainKind::Looper:
            return 1;
        case ChainKind::RackBus:
            return 2;
        case ChainKind::Bass:
            return 3;
        case ChainKind::Synth:
            return 4;
        default:
            return std::nullopt;
    }
}

// The reference points into the caller's settings, so changes made through it are changes to the
// settings.
std::vector<ks_core::settings::FxSlotSettings>& chain_settings(ks_core::settings::Settings& settings,
                                                                ChainId chain) {
    const std::uint8_t n = clamped(chain.index);
    switch (chain.kind) {
        case ChainKind::Master:
            break;
        case ChainKind::Input:
            // The input rows are spread over two arrays: the first INPUT_STRIPS are in slots, the
            // rest in voices counted from 0 again, so n equal to INPUT_STRIPS is voices[0].
            return n < ks_core::settings::INPUT_STRIPS
                       ? settings.inputs.slots[n].chain
                       : settings.inputs.voices[n - ks_core::settings::INPUT_STRIPS].chain;
        case ChainKind::Part:
            return settings.parts.lanes[n].chain;
        case ChainKind::Drum:
            return settings.rack.drum.chain;
        case ChainKind::Looper:
            return settings.rack.looper.chain;
        case ChainKind::Bass:
            return settings.rack.bass.chain;
        case ChainKind::Synth:
            return settings.rack.synth.chain;
        case ChainKind::RackBus:
            return settings.rack.chain;
    }
    // The master's break ends here.
    return settings.fx.chain;
}

std::vector<std::size_t> Chain::occupied_slots() const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < SLOTS; ++i)
        if (slots[i].occupied()) out.push_back(i);
    return out;
}

std::vector<std::size_t> Chain::held_slots() const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < SLOTS; ++i)
        if (slots[i].held()) out.push_back(i);
    return out;
}

// Needs no range check, since chain_number gives 0 to 21 and Chains has 22 rows.
Chain& chain_of(Chains& chains, ChainId chain) { return chains[chain_number(chain)]; }
const Chain& chain_of(const Chains& chains, ChainId chain) { return chains[chain_number(chain)]; }

}  // namespace kestruneplayer::fx
