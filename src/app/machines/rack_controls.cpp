/*
 * Turns one control event into a change of the rack, and reads a value control back as a position
 * 0..1. Presses, values and relative steps enter through separate functions that switch on the
 * control's kind, and a kind without a case does nothing there. Choices kept in ctx.settings are
 * followed by changed(), while bends, the transport flag, banks, step page and velocity sit in
 * ctx.state. set_rack_value and rack_control_value are paired scalings, so a range altered in one
 * must be altered in the other.
 */
#include "app/machines/rack_controls.hpp"

#include <algorithm>
#include <cmath>

#include "app/machines/drums.hpp"
#include "app/machines/looper.hpp"
#include "app/machines/note_patterns.hpp"
#include "app/machines/sound_presets.hpp"
#include "control/midi/targets.hpp"
#include "core/settings/settings.hpp"
#include "engine/machines/factory.hpp"
#include "engine/machines/sound/layout.hpp"

namespace kestruneplayer::machines {

namespace st = ks_core::settings;
namespace command = ks_engine::machines::command;
namespace layout = ks_engine::machines::sound::layout;
using K = st::RackCtlKind;
using note_machines::NoteMachineKey;

namespace {

void changed(RackContext& ctx) { ctx.services.settings_changed(); }

void toggle(RackContext& ctx, bool& flag) {
    flag = !flag;
    changed(ctx);
}

float round_to(float v, float step) { return std::round(v / step) * step; }

// Rounds before the cast, which would otherwise cut 64.9 to 64; the clamp keeps the cast within
// what a uint8_t can hold.
std::uint8_t byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

// Null when the saved list has no channel c. The pointer goes into the settings' own list, so it
// must not be kept past a resize.
st::DrumChannelSettings* channel(RackContext& ctx, std::size_t c) {
    auto& list = ctx.settings.rack.drum.channels;
    return c < list.size() ? &list[c] : nullptr;
}

// The selected index is stored apart from the list, so it is checked: pattern 12 of a list of 8
// gives null.
const st::PatternSettings* drum_pattern(const RackContext& ctx) {
    const auto& d = ctx.settings.rack.drum;
    return d.pattern < d.patterns.size() ? &d.patterns[d.pattern] : nullptr;
}

// The cast carries the number over from the settings' enum to the engine's, so both must give each
// machine the same value.
std::span<const ks_engine::machines::sound::SoundParam> layout_of(NoteMachineKey m) {
    return layout::entries(static_cast<ks_engine::machines::NoteMachineKey>(m));
}

// Entry 0 is the held buttons' share of the bend; entry 1 is left alone, and notes_lit adds the
// two for note machines. The latest event decides: pressing Down gives -1, pressing Up then gives
// 1, and letting go of either gives 0.
void set_bend(std::array<std::int8_t, 2>& bend, bool down, bool pressed) {
    bend[0] = static_cast<std::int8_t>(pressed ? (down ? -1 : 1) : 0);
}

// Bends must see the release as well, or they would stay held, so they return before the pressed
// test. The other note actions run once, on the press.
void press_notes(RackContext& ctx, const st::RackCtl& c, bool pressed) {
    const NoteMachineKey m = c.machine;
    const auto kind = c.note.kind;
    if (kind == st::NoteCtlKind::BendDown || kind == st::NoteCtlKind::BendUp) {
        set_bend(ctx.state.notes[static_cast<std::size_t>(m)].bend,
                 kind == st::NoteCtlKind::BendDown, pressed);
        return;
    }
    if (pressed) note_machines::apply_note_action(ctx, m, kind, c.note.value);
}

}  // namespace

bool takes_value(const st::RackCtl& c) {
    return ks_control::midi::is_continuous(st::MidiTarget::rack(c));
}

void press_rack_control(RackContext& ctx, const st::RackCtl& c, bool pressed) {
    auto& rack = ctx.settings.rack;
    auto& state = ctx.state;
    const std::uint8_t n = c.value;
    switch (c.kind) {
        case K::ClockBendDown:
        case K::ClockBendUp:
            set_bend(state.bends[0], c.kind == K::ClockBendDown, pressed);
            return;
        case K::DrumBendDown:
        case K::DrumBendUp:
            set_bend(state.bends[1], c.kind == K::DrumBendDown, pressed);
            return;
        case K::LooperBendDown:
        case K::LooperBendUp:
            set_bend(state.bends[2], c.kind == K::LooperBendDown, pressed);
            return;
        case K::Notes:
            press_notes(ctx, c, pressed);
            return;
        default:
            break;
    }
    // Drops releases, so a button acts once per push, and drops presses of knobs and faders, whose
    // changes come through set_rack_value. Kinds that need the release belong in the switch above.
    if (!pressed || takes_value(c)) return;
    switch (c.kind) {
        case K::Internal:
        case K::External:
            // At most one clock stays chosen. Internal goes off only when it is the sole clock,
            // else on; from both flags set it gives internal alone. External flips its own flag
            // and clears Internal.
            if (c.kind == K::Internal) {
                rack.internal = !(rack.internal && !rack.external);
            } else {
                rack.external = !rack.external;
                rack.internal = false;
            }
            // Cleared only now because the line that worked out rack.internal reads the old
            // rack.external.
            if (c.kind == K::Internal) rack.external = false;
            // Pressing the chosen clock again leaves neither, and playback sync is switched off
            // with it.
            if (!rack.internal && !rack.external) ctx.settings.playback.sync = false;
            changed(ctx);
            return;
        case K::Run:
            state.running = !state.running;
            return;
        case K::BpmDown:
        case K::BpmUp:
            // Held within 40..300, so 299.5 goes up to 300. Rounding to hundredths removes float
            // residue but keeps a fractional tempo: 123.45 becomes 124.45.
            rack.bpm = round_to(std::clamp(rack.bpm + (c.kind == K::BpmUp ? 1.0f : -1.0f), 40.0f, 300.0f),
                                0.01f);
            changed(ctx);
            return;
        case K::DrumOn:
            toggle(ctx, rack.drum.on);
            return;
        case K::Pattern:
            rack.drum.pattern = std::min<std::uint8_t>(n, 39);
            changed(ctx);
            return;
        case K::PatternBank:
            // Keeps the place within the bank of eight: from pattern 13, bank 3 gives 13 % 8 + 24
            // = 29. With the bank capped at 4 the result can't pass 39.
            rack.drum.pattern = rack.drum.pattern % 8 + 8 * std::min<std::uint8_t>(n, 4);
            changed(ctx);
            return;
        case K::Resolution:
            if (n == 2 || n == 4 || n == 8) set_pattern_resolution(ctx, n);
            return;
        case K::DrumPreset:
            // The bank follows the preset: 21 gives bank 2. The two caps agree, since a number
            // above 39 loads preset 39, which is in bank 4.
            state.drum_preset_bank = static_cast<std::uint8_t>(std::min(n / 8, 4));
            load_drum_preset(ctx, std::min<std::uint8_t>(n, 39));
            return;
        case K::DrumPresetBank:
            state.drum_preset_bank = std::min<std::uint8_t>(n, 4);
            return;
        case K::DrumStore:
            store_drum_preset(ctx);
            return;
        case K::DrumFx:
            toggle(ctx, rack.drum_view.chain);
            return;
        case K::Page:
            // Eight pages of sixteen cover 128 steps, the most the Steps knob asks for. Choosing a
            // page also leaves the all-steps view.
            state.step_page = std::min<std::uint8_t>(n, 7);
            rack.all_steps = false;
            changed(ctx);
            return;
        case K::Velocity:
            // Levels run 1..3. Zero is raised to 1 because K::Step writes this value into the
            // pattern, where 0 is an empty step.
            state.velocity = n == 0 ? 1 : std::min<std::uint8_t>(n, 3);
            return;
        case K::Clear:
            clear_drum_pattern(ctx);
            return;
        case K::CopyNext:
            copy_pattern_to_next(ctx);
            return;
        case K::Pad:
            if (n < DRUM_CHANNELS)
                send_once(ctx, command::TriggerDrum{
                                   n, static_cast<std::uint8_t>(std::clamp<std::uint8_t>(
                                          state.velocity, 1, 3))});
            return;
        case K::ChannelMute:
            if (auto* ch = channel(ctx, n)) toggle(ctx, ch->mute);
            return;
        case K::ChannelSolo:
            if (auto* ch = channel(ctx, n)) toggle(ctx, ch->solo);
            return;
        case K::LaunchOn:
            rack.looper.quantize = launch_choice(n).quantize;
            changed(ctx);
            return;
        case K::StopAll:
            send_once(ctx, command::StopAll{});
            return;
        case K::LooperFx:
            toggle(ctx, rack.looper_view.chain);
            return;
        case K::LooperPreset:
            state.loop_preset_bank = static_cast<std::uint8_t>(std::min(n / 8, 4));
            load_loop_preset(ctx, std::min<std::uint8_t>(n, 39));
            return;
        case K::LooperPresetBank:
            state.loop_preset_bank = std::min<std::uint8_t>(n, 4);
            return;
        case K::LooperStore:
            store_loop_preset(ctx);
            return;
        case K::Slot:
            press_slot(ctx, n);
            return;
        case K::ColumnStop:
            if (n < LOOP_COLUMNS) send_once(ctx, command::StopColumn{n});
            return;
        case K::ColumnMute:
            if (n < rack.looper.col_mute.size()) {
                rack.looper.col_mute[n] = !rack.looper.col_mute[n];
                changed(ctx);
            }
            return;
        case K::ColumnSolo:
            if (n < rack.looper.col_solo.size()) {
                rack.looper.col_solo[n] = !rack.looper.col_solo[n];
                changed(ctx);
            }
            return;
        case K::Step: {
            // Step s of the page shown, or of the pattern while every step
            // is shown (as its lamp reads it).
            const std::size_t row = n;
            const std::size_t s = c.step;
            // On page 2, s = 5 means step 37; with all steps shown, s is already the pattern's own
            // index.
            const std::size_t p = rack.all_steps ? s : 16u * state.step_page + s;
            const auto* pattern = drum_pattern(ctx);
            // The limit of 16 applies only to the paged view, where a larger s would land on the
            // next page. A step that already holds the current velocity is cleared; otherwise it
            // takes that velocity, so a 2 pressed at velocity 3 becomes 3.
            if (row < DRUM_CHANNELS && (rack.all_steps || s < 16) && pattern && p < pattern->steps)
                set_drum_step(ctx, row, p, drum_step(ctx, row, p) == state.velocity ? 0 : state.velocity);
            return;
        }
        case K::Kit:
            set_kit(ctx, n);
            return;
        case K::KitNext:
            set_kit(ctx, (rack.drum.kit + 1) % 5);
            return;
        case K::LibraryPrev:
            step_library_selection(ctx, -1);
            return;
        case K::LibraryNext:
            step_library_selection(ctx, 1);
            return;
        case K::LibraryLoad:
            load_library_loop(ctx);
            return;
        case K::LibraryAddFolder:
            add_loop_folder(ctx);
            return;
        case K::LibraryRefresh:
            refresh_loop_library(ctx);
            return;
        case K::LibraryOpen:
            open_loops_folder(ctx);
            return;
        case K::AllSteps:
            toggle(ctx, rack.all_steps);
            return;
        case K::RackFx:
            toggle(ctx, rack.chain_open);
            return;
        case K::Scene:
            launch_page(ctx, n);
            return;
        case K::Legato:
            toggle(ctx, rack.looper.legato);
            return;
        default:
            return;
    }
}

void set_rack_value(RackContext& ctx, const st::RackCtl& c, float value) {
    auto& rack = ctx.settings.rack;
    // NaN and infinities become 0, since std::clamp would pass NaN through and it would end up in
    // the settings.
    const float v = std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
    const std::uint8_t n = c.value;
    switch (c.kind) {
        case K::Bpm:
            // Maps onto 40..300 and rounds to tenths, coarser than the buttons' hundredths: a MIDI
            // value of 64 of 127 gives 171.02, stored as 171.0.
            rack.bpm = std::round((260.0f * v + 40.0f) * 10.0f) / 10.0f;
            changed(ctx);
            return;
        case K::Steps:
            set_pattern_steps(ctx, byte(127.0f * v + 1.0f));
            return;
        case K::Shuffle:
            set_pattern_shuffle(ctx, v);
            return;
        case K::Then:
            // Forty-one positions: rack_control_value shows 0 for no next pattern and pattern 4 as
            // 5/40, so position 0 is the one left for none.
            set_pattern_then(ctx, byte(40.0f * v));
            return;
        case K::Repeats:
            set_pattern_repeats(ctx, byte(15.0f * v + 1.0f));
            return;
        case K::DrumLevel:
            rack.drum.level = v;
            changed(ctx);
            return;
        case K::ChannelPitch:
        case K::ChannelDecay:
        case K::ChannelPan:
        case K::ChannelLevel:
            if (auto* ch = channel(ctx, n)) {
                if (c.kind == K::ChannelPitch) ch->pitch = std::round(48.0f * v - 24.0f);
                if (c.kind == K::ChannelDecay) ch->decay = v;
                if (c.kind == K::ChannelPan) ch->pan = 2.0f * v - 1.0f;
                if (c.kind == K::ChannelLevel) ch->level = v;
                changed(ctx);
            }
            return;
        case K::LooperLevel:
            rack.looper.level = v;
            changed(ctx);
            return;
        case K::ColumnLevel:
            if (n < rack.looper.col_level.size()) {
                rack.looper.col_level[n] = v;
                changed(ctx);
            }
            return;
        case K::ChannelSound: {
            auto* ch = channel(ctx, n);
            if (!ch || n >= DRUM_CHANNELS) return;
            const auto& names = ks_engine::machines::factory::sound_names();
            // Position 0 means no sound and 1..size the named ones. With ten names, v = 0.04
            // rounds to 0 and v = 0.5 to 5, which is names[4].
            const auto u = static_cast<std::size_t>(std::round(v * static_cast<float>(names.size())));
            if (u >= 1) {
                const std::string& name = names[std::min(u, names.size()) - 1];
                // A knob can send many values within one position; comparing first keeps the same
                // voice from being set again for each.
                if (ch->synth != name) set_drum_voice(ctx, n, name);
            } else if (ch->synth) {
                clear_drum_channel(ctx, n);
            }
            return;
        }
        case K::LibraryBrowse:
            browse_library(ctx, v);
            return;
        case K::Notes: {
            const NoteMachineKey m = c.machine;
            auto& s = note_machines::machine_settings(rack, m);
            if (c.note.kind == st::NoteCtlKind::Level) {
                s.level = v;
                changed(ctx);
            } else if (c.note.kind == st::NoteCtlKind::Knob) {
                const auto entries = layout_of(m);
                // The layout's size decides which knob numbers exist. The value is scaled onto the
                // parameter's own range: for 20..220, v = 0.25 gives 70.
                if (c.note.value < entries.size()) {
                    const auto& e = entries[c.note.value];
                    set_sound_param(ctx, m, c.note.value, e.min + v * (e.max - e.min));
                }
            } else if (c.note.kind == st::NoteCtlKind::Steps) {
                note_machines::set_note_pattern_steps(ctx, m, byte(63.0f * v + 1.0f));
            }
            return;
        }
        default:
            return;
    }
}

// Inverts the scalings of set_rack_value: 170 bpm reads (170 - 40) / 260 = 0.5. Settings outside a
// range are pulled to its nearest end, and a missing pattern or channel reads 0.
float rack_control_value(const RackContext& ctx, const st::RackCtl& c) {
    const auto& rack = ctx.settings.rack;
    const std::uint8_t n = c.value;
    const auto unit = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; };
    const auto* pattern = drum_pattern(ctx);
    const auto* ch = n < rack.drum.channels.size() ? &rack.drum.channels[n] : nullptr;
    switch (c.kind) {
        case K::Bpm: return unit((rack.bpm - 40.0f) / 260.0f);
        case K::Steps: return pattern ? unit((pattern->steps - 1.0f) / 127.0f) : 0.0f;
        case K::Shuffle: return pattern ? unit(pattern->shuffle) : 0.0f;
        case K::Then: return pattern && pattern->then ? unit((*pattern->then + 1.0f) / 40.0f) : 0.0f;
        case K::Repeats: return pattern ? unit((pattern->repeats - 1.0f) / 15.0f) : 0.0f;
        case K::DrumLevel: return unit(rack.drum.level);
        case K::ChannelPitch: return ch ? unit((ch->pitch + 24.0f) / 48.0f) : 0.0f;
        case K::ChannelDecay: return ch ? unit(ch->decay) : 0.0f;
        case K::ChannelPan: return ch ? unit((ch->pan + 1.0f) / 2.0f) : 0.0f;
        case K::ChannelLevel: return ch ? unit(ch->level) : 0.0f;
        case K::LooperLevel: return unit(rack.looper.level);
        case K::ColumnLevel:
            return n < rack.looper.col_level.size() ? unit(rack.looper.col_level[n]) : 0.0f;
        case K::LibraryBrowse: {
            const auto& lib = ctx.state.loop_library;
            // Two entries are the least that can be spread over 0..1; with one, the division below
            // would be by zero. Index 3 in a library of 7 reads 3/6 = 0.5.
            if (!lib || lib->size() < 2 || !ctx.state.library_selection) return 0.0f;
            return unit(static_cast<float>(*ctx.state.library_selection) /
                        static_cast<float>(lib->size() - 1));
        }
        case K::Notes: {
            const auto& s = note_machines::machine_settings(rack, c.machine);
            if (c.note.kind == st::NoteCtlKind::Level) return unit(s.level);
            if (c.note.kind == st::NoteCtlKind::Knob) {
                const auto entries = layout_of(c.machine);
                if (c.note.value >= entries.size() || c.note.value >= s.knobs.size()) return 0.0f;
                const auto& e = entries[c.note.value];
                return e.max > e.min ? unit((s.knobs[c.note.value] - e.min) / (e.max - e.min)) : 0.0f;
            }
            if (c.note.kind == st::NoteCtlKind::Steps && s.pattern < s.patterns.size())
                return unit((s.patterns[s.pattern].steps - 1.0f) / 63.0f);
            return 0.0f;
        }
        default:
            return 0.0f;
    }
}

void step_rack_control(RackContext& ctx, const st::RackCtl& c, int steps) {
    if (c.kind == K::LibraryBrowse && steps != 0) step_library_selection(ctx, steps);
}

}  // namespace kestruneplayer::machines
