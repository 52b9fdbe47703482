/*
 * Answers questions about the rack without changing it: which lamps are lit, what a transport that
 * does not move is waiting for, and who hears the sequencer. Lamp state comes from the settings,
 * the runtime state and the engine's shared cells, which can't be read while ctx.state.shared is
 * unset. An empty optional means the control has no lamp state, which differs from false, a lamp
 * that is off.
 */
#include "app/machines/rack_lamps.hpp"

#include <array>
#include <cmath>

#include "app/machines/note_patterns.hpp"
#include "core/settings/settings.hpp"
#include "core/text.hpp"
#include "engine/machines/shared.hpp"

namespace kestruneplayer::machines {

namespace st = ks_core::settings;
using K = st::RackCtlKind;
namespace cell = ks_engine::machines::cell;

namespace {

// The launch grids the looper's quantize buttons choose, in beats: a beat,
// a bar, two bars, four bars; any higher button is "now".
constexpr std::array<double, 4> LAUNCH_GRIDS{1.0, 4.0, 8.0, 16.0};
// The saved grid is a floating-point number, so it is matched within this margin and not by
// equality.
constexpr double LAUNCH_TOLERANCE = 0.01;
constexpr std::size_t STEPS_A_PAGE = 16;

// Callers must name T: a lambda converts to this function pointer, but T can't be deduced from
// one.
template <class T>
std::optional<bool> flag_at(const std::vector<T>& list, std::size_t i, bool (*on)(const T&)) {
    if (i >= list.size()) return std::nullopt;
    return on(list[i]);
}

std::optional<bool> notes_lit(const RackContext& ctx, const st::RackCtl& c) {
    const auto m = c.machine;
    const std::size_t index = static_cast<std::size_t>(m);
    if (index >= NOTE_MACHINES) return std::nullopt;
    const st::NoteMachineSettings& machine = note_machines::machine_settings(ctx.settings.rack, m);
    const NoteMachineState& state = ctx.state.notes[index];
    const std::uint8_t n = c.note.value;
    switch (c.note.kind) {
        case st::NoteCtlKind::On: return machine.on;
        case st::NoteCtlKind::Fx:
            // Seq has no chain view here, so its lamp stays off instead of falling to synth_view
            // below.
            if (m == st::NoteMachineKey::Seq) return false;
            return (m == st::NoteMachineKey::Bass ? ctx.settings.rack.bass_view : ctx.settings.rack.synth_view)
                .chain;
        case st::NoteCtlKind::Pattern: return machine.pattern == n;
        case st::NoteCtlKind::Preset: return state.preset_slot && *state.preset_slot == n;
        // The buttons' share and the other entry are summed, so -1 and 1 cancel and neither lamp
        // lights.
        case st::NoteCtlKind::BendDown: return state.bend[0] + state.bend[1] < 0;
        case st::NoteCtlKind::BendUp: return state.bend[0] + state.bend[1] > 0;
        case st::NoteCtlKind::Page: return state.step_page == n;
        default: return std::nullopt;
    }
}

// Whether drum channel `channel` has a hit at `step` of the current pattern.
bool drum_hit(const st::DrumSettings& drum, std::size_t channel, std::size_t step) {
    if (drum.pattern >= drum.patterns.size()) return false;
    const st::PatternSettings& p = drum.patterns[drum.pattern];
    // A row can be shorter than the pattern, so the step is checked against both. For row "1020"
    // step 2 is a hit; with steps set to 2 it is not, though the digit is still stored.
    if (channel >= p.rows.size() || step >= p.steps || step >= p.rows[channel].size()) return false;
    const char digit = p.rows[channel][step];
    return digit > '0' && digit <= '9';
}

}  // namespace

std::optional<bool> rack_control_lit(const RackContext& ctx, const st::RackCtl& c) {
    const st::RackSettings& rack = ctx.settings.rack;
    const RackState& state = ctx.state;
    const std::uint8_t n = c.value;
    switch (c.kind) {
        case K::Internal: return rack.internal && !rack.external;
        case K::External: return rack.external;
        case K::Run: return state.running;
        case K::DrumOn: return rack.drum.on;
        case K::Pattern: return rack.drum.pattern == n;
        case K::DrumFx: return rack.drum_view.chain;
        case K::Page: return !rack.all_steps && state.step_page == n;
        case K::Velocity: return state.velocity == n;
        case K::ChannelMute:
            return flag_at<st::DrumChannelSettings>(rack.drum.channels, n,
                                                    [](const st::DrumChannelSettings& ch) { return ch.mute; });
        case K::ChannelSolo:
            return flag_at<st::DrumChannelSettings>(rack.drum.channels, n,
                                                    [](const st::DrumChannelSettings& ch) { return ch.solo; });
        case K::LaunchOn: {
            // Button 2 stands for 8 beats and lights for a quantize of 8.005; buttons from 4 up
            // all compare with 0, so they light together.
            const double grid = n < LAUNCH_GRIDS.size() ? LAUNCH_GRIDS[n] : 0.0;
            return std::abs(rack.looper.quantize - grid) <= LAUNCH_TOLERANCE;
        }
        case K::LooperFx: return rack.looper_view.chain;
        case K::Slot: {
            if (!state.shared) return false;
            // Slots are numbered row by row: with eight columns, 19 would be column 3, row 2. The
            // column's cell holds one number, so at most one slot in a column is lit.
            const std::size_t column = n % LOOP_COLUMNS;
            return state.shared->i32(cell::LOOP_PAGE + column) == static_cast<std::int32_t>(n / LOOP_COLUMNS);
        }
        case K::Step: {
            // Same step arithmetic as K::Step in press_rack_control, so the lamp and the button
            // mean the same step.
            const std::size_t step = rack.all_steps ? c.step : state.step_page * STEPS_A_PAGE + c.step;
            return drum_hit(rack.drum, c.value, step);
        }
        case K::AllSteps: return rack.all_steps;
        case K::RackFx: return rack.chain_open;
        case K::ColumnSolo: {
            if (n >= rack.looper.col_solo.size()) return std::nullopt;
            return static_cast<bool>(rack.looper.col_solo[n]);
        }
        case K::Legato: return rack.looper.legato;
        case K::Notes: return notes_lit(ctx, c);
        default: return std::nullopt;
    }
}

bool drum_step_lit(const RackContext& ctx, std::uint8_t step) {
    if (!ctx.settings.rack.drum.on || !ctx.state.shared) return false;
    // A negative cell lights nothing. Step 37 lights lamp 5 whatever page is shown, as 37 % 16 =
    // 5.
    const std::int32_t now = ctx.state.shared->i32(cell::DRUM_STEP);
    return now >= 0 && static_cast<std::uint32_t>(now) % STEPS_A_PAGE == step;
}

RackWait rack_waits_for(bool run, bool running, bool internal, bool external) {
    // Internal is tested before external, so with both flags set the answer is Nothing.
    if (!run || running || internal) return RackWait::Nothing;
    return external ? RackWait::MidiClock : RackWait::Player;
}

std::vector<std::string> sequencer_listeners(const ks_core::settings::Settings& settings) {
    const auto from_sequencer = [](const ks_core::settings::MidiInput& input) {
        return input.source.kind == ks_core::settings::MidiInputSourceKind::Sequencer;
    };
    std::vector<std::string> out;
    const ks_core::settings::RackSettings& rack = settings.rack;
    if (from_sequencer(rack.drum.input)) out.emplace_back("KESTRUNEDRUM");
    if (from_sequencer(rack.bass.input)) out.emplace_back("KESTRUNEBASS");
    if (from_sequencer(rack.synth.input)) out.emplace_back("KESTRUNESYNTH");
    for (std::size_t i = 0; i < settings.parts.lanes.size(); ++i) {
        const ks_core::settings::LaneSettings& lane = settings.parts.lanes[i];
        if (!from_sequencer(lane.input)) continue;
        // Lanes count from 1 for the reader, so an unnamed lane at index 0 is "lane 1".
        out.push_back(!lane.part.empty() ? lane.part
                                         : ks_core::text::tr("lane {n}", {{"n", i + 1}}));
    }
    return out;
}

}  // namespace kestruneplayer::machines
