/*
 * Draws the settings dialog as one modal popup: a sidebar of sections, the chosen section's page
 * in a scroll area, and a footer with Close and Apply. The dialog slot in App owns the window
 * state; each frame settings_window takes it out, lets unedited values follow the live settings,
 * draws, and puts it back unless the dialog closes. Edits collect in `pending`, next to the
 * `opened` snapshot, until Apply hands them to apply_settings. Device lists and driver details are
 * fetched by background tasks, whose numbered answers are dropped once outdated. The same section
 * table serves drawing, lookup by number and parsing of a textual settings argument.
 */
#include "app/ui/dialogs/settings_window.hpp"
#include "app/ui/wrap_text.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/ui/dialog_slot.hpp"
#include "app/ui/dialogs/appearance_section.hpp"
#include "app/ui/dialogs/settings_body.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/theme_file.hpp"
#include "app/ui/views.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/settings/settings.hpp"
#include "core/text_case.hpp"
#include "core/white_space.hpp"
#include "engine/engine.hpp"
#include "platform/audio_host.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/key_events.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::dialogs {

namespace gui = ks_platform::gui;
namespace settings = ks_core::settings;
namespace output = ks_engine::output;

namespace {

// Both texts are the English originals; they go through tx() at the moment of drawing, so a change
// of language needs no rebuild of the table.
struct SectionText {
    std::string_view title;
    std::string_view description;
};

// Indexed by the numeric value of SettingsSection, so the order here has to match the order of the
// enumerators. The titles are also what section_by_prefix compares with, so renaming or reordering
// them changes which arguments find which section.
constexpr std::array<SectionText, SECTION_COUNT> SECTIONS{{
    {"Audio output",
     "Where the sound goes: the desktop's sound server, or a JACK or ALSA device with many "
     "outputs."},
    {"MIDI controllers", "Controllers in use and what their knobs and buttons do."},
    {"Compressor & limiter", "Master-bus dynamics, after the EQ. Changes are heard at once."},
    {"Playback", "What happens between tracks, and how loud they play."},
    {"Keys & tags", "How keys are shown, and what gets written into your files."},
    {"Appearance", "Colours of the app and the waveform. Pick a preset or make your own."},
    {"Language", "The language of the app and of the phone remote."},
    {"Stem separation", "Vocals, drums, bass and the rest as separate files, with Demucs."},
    {"Plugins", "Where VST3 and VST2 plugins are looked for, and what each one is."},
    {"Remote control", "Control the player from a phone or tablet on the same network."},
    {"Radio", "Broadcast what you play, peer to peer, and listen to other stations."},
    {"Chat", "Your station's pictures, its bot, and other stations' chats joined as a guest."},
    {"Desktop integration", "Open tracks from the file manager, and the icon next to the clock."},
    {"Updates", "New versions, checked and installed by themselves, from a source you can change."},
}};

// The panel and its parts, in points.
constexpr float PANEL_WIDTH = 860.0f;
constexpr float PANEL_HEIGHT = 620.0f;
// The sidebar takes 178 + 2 × 10 = 198 points in all, the side padding coming on top of this
// width.
constexpr float SIDEBAR_WIDTH = 178.0f;
constexpr float SIDEBAR_PAD_X = 10.0f;
constexpr float SIDEBAR_PAD_Y = 14.0f;
constexpr float ROW_HEIGHT = 34.0f;
constexpr float PAGE_WIDTH = 640.0f;
// Height of the scroll area at the full PANEL_HEIGHT; settings_window takes off every point the
// panel is lower than that.
constexpr float PAGE_SCROLL_HEIGHT = 490.0f;
// Used for the popup's own rounding and for the sidebar's left corners, which have to agree or the
// sidebar's fill would show outside the rounded border.
constexpr float CORNER = 12.0f;
// The window never reaches past the main window: on a window lower than the
// panel the page's scroll area gives up the difference.
constexpr float WINDOW_MARGIN = 8.0f;

ImU32 colour(gui::Colour c) {
    return gui::to_imgui_colour(c);
}

// Has to equal the vertical ItemSpacing that settings_window pushes: the rows are spaced by ImGui,
// while the height calculations count on this constant.
constexpr float ROW_GAP = 6.0f;
// Space between the heading and the first row.
constexpr float HEADING_GAP = 9.0f;

// Whole points, so that rows lie where the layout says.
float row_height_for(float room) {
    // Each row is charged one gap, the last one too. With 14 sections and 500 points of room: 500
    // / 14 - 6 = 29.7, so rows are 29 high. Below 392 points of room the minimum of 22 wins and
    // the rows no longer fit.
    return std::clamp(std::floor(room / static_cast<float>(SECTION_COUNT) - ROW_GAP), 22.0f, ROW_HEIGHT);
}

// Every channel, alpha included, at `factor` of its value.
gui::Colour scaled(gui::Colour c, float factor) {
    // Rounds to the nearest value; `factor` has to stay within 0 to 1, or the result leaves the
    // range of a byte.
    const auto s = [factor](std::uint8_t v) {
        return static_cast<std::uint8_t>(std::lround(static_cast<float>(v) * factor));
    };
    return {s(c.r), s(c.g), s(c.b), s(c.a)};
}

// An open line of `points` points along the arc around `centre`.
void arc(const gui::Painter& p, gui::Pos2 centre, float radius, float from, float to, int points,
         gui::Stroke stroke) {
    // Angles are in radians, and since y grows downwards a positive angle lies below the centre.
    // Both ends are included, hence the division by points - 1, which requires at least two
    // points.
    std::vector<gui::Pos2> line;
    for (int i = 0; i < points; ++i) {
        const float a = from + (to - from) * static_cast<float>(i) / static_cast<float>(points - 1);
        line.push_back({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)});
    }
    p.polyline(line, stroke);
}

