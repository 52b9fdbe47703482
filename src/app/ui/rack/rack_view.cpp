/*
 * Draws the machines rack in immediate mode: a transport card, then the open machines' cards, with
 * clicks sent to the rack as they are met. with_panel opens the scrolled area and builds a Panel,
 * whose helpers draw a control, act on it, describe it and offer it for MIDI learning. A card's
 * height is worked out before it is drawn, so the height functions and the drawing functions must
 * change together. Inside a card a local x and y serve as a cursor that small lambdas move. A
 * learning choice is applied once the drawing is over.
 */
#include "app/ui/rack/rack_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "app/app/app.hpp"
#include "app/app/machines_ports.hpp"
#include "app/app/player_ports.hpp"
#include "app/machines/drums.hpp"
#include "app/machines/looper.hpp"
#include "app/machines/note_patterns.hpp"
#include "app/machines/rack_controls.hpp"
#include "app/machines/rack_lamps.hpp"
#include "app/machines/sound_presets.hpp"
#include "app/player/jumps.hpp"
#include "app/ui/chip_button.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/knob.hpp"
#include "app/ui/learn/learnable.hpp"
#include "app/ui/playlist/rows.hpp"
#include "app/ui/sound_editor/sound_editor.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/views.hpp"
#include "app/ui/wheel_steps.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/settings/settings.hpp"
#include "core/text.hpp"
#include "engine/machines/kits.hpp"
#include "engine/machines/shared.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::rack {

namespace gui = ks_platform::gui;
namespace st = ks_core::settings;
namespace cell = ks_engine::machines::cell;
using gui::Colour;
using gui::Pos2;
using gui::Rect;
using ks_core::text::translate;
// The panel's button texts, looked up where the buttons are drawn:
// i18n: "STOP" "PLAY" "OWN" "PLAYER" "CLEAR" "COPY" "ALL" "HIT" "◀" "▶" "LOAD" "FOLDER…"
// i18n: "REFRESH" "OPEN" "STOP ALL" "LEGATO" "RAND" "STORE"
// i18n: "TEMPO" "LEVEL" "←" "→"
using K = st::RackCtlKind;
using st::MidiTarget;
using st::NoteCtlKind;
using st::NoteMachineKey;
using st::PanelKey;

namespace {

constexpr float PAD = 10.0f;
constexpr float ROW = 24.0f;
constexpr float GAP = 4.0f;
// The column a level knob at a card's right edge takes with its caption
// and value text below it (the caption's longest word in any language).
constexpr float LEVEL_COLUMN = 48.0f;
constexpr gui::FontId TITLE{gui::SEMIBOLD, 13.0f};
constexpr gui::FontId CAPTION{gui::SEMIBOLD, 9.0f};
constexpr gui::FontId SMALL{gui::PROPORTIONAL, 11.0f};
constexpr gui::FontId MONO{gui::MONOSPACE, 11.0f};

constexpr Colour DRUM_ACCENT = Colour::hex(0xFF5A36);
constexpr Colour LOOPER_ACCENT = Colour::hex(0x3DDC84);
constexpr Colour LOADING = Colour::rgb(255, 194, 77);

// A control that is not a note machine's. `value` carries the pattern, slot, bank or channel;
// `step` counts for K::Step, where `value` is the channel. Controls such as Run leave both at 0.
st::RackCtl rack_ctl(K kind, std::uint8_t value = 0, std::uint8_t step = 0) {
    st::RackCtl c;
    c.kind = kind;
    c.value = value;
    c.step = step;
    return c;
}

// The value goes into c.note and not into c.value. c.machine says which note machine is meant, so
// one kind of control serves them all.
st::RackCtl note_ctl(NoteMachineKey m, NoteCtlKind kind, std::uint8_t value = 0) {
    st::RackCtl c;
    c.kind = K::Notes;
    c.machine = m;
    c.note = {kind, value};
    return c;
}

// One frame of the rack's drawing over its context.
struct Panel {
    // References to what with_panel holds for the frame, so a Panel must not outlive that call.
    // The palette is a copy taken when the Panel is made, which keeps one frame to one set of
    // colours.
    App& app;
    gui::Ui& ui;
    machines::RackContext& ctx;
    learn::Learning& learning;
    const theme::Palette pal = theme::active_palette();

    gui::Painter painter() const { return ui.painter(); }

    // A button of a rack control: lit as a controller's lamp would be; a
    // click presses and lets go.
    gui::Response button(Rect r, std::string_view text, const st::RackCtl& c,
                         std::optional<std::string_view> tip = std::nullopt) {
        // A control that gives no answer here is drawn dark; `chip` is for those, with the light
        // passed in.
        const bool lit = machines::rack_control_lit(ctx, c).value_or(false);
        // Translated before the name is taken, so the description carries the text as the user
        // reads it.
        text = translate(text);
        return pressable(r, text, c, lit, tip, std::string(text));
    }

    // A button of a rack control whose light the panel knows itself (a
    // control the controller's lamps leave dark).
    // `name` tells it apart from buttons of the same text.
    gui::Response chip(Rect r, std::string_view text, const st::RackCtl& c, bool lit, std::string name) {
        return pressable(r, text, c, lit, std::nullopt, std::move(name));
    }

    // A chip that presses and lets go of its control when clicked, described
    // under `name` and learnable.
    gui::Response pressable(Rect r, std::string_view text, const st::RackCtl& c, bool lit,
                            std::optional<std::string_view> tip, std::string name) {
        const gui::Response resp = chip_button(ui, r, text, lit, true, tip, -1);
        if (resp.clicked) {
            // Both halves go out in the same frame, since the mouse's own release is not followed;
            // this way no press is left open in the rack.
            machines::press_rack_control(ctx, c, true);
            machines::press_rack_control(ctx, c, false);
        }
        // `lit` was read before the press, so the description matches what this frame drew; a new
        // state shows in the next one.
        ui.ctx().describe({resp.id, gui::WidgetKind::Button, std::move(name), true, lit, std::nullopt, r});
        learning.control(ui, resp, MidiTarget::rack(c));
        return resp;
    }

    // The row of a machine's stored set-ups: the five banks, the eight
    // slots of the bank shown (the slot last loaded or stored lit) and
    // STORE, which keeps the set-up now in that slot.
    void preset_row(float x, float y, K slot_kind, K bank_kind, K store_kind, std::optional<std::size_t> current,
                    std::uint8_t bank, std::string_view store_tip) {
        // Hands out the row's next rectangle and moves x past it and a GAP. x is this function's
        // own copy, so the caller's cursor stays where it was.
        const auto place = [&](float w) {
            const Rect r{{x, y}, {x + w, y + ROW}};
            x += w + GAP;
            return r;
        };
        x += caption({x, y + ROW / 2}, "PRESET", 56.0f);
        for (std::uint8_t b = 0; b < 5; ++b) {
            const std::string letter(1, static_cast<char>('A' + b));
            chip(place(24.0f), letter, rack_ctl(bank_kind, b), bank == b, "Preset bank " + letter);
        }
        x += 6.0f;
        for (std::uint8_t i = 0; i < 8; ++i) {
            // Slots are numbered through the banks: button 4 (i = 3) of bank 2 is slot 2 * 8 + 3 =
            // 19, and the last of bank 4 is 39.
            const auto slot = static_cast<std::uint8_t>(bank * 8 + i);
            // A `current` without a value equals no slot, so nothing is lit then. Nothing is lit
            // either while the current slot lies in another bank than the one shown.
            chip(place(26.0f), std::to_string(i + 1), rack_ctl(slot_kind, slot), current == slot,
                 "Preset " + machines::preset_slot_name(slot));
        }
        x += 6.0f;
        button(place(56.0f), "STORE", rack_ctl(store_kind), store_tip);
    }

