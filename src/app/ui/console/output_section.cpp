// The console's body: the mixer's strips scrolling at the left (the
// player's strip while the DJ mixer is off, a strip per stem of the
// player's stems, the console's strips in use and the tile that adds an
// input), and at the right the cards of what
// leaves the mixer: the DJ mixer's master (while it is on), MASTER, RADIO
// and HEADPHONES, each with its level fader.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/app/app.hpp"
#include "app/app/stems_ports.hpp"
#include "app/i18n/i18n.hpp"
#include "app/playback/actions.hpp"
#include "app/pump/repaint.hpp"
#include "app/radio/radio_side.hpp"
#include "app/stems/jobs.hpp"
#include "app/stems/stem_label.hpp"
#include "app/ui/console/console.hpp"
#include "app/ui/console/preview_panel.hpp"
#include "app/ui/dialogs/settings_window.hpp"
#include "app/ui/dj/dj_learn.hpp"
#include "app/ui/field_helpers.hpp"
#include "app/ui/knob.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/theme/pill.hpp"
#include "app/ui/views.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"
#include "dj/dj_shared.hpp"
#include "engine/engine.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::console {

namespace gui = ks_platform::gui;
using ks_core::settings::MidiTarget;
using ks_core::settings::MidiTargetKind;
using ks_core::text::tr;
using ks_core::text::translate;
using ks_engine::engine::EngineCommand;

