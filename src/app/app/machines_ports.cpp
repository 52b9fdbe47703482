/*
 * Gives the machines rack what it needs of the application and gives the rest of the application
 * its way into the rack. Most calls go through with_rack, which builds a services object and a
 * context on the stack, runs a callback at once and does nothing while there is no rack.
 * start_machines therefore comes first; before it, calls that ask about the rack get a resting
 * answer. Mapped MIDI values pass through the carry records in app.midi before they reach a
 * control, and the developer requests are left in the rack's state for a later frame step.
 */
#include "app/app/machines_ports.hpp"

#include <chrono>
#include <system_error>
#include <utility>
#include <variant>

#include "app/analysis/track_waves.hpp"
#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/desktop/links.hpp"
#include "app/machines/demo.hpp"
#include "app/machines/looper.hpp"
#include "app/machines/note_patterns.hpp"
#include "app/machines/rack_controls.hpp"
#include "app/machines/rack_update.hpp"
#include "app/midi/midi_side.hpp"
#include "app/player/cue.hpp"
#include "app/ports/frame.hpp"
#include "control/midi/dispatch.hpp"
#include "core/clock_in.hpp"
#include "core/live.hpp"
#include "core/text.hpp"
#include "engine/engine.hpp"
#include "engine/machines/rack.hpp"
#include "engine/output/callback.hpp"

namespace kestruneplayer::machines {

// Deleting needs the complete RackState, so code that merely holds the owning pointer can do with
// this operator's declaration.
void RackStateEnd::operator()(RackState* state) const { delete state; }

}  // namespace kestruneplayer::machines