    // A knob of a rack control's value, with its caption (`english`, looked
    // up in the language) and value text.
    void knob(Pos2 centre, std::string_view english, const st::RackCtl& c, Colour accent, float default_value,
              const std::function<std::string(float)>& text) {
        // The knob turns this copy, which goes back to the rack when the knob reports a change; a
        // frame without one leaves the setting alone. The value text is written from the same copy
        // and so shows a new value at once.
        float v = machines::rack_control_value(ctx, c);
        const gui::Response r = ui::knob(ui, ui::Knob{.value = v,
                                                       .label = translate(english),
                                                       .format = text,
                                                       .centre = centre,
                                                       .default_value = default_value,
                                                       .colour = accent,
                                                       .size = 30.0f,
                                                       .style = ui::KnobStyle::Free,
                                                       .wheel_after_rest = true});
        if (r.changed) machines::set_rack_value(ctx, c, v);
        painter().text({centre.x, centre.y + 27.0f}, gui::Align2::center_top(), text(v), {gui::MONOSPACE, 9.5f},
                       pal.text);
        learning.control(ui, r, MidiTarget::rack(c));
    }

    // A card of the full width with its title; returns its inside.
    Rect card(Rect r, std::string_view title, Colour accent) const {
        // The inside starts 30 below the top, clear of the title, and PAD in from the other three
        // edges: a card from (0, 0) to (200, 76) gives (10, 30) to (190, 66). The height functions
        // below count with these figures.
        const gui::Painter p = painter();
        p.rect(r, 6.0f, pal.panel_hi, {1.0f, pal.line});
        p.line_segment({r.min.x + 8.0f, r.min.y + 1.0f}, {r.max.x - 8.0f, r.min.y + 1.0f}, {2.0f, accent});
        p.text({r.min.x + PAD, r.min.y + 8.0f}, gui::Align2::left_top(), title, TITLE, pal.text);
        return {{r.min.x + PAD, r.min.y + 30.0f}, {r.max.x - PAD, r.max.y - PAD}};
    }