void section_icon(const gui::Painter& p, gui::Pos2 c, SettingsSection section, gui::Colour col) {
    // All shapes are given as offsets in points from the centre `c`, with negative y above it. The
    // switch has no default, so a new section needs its own case to get an icon.
    const gui::Stroke s{1.5f, col};
    const auto at = [c](float x, float y) { return gui::Pos2{c.x + x, c.y + y}; };
    const auto line = [&](float x1, float y1, float x2, float y2, gui::Stroke st) {
        p.line_segment(at(x1, y1), at(x2, y2), st);
    };
    const auto box = [&](float x1, float y1, float x2, float y2, float r) {
        p.rect_stroke(gui::Rect{at(x1, y1), at(x2, y2)}, r, s, gui::StrokeKind::Middle);
    };
    const theme::Palette pal = theme::active_palette();
    switch (section) {
        case SettingsSection::AudioOutput: {
            const std::array<gui::Pos2, 6> body{at(-6, -2.5f), at(-3, -2.5f), at(1, -6),
                                                at(1, 6),      at(-3, 2.5f),  at(-6, 2.5f)};
            p.convex_polygon(body, col);
            arc(p, at(1, 0), 4.0f, -0.8f, 0.8f, 9, s);
            arc(p, at(1, 0), 7.0f, -0.8f, 0.8f, 9, s);
            break;
        }
        case SettingsSection::Midi: {
            p.circle_stroke(c, 7.0f, s);
            // Five dots on an arc above the middle, 31.5 degrees apart. The arc's centre lies 1
            // point below `c`: the dot at -90 degrees lands at (0, 1 - 4) = (0, -3).
            for (const float deg : {-153.0f, -121.5f, -90.0f, -58.5f, -27.0f}) {
                const float a = deg * std::numbers::pi_v<float> / 180.0f;
                p.circle_filled(at(4.0f * std::cos(a), 1.0f + 4.0f * std::sin(a)), 1.1f, col);
            }
            break;
        }
        case SettingsSection::Dynamics: {
            const std::array<gui::Pos2, 3> curve{at(-7, 7), at(0, 0), at(7, -2.5f)};
            p.polyline(curve, s);
            line(-7, 7, 7, 7, {1.0f, scaled(col, 0.5f)});
            break;
        }
        case SettingsSection::Playback: {
            const std::array<gui::Pos2, 3> tri{at(-4, -6), at(6, 0), at(-4, 6)};
            p.convex_polygon(tri, col);
            break;
        }
        case SettingsSection::KeysTags:
            p.circle_stroke(at(-3.5f, -3.5f), 3.5f, s);
            line(-1, -1, 6.5f, 6.5f, s);
            line(3.5f, 3.5f, 1.5f, 5.5f, s);
            line(5.5f, 5.5f, 3.5f, 7.5f, s);
            break;
        case SettingsSection::Appearance:
            p.circle_stroke(c, 7.0f, s);
            // These three dots take the palette's waveform colours instead of `col`, so they stay
            // the same whether or not the row is selected, and change with the theme.
            p.circle_filled(at(2.8f, 2.1f), 1.9f, pal.wave_low);
            p.circle_filled(at(-3.2f, 1.4f), 1.9f, pal.wave_mid);
            p.circle_filled(at(0.4f, -3.5f), 1.9f, pal.wave_high);
            break;
        case SettingsSection::Language: {
            p.circle_stroke(c, 7.0f, s);
            // Each side is half an ellipse from pole to pole: i = 0 gives (0, -7), i = 8 gives
            // (±3.2, 0) and i = 16 gives (0, 7), so both halves meet on the circle.
            for (const float side : {1.0f, -1.0f}) {
                std::vector<gui::Pos2> meridian;
                for (int i = 0; i < 17; ++i) {
                    const float a = std::numbers::pi_v<float> * static_cast<float>(i) / 16.0f;
                    meridian.push_back(at(side * 3.2f * std::sin(a), -7.0f * std::cos(a)));
                }
                p.polyline(meridian, s);
            }
            line(-7, 0, 7, 0, s);
            break;
        }
        case SettingsSection::Stems:
            // Three stems of one root: the separated parts of a track.
            line(-6, 6, -6, -3, s);
            line(0, 6, 0, -6, s);
            line(6, 6, 6, -1, s);
            p.circle_filled(at(-6, -4.5f), 1.6f, col);
            p.circle_filled(at(0, -7.0f), 1.6f, col);
            p.circle_filled(at(6, -2.5f), 1.6f, col);
            line(-7.5f, 6, 7.5f, 6, s);
            break;
        case SettingsSection::Plugins:
            box(-6, -2, 6, 6, 2.0f);
            line(-3, -2, -3, -6, s);
            line(3, -2, 3, -6, s);
            line(0, 6, 0, 9, s);
            break;
        case SettingsSection::Remote:
            box(-4.5f, -7.5f, 4.5f, 7.5f, 2.0f);
            p.circle_filled(at(0, 5), 1.0f, col);
            break;
        case SettingsSection::Radio:
            p.circle_filled(at(0, -1), 1.8f, col);
            line(0, 0, -3, 7, s);
            line(0, 0, 3, 7, s);
            for (const float r : {4.0f, 7.0f}) {
                arc(p, at(0, -1), r, -0.7f, 0.7f, 7, s);
                // The same arc mirrored to the left: angles around pi point left, those around 0
                // point right.
                arc(p, at(0, -1), r, std::numbers::pi_v<float> - 0.7f,
                    std::numbers::pi_v<float> + 0.7f, 7, s);
            }
            break;
        case SettingsSection::Chat: {
            box(-7.5f, -6.5f, 7.5f, 3.5f, 3.0f);
            const std::array<gui::Pos2, 3> tail{at(-3, 3.5f), at(-4.5f, 7), at(0.5f, 3.5f)};
            p.polyline(tail, s);
            break;
        }
        case SettingsSection::Desktop:
            box(-7, -6, 7, 6, 2.0f);
            line(-7, -2.5f, 7, -2.5f, s);
            break;
        case SettingsSection::Updates: {
            line(0, -7, 0, 2.5f, s);
            const std::array<gui::Pos2, 3> head{at(-3.5f, -1), at(0, 2.5f), at(3.5f, -1)};
            p.polyline(head, s);
            const std::array<gui::Pos2, 4> tray{at(-7, 2), at(-7, 6.5f), at(7, 6.5f), at(7, 2)};
            p.polyline(tray, s);
            break;
        }
    }
}

