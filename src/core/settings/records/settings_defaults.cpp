// Built-in values that are not plain member initialisers.

#include <string>

#include "core/settings/records/dj_settings.hpp"
#include "core/settings/records/midi_target.hpp"

namespace ks_core::settings {

namespace {

// Builds the default input strips and pad pages, and tells which MIDI target kinds count as having
// data. Both strip functions go through named_strips, which numbers from 1, so the first names are
// "Mic 1" and "Voice 1"; everything but the name keeps its member default. The functions share no
// state, and each call returns a fresh copy the caller may change.
std::array<InputSettings, INPUT_STRIPS> named_strips(const char* prefix) {
    std::array<InputSettings, INPUT_STRIPS> strips{};
    for (std::size_t i = 0; i < strips.size(); ++i)
        strips[i].name = std::string(prefix) + std::to_string(i + 1);
    return strips;
}

PadControl pad_control(PadKind kind, std::uint8_t number) {
    PadControl c;
    c.kind = kind;
    c.number = number;
    return c;
}

}  // namespace

std::array<InputSettings, INPUT_STRIPS> default_input_slots() {
    return named_strips("Mic ");
}

std::array<InputSettings, INPUT_STRIPS> default_input_voices() {
    return named_strips("Voice ");
}

std::vector<PadPage> default_pad_pages() {
    PadPage pads{"Pads", 4, {}};
    // Both ends are included: 36 to 51 gives 16 pads, four rows at 4 columns.
    for (std::uint8_t n = 36; n <= 51; ++n) pads.controls.push_back(pad_control(PadKind::Pad, n));

    PadPage mixer{"Mixer", 4, {}};
    // The order of these loops is the order of the controls in the page: four knobs, four faders,
    // four pads, so each kind fills one row of 4 columns.
    for (std::uint8_t n = 5; n <= 8; ++n) mixer.controls.push_back(pad_control(PadKind::Knob, n));
    for (std::uint8_t n = 1; n <= 4; ++n) mixer.controls.push_back(pad_control(PadKind::Fader, n));
    for (std::uint8_t n = 52; n <= 55; ++n) mixer.controls.push_back(pad_control(PadKind::Pad, n));

    return {std::move(pads), std::move(mixer)};
}

bool has_data(MidiTargetKind kind) {
    using K = MidiTargetKind;
    // A kind missing from this list falls to default and yields false without a compile error, so
    // a new kind that has data must be added here.
    switch (kind) {
        case K::StemVolume:
        case K::BeatLoop:
        case K::TimeLoop:
        case K::LoopMove:
        case K::LoopNudge:
        case K::BeatJump:
        case K::JumpSize:
        case K::FxSlot:
        case K::Tab:
        case K::StemMute:
        case K::StemSolo:
        case K::DjDeck:
        case K::DjChannel:
        case K::DjFx:
        case K::DjClock:
        case K::Strip:
        case K::Lane:
        case K::Rack:
        case K::EqBand:
        case K::FxBypass:
        case K::Param:
        case K::ParamPress:
        case K::Roll:
        case K::Send:
            return true;
        default:
            return false;
    }
}

}  // namespace ks_core::settings