    // A caption before a row of controls, `english` looked up in the
    // language; gives how far the row goes on after it: `room`, or more
    // where the language's words are longer.
    float caption(Pos2 at, std::string_view english, float room) const {
        const std::string_view text = translate(english);
        painter().text(at, gui::Align2::left_center(), text, CAPTION, pal.text_dim);
        // With a room of 44, a text 50 wide gives 58 and one of 30 gives 44. Callers add the
        // result to x, so a longer translation pushes the row on instead of running under its
        // first button.
        return std::max(room, gui::Painter::text_size(CAPTION, text).x + 8.0f);
    }
};

// Reserves a card `height` high at the layout's cursor, `width` wide.
Rect take(gui::Ui& ui, float width, float height) {
    const Pos2 at = ui.cursor();
    const Rect r = Rect::from_min_size(at, {width, height});
    // The layout moves 8 further than the card's foot to leave space before what follows, but the
    // rectangle returned is the card alone.
    ui.advance_cursor_after_rect({r.min, {r.max.x, r.max.y + 8.0f}});
    return r;
}

// --- the transport -----------------------------------------------------------------

void transport(Panel& p, float width) {
    // A card of 76 leaves 36 inside, after 30 for the title and PAD below: enough for the one line
    // of 32.
    const Rect inside = p.card(take(p.ui, width, 76.0f), translate("RACK"), p.pal.accent);
    auto& rack = p.ctx.settings.rack;
    float x = inside.min.x;
    const float y = inside.min.y;
    // Like `place` in the machine panels, but 8 taller than ROW. The buttons are 32 high, and the
    // 16 added to y for captions is their middle.
    const auto next = [&](float w) {
        const Rect r{{x, y}, {x + w, y + ROW + 8.0f}};
        x += w + GAP;
        return r;
    };
    // state.running is the rack's own switch and names what a click will do. Whether the clock
    // moves is read from the shared cells further down, and the two can differ while the rack
    // waits for a clock.
    p.button(next(64.0f), p.ctx.state.running ? "STOP" : "PLAY", rack_ctl(K::Run),
             translate("Start or stop the rack's own transport"));
    x += 12.0f;
    x += p.caption({x, y + 16.0f}, "CLOCK", 44.0f);
    p.button(next(56.0f), "OWN", rack_ctl(K::Internal), translate("The rack runs at its own tempo"));
    // The player's clock: neither of the rack's own nor an outside one.
    {
        const Rect r = next(68.0f);
        const bool lit = !rack.internal && !rack.external;
        const gui::Response resp =
            chip_button(p.ui, r, translate("PLAYER"), lit, true, translate("The rack follows the player's tempo and beat"), -1);
        // The click presses the control of the clock in use, the outside one first, and counts on
        // that press switching it off. When neither is in use the player's clock already rules and
        // the click does nothing.
        if (resp.clicked && !lit)
            machines::press_rack_control(p.ctx, rack_ctl(rack.external ? K::External : K::Internal), true);
        p.ui.ctx().describe({resp.id, gui::WidgetKind::Button, "PLAYER", true, lit, std::nullopt, r});
        // A control learnt here switches between the player's clock and the
        // rack's own, as OWN's does.
        p.learning.control(p.ui, resp, MidiTarget::rack(rack_ctl(K::Internal)));
    }
    p.button(next(56.0f), "MIDI", rack_ctl(K::External), translate("The rack follows a MIDI clock from outside"));
    x += 12.0f;
    p.button(next(28.0f), "\u2212", rack_ctl(K::BpmDown));
    const Rect bpm = next(92.0f);
    p.painter().rect(bpm, 4.0f, p.pal.bg, {1.0f, p.pal.line});
    p.painter().text(bpm.center(), gui::Align2::center_center(), fmt::format("{:.1f} BPM", rack.bpm),
                     {gui::MONOSPACE, 13.0f}, p.pal.text);
    p.button(next(28.0f), "+", rack_ctl(K::BpmUp));
    // A double-click goes back to 120 BPM.
    p.knob({x + 20.0f, y + 16.0f}, "TEMPO", rack_ctl(K::Bpm), p.pal.accent, (120.0f - 40.0f) / 260.0f,
           [](float v) { return fmt::format("{:.1f}", 260.0f * v + 40.0f); });
    // The knob's 0 to 1 covers 40 to 300 BPM: 0.5 reads 170.0, and the default of 80 / 260, about
    // 0.308, reads 120.0. It is placed by its centre and not by `next`, so its column is stepped
    // over by hand.
    x += 52.0f;
    // The player's sync to the rack's clock.
    {
        const Rect r = next(60.0f);
        const gui::Response resp =
            chip_button(p.ui, r, translate("SYNC"), p.ctx.settings.playback.sync, true,
                        translate("Sync: the player follows the rack's tempo and beat"), -1);
        if (resp.clicked) {
            // Sync belongs to the player, so the click goes through a player context made for it
            // and not through press_rack_control. The context is given a local copy of the running
            // flag, which is not written back to the rack's state.
            bool rack_running = p.ctx.state.running;
            playback::PlayerContext player = app::player_context(p.app, rack_running);
            playback::toggle_sync(player);
        }
        p.ui.ctx().describe({resp.id, gui::WidgetKind::Button, "SYNC", true, p.ctx.settings.playback.sync,
                             std::nullopt, r});
        p.learning.control(p.ui, resp, MidiTarget::of(st::MidiTargetKind::PlayerSync));
    }
    // Where the rack's transport stands, and what a rack switched on waits for.
    if (p.ctx.state.shared) {
        // The position counts beats from 0 and is shown from 1: 3.5 reads BEAT 4.5. One below 0
        // reads 1.0, and one that is not finite is not printed. Without the shared cells the card
        // ends at SYNC.
        const float beat = p.ctx.state.shared->f32(cell::POSITION);
        const bool running = ks_engine::machines::on(p.ctx.state.shared->f32(cell::RUNNING));
        std::string text =
            running && std::isfinite(beat)
                ? ks_core::text::tr("BEAT {n}", {{"n", fmt::format("{:.1f}", std::max(beat, 0.0f) + 1.0f)}})
                : std::string(translate("STOPPED"));
        std::string hover;
        gui::Colour colour = running ? p.pal.accent : p.pal.text_dim;
        // Compares the rack's switch with the engine's running cell under the chosen clock. When
        // the rack waits for something, that reason replaces the beat or STOPPED text and brings a
        // tooltip; Nothing leaves them as set above.
        switch (machines::rack_waits_for(p.ctx.state.running, running, rack.internal, rack.external)) {
            case machines::RackWait::Nothing: break;
            case machines::RackWait::Player:
                text = translate("WAITING FOR THE PLAYER");
                hover = translate("The rack follows the player's clock: it runs while the player plays. "
                                  "OWN gives it a clock of its own.");
                colour = p.pal.accent;
                break;
            case machines::RackWait::MidiClock:
                text = translate("WAITING FOR A MIDI CLOCK");
                hover = translate("The rack follows a MIDI clock from outside: it runs while one comes in.");
                colour = p.pal.accent;
                break;
        }
        // Measured once the text is settled. The status hangs from the right edge and is left out,
        // tooltip and description included, where it would reach the controls: with a text 150
        // wide and the edge at 700, x must be below 550.
        const float w = gui::Painter::text_size(MONO, text).x;
        if (x + w < inside.max.x) {
            const Rect at{{inside.max.x - w, y + 8.0f}, {inside.max.x, y + 24.0f}};
            p.painter().text({inside.max.x, y + 16.0f}, gui::Align2::right_center(), text, MONO, colour);
            gui::Response r = p.ui.interact(at, p.ui.make_id("rack-status"), gui::Sense::hover());
            if (!hover.empty()) r.on_hover_text(hover);
            p.ui.ctx().describe({r.id, gui::WidgetKind::Label, text, true, std::nullopt, std::nullopt, at});
        }
    }
}

// --- the drum machine ------------------------------------------------------------

bool drum_plays(bool on, float running) { return on && ks_engine::machines::on(running); }

// Adds up to 392: 30 for the title, three control lines of 28, ten channel rows of 26, PAD and 8.
// drum_panel draws into an area of this height, so a line or channel row added there needs its
// share here.
float drum_height() { return 30.0f + 3 * (ROW + GAP) + 10 * (ROW + 2.0f) + PAD + 8.0f; }

void drum_panel(Panel& p, Rect area) {
    auto& rack = p.ctx.settings.rack;
    const Rect inside = p.card(area, "KESTRUNEDRUM", DRUM_ACCENT);
    float x = inside.min.x;
    float y = inside.min.y;
    // x and y are the panel's cursor, and `place` reads both when it is called. A new line
    // therefore has to set x back and move y down before its first rectangle is taken, or that one
    // lands in the line above.
    const auto place = [&](float w) {
        const Rect r{{x, y}, {x + w, y + ROW}};
        x += w + GAP;
        return r;
    };
    p.button(place(44.0f), "ON", rack_ctl(K::DrumOn), translate("The drum machine plays its pattern"));
    x += 8.0f;
    x += p.caption({x, y + ROW / 2}, "PATTERN", 56.0f);
    // The bank shown follows from the pattern in use and is not stored apart: pattern 19 gives
    // bank 2, so C is lit and the eight buttons stand for patterns 16 to 23.
    const std::uint8_t bank = static_cast<std::uint8_t>(rack.drum.pattern / 8);
    for (std::uint8_t i = 0; i < 8; ++i)
        p.button(place(26.0f), std::to_string(i + 1), rack_ctl(K::Pattern, static_cast<std::uint8_t>(bank * 8 + i)));
    x += 6.0f;
    for (std::uint8_t b = 0; b < 5; ++b) {
        const std::string letter(1, static_cast<char>('A' + b));
        const st::RackCtl c = rack_ctl(K::PatternBank, b);
        const Rect r = place(24.0f);
        const gui::Response resp = chip_button(p.ui, r, letter, bank == b, true, std::nullopt, -1);
        if (resp.clicked) machines::press_rack_control(p.ctx, c, true);
        p.learning.control(p.ui, resp, MidiTarget::rack(c));
    }
    x += 6.0f;
    p.button(place(56.0f), "CLEAR", rack_ctl(K::Clear), translate("Empty the pattern"));
    p.button(place(56.0f), "COPY", rack_ctl(K::CopyNext), translate("Copy the pattern to the next one"));
    // Beside its switch's row, the machine says when it plays its pattern:
    // switched on while the rack runs.
    if (drum_plays(rack.drum.on, p.ctx.state.shared ? p.ctx.state.shared->f32(cell::RUNNING) : 0.0f)) {
        const std::string text(translate("Playing its pattern"));
        const float w = gui::Painter::text_size(MONO, text).x;
        if (x + w < inside.max.x) {
            const Rect at{{inside.max.x - w, y + ROW / 2 - 8.0f}, {inside.max.x, y + ROW / 2 + 8.0f}};
            p.painter().text({inside.max.x, y + ROW / 2}, gui::Align2::right_center(), text, MONO, DRUM_ACCENT);
            const gui::Response r = p.ui.interact(at, p.ui.make_id("drum-playing"), gui::Sense::hover());
            p.ui.ctx().describe({r.id, gui::WidgetKind::Label, text, true, std::nullopt, std::nullopt, at});
        }
    }
    // Kits and level on the second line.
    x = inside.min.x;
    y += ROW + GAP;
    x += p.caption({x, y + ROW / 2}, "KIT", 30.0f);
    namespace drums = ks_engine::machines::drums;
    for (std::uint8_t k = 0; k < drums::KITS; ++k) {
        // As wide as the kit's name asks, with 16 around it and at least 40: a name 50 wide gets
        // 66, one of 12 gets 40.
        const Rect r = place(std::max(ks_platform::gui::Painter::text_size({gui::SEMIBOLD, 12.0f}, drums::KIT_NAMES[k]).x + 16.0f, 40.0f));
        const st::RackCtl c = rack_ctl(K::Kit, k);
        const gui::Response resp = chip_button(p.ui, r, drums::KIT_NAMES[k], rack.drum.kit == k, true, std::nullopt, -1);
        if (resp.clicked) machines::press_rack_control(p.ctx, c, true);
        p.ui.ctx().describe({resp.id, gui::WidgetKind::Button, std::string(drums::KIT_NAMES[k]), true,
                             rack.drum.kit == k, std::nullopt, r});
        p.learning.control(p.ui, resp, MidiTarget::rack(c));
    }
    x += 8.0f;
    // A pattern number past the list gives null; the panel then counts 16 steps and shows no page
    // buttons.
    const auto* pattern = rack.drum.pattern < rack.drum.patterns.size() ? &rack.drum.patterns[rack.drum.pattern] : nullptr;
    const std::size_t steps = pattern ? pattern->steps : 16;
    if (steps > 16) {
        x += p.caption({x, y + ROW / 2}, "PAGE", 36.0f);
        // Rounded up to whole pages and held to 8: 40 steps give 55 / 16 = 3 pages. The third
        // holds 8 steps, and the grid darkens the rest of it.
        for (std::uint8_t pg = 0; pg < std::min<std::size_t>((steps + 15) / 16, 8); ++pg)
            p.button(place(24.0f), std::to_string(pg + 1), rack_ctl(K::Page, pg));
        p.button(place(36.0f), "ALL", rack_ctl(K::AllSteps), translate("Every step of the pattern at once"));
    }
    p.knob({inside.max.x - 18.0f, y + 4.0f}, "LEVEL", rack_ctl(K::DrumLevel), DRUM_ACCENT, 0.8f,
           [](float v) { return fmt::format("{:.0f}%", v * 100.0f); });
    // The stored drum set-ups (kit, level and channels) on the third line.
    y += ROW + GAP;
    p.preset_row(inside.min.x, y, K::DrumPreset, K::DrumPresetBank, K::DrumStore, p.ctx.state.drum_preset_slot,
                 p.ctx.state.drum_preset_bank, translate("Store the kit, level and channels in the preset slot"));

    // The step grid: a row per channel.
    y += ROW + GAP + 4.0f;
    const float name_w = 92.0f;
    // The grid starts after the name and the M and S buttons, 92 + 2 * 26 + 6 = 150 from the
    // inside's left. At the right 44 are kept for HIT, which is 40 wide.
    const float left = inside.min.x + name_w + 2 * (22.0f + GAP) + 6.0f;
    const float right = inside.max.x - 44.0f;
    // Sixteen steps of the page shown, or with ALL every step of the
    // pattern at once.
    const bool all = rack.all_steps && steps > 16;
    const std::size_t shown = all ? steps : 16;
    // An area 640 wide gives 40 a step for a page of 16, or 5 for 128 steps at once. In a narrow
    // card the pitch is held at 8, or at 3 with the whole pattern shown, so that a step can still
    // be seen and hit.
    const float pitch = std::max((right - left) / static_cast<float>(shown), all ? 3.0f : 8.0f);
    // With the whole pattern shown the page counts as 0, so that `page * 16 + s` below is simply
    // s.
    const std::size_t page = all ? 0 : p.ctx.state.step_page;
    std::optional<std::size_t> playing;
    // A negative cell gives no playing step, and a machine switched off shows none whatever the
    // cell holds. The empty optional then equals no step when the borders are drawn.
    if (rack.drum.on && p.ctx.state.shared) {
        const std::int32_t now = p.ctx.state.shared->i32(cell::DRUM_STEP);
        if (now >= 0) playing = static_cast<std::size_t>(now);
    }
    // The loop moves y to the channel's row for `place`, so the grid's top is kept apart; rows
    // counted from y itself would drift.
    const float grid_top = y;
    for (std::uint8_t c = 0; c < machines::DRUM_CHANNELS; ++c) {
        const float ry = grid_top + static_cast<float>(c) * (ROW + 2.0f);
        // A copy, because a channel without a label gets a name made here: index 2 shows as CH 3.
        std::string name = p.ctx.state.channel_labels[c];
        if (name.empty()) name = fmt::format("CH {}", c + 1);
        const float light = std::clamp(p.ctx.state.channel_lights[c], 0.0f, 1.0f);
        p.painter().circle_filled({inside.min.x + 4.0f, ry + ROW / 2}, 3.0f,
                                  light > 0.01f ? DRUM_ACCENT : p.pal.line);
        // Starts 12 in, past the lamp, and may be 78 wide, which ends it 2 short of the M button.
        ui::paint_elided_text(p.painter(), {inside.min.x + 12.0f, ry + 5.0f}, name, SMALL, p.pal.text, name_w - 14.0f);
        x = inside.min.x + name_w;
        y = ry;
        p.button(place(22.0f), "M", rack_ctl(K::ChannelMute, c), translate("Mute the channel"));
        p.button(place(22.0f), "S", rack_ctl(K::ChannelSolo, c), translate("Solo the channel"));
        for (std::size_t s = 0; s < shown; ++s) {
            // Left free on both sides of a cell, so neighbours stand 2 apart, or 1 where the steps
            // are too narrow to spare more.
            const float gap = pitch >= 8.0f ? 1.0f : 0.5f;
            const Rect r{{left + static_cast<float>(s) * pitch + gap, ry},
                         {left + static_cast<float>(s + 1) * pitch - gap, ry + ROW}};
            // A step control counts from the page's first step, or from the
            // pattern's with every step shown.
            const st::RackCtl ctl = rack_ctl(K::Step, c, static_cast<std::uint8_t>(s));
            // Page 2 with s = 5 is step 37. In a pattern of 40 steps that page runs on to 47, so
            // 40 to 47 are drawn dark and not looked up in the pattern.
            const std::size_t at = page * 16 + s;
            const bool inside_pattern = at < steps;
            const std::uint8_t level = inside_pattern ? machines::drum_step(p.ctx, c, at) : 0;
            // Channel 1 begins at 128, right after step 127 of channel 0, so the ids stay apart
            // while a pattern has at most 128 steps. The step counted is the pattern's, so turning
            // the page gives the cells other ids.
            const gui::Id id = gui::id_with(p.ui.make_id("drum-step"), static_cast<std::int64_t>(c * 128 + at));
            const gui::Response resp = p.ui.interact(r, id, gui::Sense::click_only(), inside_pattern);
            const Colour base = at % 4 == 0 ? Colour::hex(0x2A2A2A) : Colour::hex(0x222222);
            // Later choices win: the beat's shade, then the hover, then a hit. A step that is set
            // therefore looks the same under the pointer.
            Colour fill = resp.hovered ? Colour::hex(0x3A3A3A) : base;
            // Softer hits at a lower opacity (colours are premultiplied).
            if (level > 0) fill = theme::fade(DRUM_ACCENT, level >= 3 ? 1.0f : level == 2 ? 190.0f / 255.0f : 120.0f / 255.0f);
            p.painter().rect(r, pitch >= 8.0f ? 3.0f : 1.0f, inside_pattern ? fill : Colour::hex(0x161616),
                             {1.0f, playing == at ? p.pal.text : p.pal.line});
            if (resp.clicked) machines::press_rack_control(p.ctx, ctl, true);
            p.ui.ctx().describe({id, gui::WidgetKind::Checkbox, fmt::format("Drum {} step {}", c + 1, at + 1), inside_pattern,
                                 level > 0, static_cast<double>(level), r});
            p.learning.control(p.ui, resp, MidiTarget::rack(ctl));
        }
        // The pad that hits the channel now.
        x = inside.max.x - 40.0f;
        p.button(place(40.0f), "HIT", rack_ctl(K::Pad, c), translate("Play the channel's sound"));
    }
}

// --- the looper --------------------------------------------------------------------

constexpr float PAD_H = 44.0f;
constexpr float LIBRARY_ROW = 20.0f;
constexpr std::size_t LIBRARY_ROWS = 6;
// Six rows of 20, and the 2 left free above and below them, which loop_library takes off again for
// the scrolled child.
constexpr float LIBRARY_H = LIBRARY_ROW * static_cast<float>(LIBRARY_ROWS) + 4.0f;
// A loop of the library dragged onto a pad: its place in the list of that
// listing.
constexpr const char* LOOP_PAYLOAD = "KS_LIBRARY_LOOP";
// Copied byte by byte into ImGui's payload and back, so it must stay trivially copyable; a path or
// string in here would break that. The index has a meaning just together with the generation of
// the listing it was taken from.
struct LoopDrag {
    std::uint64_t generation = 0;
    std::size_t index = 0;
};

// 482 in all: 30 for the title, 56 for the launch and preset lines, 192 for four pad rows, 34 for
// the STOP line, 28 and 124 for the library's buttons and list, PAD and 8. looper_panel moves down
// by the same figures.
float looper_height() {
    return 30.0f + 2 * (ROW + GAP) + 4 * (PAD_H + GAP) + ROW + 10.0f + (ROW + GAP) + LIBRARY_H + PAD + 8.0f;
}

// What is dragged over the looper now: a loop of its library or a playlist
// row's track, as the file it would put on a pad.
std::optional<std::filesystem::path> dragged_loop(Panel& p) {
    const ImGuiPayload* payload = ImGui::GetDragDropPayload();
    if (payload == nullptr) return std::nullopt;
    // The size is checked as well as the type, since the copy below reads sizeof(LoopDrag) bytes
    // from the payload.
    if (payload->IsDataType(LOOP_PAYLOAD) && payload->DataSize == static_cast<int>(sizeof(LoopDrag))) {
        LoopDrag drag;
        std::memcpy(&drag, payload->Data, sizeof drag);
        const auto& files = p.ctx.state.loop_library;
        // The library may have been listed anew during the drag, and index 5 could be another file
        // by now. So a differing generation drops the drag, as does a listing that is gone or too
        // short.
        if (drag.generation != p.ctx.state.library_generation || !files || drag.index >= files->size())
            return std::nullopt;
        return (*files)[drag.index];
    }
    // The lookups can fail one by one: no rows dragged, no playlists, a row without a track, a
    // track the map does not hold. Each case ends at the nullopt below.
    if (const auto row = playlist::dragged_rows(); row && p.app.playlists)
        if (const auto id = playlist::dragged_track(*p.app.playlists, *row))
            if (const ks_library::Track* track = p.app.track_map.get(*id)) return track->path;
    return std::nullopt;
}

// The loop library: the toolbar over the list of its loops. A click picks a
// loop, a double-click loads it, a drag puts it on the pad it is let go
// over.
void loop_library(Panel& p, Rect area) {
    auto& state = p.ctx.state;
    float x = area.min.x;
    const float y = area.min.y;
    const auto place = [&](float w) {
        const Rect r{{x, y}, {x + w, y + ROW}};
        x += w + GAP;
        return r;
    };
    x += p.caption({x, y + ROW / 2}, "LIBRARY", 62.0f);
    p.button(place(26.0f), "\u25C0", rack_ctl(K::LibraryPrev), translate("The loop before in the library"));
    p.button(place(26.0f), "\u25B6", rack_ctl(K::LibraryNext), translate("The loop after in the library"));
    p.button(place(56.0f), "LOAD", rack_ctl(K::LibraryLoad),
             translate("The loop picked into the pad chosen, or else into the first empty pad"));
    x += 8.0f;
    p.button(place(82.0f), "FOLDER\u2026", rack_ctl(K::LibraryAddFolder), translate("Add a folder of loops"));
    p.button(place(74.0f), "REFRESH", rack_ctl(K::LibraryRefresh), translate("Look for loops again"));
    p.button(place(56.0f), "OPEN", rack_ctl(K::LibraryOpen), translate("Open the Loops folder"));

    // The list, asked of the loader the first time it shows.
    if (!state.loop_library) (void)machines::loop_library(p.ctx);
    const Rect list{{area.min.x, y + ROW + GAP}, {area.max.x, y + ROW + GAP + LIBRARY_H}};
    p.painter().rect(list, 4.0f, p.pal.bg, {1.0f, p.pal.line});
    // Null while there is no listing, which is told apart from a listing that is empty: the first
    // text says that the search is on, the second how to add loops. Either way the scrolled list
    // is skipped.
    const std::vector<std::filesystem::path>* files = state.loop_library ? &*state.loop_library : nullptr;
    if (!files || files->empty()) {
        const std::string_view text =
            !files ? translate("Looking for loops\u2026")
                   : translate("No loops yet: put audio files in the Loops folder (OPEN) or add a folder of yours "
                               "(FOLDER\u2026).");
        ui::paint_elided_text(p.painter(), {list.min.x + 8.0f, list.min.y + 6.0f}, text, SMALL, p.pal.text_dim,
                              list.width() - 16.0f);
        return;
    }
    ImGui::SetCursorScreenPos({list.min.x + 1.0f, list.min.y + 2.0f});
    // ImGui takes a window's padding when the window begins, so the style is needed for BeginChild
    // alone and is popped right after it, before anything inside could inherit it.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    const bool shown = ImGui::BeginChild("loop-library", {list.width() - 2.0f, list.height() - 4.0f}, false,
                                         ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar();
    if (shown) {
        // Made after BeginChild, so it stands for the child window. Its cursor moves with the
        // scroll, and the rows placed from `top` scroll along.
        gui::Ui inner;
        const Pos2 top = inner.cursor();
        const float width = inner.available_size().x;
        const float view = ImGui::GetWindowHeight();
        // The picked loop brought into view when a control moved it.
        if (state.scroll_to_selection && state.library_selection) {
            // A row cut off at either edge counts as out of view, and the scroll then puts it in
            // the middle: row 20 lies at 400, so with a view of 120 the scroll becomes 400 - 50 =
            // 350. Row 0 would give -50, which ImGui holds at 0.
            const float at = LIBRARY_ROW * static_cast<float>(*state.library_selection);
            const float scroll = ImGui::GetScrollY();
            if (at < scroll || at + LIBRARY_ROW > scroll + view) ImGui::SetScrollY(at - (view - LIBRARY_ROW) / 2.0f);
        }
        // Cleared even when nothing is selected, so a request lasts for one shown frame; left set,
        // it would pull the list back whenever the user scrolls away.
        state.scroll_to_selection = false;
        // Only the rows in view are drawn.
        const float scroll = ImGui::GetScrollY();
        // A scroll of 50 starts at row 2, half of which still shows. Two rows beyond the six that
        // fit cover the ones cut at the top and bottom, so rows 2 to 9 are drawn. If the list has
        // become shorter than the scroll, `first` passes `last` and the loop does not run.
        const auto first = static_cast<std::size_t>(std::max(scroll, 0.0f) / LIBRARY_ROW);
        const std::size_t last = std::min(files->size(), first + LIBRARY_ROWS + 2);
        // Noted here and carried out after the loop, so the rows of one frame are drawn against
        // one selection and no load runs while the list is still being walked.
        std::optional<std::size_t> picked, loaded;
        for (std::size_t i = first; i < last; ++i) {
            const Rect r = Rect::from_min_size({top.x, top.y + LIBRARY_ROW * static_cast<float>(i)}, {width, LIBRARY_ROW});
            const gui::Id id = gui::id_with(inner.make_id("loop-row"), static_cast<std::int64_t>(i));
            const gui::Response resp = inner.interact(r, id, gui::Sense::click_and_drag());
            const bool selected = state.library_selection == i;
            if (selected || resp.hovered)
                inner.painter().rect_filled(r, 3.0f, selected ? theme::fade(LOOPER_ACCENT, 0.35f) : Colour::hex(0x2A2A2A));
            const std::filesystem::path& file = (*files)[i];
            const std::string name = file.stem().string();
            const std::string folder = file.parent_path().filename().string();
            // The folder gets its own width up to 40% of the row, and the name the rest less 28: 8
            // at either end and 12 between the two. In a row of 500 with a folder of 80 the name
            // may take 392.
            const float folder_w = std::min(gui::Painter::text_size(SMALL, folder).x, r.width() * 0.4f);
            ui::paint_elided_text(inner.painter(), {r.min.x + 8.0f, r.min.y + 3.0f}, name, SMALL, p.pal.text,
                                  r.width() - folder_w - 28.0f);
            ui::paint_elided_text(inner.painter(), {r.max.x - 8.0f - folder_w, r.min.y + 3.0f}, folder, SMALL,
                                  p.pal.text_dim, folder_w);
            // A double-click wins over a click reported in the same frame; it selects the loop as
            // well, further down.
            if (resp.double_clicked) loaded = i;
            else if (resp.clicked) picked = i;
            // ImGui ties a drag source to the last item, here the row that `interact` has just put
            // in. An item added between the two would become the one dragged. The payload names
            // the loop by listing and place, and dragged_loop turns that back into a path.
            if (ImGui::BeginDragDropSource()) {
                const LoopDrag drag{state.library_generation, i};
                ImGui::SetDragDropPayload(LOOP_PAYLOAD, &drag, sizeof drag);
                ImGui::TextUnformatted(name.c_str());
                ImGui::EndDragDropSource();
            }
            if (resp.hovered && !ImGui::GetDragDropPayload())
                show_hover_text(file.string());
            p.ui.ctx().describe({id, gui::WidgetKind::Button, name, true, selected, std::nullopt, r});
        }
        // Reserves the height of the whole list, not just of the rows drawn, or the child would
        // have nothing to scroll through: 100 loops take 2000.
        inner.advance_cursor_after_rect(
            Rect::from_min_size(top, {width, LIBRARY_ROW * static_cast<float>(files->size())}));
        if (picked) state.library_selection = picked;
        if (loaded) {
            // Set before the load, because load_library_loop is given no index and goes by the
            // selection.
            state.library_selection = loaded;
            machines::load_library_loop(p.ctx);
        }
    }
    // ImGui wants EndChild after BeginChild whatever that returned, so it stands outside the `if`.
    ImGui::EndChild();
}

void looper_panel(Panel& p, Rect area) {
    auto& state = p.ctx.state;
    const Rect inside = p.card(area, "KESTRUNELOOPER", LOOPER_ACCENT);
    float x = inside.min.x;
    float y = inside.min.y;
    // The height can be given because the button that launches a row is as tall as the row's pads.
    const auto place = [&](float w, float h = ROW) {
        const Rect r{{x, y}, {x + w, y + h}};
        x += w + GAP;
        return r;
    };
    x += p.caption({x, y + ROW / 2}, "LAUNCH ON", 70.0f);
    for (std::uint8_t n = 0; n < 5; ++n) p.button(place(58.0f), machines::launch_choice(n).label, rack_ctl(K::LaunchOn, n));
    x += 8.0f;
    p.button(place(82.0f), "STOP ALL", rack_ctl(K::StopAll), translate("Stop every loop"));
    p.button(place(64.0f), "LEGATO", rack_ctl(K::Legato), translate("A launched loop starts where the one it replaces stands"));
    // The stored scenes (the pads' loops, the columns' levels and mutes).
    y += ROW + GAP;
    p.preset_row(inside.min.x, y, K::LooperPreset, K::LooperPresetBank, K::LooperStore, state.loop_preset_slot,
                 state.loop_preset_bank, translate("Store the pads, the columns and the launch timing in the preset slot"));

    // Four rows of eight pads, a row's launch at its left, a column's stop
    // under it. A pad that holds a loop launches it; an empty one is chosen
    // for LOAD. A loop, a playlist row or a file let go over a pad goes in.
    y += ROW + GAP;
    const float launch_w = 36.0f;
    const float left = inside.min.x + launch_w + GAP;
    // A pitch takes in the GAP after a pad. With 716 inside, the pads begin 40 in and get 676 / 8
    // = 84.5 each, of which 80.5 is the pad.
    const float pitch = (inside.max.x - left) / 8.0f;
    const std::optional<std::filesystem::path> dragged = dragged_loop(p);
    // The drop is read by hand and not through ImGui's drop targets: in the frame the button comes
    // up the payload is still there, and the pad under the pointer takes it below.
    const bool let_go = dragged && ImGui::IsMouseReleased(ImGuiMouseButton_Left);
    const std::optional<Pos2> pointer = p.ui.pointer_pos();
    // The rack scrolls, so a pad's rectangle may reach out of view. A drop must lie inside the
    // clip too, or letting go over something above or below the rack would fill a hidden pad.
    const Rect clip = p.ui.clip_rect();
    auto& pads_drawn = views(p.app).frame_state.loop_pads;
    for (std::uint8_t row = 0; row < 4; ++row) {
        const float ry = y + static_cast<float>(row) * (PAD_H + GAP);
        x = inside.min.x;
        // `place` reads y, so y is lent to this row for one button and then put back; the rows
        // that follow are still counted from it.
        const float keep = y;
        y = ry;
        p.button(place(launch_w, PAD_H), "\u25B6", rack_ctl(K::Scene, row), translate("Launch the row"));
        y = keep;
        for (std::uint8_t col = 0; col < 8; ++col) {
            // Row 2 and column 3 give slot 19, described as Loop 20.
            const std::uint8_t slot = static_cast<std::uint8_t>(row * 8 + col);
            const Rect r{{left + static_cast<float>(col) * pitch, ry}, {left + static_cast<float>(col + 1) * pitch - GAP, ry + PAD_H}};
            const st::RackCtl c = rack_ctl(K::Slot, slot);
            const bool playing = machines::rack_control_lit(p.ctx, c).value_or(false);
            const auto& slots = p.ctx.settings.rack.looper.slots;
            // The stored list may be shorter than the 32 pads; a slot past its end counts as
            // empty.
            const bool filled = slot < slots.size() && slots[slot].path.has_value();
            const gui::Id id = gui::id_with(p.ui.make_id("loop-pad"), static_cast<std::int64_t>(slot));
            const gui::Response resp = p.ui.interact(r, id, gui::Sense::click_only());
            const bool over = dragged && pointer && r.contains(*pointer) && clip.contains(*pointer);
            Colour fill = filled ? Colour::hex(0x1F3A2B) : Colour::hex(0x202020);
            if (resp.hovered || over) fill = filled ? Colour::hex(0x285038) : Colour::hex(0x2C2C2C);
            // Overrides the hover and drag shades set above. A lit lamp on a pad without a loop
            // changes no fill.
            if (playing && filled) fill = LOOPER_ACCENT;
            const bool chosen = !filled && state.selected_slot == slot;
            // One edge tells one thing, the most pressing first: a drag about to land, then a loop
            // being loaded, then the empty pad chosen for LOAD.
            const gui::Stroke edge = over ? gui::Stroke{2.0f, LOOPER_ACCENT}
                                     : state.loading[slot] ? gui::Stroke{1.0f, LOADING}
                                     : chosen ? gui::Stroke{1.5f, LOOPER_ACCENT}
                                              : gui::Stroke{1.0f, p.pal.line};
            p.painter().rect(r, 4.0f, fill, edge);
            const std::string label = state.slot_labels[slot].empty() ? std::string("\u2014") : state.slot_labels[slot];
            ui::paint_elided_text(p.painter(), {r.min.x + 6.0f, r.min.y + 6.0f}, label, SMALL,
                                  playing && filled ? Colour::hex(0x101010) : p.pal.text, r.width() - 12.0f);
            if (filled && state.loop_seconds[slot] > 0.0)
                p.painter().text({r.min.x + 6.0f, r.max.y - 5.0f}, gui::Align2::left_bottom(),
                                 fmt::format("{:.1f} s", state.loop_seconds[slot]), {gui::MONOSPACE, 9.0f},
                                 playing ? Colour::hex(0x101010) : p.pal.text_dim);
            if (resp.clicked) {
                if (filled)
                    machines::press_rack_control(p.ctx, c, true);
                else
                    machines::choose_slot(p.ctx, slot);
            }
            // `over` holds just when `dragged` has a path, so the path can be read here without
            // another test. A filled pad is handed the new loop too.
            if (over && let_go) machines::put_loop(p.ctx, slot, *dragged);
            // The part in view is recorded and not the full pad; a pad scrolled out altogether is
            // left out. The list is appended to here and not emptied here.
            if (const Rect seen = r.intersect(clip); seen.is_positive()) pads_drawn.push_back({slot, seen});
            p.ui.ctx().describe({id, gui::WidgetKind::Button, fmt::format("Loop {}", slot + 1), true, playing || chosen,
                                 std::nullopt, r});
            p.learning.control(p.ui, resp, MidiTarget::rack(c));
        }
    }
    y += 4 * (PAD_H + GAP);
    for (std::uint8_t col = 0; col < 8; ++col) {
        x = left + static_cast<float>(col) * pitch;
        p.button(place(pitch - GAP), "STOP", rack_ctl(K::ColumnStop, col), translate("Stop the column"));
    }
    y += ROW + 10.0f;
    loop_library(p, {{inside.min.x, y}, {inside.max.x, y + ROW + GAP + LIBRARY_H}});
}

// --- the note machines ---------------------------------------------------------------

std::string_view machine_title(NoteMachineKey m) { return sound_editor::machine_display_name(m); }

// 128 for the sequencer and 156 for the others, which have the sound's line besides: 30 for the
// title, 28 a line, 52 for the steps, PAD and 8.
float note_height(NoteMachineKey m) {
    return 30.0f + (m == NoteMachineKey::Seq ? 1 : 2) * (ROW + GAP) + 52.0f + PAD + 8.0f;
}

void sequencer_listeners_line(Panel& p, Rect area, Rect inside) {
    const std::vector<std::string> listeners = machines::sequencer_listeners(p.ctx.settings);
    std::string text;
    if (listeners.empty()) {
        text = translate("Its notes play nothing: choose KESTRUNESEQUENCER as a part lane's MIDI input");
    } else {
        std::string names;
        for (const std::string& n : listeners) names += (names.empty() ? "" : ", ") + n;
        text = ks_core::text::tr("Its notes play {names}", {{"names", names}});
    }
    const float title_w = gui::Painter::text_size(TITLE, machine_title(NoteMachineKey::Seq)).x;
    // What the title leaves, with 24 between the two. Under 40 there is too little to read, so the
    // line is dropped together with its hover text and description.
    const float room = inside.width() - title_w - 24.0f;
    if (room < 40.0f) return;
    const float w = std::min(gui::Painter::text_size(SMALL, text).x, room);
    const Rect at{{inside.max.x - w, area.min.y + 8.0f}, {inside.max.x, area.min.y + 24.0f}};
    ui::paint_elided_text(p.painter(), {at.min.x, at.min.y + 1.0f}, text, SMALL,
                          listeners.empty() ? p.pal.accent : p.pal.text_dim, w);
    gui::Response r = p.ui.interact(at, p.ui.make_id("seq-listeners"), gui::Sense::hover());
    // The painted text may be cut short, so the hover gives the whole of it.
    r.on_hover_text(text);
    p.ui.ctx().describe({r.id, gui::WidgetKind::Label, text, true, std::nullopt, std::nullopt, at});
}

void note_panel(Panel& p, Rect area, NoteMachineKey m) {
    const Colour accent = sound_editor::machine_colour(m);
    const Rect inside = p.card(area, machine_title(m), accent);
    const auto& s = note_machines::machine_settings(p.ctx.settings.rack, m);
    // `s` above is what is stored for the machine, `ms` its state, such as the preset bank and the
    // page shown. The enum's number is the index here and for the engine's note blocks below, so
    // the orders must agree.
    auto& ms = p.ctx.state.notes[static_cast<std::size_t>(m)];
    float x = inside.min.x;
    float y = inside.min.y;
    const auto place = [&](float w) {
        const Rect r{{x, y}, {x + w, y + ROW}};
        x += w + GAP;
        return r;
    };
    p.button(place(44.0f), "ON", note_ctl(m, NoteCtlKind::On));
    x += 8.0f;
    x += p.caption({x, y + ROW / 2}, "PATTERN", 56.0f);
    const std::uint8_t bank = static_cast<std::uint8_t>(s.pattern / 8);
    for (std::uint8_t i = 0; i < 8; ++i)
        p.button(place(26.0f), std::to_string(i + 1), note_ctl(m, NoteCtlKind::Pattern, static_cast<std::uint8_t>(bank * 8 + i)));
    x += 6.0f;
    // The five banks of eight patterns.
    for (std::uint8_t b = 0; b < 5; ++b) {
        const std::string letter(1, static_cast<char>('A' + b));
        p.chip(place(24.0f), letter, note_ctl(m, NoteCtlKind::PatternBank, b), bank == b,
               fmt::format("{} pattern bank {}", machine_title(m), letter));
    }
    x += 6.0f;
    p.button(place(30.0f), "\u2212", note_ctl(m, NoteCtlKind::TransposeDown), translate("Transpose the pattern down"));
    p.button(place(30.0f), "+", note_ctl(m, NoteCtlKind::TransposeUp), translate("Transpose the pattern up"));
    p.button(place(30.0f), "\u2190", note_ctl(m, NoteCtlKind::ShiftLeft),
             translate("Move the pattern a step earlier"));
    p.button(place(30.0f), "\u2192", note_ctl(m, NoteCtlKind::ShiftRight),
             translate("Move the pattern a step later"));
    p.button(place(56.0f), "RAND", note_ctl(m, NoteCtlKind::Random), translate("A random pattern in the scale"));
    p.button(place(56.0f), "CLEAR", note_ctl(m, NoteCtlKind::Clear));
    p.button(place(56.0f), "COPY", note_ctl(m, NoteCtlKind::CopyNext), translate("Copy the pattern to the next one"));
    p.knob({inside.max.x - 18.0f, y + 6.0f}, "LEVEL", note_ctl(m, NoteCtlKind::Level), accent, 0.7f,
           [](float v) { return fmt::format("{:.0f}%", v * 100.0f); });
    // The sequencer sounds through what takes it as MIDI input: the header
    // says what that is, or that nothing does.
    if (m == NoteMachineKey::Seq && s.on) sequencer_listeners_line(p, area, inside);

    // The sequencer has no sound line. y then stays where it is and the steps move up by one line,
    // as note_height counts it.
    if (m != NoteMachineKey::Seq) {
        // The sound: its name, the factory sounds, the preset slots and the editor.
        x = inside.min.x;
        y += ROW + GAP;
        // Kept as a copy, because loading a sound from the menu below may change the machine's
        // sound while the loop still compares names.
        const std::string name = note_machines::current_sound_name(p.ctx, m);
        const Rect sound = place(190.0f);
        // The machine's number is in the id because several note cards can stand in one window,
        // and their menus must not share an id.
        const gui::Id menu = p.ui.make_id(fmt::format("sounds-{}", static_cast<int>(m)));
        const gui::Response pick =
            chip_button(p.ui, sound, name.empty() ? "INIT" : name, false, true, translate("Choose a factory sound"), -1);
        p.ui.ctx().describe({pick.id, gui::WidgetKind::Button, name.empty() ? "INIT" : name, true, std::nullopt,
                             std::nullopt, sound});
        ui::drop_down_menu(p.ui, pick, menu, false, [&] {
            const auto& sounds = machines::factory_sounds(m);
            std::string_view category;
            for (std::size_t i = 0; i < sounds.size(); ++i) {
                // A heading is drawn where the category differs from that of the sound before, so
                // the list has to hold the sounds of a category side by side; otherwise its
                // heading comes twice.
                if (sounds[i].category != category) {
                    category = sounds[i].category;
                    // The name goes in as an argument, so that a percent sign in it is printed and
                    // not read as a format, and as a std::string because a view need not end in a
                    // zero.
                    ImGui::TextDisabled("%s", std::string(category).c_str());
                }
                // ImGui makes an entry's id from its text; the pushed index keeps two sounds of
                // the same name apart.
                ImGui::PushID(static_cast<int>(i));
                if (ImGui::Selectable(sounds[i].name.c_str(), sounds[i].name == name))
                    machines::load_sound_preset(p.ctx, m, sounds[i]);
                ImGui::PopID();
            }
        });
        p.button(place(26.0f), "\u25C0", note_ctl(m, NoteCtlKind::PresetPrev), translate("The previous stored sound"));
        p.button(place(26.0f), "\u25B6", note_ctl(m, NoteCtlKind::PresetNext), translate("The next stored sound"));
        x += 6.0f;
        x += p.caption({x, y + ROW / 2}, "PRESET", 50.0f);
        for (std::uint8_t i = 0; i < 8; ++i)
            p.button(place(26.0f), std::to_string(i + 1),
                     note_ctl(m, NoteCtlKind::Preset, static_cast<std::uint8_t>(ms.preset_bank * 8 + i)));
        x += 6.0f;
        for (std::uint8_t b = 0; b < 5; ++b) {
            const std::string letter(1, static_cast<char>('A' + b));
            p.chip(place(24.0f), letter, note_ctl(m, NoteCtlKind::PresetBank, b), ms.preset_bank == b,
                   fmt::format("{} preset bank {}", machine_title(m), letter));
        }
        x += 6.0f;
        p.button(place(56.0f), "STORE", note_ctl(m, NoteCtlKind::Store), translate("Store the sound in the preset slot"));
        x += 6.0f;
        const Rect edit = place(72.0f);
        // The rack holds one optional machine number for the editor, so opening it here takes it
        // from another machine. The same button closes it again: while it is open, a click passes
        // nullopt.
        const bool open = p.app.rack && p.app.rack->sound_editor == static_cast<std::size_t>(m);
        if (chip_button(p.ui, edit, translate("SOUND\u2026"), open, true, translate("Open the sound editor"), -1).clicked)
            sound_editor::open_sound_editor(p.app, open ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(m)));
        p.ui.ctx().describe({p.ui.make_id(fmt::format("edit-{}", static_cast<int>(m))), gui::WidgetKind::Button,
                             std::string(translate("SOUND\u2026")), true, open, std::nullopt, edit});
    }

