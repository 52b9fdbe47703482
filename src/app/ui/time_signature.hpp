#pragma once
// Choosing a time signature: the editor body (a row of common signatures
// that wraps onto further lines, and a row to set beats a bar and the note
// value by hand) and the chooser of a track around it, which also offers
// "Default ({sig})". The rows keep no state: what they show follows the
// signature given each frame, and a change comes back in the same frame.

#include <cstdint>
#include <optional>

#include "core/time_sig.hpp"

namespace kestruneplayer::ui {

// What the rows report: changed, with the chosen signature.
struct TimeSigChoice {
    bool changed = false;
    ks_core::TimeSig sig{};
};

// The preset row: 2/4, 3/4, 4/4, 5/4, 6/8, 7/8, 9/8, 12/8, the one equal to
// `current` shown selected; a click (also on the selected one) chooses it.
void time_signature_presets(std::optional<ks_core::TimeSig> current, TimeSigChoice& choice);

// The custom row: "Beats a bar", a drag value over `editable`'s beats (1 to
// 16, 0.05 a point), "/", and the note values 2, 4, 8, 16 (the one of
// `editable` selected while a signature is set). Each change reports
// `editable`'s beats with the note value.
void time_signature_custom(ks_core::TimeSig& editable, TimeSigChoice& choice,
                           std::optional<ks_core::TimeSig> current);

// Both rows for `current` (none: no signature set; the custom row then
// starts from 4/4); what the user changed in this frame.
TimeSigChoice time_signature_editor(std::optional<ks_core::TimeSig> current);

// What the chooser of a track gives.
struct TimeSigComboChoice {
    enum class Kind : std::uint8_t { NoChange, UseDefault, Set } kind = Kind::NoChange;
    ks_core::TimeSig sig{};
};

// The caption "Time signature", the entry "Default ({sig})" (selected while
// the track has none of its own), then the editor body on the track's own
// signature or the default. A change in the editor body wins over the
// default entry in the same frame.
TimeSigComboChoice time_signature_combo(std::optional<ks_core::TimeSig> own,
                                        ks_core::TimeSig fallback);

}  // namespace kestruneplayer::ui