namespace {

// Without an engine the command is dropped. The callers that keep a level in the settings store it
// there before they send it, so the choice itself isn't lost.
void send(App& app, EngineCommand command) {
    if (app.engine) app.engine->send(std::move(command));
}

// A small text wrapped to the width of `clip`, from its top-left corner.
float small_text(gui::Ui& ui, gui::Rect clip, std::string_view text, float size,
                 gui::Colour colour) {
    return paint_wrapped(ui, clip.min, text, {gui::PROPORTIONAL, size}, colour, clip.width(), clip);
}

// The level and the mix travel in one command, so a caller that changes one passes the stored
// value of the other. Both are clamped before they are stored and sent: a level of 9 dB becomes 6,
// a mix of -0.2 becomes 0.
void set_headphones(App& app, float db, float mix) {
    auto& pb = app.settings.playback;
    pb.monitor_db = std::clamp(db, -60.0f, 6.0f);
    pb.cue_mix = std::clamp(mix, 0.0f, 1.0f);
    send(app, EngineCommand::Headphones{pb.monitor_db, pb.cue_mix});
    app.settings_changed = true;
}

// The cue's share comes first and the master's second: a mix of 0.25 reads "75 / 25", and 0 is the
// cue alone.
std::string percent_text(float mix) {
    const auto cue = static_cast<long long>(std::round((1.0f - mix) * 100.0f));
    const auto mst = static_cast<long long>(std::round(mix * 100.0f));
    return std::to_string(cue) + " / " + std::to_string(mst);
}

// The level lives in the DJ engine's shared state, so this card reads and writes it there and
// neither sends an engine command nor touches the settings. Without a DJ engine the card keeps its
// title and description but has no fader.
void dj_card(App& app, gui::Ui& ui, gui::Rect rect) {
    const theme::Palette pal = theme::active_palette();
    const gui::Rect c = section_card(ui, rect, translate("DJ"), pal.playhead);
    small_text(ui, {c.min, {c.max.x, c.min.y + 40.0f}},
               translate("The decks' mix, after the crossfader"), 10.0f, theme::muted_text(pal));
    if (!app.dj.engine) return;
    ks_dj::DjShared& sh = *app.dj.engine->shared();
    const float level = sh.master_gain_db.load();
    const auto& peaks = views(app).dj_view.master_peaks;
    const auto db = output_fader(
        app, ui, {{c.min.x, c.min.y + 46.0f}, c.max}, level, 6.0f, OutputMeter{peaks[0], peaks[1]},
        MidiTarget::of(MidiTargetKind::DjMasterLevel),
        tr("The DJ mixer's master: {db} dB (double-click: 0 dB; right-click: MIDI learn)",
           {{"db", db_text(level)}}));
    // An infinite or NaN level is not stored; the gain then stays as it was.
    if (db && std::isfinite(*db)) sh.master_gain_db.store(*db);
}

// From the top: the output's name in at most 26 units of height, the routing pill from 28 to 46,
// and the fader from 52 down to the card's end.
void master_card(App& app, gui::Ui& ui, gui::Rect rect) {
    const theme::Palette pal = theme::active_palette();
    const gui::Rect c = section_card(ui, rect, translate("MASTER"), pal.accent);
    const std::string desc =
        app.output_name.empty() ? std::string(translate("The output")) : app.output_name;
    // The name may wrap to more lines than fit. Its height is cut to the 26 units of the clip, so
    // the hover area below doesn't reach under the pill.
    const float tall = std::min(
        small_text(ui, {c.min, {c.max.x, c.min.y + 26.0f}}, desc, 10.0f, theme::muted_text(pal)),
        26.0f);
    // The full name shows on hover, for when the card has cut it. The height is kept at 1 or more
    // so that the area is never empty.
    gui::Response d = ui.interact({c.min, {c.max.x, c.min.y + std::max(tall, 1.0f)}},
                                  ui.make_id("mixer-output-desc"), gui::Sense::hover());
    d.on_hover_text(desc);
    if (console_pill(
            ui, {{c.min.x, c.min.y + 28.0f}, {c.max.x, c.min.y + 46.0f}},
            translate("Routing\u2026"), false, pal.text_dim,
            translate(
                "Settings \u2192 Audio: which outputs of the sound interface carry the master, "
                "the headphones, the player and the decks"))
            .clicked)
        dialogs::open_settings_at(app, dialogs::SettingsSection::AudioOutput);
    // The level is a volume in dB, while the meters are turned from dB into amplitudes before they
    // are drawn: -20 dB gives 0.1 and -6 dB about 0.5.
    const float level = app.master.volume_db;
    // The master meters rest at their floor, where the strip shows nothing.
    const auto amp = [](float db) { return db > app::METER_FLOOR_DB ? std::pow(10.0f, db / 20.0f) : 0.0f; };
    const auto db =
        output_fader(app, ui, {{c.min.x, c.min.y + 52.0f}, c.max}, level, 0.0f,
                     OutputMeter{amp(app.meters.left), amp(app.meters.right)},
                     MidiTarget::of(MidiTargetKind::Volume),
                     tr("Master volume: {db} dB (double-click: 0 dB; right-click: MIDI learn)",
                        {{"db", db_text(level)}}));
    // The master volume isn't written here but goes through the playback action, which needs the
    // playlists. Until they exist, moving the fader changes nothing.
    if (db && app.playlists) playback::set_master_volume(*app.playlists, app.master, *db);
}

// Only the title's colour and the line of text depend on being on the air. The fader is drawn
// either way, so the level can be set before a broadcast starts.
void radio_card(App& app, gui::Ui& ui, gui::Rect rect) {
    const theme::Palette pal = theme::active_palette();
    const bool on_air = app.radio && app.radio->radio.has_value();
    const gui::Rect c =
        section_card(ui, rect, translate("RADIO"), on_air ? pal.danger : theme::muted_text(pal));
    if (on_air) {
        // The radio can be on the air without a host object; the count is then 0.
        const std::size_t n = app.radio->host ? app.radio->host->listeners().size() : 0;
        small_text(
            ui, {c.min, {c.max.x, c.min.y + 40.0f}},
            i18n::translate_plural(n, "On air \u00B7 {n} listening", "On air \u00B7 {n} listening"),
            10.5f, pal.danger);
    } else {
        small_text(ui, {c.min, {c.max.x, c.min.y + 40.0f}}, translate("Off the air"), 10.5f,
                   pal.text_dim);
    }
    auto& pb = app.settings.playback;
    // Entry 0 of the output meters is the radio's feed; the player's strip reads entry 1.
    const auto& feed = app.input_capture.output_meters[0];
    const auto db = output_fader(
        app, ui, {{c.min.x, c.min.y + 46.0f}, c.max}, pb.radio_db, 6.0f,
        OutputMeter{feed[0], feed[1]}, MidiTarget::of(MidiTargetKind::RadioLevel),
        tr("The radio's level: {db} dB, whatever the master volume (double-click: 0 dB; "
           "right-click: MIDI learn)",
           {{"db", db_text(pb.radio_db)}}));
    // The fader gives a value only when there is one to apply. It is clamped, stored, sent to the
    // engine and marked for saving, in the same way as the deck's level.
    if (db) {
        pb.radio_db = std::clamp(*db, -60.0f, 6.0f);
        send(app, EngineCommand::RadioVolume{pb.radio_db});
        app.settings_changed = true;
    }
}

}  // namespace

