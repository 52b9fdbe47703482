/*
 * Joins the MIDI input to the rest of the application: it starts the input, routes matched
 * mappings to the handler for their kind of target, and turns learns, rescans and lost ports into
 * settings changes and notices. The state between calls lives in app.midi, which holds the input,
 * the receiving end of its event channel, the learn dispatch and a pending rescan request.
 * start_midi fills in the input; the functions that list, rescan or report ports check for it
 * first, so they also work when it was never started. A learn runs from start_learn to
 * finish_learn, whose first value goes through the same carry_out as a mapping matched later.
 */
#include "app/app/midi_ports.hpp"

#include <set>
#include <utility>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/app/roll_app.hpp"
#include "app/app/stems_ports.hpp"
#include "app/analysis/app_analysis.hpp"
#include "app/app/fx_ports.hpp"
#include "app/fx/midi_targets.hpp"
#include "app/app/machines_ports.hpp"
#include "app/app/midi_dj.hpp"
#include "app/app/midi_feedback.hpp"
#include "app/app/player_ports.hpp"
#include "app/jog/jog_wheels.hpp"
#include "app/midi/midi_side.hpp"
#include "control/midi/catalogue.hpp"
#include "control/midi/input.hpp"
#include "core/clock_in.hpp"
#include "core/text.hpp"
#include "engine/player/jog_queue.hpp"

namespace kestruneplayer::app {

using namespace ks_core::settings;
namespace cm = ks_control::midi;

namespace {

// Built afresh from the settings on each call, so labels follow the current list; a port listed
// twice counts once.
std::set<std::string> disabled_set(const App& app) {
    const auto& list = app.settings.midi.disabled_ports;
    return {list.begin(), list.end()};
}

}  // namespace

std::expected<void, std::string> start_midi(App& app, std::shared_ptr<cm::PortLayer> layer,
                                            std::function<std::uint64_t()> now) {
    auto& side = *app.midi;
    // Copies now while it is still filled, since it is moved into the options below. An empty
    // function is replaced here only; the options get it as it came.
    side.now = now ? now : std::function<std::uint64_t()>(&ks_core::clock_in::now_ns);
    cm::set_clock_port(app.settings.midi.clock_port);
    auto [sender, receiver] = ks_core::make_channel<cm::MidiEvent>();
    cm::Midi::Options options;
    options.layer = layer;
    options.events = std::move(sender);
    options.repaint = app.repaint;
    options.disabled = disabled_set(app);
    options.now = std::move(now);
    auto started = cm::Midi::start(std::move(options));
    // On failure the side's layer, input and events keep what they held, though its clock and the
    // clock port are already set.
    if (!started) return std::unexpected(std::move(started.error()));
    side.layer = std::move(layer);
    side.input = std::move(*started);
    side.events = std::move(receiver);
    // The jog wheels see each message first, on the driver's thread.
    if (app.jog)
        side.input->set_hook([jog = app.jog](const cm::MidiEvent& e) {
            // The time is read as the message arrives on this thread, not when the pump later
            // takes it from the queue. The hook uses its own copy of the jog pointer instead of
            // going through app.
            return jog->on_midi(e.port, e.bytes, ks_engine::scratch::monotonic_ns());
        });
    return {};
}

namespace {

// Lets the general MIDI targets call back into the application without knowing it. It keeps only a
// reference and is built anew for each carry_out that gets that far.
class AppTargetServices final : public midi::TargetServices {
  public:
    explicit AppTargetServices(App& app) : app_(app) {}
    void analyze_again(std::int64_t track, double low, double high) override {
        analysis::analyze_track_again(app_, track, low, high);
    }
    void scale_tempo(std::int64_t track, double factor) override {
        analysis::scale_track_tempo(app_, track, factor);
    }
    // The app:: prefix is needed: a plain send_message would find this method first, which takes
    // no App.
    void send_message(std::size_t index) override { app::send_message(app_, index); }

