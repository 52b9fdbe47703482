/*
 * Turns the player's state and a track's record into four readouts, paints them from the right
 * edge leftwards, and runs the menu behind the BPM one. readout_inputs gathers the values,
 * readout_row makes them into text, and two painters use that row: one for the whole set, one for
 * just REMAIN and TIME. Both must step leftwards by the same widths and gap, or the separately
 * painted pair would not fit its place. A pick in the menu travels as a TempoMenuChoice and is
 * applied once the popup has ended. Whether the menu was open is kept in the GUI memory from frame
 * to frame.
 */
#include "app/ui/player/now_playing_readouts.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <utility>

#include "app/analysis/app_analysis.hpp"
#include "app/analysis/beats.hpp"
#include "app/analysis/jobs.hpp"
#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/ui/learn/learnable.hpp"
#include "app/ui/player/text_painters.hpp"
#include "app/ui/popup_placing.hpp"
#include "app/ui/text_memo.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/time_signature.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/analysis.hpp"
#include "core/text.hpp"
#include "library/db/track.hpp"
#include "platform/gui/popup.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;
using ks_core::TimeSig;

namespace {

constexpr std::string_view MINUS = "\u2212";
// Stands for a value that is not known: no duration, or an analysis that found no tempo or key.
// The three dots below stand for a track not analysed yet.
constexpr std::string_view EM_DASH = "\u2014";
constexpr std::string_view NOT_YET = "\u00b7\u00b7\u00b7";

// REMAIN turns to the accent colour below this many seconds.
constexpr double REMAIN_WARNING = 30.0;

gui::Colour ink_colour(const theme::Palette& pal, const Readout& r) {
    switch (r.ink) {
        case ReadoutInk::Text:
            return pal.text;
        case ReadoutInk::TextDim:
            return pal.text_dim;
        case ReadoutInk::Accent:
            return pal.accent;
        case ReadoutInk::Key:
            // The one ink that reads r.key; for the others that field has no effect.
            return theme::key_colour(pal, r.key);
    }
    // Reached only by a value outside the enumerators. Having no default case lets the compiler
    // warn when a new ink is not handled.
    return pal.text;
}

// The circular arrow of the BPM area: an open arc and a filled head at
// its end.
void paint_again_icon(const gui::Painter& painter, gui::Pos2 centre, gui::Colour colour) {
    // 17 points make 16 segments, so the divisor below is POINTS - 1 and the last point falls
    // exactly on TO.
    constexpr int POINTS = 17;
    // The arc's points around its centre, worked out once.
    static const std::array<gui::Vec2, POINTS> OFFSETS = [] {
        constexpr float RADIUS = 4.5f;
        constexpr float FROM = -34.4f;
        constexpr float TO = 229.2f;
        std::array<gui::Vec2, POINTS> out{};
        for (int i = 0; i < POINTS; ++i) {
            // Each step is 263.6 / 16 = 16.475 degrees. Screen y grows downwards, so rising angles
            // run clockwise.
            const float degrees = FROM + (TO - FROM) * static_cast<float>(i) / (POINTS - 1);
            const float a = degrees * std::numbers::pi_v<float> / 180.0f;
            out[static_cast<std::size_t>(i)] = {RADIUS * std::cos(a), RADIUS * std::sin(a)};
        }
        return out;
    }();
    std::array<gui::Pos2, POINTS> arc{};
    for (std::size_t i = 0; i < arc.size(); ++i)
        arc[i] = {centre.x + OFFSETS[i].x, centre.y + OFFSETS[i].y};
    painter.polyline(arc, {1.4f, colour});
    // The arc ends about 2.9 points left of the centre and 3.4 above it. The head's corners are
    // fixed offsets from there, so a change to TO or RADIUS moves the head but does not turn it.
    const gui::Pos2 e = arc.back();
    const std::array<gui::Pos2, 3> head{gui::Pos2{e.x - 3.2f, e.y - 0.4f},
                                        gui::Pos2{e.x + 1.4f, e.y - 2.6f},
                                        gui::Pos2{e.x + 1.0f, e.y + 2.2f}};
    painter.convex_polygon(head, colour);
}

}  // namespace