// The list of sections; a click chooses one.
void show_section_list(SettingsWindow& window, float height) {
    const theme::Palette pal = theme::active_palette();
    // Everything is placed from `origin` in screen coordinates. The background is drawn first
    // because later shapes in the same draw list cover earlier ones.
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 end{origin.x + SIDEBAR_WIDTH + 2 * SIDEBAR_PAD_X, origin.y + height};
    draw->AddRectFilled(origin, end, colour(pal.bg), CORNER,
                        ImDrawFlags_RoundCornersTopLeft | ImDrawFlags_RoundCornersBottomLeft);
    ImGui::SetCursorScreenPos({origin.x + SIDEBAR_PAD_X, origin.y + SIDEBAR_PAD_Y});
    ImGui::BeginGroup();
    {
        gui::FontScope font({gui::SEMIBOLD, 17.0f});
        const std::string heading = tx("Settings");
        ImGui::TextUnformatted(heading.c_str());
        describe_last(gui::WidgetKind::Label, heading);
    }
    space(HEADING_GAP);
    // On a window lower than the panel the rows give up some of their
    // height, so that every section stays in the list.
    const float row_height = row_height_for(end.y - SIDEBAR_PAD_Y - ImGui::GetCursorScreenPos().y);
    const gui::Painter painter(draw, gui::Rect{{origin.x, origin.y}, {end.x, end.y}});
    for (std::size_t n = 0; n < SECTION_COUNT; ++n) {
        const auto section = static_cast<SettingsSection>(n);
        const bool sel = section == window.section;
        const std::string title = tx(section_title_text(section));
        // All rows share the label "##section"; the pushed number is what keeps their ImGui ids
        // apart.
        ImGui::PushID(static_cast<int>(n));
        const ImVec2 min = ImGui::GetCursorScreenPos();
        // The button draws nothing and only reserves the row and takes the click. It comes before
        // the painting because the fill depends on whether it is hovered.
        const bool clicked = ImGui::InvisibleButton("##section", {SIDEBAR_WIDTH, row_height});
        const bool hovered = ImGui::IsItemHovered();
        describe_last(gui::WidgetKind::Button, title, true, sel);
        const gui::Rect r{{min.x, min.y}, {min.x + SIDEBAR_WIDTH, min.y + row_height}};
        if (sel) {
            painter.rect_filled(r, 6.0f, pal.panel_hi);
        } else if (hovered) {
            // The hover colour at 60 percent: the three colour channels are multiplied by 0.6, and
            // 153 is 0.6 × 255 for the alpha.
            const gui::Colour h = theme::hover_fill(pal);
            const auto part = [](std::uint8_t v) {
                return static_cast<std::uint8_t>(std::lround(static_cast<float>(v) * 0.6f));
            };
            painter.rect_filled(r, 6.0f, {part(h.r), part(h.g), part(h.b), 153});
        }
        // The accent bar's inset shrinks with the row: 8 points above and below at the full height
        // of 34, about 5.2 at 22.
        if (sel)
            painter.rect_filled({{r.min.x, r.min.y + row_height * 8.0f / ROW_HEIGHT},
                                 {r.min.x + 3.0f, r.max.y - row_height * 8.0f / ROW_HEIGHT}},
                                2.0f,
                                pal.accent);
        const float middle = (r.min.y + r.max.y) * 0.5f;
        section_icon(painter, {r.min.x + 20.0f, middle}, section, sel ? pal.accent : pal.text_dim);
        // Every entry in the same type; one too long for the room is cut
        // and shows its whole title when pointed at.
        const gui::FontId font{sel ? gui::SEMIBOLD : gui::PROPORTIONAL, 13.0f};
        // The title starts 38 points in and gets 178 - 44 = 134 points, which leaves 6 free at the
        // right edge of the row.
        const float room = SIDEBAR_WIDTH - 44.0f;
        const float line = gui::Painter::text_size(font, title).y;
        paint_elided_text(painter, {r.min.x + 38.0f, std::round(middle - line / 2.0f)}, title, font,
                          sel ? pal.text : pal.text_dim, room);
        // `sel` was read before this, so the clicked row is highlighted from the next frame on,
        // whereas the page, drawn after the list, already shows the new section in this one.
        if (clicked) window.section = section;
        ImGui::PopID();
    }
    ImGui::EndGroup();
    // The rows were placed by hand, so one dummy item over the whole sidebar tells ImGui its true
    // size; the SameLine in settings_window then puts the page directly to its right.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy({SIDEBAR_WIDTH + 2 * SIDEBAR_PAD_X, height});
}

