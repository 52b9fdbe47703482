/*
 * Wraps and colours the lyrics, draws them line by line and gathers what the user asks for. For
 * each line show_lines gets coloured runs from line_runs, has wrap_runs break them into placed
 * pieces, paints those and then reads the clicks. Seeks, commits and removals only go into
 * LineRequests for the caller to carry out, while starting an edit writes to `editing` directly.
 * Measuring and painting must use the same font, or the pieces would not meet.
 */
#include "app/ui/lyrics/lyrics_view.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>

#include "app/ui/lyrics/lyrics_look.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"
#include "core/text_case.hpp"
#include "platform/gui/key_events.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::lyrics {

namespace gui = ks_platform::gui;
using gui::Colour;
using ks_core::settings::LyricsFont;

bool line_is_past(std::size_t index, const Line& line, std::optional<std::size_t> sung,
                  double time) {
    if (sung) return index < *sung;
    return time > line.end;
}

std::vector<Run> line_runs(std::size_t index, const Line& line, std::optional<std::size_t> sung,
                           double time, const LyricsLook& look, const theme::Palette& palette) {
    const auto shown = [&](const std::string& text) {
        return look.uppercase ? ks_core::upper_case(text) : text;
    };
    const Colour base = line_is_past(index, line, sung, time) && look.dim_past
                            ? theme::muted_text(palette)
                            : palette.text_dim;
    // An empty `sung` equals no index, so when nothing is sung all lines leave here in the base
    // colour.
    if (sung != index) return {{shown(line.text), base}};
    const Colour highlight = sung_colour(look.color, palette);
    if (!look.karaoke || line.words.empty()) return {{shown(line.text), highlight}};
    std::vector<Run> runs;
    runs.reserve(line.words.size());
    for (const auto& word : line.words) {
        // A word has three states. One timed from 10.0 to 10.4 has the base colour at 9.9, the
        // text colour at 10.2 and the highlight from 10.4 on.
        const Colour colour = time >= word.end     ? highlight
                              : time >= word.start ? palette.text
                                                   : base;
        runs.push_back({shown(word.text), colour});
    }
    return runs;
}

namespace {

// Looking at single bytes is enough in UTF-8: the bytes of longer characters are all 0x80 or
// above, so none of them can be mistaken for a space.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The length of the UTF-8 sequence that starts with `lead`.
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    // Also the answer for a stray continuation byte, so a loop that steps by this length always
    // moves on.
    return 1;
}

// A stretch of one colour. A word whose parts come from runs of different colours has several.
struct Segment {
    std::string text;
    Colour colour;
};

// A word with the spaces after it, possibly in several colours.
struct Unit {
    std::vector<Segment> segments;
    float width = 0.0f;      // with the spaces after it
    float ink_width = 0.0f;  // without them
};

// Splits at spaces and not at the borders of runs: "Hel" and "lo " in two colours make one unit,
// so a row never breaks between them. Spaces before the first word form a unit of their own.
std::vector<Unit> units_of(std::span<const Run> runs,
                           const std::function<float(std::string_view)>& measure) {
    std::vector<Unit> units;
    bool in_space = false;
    for (const Run& run : runs) {
        for (const char c : run.text) {
            const bool space = is_space(c);
            if (units.empty() || (in_space && !space)) units.emplace_back();
            in_space = space;
            auto& segs = units.back().segments;
            if (segs.empty() || segs.back().colour != run.colour) segs.push_back({{}, run.colour});
            // Tabs and line breaks become plain spaces, because the later steps look only for ' '.
            segs.back().text += space ? ' ' : c;
        }
    }
    for (Unit& unit : units) {
        for (const Segment& s : unit.segments) unit.width += measure(s.text);
        // The spaces are at the end of the last segments.
        float trailing = 0.0f;
        // Walks back from the end: a segment of nothing but spaces counts in full, and the first
        // one with ink adds only its tail and ends the search.
        for (auto it = unit.segments.rbegin(); it != unit.segments.rend(); ++it) {
            const auto last = it->text.find_last_not_of(' ');
            if (last == std::string::npos) {
                trailing += measure(it->text);
                continue;
            }
            trailing += measure(std::string_view(it->text).substr(last + 1));
            break;
        }
        unit.ink_width = unit.width - trailing;
    }
    return units;
}