// Gathers what the preview panel draws from the engine's status and the track map. The rectangle
// is filled in first, so a view returned early still has its place; without an engine or a loaded
// preview the other fields keep their defaults.
PreviewView preview_view(App& app, gui::Rect rect) {
    PreviewView v;
    v.rect = rect;
    if (!app.engine) return v;
    const ks_engine::engine::PreviewStatus st = app.engine->player_position();
    if (!st.loaded) return v;
    // The title is set only if the previewed track is still in the map. Without it preview_panel
    // shows its hint, even when the engine has something loaded.
    if (app.player.previewed)
        if (const auto* track = app.track_map.get(*app.player.previewed)) {
            v.title = track->display_title();
            v.artist = track->meta.artist.value_or("");
        }
    v.playing = st.playing;
    v.position = st.position;
    v.duration = st.length;
    return v;
}

namespace {

// The card has two faces. Without a monitor pair in the audio settings it shows only a hint with a
// button to the routing; with one it shows the cue/master knob, the preview panel below it and the
// level fader at the right.
void headphones_card(App& app, gui::Ui& ui, gui::Rect rect) {
    const theme::Palette pal = theme::active_palette();
    auto& pb = app.settings.playback;
    if (!app.settings.audio.monitor_pair) {
        const gui::Rect c = section_card(ui, rect, translate("HEADPHONES"), theme::muted_text(pal));
        // A child window opens at the cursor, so the cursor is moved to the card's content first.
        ImGui::SetCursorScreenPos({c.min.x, c.min.y});
        if (ImGui::BeginChild("headphones-hint", {c.width(), c.height()}, false,
                              ImGuiWindowFlags_NoBackground)) {
            gui::Ui inner;
            headphones_hint(app, inner);
        }
        // EndChild is called whatever BeginChild returned, as ImGui requires; this differs from a
        // combo, which is ended only when open.
        ImGui::EndChild();
        return;
    }
    const gui::Rect c = section_card(ui, rect, translate("HEADPHONES"), pal.ok);
    const gui::Painter p = ui.painter();
    // The knob turns this clamped copy, not the setting. The setting changes only through
    // set_headphones, which also tells the engine.
    float mix = std::clamp(pb.cue_mix, 0.0f, 1.0f);
    const std::string mixed = percent_text(mix);
    const std::string hover =
        tr("The headphones: the cue alone (left), the master alone (right), or a mix. "
           "Now {cue} / {mst} (right-click: MIDI learn)",
           {{"cue", static_cast<long long>(std::round((1.0f - mix) * 100.0f))},
            {"mst", static_cast<long long>(std::round(mix * 100.0f))}});
    const gui::Response k = knob(ui, {.value = mix,
                                      .label = hover,
                                      .centre = {c.min.x + 22.0f, c.min.y + 18.0f},
                                      .default_value = 0.0f,
                                      .colour = pal.ok,
                                      .size = 30.0f,
                                      .style = KnobStyle::Compact});
    // The knob changes the mix alone, so the stored level goes along unchanged.
    if (k.changed) set_headphones(app, pb.monitor_db, mix);
    dj::learnable(app, ui, k, MidiTarget::of(MidiTargetKind::CueMix));
    p.text({c.min.x + 46.0f, c.min.y + 12.0f}, gui::Align2::left_center(), translate("CUE / MST"),
           {gui::SEMIBOLD, 9.0f}, pal.text_dim);
    // Read from the setting after the knob has run, so a turn shows in the text on the same frame.
    p.text({c.min.x + 46.0f, c.min.y + 25.0f}, gui::Align2::left_center(), percent_text(pb.cue_mix),
           {gui::MONOSPACE, 10.0f}, pal.text);
    // The line and the panel below it stop 84 units before the right edge: 78 for the fader's
    // column and a gap of 6.
    p.line_segment({c.min.x, c.min.y + 40.0f}, {c.max.x - 84.0f, c.min.y + 40.0f},
                   {1.0f, pal.line});
    const gui::Rect panel{{c.min.x, c.min.y + 44.0f}, {c.max.x - 84.0f, c.max.y}};
    ImGui::SetCursorScreenPos({panel.min.x, panel.min.y});
    if (ImGui::BeginChild("preview-panel", {panel.width(), panel.height()}, false,
                          ImGuiWindowFlags_NoBackground)) {
        gui::Ui inner;
        preview_panel(app, inner, preview_view(app, panel));
    }
    ImGui::EndChild();
    // The headphones have no meter here, hence the nullopt where the other cards pass their peaks.
    const auto db = output_fader(
        app, ui, {{c.max.x - 78.0f, c.min.y}, c.max}, pb.monitor_db, 6.0f, std::nullopt,
        MidiTarget::of(MidiTargetKind::MonitorLevel),
        tr("The headphones' level: {db} dB (double-click: 0 dB; right-click: MIDI learn)",
           {{"db", db_text(pb.monitor_db)}}));
    if (db) set_headphones(app, *db, pb.cue_mix);
}

// The player's strip of the mixer row.
void player_strip(App& app, gui::Ui& ui, gui::Rect rect) {
    const theme::Palette pal = theme::active_palette();
    const gui::Rect c = section_card(ui, rect, translate("DECK"), pal.accent);
    std::string title(translate("Nothing loaded"));
    if (app.player.current_track)
        if (const auto* track = app.track_map.get(*app.player.current_track))
            title = track->display_title();
    small_text(ui, {c.min, {c.max.x, c.min.y + 26.0f}}, title, 10.0f, theme::muted_text(pal));
    auto& pb = app.settings.playback;
    // Entry 1 holds the player's own peaks, not the master's.
    const auto& meter = app.input_capture.output_meters[1];
    const auto db = output_fader(
        app, ui, {{c.min.x, c.min.y + 30.0f}, c.max}, pb.deck_db, 6.0f,
        OutputMeter{meter[0], meter[1]}, MidiTarget::of(MidiTargetKind::DeckLevel),
        tr("The deck's level: {db} dB, before the master (double-click: 0 dB; right-click: "
           "MIDI learn)",
           {{"db", db_text(pb.deck_db)}}));
    // The same order as for the radio: clamp to -60 to 6 dB, store, send, mark the settings.
    // Sending the stored value keeps the engine and the settings equal.
    if (db) {
        pb.deck_db = std::clamp(*db, -60.0f, 6.0f);
        send(app, EngineCommand::Level{pb.deck_db});
        app.settings_changed = true;
    }
}

// The strip of stem `slot` of the player's stems: its mute and solo and
// its level.
void stem_strip(App& app, gui::Ui& ui, std::size_t slot, gui::Rect rect) {
    const theme::Palette pal = theme::active_palette();
    stems::PlayerStems& player = app.stems->player;
    std::string name;
    // `player.set` is read only once the stems are known to be those of the current track and the
    // slot is within their count. Otherwise the name stays empty, and the label and colour are
    // those of an empty name.
    if (player.plays(app.player.current_track) && slot < player.count())
        name = player.set->stems[slot].name;
    const gui::Rect c = section_card(ui, rect, stems::stem_label(name), stem_colour(name));
    small_text(ui, {c.min, {c.max.x, c.min.y + 26.0f}}, translate("Stem"), 10.0f,
               theme::muted_text(pal));
    // Both are needed by every change below, since muting, soloing or moving one stem is passed on
    // together with whether a part is soloed and the way to reach the engine. The local `send`
    // hides the function of that name in this strip.
    const bool part = app::part_soloed(app);
    const stems::SendGains send = app::gains_to_engine(app);
    // A copy from before the clicks: both pills draw the state the frame began with, and a click
    // shows on the next frame.
    const stems::StemControl control = player.mix[slot];
    // The slot is part of the MIDI target, so the mute, solo and level of each stem can be learned
    // separately.
    const auto target = [slot](MidiTargetKind kind) {
        return MidiTarget::of(kind, static_cast<std::uint8_t>(slot));
    };
    // Two pills share the width with a gap of 4 between them: a content width of 104 gives 50
    // each.
    const float pill = (c.width() - 4.0f) / 2.0f;
    const float top = c.min.y + 30.0f;
    const gui::Response m = console_pill(ui, {{c.min.x, top}, {c.min.x + pill, top + 20.0f}}, "M",
                                         control.mute, pal.danger, translate("Mute this stem"));
    if (m.clicked) stems::toggle_stem_mute(player, slot, part, send);
    dj::learnable(app, ui, m, target(MidiTargetKind::StemMute));
    const gui::Response s =
        console_pill(ui, {{c.min.x + pill + 4.0f, top}, {c.max.x, top + 20.0f}}, "S",
                     control.solo, pal.accent, translate("Solo this stem"));
    if (s.clicked) stems::toggle_stem_solo(player, slot, part, send);
    dj::learnable(app, ui, s, target(MidiTargetKind::StemSolo));
    // The player keeps a stem's level as a volume, not in dB. It is converted for the fader here
    // and converted back when the fader gives a new level.
    const float level = stem_level_db(player.mix[slot].volume);
    const auto db = output_fader(
        app, ui, {{c.min.x, c.min.y + 56.0f}, c.max}, level, 0.0f, std::nullopt,
        target(MidiTargetKind::StemVolume),
        tr("This stem's level: {db} dB (double-click: 0 dB; right-click: MIDI learn)",
           {{"db", db_text(level)}}));
    if (db) stems::set_stem_volume(player, slot, stem_volume_of_db(*db), part, send);
}

// Two controls in one tile: its upper part adds an input while a slot is free, and the pill at the
// bottom rescans the devices. The pill works even when all slots are taken.
void add_tile(App& app, gui::Ui& ui, gui::Rect rect) {
    const theme::Palette pal = theme::active_palette();
    auto& in = app.settings.inputs;
    const auto own_used = static_cast<std::size_t>(
        std::count_if(in.slots.begin(), in.slots.end(), [](const auto& s) { return s.used; }));
    const bool room = own_used < SLOT_STRIPS;
    // The tile takes the pointer above its "Rescan devices" pill only (the
    // first of two areas under the pointer would take it from the other).
    const gui::Rect rescan{{rect.min.x + 8.0f, rect.max.y - 30.0f},
                           {rect.max.x - 8.0f, rect.max.y - 8.0f}};
    // The click area ends 2 units above the pill. With the tile's bottom at 300 the pill spans 270
    // to 292 and the area stops at 268.
    gui::Response r = ui.interact({rect.min, {rect.max.x, rescan.min.y - 2.0f}},
                                  ui.make_id("add-input"), gui::Sense::click_only());
    const std::string add(translate("Add an input"));
    // The whole tile is described as the button, though a smaller area takes the click; `room`
    // tells whether it can be used.
    ui.ctx().describe({r.id, gui::WidgetKind::Button, add, room, std::nullopt, std::nullopt, rect});
    const gui::Painter p = ui.painter();
    p.rect(rect, 6.0f, r.hovered && room ? pal.panel : gui::Colour::transparent(),
           {1.0f, pal.line});
    const float cx = rect.center().x;
    // With no slot left, the plus sign and its label go, and the text about guests and the rescan
    // pill stay.
    if (room) {
        p.text({cx, rect.min.y + 60.0f}, gui::Align2::center_center(), "+", {gui::SEMIBOLD, 28.0f},
               r.hovered ? pal.accent : pal.text_dim);
        p.text({cx, rect.min.y + 88.0f}, gui::Align2::center_center(), add, {gui::SEMIBOLD, 11.0f},
               pal.text_dim);
    }
    small_text(ui,
               {{rect.min.x + 8.0f, rect.min.y + 112.0f}, {rect.max.x - 8.0f, rect.max.y - 32.0f}},
               translate("Guests on the air get a strip here: on air, right-click someone in the "
                         "chat \u2192 Put on the air."),
               11.0f, theme::muted_text(pal));
    const gui::Response again =
        console_pill(ui, rescan, translate("Rescan devices"), false, pal.text_dim,
                     translate("Looks for recording devices again (one plugged in since)"));
    // Forgetting the list is enough to start a new one: the next device chooser drawn finds none
    // and asks again. The capture's groups are dropped in the same step.
    if (again.clicked) {
        forget_recording_devices(app);
        app.input_capture.groups.reset();
    } else if (r.clicked && room) {
        // The settings are marked only when a slot was really taken.
        if (add_input(in)) app.settings_changed = true;
    }
}

}  // namespace

