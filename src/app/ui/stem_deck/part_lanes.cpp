/*
 * Draws the lane of one MIDI part in immediate mode: a head with the instrument, input, mute, solo
 * and volume controls, and a wave area with the part's notes. part_lane drives it all. It takes
 * the part from the parts store and uses the part's lane number to reach the settings, the effect
 * chain, the meter and the MIDI learn targets. Controls are drawn from a copy of the settings and
 * write changes to the real ones, raising settings_changed. The lane strip goes down first, then
 * paint_part_notes puts notes and playhead over it. Mute and solo decide, together with the stems,
 * whether the lane is drawn lit.
 */
#include "app/ui/stem_deck/part_lanes.hpp"

#include <imgui.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "app/app/app.hpp"
#include "app/app/parts_app.hpp"
#include "app/app/parts_side.hpp"
#include "app/app/fx_ports.hpp"
#include "app/app/roll_app.hpp"
#include "app/fx/chain_ops.hpp"
#include "app/midi/midi_side.hpp"
#include "app/player/player_context.hpp"
#include "app/stems/jobs.hpp"
#include "app/ui/chip_button.hpp"
#include "app/ui/dj/dj_learn.hpp"
#include "app/ui/fader.hpp"
#include "app/ui/painters.hpp"
#include "app/ui/parts/lane_input_menu.hpp"
#include "app/ui/parts/lane_instrument.hpp"
#include "app/ui/parts/parts_menu.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/theme/pill.hpp"
#include "control/midi/input.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "platform/gui/popup_walk.hpp"