// Lays units into rows. The last entry of row_widths doubles as the pen position, so a row must
// exist before anything is placed; the constructor adds the first one.
class Rows {
  public:
    Rows(Wrapped& out, float width, const std::function<float(std::string_view)>& measure)
        : out_(out), width_(width), measure_(measure) {
        out_.row_widths.push_back(0.0f);
    }

    void place(const Unit& unit) {
        const float x = out_.row_widths.back();
        // Only the ink has to fit. At width 100 a word with 40 points of ink still goes at 60, and
        // its space hangs over the edge. The test for x keeps an empty row from being left above a
        // wide word.
        if (x > 0.0f && x + unit.ink_width > width_) new_row();
        // The width is read again because new_row may just have started a fresh row. A word is
        // broken up only from a row's start.
        if (out_.row_widths.back() == 0.0f && unit.ink_width > width_) {
            break_up(unit);
            return;
        }
        for (const Segment& s : unit.segments) put(s.text, s.colour, measure_(s.text));
    }

  private:
    void new_row() { out_.row_widths.push_back(0.0f); }

    void put(std::string text, Colour colour, float w) {
        out_.pieces.push_back(
            {std::move(text), colour, out_.row_widths.back(), out_.row_widths.size() - 1});
        out_.row_widths.back() += w;
    }

    // A word wider than a row, character by character.
    void break_up(const Unit& unit) {
        for (const Segment& s : unit.segments) {
            std::size_t i = 0;
            while (i < s.text.size()) {
                // Held to the bytes that are left, so a character cut short at the end of the text
                // isn't read past it.
                const std::size_t n = std::min(
                    sequence_length(static_cast<unsigned char>(s.text[i])), s.text.size() - i);
                const std::string_view ch(s.text.data() + i, n);
                const float w = measure_(ch);
                // The first character of a row is placed even if it is wider than the row, so no
                // empty rows pile up. A space never starts a new row.
                if (out_.row_widths.back() > 0.0f && out_.row_widths.back() + w > width_ &&
                    ch != " ")
                    new_row();
                put(std::string(ch), s.colour, w);
                i += n;
            }
        }
    }

    Wrapped& out_;
    float width_;
    const std::function<float(std::string_view)>& measure_;
};

}  // namespace

Wrapped wrap_runs(std::span<const Run> runs, float width,
                  const std::function<float(std::string_view)>& measure) {
    Wrapped out;
    Rows rows(out, width, measure);
    for (const Unit& unit : units_of(runs, measure)) rows.place(unit);
    // Spaces at a row's end take no room when it is centred.
    std::vector<float> ink(out.row_widths.size(), 0.0f);
    for (const Piece& p : out.pieces) {
        const auto last = p.text.find_last_not_of(' ');
        if (last == std::string::npos) continue;
        ink[p.row] =
            std::max(ink[p.row], p.x + measure(std::string_view(p.text).substr(0, last + 1)));
    }
    // Swapped in only after the last unit is placed, since until then the widths serve as pen
    // positions. A row of spaces alone ends up with width 0.
    out.row_widths = std::move(ink);
    return out;
}

// Call it inside an open popup. These are plain buttons, which don't close a popup as menu items
// do, so each entry closes it itself. Editing a line replaces an edit still open on another one.
void line_menu(std::size_t index, const Line& line, Editing& editing, LineRequests& out) {
    const auto entry = [](std::string_view english) {
        const std::string label(ks_core::text::translate(english));
        const bool clicked = ImGui::Button(label.c_str());
        describe_last_item(gui::Context::current(), gui::WidgetKind::Button, label);
        if (clicked) ImGui::CloseCurrentPopup();
        return clicked;
    };
    if (entry("Play from here")) out.seek = line.start;
    if (entry("Edit this line")) editing = std::pair{index, line.text};
    if (entry("Remove this line")) out.remove = index;
}