// The footer: the note, then "Close" and "Apply" at the right edge.
struct FooterPress {
    bool apply = false;
    bool close = false;
};
FooterPress show_footer(float width) {
    FooterPress press;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    constexpr float BUTTON_W = 84.0f;
    constexpr float BUTTON_H = 30.0f;
    // With the page's 640 points the buttons end 626 from the left. Apply takes the last 84, Close
    // sits one item gap to its left, and the note gets what remains.
    const float right = start.x + width - 14.0f;
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    ImGui::SetCursorScreenPos({right - BUTTON_W, start.y});
    press.apply = accent_button(tx("Apply"), {BUTTON_W, BUTTON_H});
    ImGui::SetCursorScreenPos({right - 2 * BUTTON_W - gap, start.y});
    const std::string close = tx("Close");
    press.close = ImGui::Button(close.c_str(), {BUTTON_W, BUTTON_H});
    describe_last(gui::WidgetKind::Button, close);
    // The note fills what is left of the row, wrapped, centred on the buttons.
    const float note_right = right - 2 * BUTTON_W - 2 * gap - 4.0f;
    {
        gui::FontScope font({gui::PROPORTIONAL, 12.5f});
        const std::string note = tx("Audio, playback and key changes apply with Apply; the rest at once.");
        // For a gap of 8 points this is 626 - 168 - 16 - 4 = 438. The minimum of 40 keeps the wrap
        // width positive on a very narrow row.
        const float room = std::max(note_right - start.x, 40.0f);
        const float height = kestruneplayer::ui::wrapped_text_height(note, room);
        // A note taller than the buttons would get a negative offset; it then starts level with
        // their top and runs on below them.
        ImGui::SetCursorScreenPos({start.x, start.y + std::max(0.0f, (BUTTON_H - height) * 0.5f)});
        // ImGui takes the wrap position relative to the window, so it is built from GetCursorPosX
        // and not from the screen coordinate `start.x`.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + room);
        ImGui::PushStyleColor(ImGuiCol_Text, colour(theme::active_palette().text_dim));
        kestruneplayer::ui::text_unformatted(note);
        ImGui::PopStyleColor();
        ImGui::PopTextWrapPos();
        describe_last(gui::WidgetKind::Label, note);
    }
    // Back to the start with one item of the row's size, so that the enclosing group measures the
    // footer as a single full-width row, wherever the cursor was moved in between.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy({width, BUTTON_H});
    return press;
}

