// The loop strip: two rows of small buttons that make, change and save the
// main player's loops. It keeps nothing of its own; what it lights and
// enables comes from the player state every frame, so a loop set by a key
// lights the same buttons.

#include <fmt/format.h>
#include <imgui.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "app/app/app.hpp"
#include "app/i18n/i18n.hpp"
#include "app/player/loops.hpp"
#include "app/ui/chip_button.hpp"
#include "app/ui/icon_button.hpp"
#include "app/ui/learn/learnable.hpp"
#include "app/ui/player/loop_saves.hpp"
#include "app/ui/player/player_ops.hpp"
#include "app/ui/player/player_view.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/text.hpp"
#include "engine/engine.hpp"
#include "platform/gui/popup_walk.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;
using ks_core::text::translate;
using ks_engine::engine::EngineCommand;

namespace {

// Lengths in beats. They are powers of two, which a double holds exactly, so they can be compared
// with == and multiplied by 8 without rounding. A tenth entry would start at 38 + 36 * 9 = 362 and
// run under the halve button at 370.
constexpr std::array<double, 9> BEAT_SIZES{0.125, 0.25, 0.5, 1, 2, 4, 8, 16, 32};
// Lengths in milliseconds, whole numbers that fit the 16 bits of the MIDI target. The seventh chip
// ends at 38 + 46 * 6 + 44 = 358; an eighth would overlap the buttons at 370.
constexpr std::array<double, 7> TIME_SIZES{125, 250, 500, 1000, 2000, 4000, 8000};
constexpr std::int8_t CHIP_COLOUR = 2;

std::string time_label(double millis) {
    // 500 stays in milliseconds as "500ms"; 1000 is the first size to be divided and shown in
    // seconds.
    if (millis < 1000.0) return fmt::format("{:.0f}ms", millis);
    return fmt::format("{}s", millis / 1000.0);
}

// One edge of the running loop moved by one step (a beat with snapping and
// a grid, else 1 ms, 10 ms with Shift); dropped when the loop would get
// shorter than 10 ms.
void move_edge(playback::PlayerContext& p, bool end_edge, int direction, bool coarse) {
    if (!p.state.running_loop) return;
    const std::optional<TrackGrid> grid = p.grid();
    // A copy, so that a refused move leaves the player state as it was.
    LoopSpan loop = *p.state.running_loop;
    if (end_edge) {
        loop.end = shift_by_beats(grid ? &*grid : nullptr, p.settings.ui.snap, loop.end, direction,
                                  coarse);
        // Written as a negated >= so that a NaN length is refused as well. Taking 10 ms off the
        // end of a 15 ms loop leaves 5 ms, and nothing is sent or stored.
        if (!(loop.end - loop.start >= playback::MIN_LOOP)) return;
    } else {
        // The start stops at the beginning of the track: 10 ms back from 0.004 s gives 0, not
        // -0.006.
        loop.start = std::max(shift_by_beats(grid ? &*grid : nullptr, p.settings.ui.snap,
                                             loop.start, direction, coarse),
                              0.0);
        if (!(loop.end - loop.start >= playback::MIN_LOOP)) return;
    }
    if (!p.state.current_track) return;
    p.send(EngineCommand::SetLoop{std::max(loop.start, 0.0), loop.end});
    // Free keeps the size chips dark after a manual move, even if the new length happens to equal
    // one of theirs. The remembered loop follows the move, so a save after leaving the loop gets
    // the moved edges.
    p.state.loop_kind = LoopKind::Free;
    p.state.remembered_loop = loop;
}

// The size buttons' labels and hover texts. They are made again when the
// language changes or the reason beat loops are off does, and every frame
// while untranslated texts are recorded (so that each lookup is seen).
struct SizeTexts {
    const i18n::Language* language = nullptr;
    const char* looked_up = nullptr;  // what translate() gave for the time hover text
    // A view, not a copy: the text behind it must outlive this cache, which holds for the string
    // literals that beats_unavailable returns.
    std::optional<std::string_view> no_beats;
    bool made = false;
    std::array<std::string, BEAT_SIZES.size()> beat_labels;
    std::array<std::string, BEAT_SIZES.size()> beat_tips;
    std::array<std::string, TIME_SIZES.size()> time_labels;
    std::array<std::string, TIME_SIZES.size()> time_tips;
};

// Returns this thread's single cached set by reference; a later call with another language or
// reason overwrites the same strings.
const SizeTexts& size_texts(std::optional<std::string_view> no_beats) {
    thread_local SizeTexts texts;
    const i18n::Language* language = &i18n::active_language();
    const char* looked_up = translate("Loop {length} from the playhead").data();
    // The address of the translated text is compared, not its characters, so texts replaced while
    // the Language object keeps its address are noticed too.
    if (texts.made && texts.language == language && texts.looked_up == looked_up &&
        texts.no_beats == no_beats && !i18n::recording_untranslated())
        return texts;
    for (std::size_t i = 0; i < BEAT_SIZES.size(); ++i) {
        const double size = BEAT_SIZES[i];
        texts.beat_labels[i] = beats_label(size);
        // While beat loops are off, every beat chip shows the reason instead of its size.
        texts.beat_tips[i] =
            no_beats ? std::string(translate(*no_beats))
                     : i18n::translate_plural(static_cast<std::uint64_t>(std::floor(size)),
                                              "Loop {size} beat", "Loop {size} beats",
                                              {{"size", texts.beat_labels[i]}});
    }
    for (std::size_t i = 0; i < TIME_SIZES.size(); ++i) {
        texts.time_labels[i] = time_label(TIME_SIZES[i]);
        texts.time_tips[i] =
            ks_core::text::tr("Loop {length} from the playhead", {{"length", texts.time_labels[i]}});
    }
    texts.language = language;
    texts.looked_up = looked_up;
    texts.no_beats = no_beats;
    texts.made = true;
    return texts;
}

}  // namespace