  private:
    App& app_;
};

}  // namespace

void AppDispatchPorts::jog(const cm::MidiEvent& e) {
    if (app_.jog) app_.jog->on_midi(e.port, e.bytes, ks_engine::scratch::monotonic_ns());
}

void AppDispatchPorts::record_note(const cm::MidiEvent& e, std::uint8_t note, std::uint8_t velocity) {
    // The low four bits of the status byte are the channel counted from 0: 0x93 & 0x0F gives 3,
    // which notices show as channel 4. The message must hold at least one byte.
    record_rack_note(app_, e.port, static_cast<std::uint8_t>(e.bytes[0] & 0x0F), note, velocity);
}

void AppDispatchPorts::carry_out(const MidiMapping& mapping, cm::MidiValue value) {
    app::carry_out(app_, mapping, value);
}

// Tries the kinds of target in a fixed order, and the first that claims the mapping ends the call:
// effects, DJ, stems, rack, piano roll, then everything else. A target that two tests accept goes
// to the earlier one, so moving a branch can change where a control lands.
void carry_out(App& app, const MidiMapping& mapping, cm::MidiValue value) {
    if (fx::is_fx_target(mapping.target)) {
        carry_fx(app, mapping, value);
        return;
    }
    if (is_dj_target(mapping.target)) {
        carry_dj(app, mapping, value);
        return;
    }
    // Unlike the other tests, this one also does the work, and true means the mapping has been
    // dealt with.
    if (carry_stem_target(app, mapping, value)) return;
    if (is_rack_target(mapping.target)) {
        carry_rack(app, mapping, value);
        return;
    }
    if (mapping.target.kind == ks_core::settings::MidiTargetKind::Roll) {
        piano_roll::carry_roll(app, mapping, value);
        return;
    }
    // Only the general targets below need the playlists, which are dereferenced there; the kinds
    // above work without them.
    if (!app.playlists) return;
    // Without a rack, turning sync on has no rack clock to start.
    bool rack_running = false;
    playback::PlayerContext player = player_context(app, rack_running);
    analysis::WavesContext waves{app.track_map, app.tempo_ranges, app.analysis.waves, app.player};
    AppTargetServices services(app);
    midi::MidiTargets to{*app.playlists, app.master, player, waves, app.analysis.cue_preview, services};
    // The carry state lives in app.midi and so lasts from one message to the next, while the
    // bundle of targets is made again for each.
    midi::apply_midi_control(to, app.midi->carry, mapping, value);
}

midi_editor::EditorPorts editor_ports(App& app) {
    // The callback holds app by reference, so the returned ports must not outlive the application.
    return {app.settings.midi, app.midi->editor, app.settings_changed, [&app] { forget_sent_feedback(app); }};
}

std::string target_label(const App& app, const MidiTarget& target) {
    return fx::target_label(app.settings, app.fx.chains,
                            [&app](std::size_t unit) -> const hosted::Hosted* {
                                // The unit indexes the slots directly and must be in range. A slot
                                // without an effect gives null.
                                const auto& effect = app.dj.units.slots[unit].effect;
                                return effect ? effect->hosted() : nullptr;
                            },
                            target);
}

void start_learn(App& app, const MidiTarget& target) {
    app.midi->dispatch.start_learn(target);
    push_toast(app, ks_core::text::tr("MIDI learn — {target}: move a knob or press a button on your "
                                      "controller (Esc cancels).",
                                      {{"target", target_label(app, target)}}));
}

void apply_learn_choice(App& app, const MidiTarget& target, int choice) {
    if (choice == 0) {
        start_learn(app, target);
    } else if (choice == 1) {
        // Compares the target alone, so mappings from every port, channel and control go together.
        // The settings count as changed even if none matched.
        std::erase_if(app.settings.midi.mappings, [&](const MidiMapping& m) { return m.target == target; });
        app.settings_changed = true;
    }
}

std::string learned_notice(const App& app, const MidiMapping& m) {
    const std::string target = target_label(app, m.target);
    // Channels are stored from 0 and shown from 1: a stored 9 reads as channel 10.
    const int channel = m.channel + 1;
    switch (m.control.kind) {
        case MidiControlKind::Cc:
            return ks_core::text::tr("{target} ← CC {number}, channel {channel} on {port}",
                                     {{"target", target},
                                      {"number", m.control.number},
                                      {"channel", channel},
                                      {"port", m.port}});
        case MidiControlKind::Note:
            return ks_core::text::tr("{target} ← note {number}, channel {channel} on {port}",
                                     {{"target", target},
                                      {"number", m.control.number},
                                      {"channel", channel},
                                      {"port", m.port}});
        // The remaining kinds are named by their own label instead of a bare number.
        default:
            return ks_core::text::tr("{target} ← {control}, channel {channel} on {port}",
                                     {{"target", target},
                                      {"control", m.control.label()},
                                      {"channel", channel},
                                      {"port", m.port}});
    }
}

void finish_learn(App& app, const cm::LearnResult& result) {
    using K = cm::LearnResult::Kind;
    switch (result.kind) {
        case K::Nothing:
            return;
        case K::NeedsFader:
            push_error_toast(app, ks_core::text::tr("{target} needs a knob or fader, not a button.",
                                                    {{"target", target_label(app, result.mapping.target)}}));
            return;
        case K::Mapped:
            // The mapping is stored and announced before its value is applied. An empty apply_now
            // leaves the target as it is until the control next sends.
            cm::add_learned_mapping(app.settings.midi.mappings, result.mapping);
            app.settings_changed = true;
            push_toast(app, learned_notice(app, result.mapping));
            if (result.apply_now) carry_out(app, result.mapping, *result.apply_now);
            return;
    }
}

std::vector<std::string> midi_port_labels(const App& app) {
    std::vector<std::string> out;
    if (!app.midi->input) return out;
    const auto disabled = disabled_set(app);
    // Each port is passed as a list of one to get a label of its own; the rescan notice passes the
    // whole list to get a single text.
    for (const auto& port : app.midi->input->ports()) out.push_back(cm::port_labels({port}, disabled));
    return out;
}

void request_midi_rescan(App& app) {
    if (!app.midi->input) return;
    // Keeps the number that the input's generation must pass before the rescan counts as done.
    // Asking again before then replaces it, so the two requests end in one notice.
    app.midi->list_request = app.midi->input->reopen_all();
}

std::optional<std::string> take_device_list_notice(App& app) {
    auto& side = *app.midi;
    // With a request of 4, generation 4 still gives nothing and generation 5 gives the notice.
    if (!side.list_request || !side.input || side.input->generation() <= *side.list_request)
        return std::nullopt;
    // Cleared before the ports are looked at, so the notice comes once, whether or not devices
    // were found.
    side.list_request.reset();
    const auto ports = side.input->ports();
    if (ports.empty()) return std::string(ks_core::text::translate("No MIDI devices found."));
    return ks_core::text::tr("MIDI devices: {ports}",
                             {{"ports", cm::port_labels(ports, disabled_set(app))}});
}

std::vector<std::string> take_lost_input_notices(App& app) {
    std::vector<std::string> out;
    if (!app.midi->input) return out;
    // Each name taken becomes its own notice, so two ports lost together give two.
    for (const std::string& port : app.midi->input->take_lost())
        out.push_back(ks_core::text::tr(
            "The MIDI input {port} was cut off (its sound server dropped it, or went away): it "
            "opens again by itself as soon as it is there.",
            {{"port", port}}));
    return out;
}

}  // namespace kestruneplayer::app