namespace {

// Appends "m:ss.t" (time_text's) to `out`, written digit by digit: the
// readouts show two of these each frame.
void append_time_text(std::string& out, double seconds) {
    // Tenths, rounded half away from zero, saturating.
    const double tenths = std::round(std::max(std::isnan(seconds) ? 0.0 : seconds, 0.0) * 10.0);
    // As a double this literal is 2 to the power 64, the first value that does not fit. Converting
    // such a value would be undefined, so it is caught by the comparison, and so is infinity. NaN
    // and negative times have already become 0.
    constexpr double LIMIT = 18446744073709551615.0;
    const std::uint64_t t = tenths >= LIMIT ? std::numeric_limits<std::uint64_t>::max()
                                            : static_cast<std::uint64_t>(tenths);
    // Filled from the end backwards, since the digits come out lowest first. The largest t gives
    // 17 digits of minutes plus five characters for ":ss.t", 22 in all, so 32 is enough.
    char text[32];
    char* const end = text + sizeof text;
    char* p = end;
    *--p = static_cast<char>('0' + t % 10);
    *--p = '.';
    // For 83.46 seconds t is 835: the tenth is 5, the seconds are 83 % 60 = 23, and the minutes
    // are 835 / 600 = 1, which gives "1:23.5".
    const auto secs = static_cast<unsigned>((t / 10) % 60);
    *--p = static_cast<char>('0' + secs % 10);
    *--p = static_cast<char>('0' + secs / 10);
    *--p = ':';
    std::uint64_t minutes = t / 600;
    // Runs at least once, so a time under a minute still gets its "0" before the colon. Minutes
    // are not split into hours.
    do {
        *--p = static_cast<char>('0' + minutes % 10);
        minutes /= 10;
    } while (minutes != 0);
    out.append(p, end);
}

}  // namespace

std::string time_text(double seconds) {
    std::string out;
    append_time_text(out, seconds);
    return out;
}

// A seek being chosen wins over the engine, so the readouts follow the target before playback gets
// there.
double shown_position(const PlayerState& player, std::optional<double> seek) {
    if (seek) return *seek;
    // The engine's position counts only while it holds the current track; until then the new track
    // shows 0 and not the old one's place. Two empty optionals compare equal, hence the separate
    // test of engine_track.
    if (player.engine_track && player.engine_track == player.current_track) return player.position;
    return 0.0;
}

// Prefers the engine's duration while it holds this track, then the one in the track's metadata. A
// stored duration of 0 counts as unknown.
std::optional<double> shown_duration(const PlayerState& player, const ks_library::Track& track) {
    if (player.engine_track && player.engine_track == player.current_track && player.duration)
        return player.duration;
    if (track.meta.duration_secs && *track.meta.duration_secs > 0.0)
        return track.meta.duration_secs;
    return std::nullopt;
}

ReadoutInputs readout_inputs(const PlayerState& player, std::optional<double> seek,
                             const ks_library::Track& track,
                             ks_core::settings::KeyNotation notation, TimeSig fallback,
                             std::optional<std::string> tap_value) {
    ReadoutInputs in;
    // Set before the tempo, because the tempo map is asked at this position further down; during a
    // seek it therefore gives the tempo at the target.
    in.position = shown_position(player, seek);
    in.duration = shown_duration(player, track);
    in.rate = player.rate;
    in.notation = notation;
    in.time_sig = track.time_sig.value_or(fallback);
    in.tap_value = std::move(tap_value);
    if (const auto& a = track.analysis) {
        // Set by the mere presence of an analysis, even one without a tempo or key, which is how
        // the readouts tell "none found" from "not analysed".
        in.analysed = true;
        in.bpm = a->bpm;
        in.key = a->key;
        // The analysis's own grid gives one beat length for the whole track and wins over the
        // tempo map. The map is used only if it was made for this track, as the player may still
        // hold another's.
        if (a->grid) {
            in.beat_length = a->grid->second;
        } else if (player.tempo_map && player.tempo_map->map &&
                   player.tempo_map->track_id == track.id) {
            in.beat_length = player.tempo_map->map->beat_length_at(in.position);
        }
    }
    return in;
}