// The page: title, description, the section in its scroll area, the footer.
FooterPress show_section_page(App& app, SettingsWindow& window, float scroll_height) {
    ImGui::BeginGroup();
    space(16.0f);
    // An item without height that holds the group at the full page width even when the section's
    // texts are short.
    ImGui::Dummy({PAGE_WIDTH, 0.0f});
    {
        gui::FontScope font({gui::SEMIBOLD, 19.0f});
        const std::string title = tx(section_title_text(window.section));
        ImGui::TextUnformatted(title.c_str());
        describe_last(gui::WidgetKind::Label, title);
    }
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + PAGE_WIDTH - 14.0f);
    hint(tx(section_description_text(window.section)));
    ImGui::PopTextWrapPos();
    space(10.0f);
    // Must come directly before BeginChild, since ImGui applies the offset to the next window that
    // begins.
    if (window.scroll_to) ImGui::SetNextWindowScroll({0.0f, *window.scroll_to});
    // The transparent child background lets the panel colour show through. It stays pushed while
    // the section draws, so child areas inside it inherit it unless they push their own.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    // One scroll position per section.
    const std::string id = "page-" + std::to_string(static_cast<int>(window.section));
    ImGui::BeginChild(id.c_str(), {PAGE_WIDTH, scroll_height}, false);
    // The offset applies once the page's height is known (from its first
    // frame), so it is given again in the next one, then dropped.
    if (window.scroll_to && ++window.scroll_frames >= 2) {
        window.scroll_to.reset();
        window.scroll_frames = 0;
    }
    // Drawn whatever BeginChild returned, and EndChild is called in either case, as ImGui requires
    // for child windows.
    show_settings_body(window, app);
    ImGui::EndChild();
    ImGui::PopStyleColor();
    space(8.0f);
    const FooterPress press = show_footer(PAGE_WIDTH);
    ImGui::EndGroup();
    return press;
}

std::size_t index_of(SettingsSection s) {
    return static_cast<std::size_t>(s);
}

}  // namespace

// Works out, without drawing, where show_section_list puts its rows, so both have to change
// together. A window 600 high with a heading of 20 gives height 584, top 8, rows_top 8 + 14 + 20 +
// 6 + 9 = 57 and row_height 31, thus row_step 37. Below 316 the height stays at 300, and on a
// window lower than 300 `top` turns negative.
SettingsLayout settings_layout(float window_height, float heading_height) {
    SettingsLayout l;
    l.height = std::clamp(window_height - 2 * WINDOW_MARGIN, 300.0f, PANEL_HEIGHT);
    l.top = std::round((window_height - l.height) * 0.5f);
    l.rows_top = l.top + SIDEBAR_PAD_Y + heading_height + ROW_GAP + HEADING_GAP;
    l.row_height = row_height_for(l.top + l.height - SIDEBAR_PAD_Y - l.rows_top);
    l.row_step = l.row_height + ROW_GAP;
    return l;
}

// The index is not checked, so `section` has to be one of the real enumerators; section_number is
// the checked way to get one from a plain number.
std::string_view section_title_text(SettingsSection section) {
    return SECTIONS[index_of(section)].title;
}

std::string_view section_description_text(SettingsSection section) {
    return SECTIONS[index_of(section)].description;
}

std::optional<SettingsSection> section_number(std::size_t n) {
    if (n >= SECTION_COUNT) return std::nullopt;
    return static_cast<SettingsSection>(n);
}

// Ignores letter case and returns the first match in list order: "pl" finds Playback, and it takes
// "plu" to reach Plugins. An empty text is a prefix of every title and so gives the first section.
std::optional<SettingsSection> section_by_prefix(std::string_view text) {
    const std::string wanted = ks_core::lower_case(text);
    for (std::size_t n = 0; n < SECTION_COUNT; ++n)
        if (ks_core::lower_case(SECTIONS[n].title).starts_with(wanted))
            return static_cast<SettingsSection>(n);
    return std::nullopt;
}