namespace kestruneplayer::ui::stem_deck {

namespace gui = ks_platform::gui;
using ks_core::settings::LaneCtl;
using ks_core::settings::LaneSettings;
using ks_core::settings::MidiInput;
using ks_core::settings::MidiInputSource;
using ks_core::settings::MidiTarget;
using ks_core::text::fill;
using ks_core::text::translate;
using ks_engine::parts::PartEvent;

namespace {

// Indexed by lane number, so reordering the entries recolours lanes, and the array's size is also
// the modulus in part_slot_colour.
constexpr std::array<gui::Colour, 8> SLOT_COLOURS = {{{0x00, 0xCC, 0xFF, 255},
                                                      {0xFF, 0x00, 0x4D, 255},
                                                      {0x96, 0x00, 0xEC, 255},
                                                      {0xF5, 0xA5, 0x24, 255},
                                                      {0x3C, 0xCF, 0x8E, 255},
                                                      {0xFF, 0xD1, 0x66, 255},
                                                      {0xEC, 0x5F, 0x9E, 255},
                                                      {0x8B, 0xD3, 0xDD, 255}}};

// Used here only as the number in the hover text of a part that has no lane number; nothing in
// this code enforces it.
constexpr std::size_t MAX_PARTS_PLAYING = 8;
// The notes are looked for this far outside the view.
constexpr double SCAN_MARGIN = 30.0;

// Opens the popup `id` under `anchor` on a click; true while it is open.
bool popup_under(const char* id, const gui::Response& r, gui::Rect anchor) {
    // ImGui hashes a popup's id with the current ID stack, so the call must run at the same stack
    // depth and under the same pushed ids in every frame, or the popup would not be found again.
    if (r.clicked) {
        if (ImGui::IsPopupOpen(id))
            ImGui::CloseCurrentPopup();
        else
            ImGui::OpenPopup(id);
    }
    gui::offer_popup(ImGui::GetID(id));
    if (!ImGui::IsPopupOpen(id)) return false;
    // The position is set only as the popup appears, with its top left corner at the anchor's
    // bottom left. On true the caller must call ImGui::EndPopup; on false it must not.
    ImGui::SetNextWindowPos({anchor.min.x, anchor.max.y}, ImGuiCond_Appearing);
    return ImGui::BeginPopup(id);
}

// The instrument chip: its own look (the accent while there is an
// instrument), its label and the menu's triangle.
gui::Response instrument_chip(gui::Ui& ui, gui::Rect rect, const std::string& label, bool has_instrument,
                              const std::string& tip, gui::Id id) {
    // The response is returned to the caller, which opens the menu from it; nothing here acts on
    // the click.
    gui::Response r = ui.interact(rect, id, gui::Sense::click_only());
    const theme::Palette pal = theme::active_palette();
    gui::Colour fill_colour = pal.panel_hi;
    gui::Colour border = pal.line;
    gui::Colour text = pal.text;
    if (has_instrument) {
        fill_colour = pal.accent;
        border = pal.accent;
        text = text_on_accent(pal.accent);
    } else if (r.hovered) {
        fill_colour = theme::hover_fill(pal);
        border = pal.text_dim;
    }
    const gui::Painter p = ui.painter();
    p.rect(rect, 4.0f, fill_colour, {1.0f, border}, gui::StrokeKind::Inside);
    const float cy = (rect.min.y + rect.max.y) / 2.0f;
    // The plus depends on the label and the accent on has_instrument, so an instrument with an
    // empty name shows a plus on the accent colour.
    if (label.empty()) {
        // No instrument yet: a plus, as no word fits the chip in every
        // language; its hover says what to choose.
        const float px = rect.min.x + (rect.width() - 20.0f) / 2.0f + 2.0f;
        p.line_segment({px - 5.0f, cy}, {px + 5.0f, cy}, {1.5f, text});
        p.line_segment({px, cy - 5.0f}, {px, cy + 5.0f}, {1.5f, text});
    } else {
        // The text starts 7 in from the left and keeps 19 free on the right for the triangle: a
        // chip 56 wide leaves 30 for the label, an indented one of 42 leaves 16.
        p.text({rect.min.x + 7.0f, cy}, gui::Align2::left_center(),
               theme::fit_text(ui.ctx(), label, rect.width() - 26.0f), {gui::SEMIBOLD, 12.0f}, text);
    }
    const float b = rect.max.x - 10.0f;
    const float c = cy + 1.0f;
    const std::array<gui::Pos2, 3> arrow = {{{b - 4.0f, c - 2.5f}, {b + 4.0f, c - 2.5f}, {b, c + 2.5f}}};
    p.convex_polygon(arrow, text);
    r.on_hover_text(tip);
    return r;
}

}  // namespace

// Slots past the table wrap round: slot 8 gets the colour of slot 0.
gui::Colour part_slot_colour(std::size_t slot) { return SLOT_COLOURS[slot % SLOT_COLOURS.size()]; }

// Solo is shared by parts and stems: a soloed stem silences the parts as well. Stems count only
// while the stem set plays the current track, so a solo left on from another track has no effect,
// and only the first six are looked at, the same six that get lanes.
bool lanes_soloed(const App& app) {
    if (kestruneplayer::parts::part_lane_soloed(app)) return true;
    const stems::PlayerStems& p = app.stems->player;
    if (!p.plays(app.player.current_track)) return false;
    const std::size_t n = std::min<std::size_t>(p.count(), 6);
    for (std::size_t i = 0; i < n; ++i)
        if (p.mix[i].solo) return true;
    return false;
}

// While anything is soloed, mute is ignored: a lane with both mute and solo on is heard, and one
// with neither is not. Without a solo, only mute counts.
bool lane_audible(bool soloed, const LaneSettings& lane) { return soloed ? lane.solo : !lane.mute; }

// An unlit lane keeps its hue at 0.3 of each channel, alpha included, so the background shows
// through.
gui::Colour part_lane_colour(std::size_t slot, bool lit) {
    const gui::Colour c = part_slot_colour(slot);
    return lit ? c : scaled(c, 0.3f);
}

// The chip has room for a short word only. A port gives the first four letters or digits of its
// name in capitals, so "nano-KEY 2" becomes "NANO". A channel other than 0 is appended, as in "ANY
// 3"; with no source the channel is left out.
std::string input_chip_label(const MidiInput& input) {
    std::string out;
    switch (input.source.kind) {
        case ks_core::settings::MidiInputSourceKind::None: return "IN";
        case ks_core::settings::MidiInputSourceKind::Any: out = "ANY"; break;
        case ks_core::settings::MidiInputSourceKind::Sequencer: out = "SEQ"; break;
        case ks_core::settings::MidiInputSourceKind::Port: {
            const std::string& name = input.source.port;
            const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
            const auto n = static_cast<std::int32_t>(name.size());
            std::int32_t i = 0;
            int taken = 0;
            while (i < n && taken < 4) {
                UChar32 c = 0;
                U8_NEXT(s, i, n, c);
                // U8_NEXT moves i past the character and gives a negative value for malformed
                // UTF-8, which is skipped like punctuation and spaces. The count is of characters,
                // not bytes, so an accented letter is never cut in half.
                if (c < 0 || !u_isalnum(c)) continue;
                ks_core::append_utf8(out, static_cast<char32_t>(u_toupper(c)));
                ++taken;
            }
            break;
        }
    }
    if (input.channel != 0) out += " " + std::to_string(input.channel);
    return out;
}

// The weights add up to 1000, so brightness runs from 0 to 255000 in whole numbers. Accent 00CCFF
// gives 119748 + 29070 = 148818 and gets dark text; FF004D gives 76245 + 8778 = 85023 and gets
// white.
gui::Colour text_on_accent(gui::Colour accent) {
    const int brightness = 299 * accent.r + 587 * accent.g + 114 * accent.b;
    return brightness < 141000 ? gui::Colour{255, 255, 255, 255} : gui::Colour{0x11, 0x11, 0x11, 255};
}

// The events must be sorted by time, as the start is found by a binary search. A start is an event
// with a velocity, an end is one with velocity 0, and a bar is drawn when the end is met.
void paint_part_notes(gui::Ui& ui, gui::Rect wave, const TimeView& view, std::span<const PartEvent> events,
                      gui::Colour slot_colour, bool lit) {
    const theme::Palette pal = theme::active_palette();
    // Bars can begin left of the wave area or end right of it; the clip cuts them there and also
    // respects the clip already in force.
    const gui::Painter wp = ui.painter().with_clip_rect(ui.clip_rect().intersect(wave));
    if (!events.empty()) {
        // The key range is taken from the whole part, not from the visible notes, so the bars keep
        // their heights while the view moves.
        std::uint8_t kmin = 127;
        std::uint8_t kmax = 0;
        for (const PartEvent& e : events) {
            kmin = std::min(kmin, e.note);
            kmax = std::max(kmax, e.note);
        }
        const float rows = static_cast<float>(kmax - kmin + 1);
        const double t_left = view.t(wave.min.x);
        const double t_right = view.t(wave.max.x);
        // Starting 30 seconds before the left edge picks up notes that began out of view and still
        // sound in it. With the left edge at 100 the scan begins at the first event from 70 on.
        const auto start = std::partition_point(events.begin(), events.end(), [&](const PartEvent& e) {
            return e.time < t_left - SCAN_MARGIN;
        });
        const float top = wave.min.y + 3.0f;
        const float bottom = wave.max.y - 3.0f;
        const float h = bottom - top;
        // With 20 of height and keys 60 to 71 there are 12 rows; 20 / 12 = 1.67 is raised to 2, so
        // neighbouring keys may overlap a little. Key 60 then sits at the base and key 71 lies 11
        // / 12 of 18 = 16.5 above it.
        const float row = std::clamp(h / rows, 2.0f, 5.0f);
        const float base = bottom - row;
        const float span = h - row;
        const gui::Colour note = lit ? slot_colour : scaled(slot_colour, 0.6f);
        const gui::Colour done = played(note, pal.bg);
        const gui::Pos2 uv = gui::white_uv();
        // Where each channel's key started sounding; NaN while it is silent.
        std::array<double, 16 * 128> started;
        // NaN marks silence because 0.0 is a valid start time.
        started.fill(std::numeric_limits<double>::quiet_NaN());
        // The mesh is kept between calls, so it has to be cleared first or the notes of the lane
        // drawn before would appear here too.
        static thread_local gui::Mesh mesh;
        mesh.clear();
        for (auto it = start; it != events.end(); ++it) {
            const PartEvent& e = *it;
            // Channel 1, key 60 is entry 188. The masks keep the index below 2048 whatever the
            // event holds.
            double& slot = started[(e.channel & 15u) * 128u + (e.note & 127u)];
            // A start beyond the right edge is not recorded, as its bar would be out of view, yet
            // the scan goes on for another 30 seconds so that notes sounding at the edge can meet
            // their ends. A second start of a sounding key within view replaces the first.
            if (e.velocity != 0) {
                if (e.time <= t_right)
                    slot = e.time;
                else if (e.time > t_right + SCAN_MARGIN)
                    break;
                continue;
            }
            // An end without a recorded start draws nothing. Otherwise the entry is emptied before
            // the view check below, so a note that ended left of the view does not linger as
            // sounding.
            if (std::isnan(slot)) continue;
            const double s = slot;
            slot = std::numeric_limits<double>::quiet_NaN();
            if (e.time < t_left) continue;
            const float xs = view.x(s);
            // Very short notes are widened to 2, and the bar is drawn 0.5 short of its end so that
            // repeated notes on one key stay apart.
            const float xe = std::max(view.x(e.time), xs + 2.0f);
            // A bar changes colour as a whole once the playhead reaches its end; while it sounds
            // it keeps the note colour.
            const gui::Colour c = view.playhead_x >= xe ? done : note;
            const float y = base - (static_cast<float>(e.note - kmin) / rows) * span;
            const auto v = static_cast<std::uint32_t>(mesh.vertices.size());
            mesh.vertices.push_back({{xs, y}, uv, c});
            mesh.vertices.push_back({{xe - 0.5f, y}, uv, c});
            mesh.vertices.push_back({{xs, y + row}, uv, c});
            mesh.vertices.push_back({{xe - 0.5f, y + row}, uv, c});
            // Two triangles make the bar, sharing the edge between its top right and bottom left
            // corners.
            for (std::uint32_t k : {v, v + 1, v + 2, v + 2, v + 1, v + 3}) mesh.indices.push_back(k);
        }
        wp.mesh(mesh);
    }
    // Drawn last to lie over the notes, and outside the block above so that a part without events
    // still shows the playhead.
    wp.line_segment({view.playhead_x, wave.min.y}, {view.playhead_x, wave.max.y}, {1.5f, pal.playhead});
}

void part_lane(App& app, playback::PlayerContext& player, gui::Ui& ui, std::size_t index, bool under_stem, bool last,
               gui::Rect head, gui::Rect wave, const TimeView& view) {
    const kestruneplayer::parts::PartsStore& store = kestruneplayer::parts::store(app);
    // An index past the end of the list draws nothing.
    if (index >= store.list.size()) return;
    const kestruneplayer::parts::MidiPart& part = store.list[index];
    const theme::Palette pal = theme::active_palette();
    const gui::Painter p = ui.painter();
    const float X = head.min.x;
    const float cy = (head.min.y + head.max.y) / 2.0f;
    const float indent = under_stem ? 14.0f : 0.0f;
    if (under_stem) {
        const gui::Stroke line{1.0f, pal.line};
        // The connector starts 2 above the head to bridge the gap to the lane above, then turns
        // towards the indented head. Only the head's left edge moves; the controls further right
        // stay in line with those of other lanes.
        p.line_segment({X + 7.0f, head.min.y - 2.0f}, {X + 7.0f, cy}, line);
        p.line_segment({X + 7.0f, cy}, {X + 14.0f, cy}, line);
    }
    const float x = X + indent;
    p.rect_filled({{x, head.min.y}, head.max}, 4.0f, pal.bg);
    // Built from the place in the part list, so each lane's strip, chip and fader have ids of
    // their own.
    const gui::Id strip_id = gui::id_with(gui::id_with(0, "part-lane"), static_cast<std::int64_t>(index));

    // A part without a lane number has no settings, chain or meter to show, so it gets its name, a
    // hover text and an empty strip on which seeking and scratching still work.
    if (!part.lane) {
        p.text({x + 12.0f, cy}, gui::Align2::left_center(), part.name, {gui::SEMIBOLD, 12.0f}, theme::muted_text(pal));
        gui::Response r = ui.interact({{x, head.min.y}, head.max}, gui::id_with(strip_id, "head"), gui::Sense::hover());
        r.on_hover_text(fill(translate("{part}: every lane plays another part of this track ({n} at most)"),
                             {{"part", part.name}, {"n", MAX_PARTS_PLAYING}}));
        lane_strip(app, player, ui, wave, view, strip_id);
        return;
    }

    const std::uint8_t s = *part.lane;
    LaneSettings& settings = app.settings.parts.lanes[s];
    // The copy holds this frame's values: a click below changes settings, and the controls show it
    // from the next frame on.
    const LaneSettings shown = settings;
    const fx::ChainId chain_id = fx::ChainId::part(s);
    const fx::Chain& chain = fx::chain_of(app.fx.chains, chain_id);
    const std::vector<std::size_t> occupied = chain.occupied_slots();
    std::optional<std::string> instrument;
    // The name shown is that of the first occupied slot, while the window button follows the slot
    // that fx::lane_instrument returns.
    if (!occupied.empty()) instrument = chain.slots[occupied.front()].plugin.name();
    const std::optional<std::size_t> playing = fx::lane_instrument(chain);
    bool has_window = false;
    if (playing) {
        const auto& h = chain.slots[*playing].plugin;
        has_window = h.is_device() || h.has_editor();
    }
    // Without an instrument the lane is drawn unlit even if neither mute nor solo silences it.
    const bool lit = lane_audible(lanes_soloed(app), shown) && instrument.has_value();
    const gui::Colour colour = part_lane_colour(s, lit);
    const float top = cy - 10.0f;
    const float bottom = cy + 10.0f;
    auto at = [&](float left, float right) { return gui::Rect{{left, top}, {right, bottom}}; };

    // These two ids keep the popups of different lanes apart, since names such as
    // "lane-input-menu" are the same in each. Both are popped after the volume, so no return may
    // be added in between.
    ImGui::PushID("part-lane-head");
    ImGui::PushID(static_cast<int>(index));
    p.rect_filled({{x, head.min.y}, {x + 3.0f, head.max.y}}, 2.0f, colour);

    // The instrument chip and its menu.
    const gui::Rect chip = at(x + 8.0f, X + 64.0f);
    // Ends are events too, so only those with a velocity are counted as notes.
    std::size_t notes = 0;
    for (const PartEvent& e : part.data->events) notes += e.velocity != 0 ? 1 : 0;
    const std::string chip_tip =
        instrument ? fill(translate("{part} plays on {instrument}: click to change it, or for its window and the "
                                    "effects after it"),
                          {{"part", part.name}, {"instrument", *instrument}})
                   : fill(translate("Choose a VST instrument to play {part} ({n} notes)"),
                          {{"part", part.name}, {"n", notes}});
    gui::Response ichip = instrument_chip(ui, chip, instrument ? *instrument : std::string(),
                                          instrument.has_value(), chip_tip, gui::id_with(strip_id, "instrument"));
    // A request from elsewhere to open the menu is treated as a click. The exchange clears it, so
    // the first part lane with a lane number to be drawn takes it and it acts once.
    if (std::exchange(app.parts->open_lane_menu, false)) ichip.clicked = true;
    const std::string menu_id = "lane-instrument-menu" + std::to_string(s);
    if (popup_under(menu_id.c_str(), ichip, chip)) {
        if (ui::parts::lane_instrument_menu(app, ui, s)) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }

    // The instrument's window and the piano roll.
    const gui::Response window =
        transport_icon_button(ui, at(X + 68.0f, X + 92.0f), TransportIcon::Window,
                              fill(translate("{part}: the instrument's own window"), {{"part", part.name}}), false,
                              has_window);
    // has_window is true only when playing holds a slot, which makes the dereference valid.
    if (window.clicked && has_window)
        app::with_fx(app, [&](fx::FxContext& c) { fx::open_slot_editor(c, chain_id, *playing); });
    const gui::Response roll =
        transport_icon_button(ui, at(X + 94.0f, X + 118.0f), TransportIcon::Keyboard,
                              fill(translate("{part}: edit its notes in the piano roll"), {{"part", part.name}}),
                              false, true);
    if (roll.clicked) piano_roll::edit_part(app, part.name);

    // The MIDI input.
    const gui::Rect in_rect = at(X + 120.0f, X + 168.0f);
    const bool has_input = shown.input.source.kind != ks_core::settings::MidiInputSourceKind::None;
    const gui::Response in = chip_button(
        ui, in_rect, input_chip_label(shown.input), has_input, true,
        fill(translate("{part}: its MIDI input (a keyboard or KESTRUNESEQUENCER plays its instrument too)"),
             {{"part", part.name}}),
        -1);
    if (popup_under("lane-input-menu", in, in_rect)) {
        std::vector<std::string> ports;
        // The MIDI side and its input may both be absent; the menu is then given an empty port
        // list.
        if (app.midi && app.midi->input)
            for (const auto& port : app.midi->input->ports()) ports.push_back(port.name);
        std::optional<MidiInput> chosen;
        ui::parts::lane_input_menu(shown.input, ports, s, chosen);
        // chosen stays empty until an entry is picked, so an open menu alone does not touch the
        // settings.
        if (chosen) {
            settings.input = *chosen;
            app.settings_changed = true;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }

    // Mute, solo, the "+" chip and the volume.
    // Each switch flips its flag of the lane on a click and offers MIDI learn.
    const auto lane_switch = [&](float left, const char* label, bool LaneSettings::*flag, std::string_view tip,
                                 LaneCtl control) {
        const gui::Response r = chip_button(ui, at(left, left + 24.0f), label, shown.*flag, true,
                                            fill(tip, {{"name", part.name}}), -1);
        if (r.clicked) {
            settings.*flag = !(settings.*flag);
            app.settings_changed = true;
        }
        dj::learnable(app, ui, r, MidiTarget::lane(s, control));
    };
    lane_switch(X + 176.0f, "M", &LaneSettings::mute, translate("Mute {name}"), LaneCtl::Mute);
    lane_switch(X + 202.0f, "S", &LaneSettings::solo, translate("Solo {name}"), LaneCtl::Solo);
    // Only the last lane carries the "+" chip, and only with a track loaded.
    const bool add = last && app.player.current_track.has_value();
    if (add) {
        const gui::Rect add_rect = at(head.max.x - 26.0f, head.max.x - 6.0f);
        const gui::Response plus =
            chip_button(ui, add_rect, "+", false, true,
                        translate("A new part, a MIDI file, MIDI made from the stems, or the parts exported"), -1);
        if (popup_under("lane-parts-menu", plus, add_rect)) {
            if (ui::parts::parts_menu(app)) ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
    }
    const float right = add ? head.max.x - 30.0f : head.max.x - 6.0f;
    // In a head of HEAD_WIDTH the fader spans 82, or 58 beside the "+" chip. In a head too narrow
    // to leave more than 24, the fader, its MIDI learn and the meter are all left out.
    if (right - (X + 232.0f) > 24.0f) {
        float volume = shown.volume;
        const gui::Rect fr{{X + 232.0f, head.min.y + 3.0f}, {right, head.max.y - 3.0f}};
        const std::string name = fill(translate("{name} volume"), {{"name", part.name}});
        const gui::Response f = fader(ui, {.rect = fr,
                                           .name = name,
                                           .id = gui::id_with(strip_id, "volume"),
                                           .value = volume,
                                           .max = 1.0f,
                                           .reset = 1.0f,
                                           .kind = FaderKind::Percent{colour}});
        // The fader works on a local value, so a difference from the copy means it was moved in
        // this frame.
        if (volume != shown.volume) {
            settings.volume = std::clamp(volume, 0.0f, 1.0f);
            app.settings_changed = true;
        }
        dj::learnable(app, ui, f, MidiTarget::lane(s, LaneCtl::Volume));
        const float level = std::clamp(store.meters[s], 0.0f, 1.0f);
        if (level > 0.001f)
            p.rect_filled({{fr.min.x + 6.0f, fr.max.y - 2.0f}, {fr.min.x + 6.0f + (fr.width() - 12.0f) * level, fr.max.y}},
                          1.0f, colour);
    }
    ImGui::PopID();
    ImGui::PopID();

    // The strip paints the background, so it has to come before the notes.
    lane_strip(app, player, ui, wave, view, strip_id);
    // The full slot colour is passed because paint_part_notes dims it for an unlit lane; the
    // head's colour would be dimmed twice, to 0.18.
    paint_part_notes(ui, wave, view, part.data->events, part_slot_colour(s), lit);
}

}  // namespace kestruneplayer::ui::stem_deck