// Falls through from the best source to the weakest: the beat length at the current speed, then
// the stored tempo marked with "~". The dots and the dash cover the cases with no tempo at all.
std::string bpm_value(const ReadoutInputs& in) {
    if (!in.analysed) return std::string(NOT_YET);
    if (!in.bpm) return std::string(EM_DASH);
    if (in.beat_length && *in.beat_length > 0.0) {
        // Beats per minute as heard: a beat of 0.5 seconds at rate 1.05 gives 1.05 * 60 / 0.5 =
        // 126.00.
        const double heard = in.rate * 60.0 / *in.beat_length;
        // The tempo stays from frame to frame while a track plays.
        thread_local TextMemo<double> heard_text;
        // A very small beat length can make the division overflow to infinity; the stored tempo is
        // then shown instead.
        if (std::isfinite(heard))
            return heard_text.get(heard, [&] { return fmt::format("{:.2f}", heard); });
    }
    // The stored tempo is shown as it is, without the playing rate: 127.96 reads "~128.0" at any
    // speed.
    thread_local TextMemo<double> stored_text;
    return stored_text.get(*in.bpm, [&] { return fmt::format("~{:.1f}", *in.bpm); });
}

std::string bpm_caption(std::string_view bpm, TimeSig sig) {
    // The default-constructed signature adds nothing to the caption, so it stays short in that
    // case.
    if (sig == TimeSig{}) return std::string(bpm);
    return fmt::format("{} \u00b7 {}", bpm, sig.text());
}

// The order of the array is a contract: the painters start at the right edge with index 0, take 0
// and 1 as the moving readouts, and treat 3 as the BPM one. The widths of the first two are
// repeated in moving_readouts_rect and have to change together with it.
std::array<Readout, 4> readout_row(const ReadoutInputs& in) {
    using ks_core::text::translate;
    std::array<Readout, 4> row;

    Readout& remain = row[0];
    remain.caption = translate("REMAIN");
    remain.width = 112.0f;
    remain.ink = ReadoutInk::TextDim;
    if (in.duration) {
        // Held at 0 when the position runs past the duration. It counts track time and ignores the
        // rate: 200 - 175.5 gives "−0:24.5", which is under 30 and so turns to the accent colour.
        const double r = std::max(*in.duration - in.position, 0.0);
        remain.value = MINUS;
        append_time_text(remain.value, r);
        if (r < REMAIN_WARNING) remain.ink = ReadoutInk::Accent;
    } else {
        remain.value = EM_DASH;
    }

    // The 0 fills the key field, which is not read with this ink.
    row[1] = {std::string(translate("TIME")), time_text(in.position), ReadoutInk::Text, 0, 100.0f};

    Readout& key = row[2];
    key.caption = translate("KEY");
    key.width = 58.0f;
    key.ink = ReadoutInk::TextDim;
    if (!in.analysed) {
        key.value = NOT_YET;
    } else if (in.key) {
        key.value = ks_core::analysis::key_name(*in.key, in.notation);
        key.ink = ReadoutInk::Key;
        key.key = *in.key;
    } else {
        key.value = EM_DASH;
    }

    // TAP takes the place of BPM at the same width, so nothing shifts when tapping starts or ends.
    if (in.tap_value) {
        row[3] = {std::string(translate("TAP")), *in.tap_value, ReadoutInk::Accent, 0, 112.0f};
    } else {
        row[3] = {bpm_caption(translate("BPM"), in.time_sig), bpm_value(in), ReadoutInk::Text, 0,
                  112.0f};
    }
    return row;
}