// Reads "section" or "section@offset": "radio@120" gives Radio with scroll 120. An unknown section
// ends the parsing, so its offset is not looked at.
SettingsArgument parse_settings_argument(std::string_view argument) {
    SettingsArgument out;
    const std::size_t at = argument.find('@');
    out.section = section_by_prefix(argument.substr(0, at));
    if (at == std::string_view::npos || !out.section) return out;
    const std::string_view number = argument.substr(at + 1);
    float value = 0.0f;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The number has to use up the whole rest: "radio@120px" keeps the section but gets no scroll.
    // The finite check is needed because from_chars also accepts "inf" and "nan". Negative numbers
    // pass.
    if (ec == std::errc() && end == number.data() + number.size() && !number.empty() &&
        std::isfinite(value))
        out.scroll = value;
    return out;
}

// The subset of the settings that waits for Apply. A field added here also needs its line in
// follow_live_values, or a change made elsewhere while the window is open would not reach it.
PendingValues PendingValues::of(const settings::Settings& s) {
    PendingValues v;
    v.audio = s.audio;
    v.target_lufs = s.playback.target_lufs;
    v.normalize = s.playback.normalize;
    v.time_sig = s.playback.time_sig;
    v.stop_after_each = s.playback.stop_after_each;
    v.filter_slope = s.playback.filter_slope;
    v.tag_write = s.tags.write;
    v.tag_notation = s.tags.notation;
    v.key_notation = s.ui.key_notation;
    v.bpm_range = s.playback.bpm_range;
    return v;
}

// A field the user has not touched (opened equals pending) takes the live value in both copies; an
// edited one is left alone. With opened and pending at -14 and live at -10, both become -10; with
// pending at -9, nothing changes. Setting a field back to its opened value makes it follow again.
void follow_live_values(PendingValues& opened, PendingValues& pending, const PendingValues& live) {
    const auto follow = [](auto& was, auto& now, const auto& live_value) {
        if (was == now) was = now = live_value;
    };
    each_audio_field(opened.audio, pending.audio, live.audio, follow);
    follow(opened.target_lufs, pending.target_lufs, live.target_lufs);
    follow(opened.normalize, pending.normalize, live.normalize);
    follow(opened.time_sig, pending.time_sig, live.time_sig);
    follow(opened.stop_after_each, pending.stop_after_each, live.stop_after_each);
    follow(opened.filter_slope, pending.filter_slope, live.filter_slope);
    follow(opened.tag_write, pending.tag_write, live.tag_write);
    follow(opened.tag_notation, pending.tag_notation, live.tag_notation);
    follow(opened.key_notation, pending.key_notation, live.key_notation);
    follow(opened.bpm_range, pending.bpm_range, live.bpm_range);
}

// Null when another dialog or none is open, and also while settings_window is drawing, since the
// window is out of the slot then. Code called from a section has to use the reference it was
// given.
SettingsWindow* open_settings_window(App& app) {
    auto* slot = std::get_if<Dialog::Settings>(&app.dialog.value);
    return slot ? slot->window.get() : nullptr;
}

namespace {

DeviceHosts& hosts_of(App& app) {
    // The hosts are made on first use and then kept with the views; any already set are left as
    // they are. The background tasks copy the shared pointers, so a host outlives the task that
    // uses it.
    DeviceHosts& hosts = views(app).device_hosts;
    if (!hosts.shared) hosts.shared = ks_platform::audio::make_shared_host();
    if (!hosts.multi) hosts.multi = ks_platform::audio::make_multi_host();
    return hosts;
}

}  // namespace