namespace {

void edit_line(gui::Ui& ui, std::size_t index, std::string& text, LineRequests& out) {
    ImGui::SetNextItemWidth(-FLT_MIN);
    // Must be asked for at the same ID level as the InputText below, or the two ids would differ
    // and the focus would be requested on every frame.
    const ImGuiID id = ImGui::GetID("##lyrics-edit");
    // The field keeps the keyboard until the edit ends.
    if (ImGui::GetActiveID() != id) ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##lyrics-edit", &text);
    describe_last_item(ui.ctx(), gui::WidgetKind::TextEdit, "lyrics-edit");
    // Enter commits the text under this line's index, Escape sends a commit with no index.
    // `editing` itself is not cleared here.
    if (gui::key_pressed(ui.ctx(), gui::KEY_ENTER) ||
        gui::key_pressed(ui.ctx(), gui::KEY_KEYPAD_ENTER))
        out.commit = std::pair{std::optional<std::size_t>{index}, text};
    else if (gui::key_pressed(ui.ctx(), gui::KEY_ESCAPE))
        out.commit = std::pair{std::optional<std::size_t>{}, std::string{}};
}

}  // namespace

void show_lines(gui::Ui& ui, const LinesInput& in, Editing& editing, LineRequests& out) {
    const LyricsLook& look = *in.look;
    const theme::Palette palette = theme::active_palette();
    const bool mono = look.font == LyricsFont::Mono;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, look.spacing});
    const std::string hover_text(
        ks_core::text::translate("Click: play from here \u00b7 double-click: edit"));
    // Holds the range to the lines there are, so an `end` beyond the list draws nothing extra.
    const std::size_t end = std::min(in.end, in.lines.size());
    for (std::size_t i = in.begin; i < end; ++i) {
        const Line& line = in.lines[i];
        // Gives the edit field and the popup of each line their own ids. The early `continue`
        // needs its own PopID for this reason.
        ImGui::PushID(static_cast<int>(i));
        if (editing && editing->first == i) {
            edit_line(ui, i, editing->second, out);
            ImGui::PopID();
            continue;
        }
        const bool current = in.sung == i;
        const gui::FontId font =
            current ? gui::FontId{mono ? gui::MONOSPACE : gui::SEMIBOLD, in.size * look.emphasis}
                    : gui::FontId{mono ? gui::MONOSPACE : gui::PROPORTIONAL, in.size};
        // At least 1 point, so that a squeezed panel never yields a zero or negative size.
        const float width = std::max(ui.available_size().x, 1.0f);
        const auto runs = line_runs(i, line, in.sung, in.time, look, palette);
        const Wrapped wrapped = wrap_runs(
            runs, width, [&](std::string_view s) { return gui::Painter::text_size(font, s).x; });
        const float row_height = gui::Painter::text_size(font, " ").y;
        // An empty line still takes the height of one row, so it can be clicked and edited.
        const float height =
            row_height * static_cast<float>(std::max<std::size_t>(wrapped.row_widths.size(), 1));
        gui::Response r = ui.allocate_exact_size({width, height}, gui::Sense::click_only());
        const gui::Painter painter = ui.painter();
        for (const Piece& p : wrapped.pieces) {
            // Uses the row's width without trailing spaces: 200 points of ink in a width of 300
            // shift by 50.
            const float shift = in.centred ? (width - wrapped.row_widths[p.row]) / 2.0f : 0.0f;
            painter.text(
                {r.rect.min.x + shift + p.x, r.rect.min.y + row_height * static_cast<float>(p.row)},
                gui::Align2::left_top(), p.text, font, p.colour);
        }
        ui.ctx().describe({r.id, gui::WidgetKind::Label, line.text, true, current, {}, r.rect});
        if (in.scroll && in.focus == i) {
            // The line's centre comes to rest `anchor` of the way down.
            const float local = r.rect.center().y - ImGui::GetWindowPos().y;
            ImGui::SetScrollFromPosY(local, std::clamp(look.anchor, 0.0f, 1.0f));
        }
        // Tested before the single click, so a frame that reports both opens the edit and doesn't
        // seek.
        if (r.double_clicked)
            editing = std::pair{i, line.text};
        else if (r.clicked)
            out.seek = line.start;
        r.on_hover_text(hover_text);
        if (r.secondary_clicked) ImGui::OpenPopup("lyrics-line-menu");
        if (ImGui::BeginPopup("lyrics-line-menu")) {
            line_menu(i, line, editing, out);
            ImGui::EndPopup();
        }
        ImGui::PopID();
    }
    ImGui::PopStyleVar();
}

}  // namespace kestruneplayer::ui::lyrics