namespace {

// NaN, infinity, zero and negative tempos all count as none; the menu's labels and its disabled
// state both rest on this test.
bool has_tempo(std::optional<double> bpm) { return bpm && std::isfinite(*bpm) && *bpm > 0.0; }

}  // namespace

// With 128 BPM and a factor of 0.5, "Halve" becomes "Halve  →  64.00". Without a usable tempo the
// bare name is returned, so the factor is never applied to a bad value.
std::string scale_label(std::string_view name, std::optional<double> bpm, double factor) {
    if (!has_tempo(bpm)) return std::string(name);
    return fmt::format("{}  \u2192  {:.2f}", name, *bpm * factor);
}

// Must be called inside an open popup. The slot is written only when something is picked, so the
// caller can start with an empty one and test it afterwards.
void tempo_menu(std::optional<TempoMenuChoice>& slot, std::optional<double> bpm,
                std::optional<TimeSig> own, TimeSig fallback) {
    using ks_core::text::translate;
    const theme::Palette pal = theme::active_palette();
    ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(pal.text_dim));
    ImGui::TextUnformatted(std::string(translate("Re-analyze the BPM within")).c_str());
    ImGui::PopStyleColor();
    gui::Context& ctx = gui::Context::current();
    for (const auto& choice : analysis::RANGE_CHOICES) {
        const std::string label(translate(choice.label));
        if (ImGui::Selectable(label.c_str()))
            slot = TempoMenuChoice{TempoMenuChoice::Analyze{choice.range.low, choice.range.high}};
        // Describes the last item drawn, so it has to follow the Selectable directly.
        describe_last_item(ctx, gui::WidgetKind::Button, label);
    }
    ImGui::Separator();
    // Halving or doubling needs a tempo to work on.
    const bool enabled = has_tempo(bpm);
    for (const auto& [name, factor] : {std::pair{"Halve", 0.5}, std::pair{"Double", 2.0}}) {
        const std::string label = scale_label(translate(name), bpm, factor);
        // The untranslated name keeps the two items' IDs apart even if a translation gave both the
        // same label.
        ImGui::PushID(name);
        if (ImGui::Selectable(label.c_str(), false,
                              enabled ? ImGuiSelectableFlags_None : ImGuiSelectableFlags_Disabled))
            slot = TempoMenuChoice{TempoMenuChoice::Scale{factor}};
        describe_last_item(ctx, gui::WidgetKind::Button, label, enabled);
        ImGui::PopID();
    }
    ImGui::Separator();
    // Leaves the slot alone unless the combo reports a choice. Going back to the default is passed
    // on as an empty signature, which is different from setting one that equals the default.
    const TimeSigComboChoice sig = time_signature_combo(own, fallback);
    if (sig.kind == TimeSigComboChoice::Kind::UseDefault)
        slot = TempoMenuChoice{TempoMenuChoice::SetTimeSig{std::nullopt}};
    else if (sig.kind == TimeSigComboChoice::Kind::Set)
        slot = TempoMenuChoice{TempoMenuChoice::SetTimeSig{sig.sig}};
}

// The pick holds one alternative at a time, so at most one of the calls runs.
void apply_tempo_choice(App& app, std::int64_t track_id, const TempoMenuChoice& choice) {
    if (const auto* a = std::get_if<TempoMenuChoice::Analyze>(&choice.pick))
        analysis::analyze_track_again(app, track_id, a->low, a->high);
    else if (const auto* s = std::get_if<TempoMenuChoice::Scale>(&choice.pick))
        analysis::scale_track_tempo(app, track_id, s->factor);
    else if (const auto* t = std::get_if<TempoMenuChoice::SetTimeSig>(&choice.pick))
        beats::set_time_signature(app, track_id, t->sig);
}