    // Sixteen steps of the shown page: a click switches a step, the wheel
    // moves the note of a step the pointer rests on (Shift: an octave).
    y += ROW + GAP;
    const auto* pattern = s.pattern < s.patterns.size() ? &s.patterns[s.pattern] : nullptr;
    // Bounded by the notes held as well as by the length, so that notes[at] below stays in range.
    // Without a pattern it is 0, and the sixteen steps are drawn dark.
    const std::size_t steps = pattern ? std::min<std::size_t>(pattern->steps, pattern->notes.size()) : 0;
    float left = inside.min.x;
    if (steps > 16) {
        x = left;
        // The buttons stand two by two beside the steps, filled column by column: pg 1 goes below
        // pg 0, and pg 2 to the top of the second column. 40 steps give 3 buttons, and more than
        // 64 still give 4.
        for (std::uint8_t pg = 0; pg < std::min<std::size_t>((steps + 15) / 16, 4); ++pg) {
            const float keep = y;
            y = y + static_cast<float>(pg % 2) * 26.0f;
            x = left + static_cast<float>(pg / 2) * 26.0f;
            p.button(place(22.0f), std::to_string(pg + 1), note_ctl(m, NoteCtlKind::Page, pg));
            y = keep;
        }
        left += 56.0f;
    }
    // The sequencer's steps share their row with its level knob: they end
    // before the knob's column, so that its caption and value stay clear.
    const float right = m == NoteMachineKey::Seq ? inside.max.x - LEVEL_COLUMN : inside.max.x;
    // Unlike the drum grid this has no smallest width: the sixteen steps are squeezed so as to end
    // at `right`.
    const float pitch = (right - left) / 16.0f;
    // Held to 3, the last page that has a button.
    const std::size_t page = std::min<std::size_t>(ms.step_page, 3);
    const std::int32_t playing =
        p.ctx.state.shared ? p.ctx.state.shared->i32(cell::note_block(static_cast<std::size_t>(m)) + cell::STEP) : -1;
    for (std::uint8_t i = 0; i < 16; ++i) {
        const std::size_t at = page * 16 + i;
        const Rect r{{left + static_cast<float>(i) * pitch + 1.0f, y}, {left + static_cast<float>(i + 1) * pitch - 1.0f, y + 52.0f}};
        const bool in_pattern = at < steps;
        // The id counts the place on the page, so it stays the same when the page is turned; the
        // drum grid counts the pattern's steps instead.
        const gui::Id id = gui::id_with(p.ui.make_id(fmt::format("note-step-{}", static_cast<int>(m))),
                                        static_cast<std::int64_t>(i));
        const gui::Response resp = p.ui.interact(r, id, gui::Sense::click_only(), in_pattern);
        // in_pattern implies a pattern, because `steps` is 0 without one, so `pattern` is not null
        // where it is read.
        const st::NoteStepSettings* step = in_pattern ? &pattern->notes[at] : nullptr;
        const bool on = step && step->on;
        Colour fill = in_pattern ? (i % 4 == 0 ? Colour::hex(0x2A2A2A) : Colour::hex(0x222222)) : Colour::hex(0x161616);
        if (resp.hovered) fill = Colour::hex(0x3A3A3A);
        if (on) fill = accent;
        // The sign is tested before the cast, since -1 turned into a size_t would become a huge
        // step number.
        p.painter().rect(r, 3.0f, fill,
                         {1.0f, playing >= 0 && static_cast<std::size_t>(playing) == at ? p.pal.text : p.pal.line});
        if (step) {
            const Colour ink = on ? Colour::hex(0x101010) : p.pal.text_dim;
            p.painter().text({r.center().x, r.min.y + 14.0f}, gui::Align2::center_center(), note_name(step->note),
                             {gui::MONOSPACE, 10.0f}, ink);
            if (on && (step->accent || step->slide))
                p.painter().text({r.center().x, r.max.y - 10.0f}, gui::Align2::center_center(),
                                 std::string(step->accent ? "A" : "") + (step->slide ? "S" : ""), {gui::SEMIBOLD, 9.0f}, ink);
        }
        // The chord notes the step starts, as marks along its foot.
        if (in_pattern) {
            // At most eight marks, 7 apart: three notes stand 4, 11 and 18 in from the step's left
            // edge. An entry with velocity 0 is not counted.
            int chord = 0;
            for (const auto& poly : pattern->poly)
                if (poly.step == at && poly.vel > 0) ++chord;
            for (int k = 0; k < std::min(chord, 8); ++k)
                p.painter().rect_filled(Rect::from_min_size({r.min.x + 4.0f + static_cast<float>(k) * 7.0f, r.max.y - 8.0f},
                                                            {5.0f, 4.0f}),
                                        1.0f, on ? Colour::hex(0x101010) : accent);
        }
        // `at` is the pattern's step, page included. The wheel's turns below are held to 127
        // either way before Shift multiplies them by 12, so two turns with Shift ask for 24
        // semitones.
        if (resp.clicked) note_machines::toggle_note_step(p.ctx, m, at);
        // The wheel scrolls the rack over the steps; a step the pointer has
        // rested on takes it.
        if (in_pattern)
            if (const std::int32_t turns = ui::rested_wheel_steps(p.ui, resp); turns != 0)
                note_machines::move_step_note(p.ctx, m, at, std::clamp(turns, -127, 127) * (p.ui.shift() ? 12 : 1));
        p.ui.ctx().describe({id, gui::WidgetKind::Checkbox, fmt::format("{} step {}", machine_title(m), i + 1),
                             in_pattern, on, std::nullopt, r});
    }
}