// Looked up where the loop buttons say why they are off:
// i18n: "Play a track first" "Needs the beat grid: the track is being analyzed"
// i18n: "No steady beat was found in this track"
std::optional<std::string_view> beats_unavailable(const playback::PlayerContext& p) {
    // The order matters: the lookup needs a current track, and a track not analyzed yet is told
    // apart from an analyzed one without a grid. The reasons are returned in English because that
    // text is the lookup key; size_texts translates it.
    if (!p.state.current_track) return "Play a track first";
    const ks_library::Track* track = p.tracks.get(*p.state.current_track);
    if (!track || !track->analysis) return "Needs the beat grid: the track is being analyzed";
    if (!p.grid()) return "No steady beat was found in this track";
    return std::nullopt;
}

void loop_strip(App& app, gui::Ui& ui, float x, float y) {
    // Lives in this scope next to the context made with it, so both last until the strip is drawn.
    bool rack_running = false;
    playback::PlayerContext player = player_context(app, rack_running);
    loop_strip(app, player, ui, x, y);
}

void loop_strip(App& app, playback::PlayerContext& p, gui::Ui& ui, float x, float y) {
    const PlayerState& s = p.state;
    const bool track = s.current_track.has_value();
    const bool running = s.running_loop.has_value();
    const std::optional<std::string_view> no_beats = beats_unavailable(p);
    const bool beats = !no_beats;
    const gui::Painter painter = ui.painter();
    const theme::Palette pal = theme::active_palette();
    const auto chip = [&](gui::Rect rect, std::string_view text, bool on, bool enabled,
                          std::string_view tooltip) {
        return chip_button(ui, pal, rect, text, on, enabled, tooltip, CHIP_COLOUR);
    };
    // The upper row spans y + 2 to y + 30 and the lower one y + 36 to y + 64, which leaves 6
    // points between them.
    const auto row = [&](bool lower_row, float left, float width) {
        const float top = y + (lower_row ? 36.0f : 2.0f);
        return gui::Rect{{x + left, top}, {x + left + width, top + 28.0f}};
    };
    const auto upper = [&](float left, float width) { return row(false, left, width); };
    const auto lower = [&](float left, float width) { return row(true, left, width); };
    // Every button learns its MIDI control from its right-click menu.
    learn::Learning learning = learn::learning_of(app);
    using K = ks_core::settings::MidiTargetKind;
    using ks_core::settings::MidiTarget;
    // Passes the target to `learning` whether or not there was a click, then hands the click back,
    // so one condition below draws a button, makes it learnable and tests it.
    const auto button = [&](const gui::Response& r, const MidiTarget& target) {
        learning.control(ui, r, target);
        return r.clicked;
    };

    const SizeTexts& texts = size_texts(no_beats);
    paint_caption(painter, {x, y + 16.0f}, translate("BEATS"));
    for (std::size_t i = 0; i < BEAT_SIZES.size(); ++i) {
        const double size = BEAT_SIZES[i];
        // Kind and size tell which chip the loop was made with; is_beat_loop then checks the
        // actual edges, so a matching size alone doesn't light it.
        const bool lit = running && s.loop_kind == LoopKind::Beats && s.loop_size == size &&
                         playback::is_beat_loop(p, size, s.running_loop->start, s.running_loop->end);
        // The MIDI target counts eighths of a beat, which keeps fractions whole: 0.125 becomes 1,
        // 0.5 becomes 4 and 32 becomes 256. A size below an eighth would be cut to 0.
        if (button(chip(upper(38.0f + 36.0f * static_cast<float>(i), 34.0f), texts.beat_labels[i],
                        lit, beats, texts.beat_tips[i]),
                   MidiTarget::beat_loop(static_cast<std::uint16_t>(size * 8.0))))
            playback::beat_loop(p, size);
    }

    paint_caption(painter, {x, y + 50.0f}, translate("TIME"));
    for (std::size_t i = 0; i < TIME_SIZES.size(); ++i) {
        const double millis = TIME_SIZES[i];
        // The edges are in seconds, so their distance is scaled to milliseconds and may be off by
        // less than 1. For 500, a loop of 0.5004 s lights the chip and one of 0.502 s doesn't.
        const bool lit = running && s.loop_kind == LoopKind::Millis && s.loop_size == millis &&
                         std::abs((s.running_loop->end - s.running_loop->start) * 1000.0 - millis) < 1.0;
        if (button(chip(lower(38.0f + 46.0f * static_cast<float>(i), 44.0f), texts.time_labels[i],
                        lit, track, texts.time_tips[i]),
                   MidiTarget::time_loop(static_cast<std::uint16_t>(millis))))
            playback::time_loop(p, millis);
    }

    // Halving and doubling are enabled by a running loop alone; a remembered one is not enough.
    if (button(chip(upper(370.0f, 30.0f), translate("½"), false, running,
                    translate("Halve the loop ([)")),
               MidiTarget::of(K::LoopHalve)))
        playback::resize_loop(p, 0.5);
    if (button(chip(lower(370.0f, 30.0f), translate("×2"), false, running,
                    translate("Double the loop (])")),
               MidiTarget::of(K::LoopDouble)))
        playback::resize_loop(p, 2.0);

    const bool coarse = ui.shift();
    // Tests snapping and the grid, the same two things move_edge passes on to choose its step, so
    // the hover text matches what a click does.
    const std::string_view edge_tip = p.settings.ui.snap && beats
                                          ? translate("Move this edge by one beat")
                                          : translate("Move this edge by 1 ms (Shift: 10 ms)");

    if (button(chip(upper(410.0f, 34.0f), translate("IN"), s.loop_in.has_value(), track,
                    translate("Loop in (I)")),
               MidiTarget::of(K::LoopIn)))
        playback::loop_in(p);
    if (button(
            chip(lower(410.0f, 34.0f), translate("OUT"), false, track, translate("Loop out (O)")),
            MidiTarget::of(K::LoopOut)))
        playback::loop_out(p);

    // The flag picks the row as well as the edge: false puts the start's arrows beside IN, true
    // puts the end's beside OUT. The MIDI target numbers the edges 0 and 1.
    for (const bool end_edge : {false, true}) {
        const std::uint8_t edge = end_edge ? 1 : 0;
        if (button(chip(row(end_edge, 446.0f, 18.0f), "\u2039", false, running, edge_tip),
                   MidiTarget::loop_nudge(edge, -1)))
            move_edge(p, end_edge, -1, coarse);
        if (button(chip(row(end_edge, 466.0f, 18.0f), "\u203a", false, running, edge_tip),
                   MidiTarget::loop_nudge(edge, 1)))
            move_edge(p, end_edge, +1, coarse);
    }

    // One button with two faces, chosen by whether a loop runs. It needs only a track, so it stays
    // enabled with no loop remembered.
    if (button(chip(upper(494.0f, 76.0f), translate(running ? "EXIT" : "RELOOP"), running, track,
                    translate(running ? "Leave the loop (L)" : "Loop again (L)")),
               MidiTarget::of(K::Loop)))
        playback::toggle_loop(p);

    // Enabled even without a track or grid, since it flips a setting and touches no loop.
    if (button(chip(lower(494.0f, 34.0f), translate("SNAP"), p.settings.ui.snap, true,
                    translate(beats ? "Snap loop edges to the beat grid (S)"
                                    : "Snap loop edges to the beat grid (S) — no grid yet")),
               MidiTarget::of(K::Snap))) {
        p.settings.ui.snap = !p.settings.ui.snap;
        p.settings_changed = true;
    }

    // A remembered loop is enough here, because save_loop falls back to it when none is running.
    const bool can_save = track && (running || s.remembered_loop.has_value());
    const gui::Response save =
        chip(lower(530.0f, 40.0f), translate("SAVE"), false, can_save,
             translate("Save the loop into the Loops library, for the looper (E) · "
                       "right-click to save it elsewhere"));
    if (save.clicked) save_loop(app, p, false);
    // SAVE's right-click menu holds its learn items after the two ways of
    // saving; without a loop to save, the right-click opens the learn menu.
    const MidiTarget save_target = MidiTarget::of(K::SaveLoop);
    const bool save_menu_opens =
        can_save && save.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right);
    // Entered on the frames after the right-click as well: ImGui needs BeginPopup on every frame
    // the menu is up, while OpenPopup belongs only to the frame that opens it. EndPopup is called
    // only when BeginPopup returned true.
    if (save_menu_opens || learn::menu_may_be_open() || gui::walking_popups()) {
        const std::string menu_id = fmt::format("loop-save-menu-{}", save.id);
        if (save_menu_opens) ImGui::OpenPopup(menu_id.c_str());
        if (ImGui::BeginPopup(menu_id.c_str())) {
            loop_save_menu(app, p);
            learning.menu_items(save_target);
            ImGui::EndPopup();
        }
    } else {
        learn::skip_menu();
    }
    // With a loop to save, the right-click already opens the menu above, learn items included, so
    // only the marker is added; calling control as well would give the same click a second menu.
    if (can_save)
        learning.marker(ui, save.rect, save_target);
    else
        learning.control(ui, save, save_target);
    // Comes last, once every button and menu above has had its chance to leave a choice in
    // `learning`.
    learn::apply_choice(app, learning);
}

}  // namespace kestruneplayer::ui