bool tapping_now(const App& app) {
    return tap::shown_taps(app.analysis.taps, app.clock->now()).has_value();
}

namespace {

// The space paint_readout leaves between two readouts.
constexpr float READOUT_GAP = 22.0f;

}  // namespace

// The two gaps, both widths and the 4-point margin reach 44 + 212 + 4 = 260 points to the left:
// with right at 1000 the rect runs from 740 to 1002. Text outside it would not be covered when the
// live area repaints.
gui::Rect moving_readouts_rect(float top, float right) {
    // REMAIN 112 points wide, TIME 100 (readout_row), each with its gap.
    return {{right - 2.0f * READOUT_GAP - 112.0f - 100.0f - 4.0f, top},
            {right + 2.0f, top + BPM_AREA_HEIGHT}};
}

void paint_moving_readouts(const App& app, const ks_library::Track& track, const gui::Painter& p,
                           float top, float right) {
    const std::optional<double> seek =
        app.player.seek_pending ? std::optional(app.player.seek_target) : std::nullopt;
    // No tap value is needed, as it affects only the fourth readout and this function paints the
    // first two.
    const ReadoutInputs in = readout_inputs(app.player, seek, track, app.settings.ui.key_notation,
                                            app.settings.playback.time_sig, std::nullopt);
    const theme::Palette pal = theme::active_palette();
    const auto row = readout_row(in);
    // Starts at the same right edge as now_playing_readouts, so the pair lands in the space which
    // that function leaves open.
    float x = right;
    for (std::size_t i = 0; i < 2; ++i)
        x = paint_readout(p, top, x, row[i].width, row[i].caption, row[i].value,
                          ink_colour(pal, row[i]), pal.text_dim);
}