// Whatever is neither Bass nor Synth counts as the sequencer, so Drum and Looper must be sorted
// out before the call, as both switches below do.
NoteMachineKey note_key(PanelKey k) {
    return k == PanelKey::Bass ? NoteMachineKey::Bass : k == PanelKey::Synth ? NoteMachineKey::Synth : NoteMachineKey::Seq;
}

// Must pick the same panel for a key as `machine` does, or a card is drawn into another's height.
float panel_height(PanelKey k) {
    switch (k) {
        case PanelKey::Drum:
            return drum_height();
        case PanelKey::Looper:
            return looper_height();
        default:
            return note_height(note_key(k));
    }
}

// Both show_rack and show_machine come through here, so a machine is drawn alike in the rack and
// on its own.
void machine(Panel& p, PanelKey k, float width) {
    const Rect area = take(p.ui, width, panel_height(k));
    switch (k) {
        case PanelKey::Drum:
            drum_panel(p, area);
            return;
        case PanelKey::Looper:
            looper_panel(p, area);
            return;
        default:
            note_panel(p, area, note_key(k));
            return;
    }
}

// Draws `body` over the rack's context inside a scrolled area; a line
// while there is no rack.
void with_panel(App& app, gui::Ui& ui, const std::function<void(Panel&, float)>& body) {
    // Filled by the controls while they are drawn and applied after with_rack has returned, so
    // that the bindings do not change in the middle of the drawing.
    learn::Learning learning = learn::learning_of(app);
    // The context is lent for the length of this call, so `body` must not keep the Panel or
    // anything in it. The result tells whether there was a rack to draw.
    const bool drawn = app::with_rack(app, [&](machines::RackContext& ctx) {
        ImGui::BeginChild("rack-scroll", {0.0f, 0.0f}, false, ImGuiWindowFlags_NoBackground);
        gui::Ui inner;
        Panel panel{app, inner, ctx, learning};
        // The cards are laid out for a width of at least 320; a narrower window cuts them off
        // instead of squeezing them further.
        body(panel, std::max(inner.available_size().x, 320.0f));
        ImGui::EndChild();
    });
    if (!drawn) ImGui::TextDisabled("%s", std::string(translate("The machines rack is not running.")).c_str());
    learn::apply_choice(app, learning);
    // The steps and lights move with the rack's transport.
    if (app.rack && app.rack->running) ui.ctx().request_repaint_after(1.0 / 30.0);
}

}  // namespace