// Reads the app's state and leaves the choice of strips to the overload that takes plain values.
// Stems count only while they belong to the current track; otherwise 0 is passed.
std::vector<MixerStrip> mixer_strips(const App& app) {
    const stems::PlayerStems& player = app.stems->player;
    return mixer_strips(app.settings.dj.on,
                        player.plays(app.player.current_track) ? player.count() : 0);
}

// Takes the first unused slot and returns its index, or nullopt when all are in use. With slots 0
// and 2 taken, slot 1 is used and named "Mic 2". Marking the settings as changed is left to the
// caller.
std::optional<std::size_t> add_input(ks_core::settings::InputsSettings& inputs) {
    for (std::size_t e = 0; e < SLOT_STRIPS; ++e) {
        auto& s = inputs.slots[e];
        if (s.used) continue;
        // The whole slot is put back to its defaults, so nothing of an earlier input remains in
        // it. The name and the flags have to be set after this, or it would overwrite them.
        s = ks_core::settings::default_input_slots()[e];
        s.name = tr("Mic {n}", {{"n", e + 1}});
        s.used = true;
        s.on = true;
        inputs.panel = true;
        return e;
    }
    return std::nullopt;
}

// Lays the strips out from left to right at a fixed width. Only the corner and the height of `row`
// count; its width is not used, as the strips may run past it and scroll.
void show_mixer(App& app, gui::Ui& ui, const std::vector<MixerStrip>& strips, gui::Rect row,
                const std::vector<std::size_t>& inputs) {
    const float h = std::max(row.height() - 2.0f, 0.0f);
    const float y = row.min.y;
    float x = row.min.x;
    // Each call hands out the next place and moves `x` on, so it must be called exactly once per
    // strip, in the order they are to appear. It also advances the window's cursor, so that the
    // layout takes account of the strip.
    const auto next = [&] {
        const gui::Rect r{{x, y}, {x + STRIP_WIDTH, y + h}};
        x += STRIP_WIDTH + STRIP_GAP;
        ui.advance_cursor_after_rect(r);
        return r;
    };
    for (const MixerStrip& s : strips) {
        // The strips use the same widget names, so each needs an ID scope of its own. The number
        // is unique while slots stay below 16: kind 1 with slot 3 gives 19.
        ImGui::PushID(static_cast<int>(s.kind * 16 + s.slot));
        if (s.kind == 0)
            player_strip(app, ui, next());
        else
            stem_strip(app, ui, s.slot, next());
        ImGui::PopID();
    }
    for (const std::size_t k : inputs) show_console_strips(app, ui, k, next());
    add_tile(app, ui, next());
}