namespace kestruneplayer::app {

namespace st = ks_core::settings;
namespace cell = ks_engine::machines::cell;
using ks_control::midi::Carry;

namespace {

// How soon the rack's start-up requests look again while they wait.
constexpr std::chrono::milliseconds REQUEST_WAIT{100};
// How soon what the full command ring refused is sent again.
constexpr std::chrono::milliseconds SEND_AGAIN{20};

// Takes the first library track in the active playlist tab, passing over entries of other kinds.
// If that track has no beat grid the answer is empty; later tracks are not tried.
std::optional<machines::DemoTrack> demo_track(App& app) {
    if (!app.playlists) return std::nullopt;
    const tabs::PlaylistTab* tab = app.playlists->active();
    if (!tab) return std::nullopt;
    for (const auto& entry : tab->playlist.entries) {
        const auto* row = std::get_if<ks_library::EntryData::LibraryTrack>(&entry.data.value);
        if (!row) continue;
        const ks_library::Track* track = app.track_map.get(row->track_id);
        if (!track || !track->analysis || !track->analysis->grid) return std::nullopt;
        analysis::WavesContext waves{app.track_map, app.tempo_ranges, app.analysis.waves, app.player};
        // The grid's second number is the length of one beat, the same value beat_position in
        // midi_feedback.cpp divides by.
        return machines::DemoTrack{track->path, track->display_title(),
                                   playback::auto_cue_point(waves, track->id),
                                   track->analysis->grid->second};
    }
    return std::nullopt;
}

// A port source needs the exact port name, and a source of a kind other than Any or Port matches
// nothing.
bool source_matches(const st::MidiInputSource& source, const std::string& port) {
    return source.kind == st::MidiInputSourceKind::Any ||
           (source.kind == st::MidiInputSourceKind::Port && source.port == port);
}

}  // namespace

void AppRackServices::error_notice(std::string text) { push_error_toast(app_, std::move(text)); }
void AppRackServices::settings_changed() { app_.settings_changed = true; }

// The source is taken by value, so without an engine it is destroyed when this returns.
void AppRackServices::set_machines_source(std::unique_ptr<ks_engine::EngineSource> source) {
    if (app_.engine) app_.engine->set_machines_source(std::move(source));
}

std::uint64_t AppRackServices::output_latency_ns() const {
    // Widened to 64 bits before the multiplication, so the product is not formed in a narrower
    // type: 12,000 microseconds give 12,000,000 ns.
    return std::uint64_t{ks_engine::output::OUTPUT_LATENCY_US.load(std::memory_order_relaxed)} * 1000;
}

void AppRackServices::set_clock_latency_ns(std::uint64_t ns) {
    ks_core::clock_in::ClockIn::instance().set_latency(ns);
}

std::uint8_t AppRackServices::input_port_id(const std::string& port) {
    return ks_core::live::input_port_id(port);
}

std::filesystem::path AppRackServices::loops_dir() const { return app_.dirs.loops_dir(); }

// The callback captures nothing of this object, which with_rack keeps only for one call, and
// builds a new context when the dialog answers. If there is no rack by then, the chosen paths are
// dropped.
void AppRackServices::pick_loop_folder() {
    file_dialogs::DialogRequest request;
    request.title = ks_core::text::tr("A folder of loops");
    request.place = "loop-folder";
    file_dialogs::open_file_dialog(app_, std::move(request), file_dialogs::DialogKind::PickFolder,
                                   [](App& app, file_dialogs::DialogPaths paths) {
                                       with_rack(app, [&](machines::RackContext& ctx) {
                                           machines::add_chosen_folder(ctx, paths);
                                       });
                                   });
}

void AppRackServices::show_folder(const std::filesystem::path& folder) {
    // Made on a task: the disk may be slow; the file manager is asked from
    // its own thread once the folder is there.
    const bool started = run_in_background(task_port(app_), "ks-loops-folder", [folder]() -> UiStep {
        std::error_code ec;
        // The error_code overload reports a failure through `ec` instead of throwing in the task;
        // the step that shows the folder follows either way.
        std::filesystem::create_directories(folder, ec);
        return [folder] { reveal_in_explorer(folder.string()); };
    });
    if (!started) reveal_in_explorer(folder.string());
}

std::uint64_t AppRackServices::wall_clock_ns() const {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A clock set before 1970 gives a negative count, which as an unsigned number would become
    // huge (-1 would read as 2^64 - 1), so it becomes 0.
    return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

// The services and the context end with this call, so `action` must not keep references to them.
// The result tells whether it ran, not whether it achieved anything.
bool with_rack(App& app, const std::function<void(machines::RackContext&)>& action) {
    if (!app.rack) return false;
    AppRackServices services(app);
    machines::RackContext ctx{*app.rack, app.settings, services};
    action(ctx);
    return true;
}

void start_machines(App& app) {
    app.rack = std::unique_ptr<machines::RackState, machines::RackStateEnd>(
        machines::make_program_rack(app.repaint).release());
}

void keep_rack_requests(App& app, Frame& frame) {
    with_rack(app, [&](machines::RackContext& ctx) {
        // A true result means a request is still waiting, so another frame is asked for even if no
        // input comes.
        if (machines::run_rack_requests(ctx, [&app] { return demo_track(app); }))
            frame.repaint_after(REQUEST_WAIT);
    });
}

void keep_machines(App& app, Frame& frame) {
    with_rack(app, [&](machines::RackContext& ctx) {
        const double now = frame.input_time();
        auto& last = ctx.state.last_frame_time;
        // The first update has no earlier time and gets a step of 0 instead of the whole time
        // since start. After that, frames at 10.00 and 10.25 give 0.25.
        const float dt = last ? static_cast<float>(now - *last) : 0.0f;
        last = now;
        machines::update_rack(ctx, dt);
        // What the full ring refused goes in a frame soon, input or not.
        if (machines::rack_waits_to_send(ctx)) frame.repaint_after(SEND_AGAIN);
    });
}

bool machines_active(App& app) {
    bool active = false;
    with_rack(app, [&](machines::RackContext& ctx) { active = machines::rack_active(ctx); });
    return active;
}

playback::RackClock rack_clock(const App& app) {
    const auto& rack = app.settings.rack;
    playback::RackClock clock{rack.bpm, rack.internal || rack.external, std::nullopt};
    // The phase stays empty unless the shared block exists and its transport runs, so a reader can
    // tell a stopped rack from one at phase 0.
    if (app.rack && app.rack->shared && ks_engine::machines::on(app.rack->shared->f32(cell::RUNNING)))
        clock.running_phase = app.rack->shared->f32(cell::POSITION);
    return clock;
}

bool is_rack_target(const st::MidiTarget& target) { return target.kind == st::MidiTargetKind::Rack; }

void carry_rack(App& app, const st::MidiMapping& mapping, ks_control::midi::MidiValue value) {
    const st::RackCtl& control = mapping.target.rack_ctl;
    with_rack(app, [&](machines::RackContext& ctx) {
        if (!machines::takes_value(control)) {
            // Buttons act on the press; the held bends also on the release.
            machines::press_rack_control(ctx, control, value.pressed());
            return;
        }
        auto& carry = app.midi->carry;
        std::optional<float> last;
        for (const auto& [k, v] : carry.last_set)
            if (k == mapping.target) last = v;
        // Gets both the value MIDI last set and the control's present one; the two differ once
        // something else has moved the control.
        const Carry c =
            ks_control::midi::carry(mapping, value, last, machines::rack_control_value(ctx, control));
        if (c.kind == Carry::Kind::Steps) {
            // Each target has its own remainder, starting at 0.0, so movement on one control does
            // not count towards another. The pointer is used up before anything more is added to
            // the list.
            double* remainder = nullptr;
            for (auto& [k, r] : carry.remainders)
                if (k == mapping.target) remainder = &r;
            if (!remainder) remainder = &carry.remainders.emplace_back(mapping.target, 0.0).second;
            machines::step_rack_control(ctx, control,
                                        ks_control::midi::accumulate_steps(*remainder, c.movement));
            return;
        }
        if (c.kind != Carry::Kind::Value) return;
        machines::set_rack_value(ctx, control, c.value);
        // Overwrites the target's entry or adds the first one, which keeps a single entry per
        // target for the lookup above.
        bool found = false;
        for (auto& [k, v] : carry.last_set)
            if (k == mapping.target) {
                v = c.value;
                found = true;
            }
        if (!found) carry.last_set.emplace_back(mapping.target, c.value);
    });
}

// Each machine is tested against its own input settings, so one note can be recorded by several
// machines at once.
void record_rack_note(App& app, const std::string& port, std::uint8_t channel, std::uint8_t note,
                      std::uint8_t velocity) {
    with_rack(app, [&](machines::RackContext& ctx) {
        using note_machines::NoteMachineKey;
        for (const NoteMachineKey m : {NoteMachineKey::Bass, NoteMachineKey::Synth, NoteMachineKey::Seq}) {
            if (!ctx.state.notes[static_cast<std::size_t>(m)].record_cursor) continue;
            const auto& input = note_machines::machine_settings(ctx.settings.rack, m).input;
            if (!source_matches(input.source, port)) continue;
            // The setting counts channels from 1 and keeps 0 for any channel, while `channel`
            // counts from 0: a setting of 10 accepts channel 9.
            if (input.channel != 0 && input.channel != channel + 1) continue;
            note_machines::record_note(ctx, m, note, velocity);
        }
    });
}

// A new request replaces one still waiting, and without a rack it is dropped, since the rack's
// state is what holds it.
void request_rack_preset(App& app, std::size_t machine, std::string name, bool open_editor) {
    if (app.rack)
        app.rack->preset_request = machines::RackState::PresetRequest{machine, std::move(name), open_editor};
}

void request_rack_demo(App& app) {
    if (app.rack) app.rack->demo_state = 1;
}

}  // namespace kestruneplayer::app