// With moving_apart set, REMAIN and TIME are not painted here and the caller has to have them
// painted by paint_moving_readouts; otherwise their space stays empty.
ReadoutsResult now_playing_readouts(App& app, gui::Ui& ui, float top, float right,
                                    const ks_library::Track& track, bool moving_apart) {
    ReadoutsResult out;
    out.tapping = tapping_now(app);
    std::optional<std::string> tap_value;
    if (out.tapping) tap_value = tap::readout(app.analysis.taps, app.clock->now());
    // The overview's seek being chosen.
    const std::optional<double> seek =
        app.player.seek_pending ? std::optional(app.player.seek_target) : std::nullopt;
    const ReadoutInputs in = readout_inputs(app.player, seek, track, app.settings.ui.key_notation,
                                            app.settings.playback.time_sig, std::move(tap_value));
    const theme::Palette pal = theme::active_palette();
    const gui::Painter painter = ui.painter();
    float x = right;
    const auto row = readout_row(in);
    const bool live = moving_apart;
    // The re-analysis icon sits left of the BPM caption, however long the
    // time signature beside "BPM" makes it.
    float again_x = right - BPM_AREA_RIGHT - 38.0f;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const Readout& r = row[i];
        if (i == 3) {
            // Measured before x moves on, while x is still the right edge of the BPM slot. The
            // icon goes 10 points left of the caption but at least 38 from the edge: a 50-point
            // caption puts it at 60, a 20-point one at 38.
            const float caption = gui::Painter::text_size({gui::SEMIBOLD, 10.0f}, r.caption).x;
            again_x = x - std::max(38.0f, caption + 10.0f);
        }
        // Takes the same step as paint_readout without drawing. If the two differed, KEY and BPM
        // would move depending on who paints the first pair.
        if (live && i < 2)
            x -= r.width + READOUT_GAP;
        else
            x = paint_readout(painter, top, x, r.width, r.caption, r.value, ink_colour(pal, r),
                              pal.text_dim);
    }
    // With widths of 112, 100, 58 and 112 and four gaps of 22, this lies 470 points left of the
    // right edge, whether or not the moving pair was painted here.
    out.x = x;

    // The BPM (or TAP) readout is a button with its menu.
    const gui::Rect area{{right - BPM_AREA_LEFT, top},
                         {right - BPM_AREA_RIGHT, top + BPM_AREA_HEIGHT}};
    const gui::Id id = ui.make_id("now-playing-bpm");
    gui::Response response = ui.interact(area, id, gui::Sense::click_only());
    ui.ctx().describe({id,
                       gui::WidgetKind::Button,
                       std::string(ks_core::text::translate("Re-analyze BPM")),
                       true,
                       {},
                       {},
                       area});
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // Keyboard focus shows the same outline as hovering, but only while Dear ImGui is showing its
    // navigation highlight.
    const bool focused = g.NavId == id && !g.NavDisableHighlight;
    if (response.hovered || focused)
        painter.rect_stroke(area.expand(2.0f), 4.0f, {1.0f, pal.line}, gui::StrokeKind::Middle);
    paint_again_icon(painter, {again_x, top + 8.0f},
                     response.hovered ? pal.accent : pal.text_dim);
    if (response.hovered)
        response.on_hover_text(ks_core::text::translate(
            "Re-analyze the BPM (pick a tempo range), halve / double it, or set the time "
            "signature"));

    // A click opens the menu, or closes it when it was open: the toolkit
    // closes an open menu at the press already, so the press remembers
    // whether it was open.
    const char* popup = "##now-playing-bpm-menu";
    gui::Memory& memory = ui.ctx().memory();
    const gui::Id was_open_key = gui::id_with(id, "was-open");
    const gui::Id open_at_press_key = gui::id_with(id, "open-at-press");
    // Has to run before was_open_key is written again further down, as it needs the state from the
    // previous frame. With the menu open the press stores 1, and the click that follows on release
    // then does not open it again.
    if (g.ActiveId == id && g.ActiveIdIsJustActivated)
        memory.set_float(open_at_press_key, memory.get_float(was_open_key).value_or(0.0f));
    bool open = false;
    // A missing value counts as 0, so a click for which no press was recorded opens the menu.
    if (response.clicked && memory.get_float(open_at_press_key).value_or(0.0f) == 0.0f) open = true;
    // Dropped after use, so one click's answer cannot decide the next.
    if (response.clicked) memory.remove(open_at_press_key);
    // The exchange clears the request as it reads it, so it opens the menu once. It is not held
    // back by the open-at-press flag.
    if (std::exchange(app.reanalyze_menu_request, false)) open = true;
    if (open) ImGui::OpenPopup(popup);

    std::optional<TempoMenuChoice> choice;
    place_open_popup(popup, gui::Rect{area.min, {area.max.x, area.max.y + 2.0f}}, false);
    const bool shown = ImGui::BeginPopup(popup);
    if (shown) {
        const std::optional<double> bpm = track.analysis ? track.analysis->bpm : std::nullopt;
        tempo_menu(choice, bpm, track.time_sig, app.settings.playback.time_sig);
        ImGui::EndPopup();
    }
    // Written on each call, also with 0 when the menu is closed; otherwise an old 1 would make a
    // later press look like one on an open menu.
    memory.set_float(was_open_key, shown ? 1.0f : 0.0f);
    // The area learns the MIDI control that analyses the track again.
    learn::Learning learning = learn::learning_of(app);
    learning.control(ui, response,
                     ks_core::settings::MidiTarget::of(ks_core::settings::MidiTargetKind::Reanalyze));
    learn::apply_choice(app, learning);
    // Applied after the popup has ended and the track's values have been read, so a change made
    // here does not disturb this frame's drawing. It goes to the player's current track and is
    // dropped when there is none.
    if (choice && app.player.current_track)
        apply_tempo_choice(app, *app.player.current_track, *choice);
    return out;
}

}  // namespace kestruneplayer::ui