// The cards at the right have a fixed total width and the mixer gets what remains. `X` is the left
// edge of the cards.
void show_output(App& app, gui::Ui& ui) {
    const theme::Palette pal = theme::active_palette();
    const gui::Rect R = ui.available_rect();
    const bool dj_on = app.settings.dj.on;
    const float X = R.max.x - output_column_width(dj_on);

    // The 14 units before the cards leave room for the two dividing lines. In a narrow window the
    // right edge is held at the left one: with the area starting at 0 and `X` at 10, the width is
    // 0, not -4.
    const gui::Rect strips{R.min, {std::max(X - 14.0f, R.min.x), R.max.y}};
    // ImGui reads a child size of 0 or less as the space that is left, so a mixer without room has
    // to be skipped, not opened with such a size.
    if (strips.width() > 1.0f && strips.height() > 1.0f) {
        ImGui::SetCursorScreenPos({strips.min.x, strips.min.y});
        if (ImGui::BeginChild(
                "mixer-strips", {strips.width(), strips.height()}, false,
                ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoBackground)) {
            gui::Ui inner;
            // The strips are shortened by the scrollbar's height when they overflow, so that it
            // doesn't cover their lower end. ImGui knows the overflow from the frame before.
            const float scrollbar =
                ImGui::GetScrollMaxX() > 0.0f ? ImGui::GetStyle().ScrollbarSize : 0.0f;
            // The cursor already includes the scroll offset, so strips placed from it move with
            // the scrollbar. The width of 1 is a filler that show_mixer ignores.
            const gui::Pos2 at = inner.cursor();
            show_mixer(app, inner, mixer_strips(app), {at, {at.x + 1.0f, strips.max.y - scrollbar}},
                       used_strips(app.settings.inputs));
        }
        ImGui::EndChild();
    }
    const gui::Painter p = ui.painter();
    for (const float lx : {X - 7.0f, X - 10.0f})
        p.line_segment({lx, R.min.y + 4.0f}, {lx, R.max.y - 4.0f}, {1.0f, pal.line});

    const float top = R.min.y, bottom = R.max.y - 2.0f;
    float cx = X;
    // Hands out the cards' places from left to right, 6 units apart, so the calls must come in
    // drawing order. The widths add up to 538 with the DJ card and 420 without;
    // output_column_width has to agree with that when a card changes.
    const auto card = [&](float width) {
        const gui::Rect r{{cx, top}, {cx + width, bottom}};
        cx += width + 6.0f;
        return r;
    };
    if (dj_on) dj_card(app, ui, card(112.0f));
    master_card(app, ui, card(112.0f));
    radio_card(app, ui, card(112.0f));
    headphones_card(app, ui, card(184.0f));
}

}  // namespace kestruneplayer::ui::console