namespace {

// What one look at the devices found: the lists (when it listed them) and
// the chosen device's answers.
struct DeviceLook {
    std::optional<std::vector<output::OutputDeviceInfo>> shared;
    std::optional<std::vector<output::OutputDeviceInfo>> multi;
    DeviceAnswers device;
};

// Asks the sound servers on a background task (each query waits at most
// its limit, and a server that hangs would hold the frame): the lists when
// `list`, then the chosen device's details. The answer is taken by the
// window if it is still open and asked nothing newer meanwhile.
void look_at_devices(App& app, SettingsWindow& window, bool list) {
    // Without a live engine no device is asked, and lists and answers keep the state they had.
    if (!window.live_engine) return;
    const settings::AudioSettings& audio = window.pending.audio;
    DeviceHosts& hosts = hosts_of(app);
    // Each request gets a number that its answer must still match. A listing raises both counters,
    // a plain refresh only `info`. If a refresh follows listing 1, the listing's answer still
    // fills the lists, but its device details are dropped in favour of the refresh's.
    const std::uint64_t list_ask = list ? ++window.device_asks.list : window.device_asks.list;
    const std::uint64_t info_ask = ++window.device_asks.info;
    if (list) window.device_asks.listing = true;
    window.device_asks.asking = true;
    // The engine's answer about the driver comes on a channel of its own, so
    // that the task never holds the engine.
    std::optional<ks_core::Receiver<ks_engine::engine::DriverReply>> engine_reply;
    if (audio.asio_driver && !hosts.ask_driver && app.engine)
        engine_reply = app.engine->ask_driver(*audio.asio_driver);
    // The task gets copies of the settings and the hosts, and only a weak pointer to the window,
    // so it neither reads state that the interface is changing nor keeps a closed window alive.
    auto work = [shared = hosts.shared, multi = hosts.multi, limit = hosts.limit,
                 ask = hosts.ask_driver, driver = audio.asio_driver, device = audio.wasapi_device,
                 list, engine_reply = std::move(engine_reply), list_ask, info_ask,
                 weak = window.weak_from_this()]() mutable -> app::UiStep {
        DeviceLook look;
        if (list) {
            look.shared = output::list_output_devices_bounded(shared, multi, false, limit);
            look.multi = output::list_output_devices_bounded(shared, multi, true, limit);
        }
        if (driver) {
            if (ask) {
                look.device.asio_info = ask(*driver);
            } else if (engine_reply) {
                std::optional<ks_engine::engine::DriverReply> reply;
                // If no answer comes within four seconds, asio_info simply stays empty.
                if (engine_reply->recv_for(reply, std::chrono::seconds(4)) ==
                    ks_core::RecvStatus::Message)
                    look.device.asio_info = reply->details;
            }
        }
        // There are two layers here: an empty outer value means the query got no answer, which
        // counts as silent; an empty inner one means an answer without a channel count, which is
        // not silent but leaves wasapi_info_known unset.
        const auto count = output::output_channels_bounded(shared, multi, device, limit);
        look.device.shared_silent = !count;
        if (count && *count) {
            look.device.wasapi_info_known = true;
            look.device.wasapi_channels = **count;
        }
        // A shared listing that failed also counts as silence, even if the channel query was
        // answered.
        if (list && !look.shared) look.device.shared_silent = true;
        // Only this returned step touches the window, and only after the weak pointer has locked;
        // for a window closed meanwhile the result is discarded.
        return [look = std::move(look), list, list_ask, info_ask, weak]() mutable {
            const auto window = weak.lock();
            if (!window) return;
            DeviceAsks& asks = window->device_asks;
            if (list && asks.list == list_ask) {
                asks.listing = false;
                // A listing that got no answer empties the list instead of keeping the earlier
                // entries.
                window->wasapi_outputs =
                    std::move(look.shared).value_or(std::vector<output::OutputDeviceInfo>{});
                window->asio_drivers =
                    std::move(look.multi).value_or(std::vector<output::OutputDeviceInfo>{});
            }
            if (asks.info == info_ask) {
                asks.asking = false;
                window->device = look.device;
            }
        };
    };
    // Cleared before the task starts, so that the previous device's details do not stand in for
    // the new one while the answer is awaited.
    window.device.asio_info.reset();
    window.device.wasapi_info_known = false;
    window.device.shared_silent = false;
    if (!app::run_in_background(app::task_port(app), "ks-out-devices", std::move(work))) {
        // The task did not start, so no answer will reset the flags. Rebuilding the struct puts
        // them back to their defaults but keeps both counters, so that numbers already given to
        // earlier tasks are not handed out again.
        window.device_asks = DeviceAsks{window.device_asks.list, window.device_asks.info};
        window.device.shared_silent = true;
    }
}

}  // namespace

void refresh_output_device_info(App& app, SettingsWindow& window) {
    look_at_devices(app, window, false);
}

void rescan_output_devices(App& app, SettingsWindow& window) {
    look_at_devices(app, window, true);
}

// The returned reference points into the object that the dialog slot shares, so it is valid only
// as long as the dialog stays open.
SettingsWindow& open_settings(App& app) {
    // Whatever was open closes first, without its Apply.
    app.dialog = Dialog::None{};
    // Has to be owned by a shared_ptr before the scan below, which calls weak_from_this to let the
    // answer find the window.
    auto window = std::make_shared<SettingsWindow>();
    // Both copies start out equal, which is how follow_live_values recognises a field as unedited.
    window->opened = window->pending = PendingValues::of(app.settings);
    window->live_engine = !app.null_engine && app.engine != nullptr;
    // The program's own themes at once; the theme files follow.
    window->themes = theme::list_themes({}, app.settings.ui.mono);
    appearance::list_themes_in_background(app, window);
    rescan_output_devices(app, *window);
    SettingsWindow& kept = *window;
    app.dialog = Dialog::Settings{std::move(window)};
    return kept;
}

