#pragma once
// The piano roll on the application: the parts it edits (the store of the
// player's track), the timing it snaps to, and the MIDI controls of the
// target Roll.

#include <cstdint>
#include <string>

#include "app/piano_roll/roll_model.hpp"
#include "control/midi/value.hpp"
#include "core/settings/records/midi_settings.hpp"
#include "core/settings/records/midi_target.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::piano_roll {

// The parts of the player's track as the roll writes them.
class AppRollParts final : public RollParts {
  public:
    explicit AppRollParts(App& app) : app_(app) {}
    std::optional<std::size_t> find(const std::string& name) const override;
    void write(std::size_t index, std::span<const PartNote> notes) override;
    std::int64_t revision() const override;
    Notes notes_of(std::size_t index) const override;
    std::vector<std::string> names() const override;

  private:
    App& app_;
};

RollState& roll_of(App& app);

// The grid of the track's analysis, its tempo map, else 120 BPM from 0.
BeatSource beat_source(const App& app);
// The playhead: the player's position when it reports the current track.
double playhead(const App& app);

// Opens, closes or switches the roll (see edit_parts) on the application.
void edit_part(App& app, const std::string& name);
// "New part": a new empty part opened in the roll.
void new_part(App& app);
// "Remove part": the open part taken out, the roll closed.
void remove_open_part(App& app);

// A press of a MIDI control of the roll, and the continuous ones (zoom and
// keys, v from 0 to 1) with their values for feedback.
void apply_roll_control(App& app, ks_core::settings::RollCtl control);
void apply_roll_value(App& app, ks_core::settings::RollCtlKind kind, float v);
float roll_value(const App& app, ks_core::settings::RollCtlKind kind);
// A matched mapping of the target Roll carried out.
void carry_roll(App& app, const ks_core::settings::MidiMapping& mapping, ks_control::midi::MidiValue value);

}  // namespace kestruneplayer::piano_roll