// Octaves start at C: 60 gives 60 % 12 = 0 and 60 / 12 - 1 = 4, so C4. The names run from C-1 for
// 0 to G9 for 127, and a number outside that range is held to the nearer end, so 130 reads G9 too.
std::string note_name(int note) {
    static constexpr std::array<const char*, 12> NAMES{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const int n = std::clamp(note, 0, 127);
    return fmt::format("{}{}", NAMES[static_cast<std::size_t>(n % 12)], n / 12 - 1);
}

// The area is recorded before with_panel uses up the space, and also when there is no rack to
// draw. The transport comes first, then the machines that are open and not placed in the main
// area.
void show_rack(App& app, gui::Ui& ui) {
    // Where the rack shows: a machine panel dragged there goes into the rack.
    views(app).frame_state.rack_area = ui.available_rect();
    with_panel(app, ui, [&](Panel& p, float width) {
        transport(p, width);
        const auto& rack = app.settings.rack;
        // The order here is the order on screen. The views are pointed to and not copied, so
        // `open` and `place` are read as each card's turn comes.
        const std::pair<const st::MachineView*, PanelKey> machines[] = {
            {&rack.drum_view, PanelKey::Drum},   {&rack.looper_view, PanelKey::Looper}, {&rack.bass_view, PanelKey::Bass},
            {&rack.synth_view, PanelKey::Synth}, {&rack.seq_view, PanelKey::Seq}};
        for (const auto& [view, key] : machines)
            if (view->open && view->place != st::PanelPlace::Main) machine(p, key, width);
    });
}

// Draws the one machine without the transport, and without asking whether its view is open or
// where it is placed; that is the caller's choice.
void show_machine(App& app, gui::Ui& ui, PanelKey key) {
    with_panel(app, ui, [&](Panel& p, float width) { machine(p, key, width); });
}

}  // namespace kestruneplayer::ui::rack