SettingsWindow& open_settings_at(App& app, SettingsSection section) {
    SettingsWindow& window = open_settings(app);
    window.section = section;
    return window;
}

void settings_window(App& app, gui::Context& ctx) {
    auto* slot = std::get_if<Dialog::Settings>(&app.dialog.value);
    if (!slot || !slot->window) return;
    // The window is out of the slot while it draws: what its sections open
    // lands in the empty slot.
    std::shared_ptr<SettingsWindow> window = std::move(slot->window);
    // From here to the end `window` is the only owner on this side: a return in between would
    // close the dialog and lose the pending edits.
    app.dialog = Dialog::None{};
    follow_live_values(window->opened, window->pending, PendingValues::of(app.settings));

    const theme::Palette pal = theme::active_palette();
    constexpr const char* ID = "settings";
    // The slot decides whether the dialog exists, not ImGui: a popup that ImGui does not have
    // open, as in the first frame, is opened here.
    if (!ImGui::IsPopupOpen(ID)) ImGui::OpenPopup(ID);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float height = settings_layout(viewport->WorkSize.y).height;
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::SetNextWindowSize({PANEL_WIDTH, height}, ImGuiCond_Always);
    // Written into the style itself instead of being pushed, because ImGui paints the dimming at
    // the end of the frame, when a pushed colour would already have been popped.
    ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg] = ImVec4(0.0f, 0.0f, 0.0f, 100.0f / 255.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, CORNER);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, colour(pal.panel));
    ImGui::PushStyleColor(ImGuiCol_Border, colour(pal.line));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_NoScrollbar |
                                       ImGuiWindowFlags_NoScrollWithMouse;
    bool close = false;
    bool apply = false;
    if (ImGui::BeginPopupModal(ID, nullptr, flags)) {
        // The frame's colours and zero padding are meant for the popup itself, so they are popped
        // before any content is drawn. The other branch has to pop the same counts, two colours
        // and three variables.
        ImGui::PopStyleColor(2);
        ImGui::PopStyleVar(3);
        // The vertical 6 is the gap between the sidebar's rows and has to stay equal to ROW_GAP.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {8.0f, 6.0f});
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {8.0f, 8.0f});
        show_section_list(*window, height);
        ImGui::SameLine();
        // On a window 600 high the panel is 584, so the page scrolls within 490 - 36 = 454 points;
        // at the lowest panel height of 300 there are 170 left.
        const float scroll = std::max(120.0f, PAGE_SCROLL_HEIGHT - (PANEL_HEIGHT - height));
        const FooterPress press = show_section_page(app, *window, scroll);
        ImGui::PopStyleVar(2);
        apply = press.apply;
        // Reads the request and clears it in one go. When Close was pressed the request is not
        // read, which does not matter because the window is dropped in this frame.
        close = press.close || std::exchange(window->close_request, false);
        // A click on the backdrop, or Escape, while no list or menu of the
        // window is open (nor was in the last frame: a click beside an open
        // list only closes the list).
        const ImGuiContext& g = *ImGui::GetCurrentContext();
        // BeginPopupStack holds the popups being drawn right now, OpenPopupStack all that are
        // open. With the dialog alone that is 1 against 1; an open combo list makes it 2 against
        // 1.
        const bool other_popup = g.OpenPopupStack.Size > g.BeginPopupStack.Size;
        const bool lists = other_popup || window->list_open;
        // Stored only after `lists` has used the previous frame's value; the other way round, the
        // click that closes a list would close the whole dialog too.
        window->list_open = other_popup;
        const ImVec2 min = ImGui::GetWindowPos();
        const ImVec2 max{min.x + ImGui::GetWindowWidth(), min.y + ImGui::GetWindowHeight()};
        // The false turns off clipping to the current clip rectangle, so the test covers the whole
        // window, borders included.
        if (!lists && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
            !ImGui::IsMouseHoveringRect(min, max, false))
            close = true;
        if (!lists && ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
            gui::key_pressed(ctx, gui::KEY_ESCAPE))
            close = true;
        // Has to be called between BeginPopupModal and EndPopup, as it closes the popup currently
        // being drawn.
        if (close) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    } else {
        ImGui::PopStyleColor(2);
        ImGui::PopStyleVar(3);
    }
    // Apply comes first: both in one frame apply, then close.
    if (apply) apply_settings(app, *window);
    // Returning without refilling the slot is what closes the dialog: the state goes with the last
    // shared pointer, along with edits not applied. A dialog that a section opened in this frame
    // stays in the slot.
    if (close) return;
    // A dialog a section opened this frame gives way to the window.
    app.dialog = Dialog::Settings{std::move(window)};
}

}  // namespace kestruneplayer::ui::dialogs
