/*
 * Draws the playlist rows in immediate mode: draw_row rebuilds a row from RowInputs on each call
 * and appends what the user did to the caller's action list instead of changing the playlist.
 * Painting goes from background to cells to status mark; only then is the row itself made
 * interactive, followed by its menu and the drag and drop. The status helpers split into choosing
 * a state, its glyph and its text, so that status_mark and draw_row share one order of precedence.
 * Between frames only two small per-thread stores persist: the titles made from paths and the cell
 * the pointer rests on. A drag lives in ImGui's payload, which the drag functions read back.
 */
#include "app/ui/playlist/rows.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "app/i18n/i18n.hpp"
#include "app/ui/double_click.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/playlist/cells.hpp"
#include "app/ui/playlist/columns.hpp"
#include "app/ui/playlist/row_menu.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::playlist {

namespace gui = ks_platform::gui;
using playback::RowAction;

namespace {

// Tags the payload in ImGui, whose type names hold at most 32 characters. The source in draw_row
// and the check in dragged_rows must use the same one.
constexpr const char* PAYLOAD_TYPE = "ks-playlist-rows";
constexpr float NUMBER_SIZE = 12.0f;
constexpr float LABEL_SIZE = 12.5f;
// Half of the 14 points between columns, so the widened spans of two neighbours meet and leave no
// dead strip between them.
constexpr float HEADER_SPAN_REACH = 7.0f;

gui::Colour style_colour(ImGuiCol which) {
    const ImVec4 c = ImGui::GetStyleColorVec4(which);
    auto ch = [](float v) {
        return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
    };
    return {ch(c.x * c.w), ch(c.y * c.w), ch(c.z * c.w), ch(c.w)};
}

// ImGui marks an absent mouse with a position far outside any window, hence the validity test
// before the position is used.
bool pointer_in(gui::Rect r) {
    const ImVec2 p = ImGui::GetIO().MousePos;
    return ImGui::IsMousePosValid(&p) && r.contains({p.x, p.y});
}


}  // namespace

namespace {

// What a track row's status column tells, in the order the marks take
// precedence.
enum class Status : std::uint8_t {
    None,
    Reading,
    Undecodable,
    Missing,
    Unreadable,
    Waiting,
    Differs,
    Failed,
};

// The first match wins, so trouble with the file itself hides news about its tags. A null track
// counts as Reading, which is what lets status_tooltip use the track without a test in its other
// cases.
Status status_of(const ks_library::Track* track, const std::set<std::int64_t>* tags_waiting) {
    if (track == nullptr || track->meta_state == 0) return Status::Reading;
    if (track->meta_state == 2) return Status::Undecodable;
    if (track->meta_state == 3) return Status::Missing;
    if (track->meta_state == ks_library::META_UNREADABLE) return Status::Unreadable;
    // Tested before the stored tag state: while a write is pending, an earlier difference or
    // failure stays hidden behind the waiting mark.
    if (tags_waiting != nullptr && tags_waiting->contains(track->id)) return Status::Waiting;
    if (track->tag_state.kind == ks_library::TagState::Kind::FileDiffers) return Status::Differs;
    if (track->tag_state.kind == ks_library::TagState::Kind::Failed) return Status::Failed;
    return Status::None;
}

// The mark of a status other than None, and its colour.
std::pair<std::string_view, gui::Colour> status_glyph(Status s, const theme::Palette& p) {
    switch (s) {
        case Status::Reading: return {"\u2026", p.text_dim};
        case Status::Undecodable: return {"\u00D7", p.danger};
        case Status::Missing: return {"\u2205", p.danger};
        case Status::Unreadable: return {"\u00D7", p.danger};
        case Status::Waiting: return {"\u21BB", p.text_dim};
        case Status::Differs: return {"\u26A0", p.accent};
        case Status::Failed: return {"!", p.danger};
        case Status::None: break;
    }
    // The marks are views of string literals, so they stay valid after the call and StatusMark can
    // hold one without a copy.
    return {{}, p.text_dim};
}

// The hover text of a status other than None (`track` is set for every
// status but Reading).
std::string status_tooltip(Status s, const ks_library::Track* track) {
    using ks_core::text::tr;
    switch (s) {
        case Status::Reading: return tr("Reading tags");
        case Status::Undecodable: return tr("Can't decode this file");
        case Status::Missing: return tr("File not found");
        case Status::Unreadable: return tr("unreadable: {why}", {{"why", track->unreadable}});
        case Status::Waiting:
            return tr("Waiting to write the tags: the player holds the file. They are "
                      "written as soon as it lets go of it.");
        case Status::Differs:
            return tr("The file's tags differ from the analysis (file: {what}). Right-click "
                      "to write the analysis or keep the file's tags.",
                      {{"what", track->tag_state.note}});
        case Status::Failed:
            return tr("Could not write BPM and key into the file: {why}",
                      {{"why", track->tag_state.note}});
        case Status::None: break;
    }
    return {};
}

}  // namespace

// Builds the translated hover text along with the mark. draw_row calls the three helpers itself
// instead, to make that text only when the pointer is on the mark.
std::optional<StatusMark> status_mark(const ks_library::Track* track, const theme::Palette& p,
                                      const std::set<std::int64_t>* tags_waiting) {
    const Status s = status_of(track, tags_waiting);
    if (s == Status::None) return std::nullopt;
    const auto [mark, colour] = status_glyph(s, p);
    return StatusMark{mark, colour, status_tooltip(s, track)};
}

namespace {

gui::Rect cell_rect(gui::Rect row, float min_x, float max_x) {
    return {{min_x, row.min.y}, {max_x, row.max.y}};
}

// The field an Alt+click at x edits: the first header span (widened by 7
// points each side) that holds x; none when it holds none or its column
// cannot be edited.
std::optional<TagField> field_at(float x, std::span<const gui::Rect> header,
                                 std::span<const ks_core::settings::PlaylistColumn> columns) {
    // A span from 100 to 150 takes x from 93 to 157. Where two widened spans touch, the earlier
    // one wins.
    for (std::size_t k = 0; k < header.size(); ++k) {
        if (x < header[k].min.x - HEADER_SPAN_REACH || x > header[k].max.x + HEADER_SPAN_REACH)
            continue;
        // Span 0 is the Title header, so the chosen column of span k is columns[k - 1].
        if (k == 0) return TagField::Title;
        // The header may have more spans than there are chosen columns; one past them has no
        // field, and the test keeps the index in range.
        if (k - 1 >= columns.size()) return std::nullopt;
        return column_field(columns[k - 1]);
    }
    return std::nullopt;
}

// Whether the pointer has rested on this row's cell for a moment: the
// cell it was last over and since when (in the toolkit's time).
// Frames are counted as the context builds them: a live frame in between
// draws no row, and skips none.
bool rested_on(const gui::Context& ctx, std::uint64_t row_id, TagField field) {
    struct Rest {
        std::uint64_t row = 0;
        TagField field = TagField::Title;
        long long frame = -1;
        double since = 0.0;
    };
    // One record serves all rows of the thread, since the pointer rests on one cell at a time.
    // Calling this for a cell the pointer is not on would restart the wait.
    thread_local Rest rest;
    const auto frame = static_cast<long long>(ctx.built_frames());
    const double now = ImGui::GetTime();
    // A frame that skipped it, another cell, or another toolkit context (its
    // frames counted from the start again) starts the wait anew.
    if (rest.row != row_id || rest.field != field || rest.frame + 1 < frame || frame < rest.frame) {
        // With the last call in frame 41, a call for the same cell in frame 42 goes on waiting,
        // while one in frame 43 starts again. draw_row skips the call while Alt or a mouse button
        // is down, so those restart the wait as well.
        rest.row = row_id;
        rest.field = field;
        rest.since = now;
    }
    rest.frame = frame;
    return now - rest.since >= EDIT_HINT_DELAY;
}

}  // namespace

LabelRowText label_row_text(const gui::Context& ctx, std::string_view label,
                            std::string_view count, gui::FontId font, float count_size,
                            float width) {
    // The count is measured first because it has priority over the label. `count_size` has to be
    // the size it is then drawn at, or the two would overlap or leave a gap.
    const float count_width =
        gui::Painter::text_size({gui::PROPORTIONAL, count_size}, count).x + LABEL_COUNT_GAP;
    // With a width of 200 and a count 50 wide, 200 - 50 - 8 leaves 142 for the label. In a very
    // narrow cell this turns negative, so it is raised to 0 before the label is cut.
    const float room = width - count_width;
    if (gui::Painter::text_size(font, label).x <= room) return {std::string(label)};
    return {elide_text(ctx, label, font, std::max(room, 0.0f))};
}

namespace {

// The title a track without one of its own shows, made from its file's
// name: kept by its path (the only thing it depends on then), so that a
// row drawn again frame after frame does not take its path apart again.
const std::string& title_from_path(const ks_library::Track& track) {
    // `made` tells a slot never filled from one kept for an empty path.
    struct Kept {
        bool made = false;
        std::string path;
        std::string title;
    };
    // A fixed table with one slot per hash value: two paths that fall on the same slot replace
    // each other, which costs a rebuild but never shows the wrong title, as the whole path is
    // compared.
    thread_local std::array<Kept, 64> kept;
    const std::string& path = track.path.native();
    Kept& k = kept[std::hash<std::string>{}(path) % kept.size()];
    if (!k.made || k.path != path) {
        k.path = path;
        k.title = track.display_title();
        k.made = true;
    }
    // The reference holds until a later call on this thread refills the slot, so use it before
    // asking for another title. Ask only for tracks whose own title is missing or empty: a change
    // of metadata alone does not refresh what is kept.
    return k.title;
}

// A lasting object, so that the choice of title in draw_row can bind a reference in all its
// branches without copying a string.
const std::string NO_TITLE;
constexpr float BADGE_GAP = 4.0f;

// A small outlined label after the title, with its hover text while the
// pointer is over it; gives the x where the next one starts.
float title_badge(gui::Ui& ui, gui::Pos2 at, std::string_view text, gui::Colour colour,
                  std::string_view hover, gui::Rect cell) {
    const gui::FontId font{gui::SEMIBOLD, 9.5f};
    const gui::Vec2 size = gui::Painter::text_size(font, text);
    // The text gets 5 points at the left and right and 2 above and below. title_badges_of and
    // draw_title_badges repeat these sums and the font, so change them together. A text 30 wide
    // gives a 40 wide outline, and the next badge starts 44 after this one.
    const gui::Rect area = gui::Rect::from_min_size(at, {size.x + 10.0f, size.y + 4.0f});
    // Scales alpha together with the colour channels, which keeps a premultiplied colour
    // consistent while making the outline fainter than the text. A channel of 200 becomes 140.
    const auto dim = [](std::uint8_t v) {
        return static_cast<std::uint8_t>(std::clamp(static_cast<float>(v) * 0.7f + 0.5f, 0.0f, 255.0f));
    };
    const gui::Colour edge{dim(colour.r), dim(colour.g), dim(colour.b), dim(colour.a)};
    // Badges that do not fit are cut at the cell's edge rather than painted over the next column.
    const gui::Painter painter = ui.painter().with_clip_rect(cell);
    painter.rect_stroke(area, 3.0f, {1.0f, edge});
    painter.text({area.min.x + 5.0f, area.min.y + 2.0f}, gui::Align2::left_top(), text, font, colour);
    area_hover_text(area, cell, hover);
    return area.max.x + BADGE_GAP;
}

// The title cell's badges: STEMS for a track with a whole stem set, SHARED
// for one among the station's shared files.
struct TitleBadges {
    bool stems = false;
    bool shared = false;
    float width = 0.0f;  // both, with their gaps
};

// Only measures, so that draw_row can shorten the title's cell before anything is drawn.
TitleBadges title_badges_of(const RowInputs& in, const ks_library::Track& track) {
    using ks_core::text::translate;
    TitleBadges b;
    // Calling an empty std::function throws, so a caller that sets no stems_badge simply gets no
    // STEMS badge.
    b.stems = in.stems_badge && in.stems_badge(track.id);
    b.shared = !in.shared.empty() && is_shared(in.shared, track.path);
    const gui::FontId font{gui::SEMIBOLD, 9.5f};
    if (b.stems) b.width += gui::Painter::text_size(font, translate("STEMS")).x + 10.0f + BADGE_GAP;
    if (b.shared) b.width += gui::Painter::text_size(font, translate("SHARED")).x + 10.0f + BADGE_GAP;
    // The 2 points that draw_row leaves between a shortened title and the first badge. Texts 30
    // and 36 wide give 44 + 50 + 2 = 96.
    if (b.width > 0.0f) b.width += 2.0f;
    return b;
}

// Draws them from x on, within the cell.
void draw_title_badges(gui::Ui& ui, const TitleBadges& b, float x, gui::Rect cell, const theme::Palette& p) {
    using ks_core::text::translate;
    // Centres the outline vertically. One letter is enough to measure the height, since both
    // badges use the same font.
    const float top = cell.center().y - (gui::Painter::text_size({gui::SEMIBOLD, 9.5f}, "S").y + 4.0f) / 2.0f;
    if (b.stems)
        x = title_badge(ui, {x, top}, translate("STEMS"), p.accent,
                        translate("Separated into stems: while it plays, switch STEMS on in the player to mix them"),
                        cell);
    if (b.shared)
        title_badge(ui, {x, top}, translate("SHARED"), p.playhead,
                    translate("Shared with your station's listeners: they can download it from the chat while "
                              "you're on air"),
                    cell);
}

void draw_label_row(gui::Ui& ui, const RowInputs& in, std::size_t position,
                    const ks_library::EntryData::Label& label, gui::Rect row,
                    const theme::Palette& p) {
    const gui::Painter painter = ui.painter();
    const gui::Rect number = cell_rect(row, in.geometry.number_min, in.geometry.number_max);
    // The centre of a small triangle pointing down (y grows downwards), 8 points wide and 5 high,
    // near the left edge of the number column.
    const gui::Pos2 c{number.min.x + 5.0f, number.center().y};
    const std::array<gui::Pos2, 3> triangle{gui::Pos2{c.x - 4.0f, c.y - 2.0f},
                                            gui::Pos2{c.x + 4.0f, c.y - 2.0f},
                                            gui::Pos2{c.x, c.y + 3.0f}};
    painter.convex_polygon(triangle, p.accent);

    const gui::Rect title = cell_rect(row, in.geometry.title_min, in.geometry.title_max);
    const gui::FontId font{gui::SEMIBOLD, LABEL_SIZE};
    std::size_t count = 0;
    // The counts are keyed by display position, not by index in the entries. A label without a
    // count there shows zero tracks.
    if (const auto it = in.view->section_counts.find(position); it != in.view->section_counts.end())
        count = it->second;
    const std::string tracks = i18n::translate_plural(count, "{n} track", "{n} tracks");
    // The count always shows: a label too long for the rest is cut with "…".
    const LabelRowText text =
        label_row_text(ui.ctx(), label.text, tracks, font, ImGui::GetFontSize(), title.width());
    const gui::Painter clipped = painter.with_clip_rect(title);
    // The rectangle returned is that of the text as drawn, after any cut, so the count below
    // follows the label directly instead of sitting at a fixed x.
    const gui::Rect drawn = clipped.text({title.min.x, title.center().y},
                                         gui::Align2::left_center(), text.label, font, p.accent);
    paint_cell_text(painter, {{drawn.max.x + LABEL_COUNT_GAP, title.min.y}, {title.max.x, title.max.y}},
                    tracks, p.text_dim, false);
}

}  // namespace

std::optional<RowDragPayload> dragged_rows() {
    const ImGuiPayload* payload = ImGui::GetDragDropPayload();
    // Other drags share ImGui's single payload, so both type and size are checked before its raw
    // bytes are copied into the struct.
    if (payload == nullptr || !payload->IsDataType(PAYLOAD_TYPE) ||
        payload->DataSize != static_cast<int>(sizeof(RowDragPayload)))
        return std::nullopt;
    RowDragPayload out;
    std::memcpy(&out, payload->Data, sizeof out);
    return out;
}

// Says nothing about where the row was let go: a caller must test the pointer against its own
// area, as draw_row does.
bool dragged_rows_released() {
    return dragged_rows() && ImGui::IsMouseReleased(ImGuiMouseButton_Left);
}

// Finds the row by its id at the time of the call, so a playlist closed or a row removed during
// the drag gives none rather than a wrong track.
std::optional<std::int64_t> dragged_track(const playback::Playlists& playlists, const RowDragPayload& drag) {
    const auto tab = playlists.tab_of(drag.playlist_id);
    if (!tab) return std::nullopt;
    const auto& entries = playlists.tabs[*tab].playlist.entries;
    for (const auto& entry : entries) {
        if (entry.row_id != drag.row_id) continue;
        if (const auto* t = std::get_if<ks_library::EntryData::LibraryTrack>(&entry.data.value)) return t->track_id;
        return std::nullopt;
    }
    return std::nullopt;
}

TableColumns table_columns(float left, float width, std::span<const float> widths) {
    TableColumns t;
    // n chosen columns make n + 3 columns in all and so n + 2 gaps. For widths 60 and 80 this is
    // 44 + 26 + 4 * 14 + 140 = 266.
    float fixed = NUMBER_WIDTH + STATUS_WIDTH + COLUMN_GAP * static_cast<float>(widths.size() + 2);
    for (const float w : widths) fixed += w;
    // At a width of 600 Title gets 600 - 266 = 334. At 300 it would get 34 and is held at 160, so
    // the columns then reach past the given width.
    const float title = std::max(width - fixed, TITLE_MIN_WIDTH);
    float x = left;
    t.number_min = x;
    t.number_max = x += NUMBER_WIDTH;
    t.title_min = x += COLUMN_GAP;
    t.title_max = x += title;
    // From left 0 and width 600, Title spans 58 to 392, the two columns 406 to 466 and 480 to 560,
    // and the status 574 to 600.
    for (const float w : widths) {
        const float start = x + COLUMN_GAP;
        t.columns.emplace_back(start, start + w);
        x = start + w;
    }
    t.status_min = x += COLUMN_GAP;
    t.status_max = x + STATUS_WIDTH;
    return t;
}

// The exact middle counts as the lower half: in a row from 100 to 126, y = 113 means after the
// row.
bool in_upper_half(float y, gui::Rect row) {
    return y < (row.min.y + row.max.y) / 2.0f;
}

// Needs `view`, `tracks` and `actions` to be set, and `outcome` whenever `editor` is. The palette,
// selection, tab, editor and position list may be null, which leaves out what depends on them.
// Keep a single exit: the ids pushed at the top are popped at the end.
void draw_row(gui::Ui& ui, const RowInputs& in, std::size_t position, gui::Rect band) {
    // `position` counts in display order and `index` in the tab's entries; they differ once the
    // view is sorted or filtered. Stripes, track numbers and section counts go by the first, drop
    // targets and recorded positions by the second.
    const std::size_t index = in.view->positions[position];
    const auto& entry = in.entries[index];
    const gui::Rect row = gui::Rect::from_min_size(band.min, {band.width(), ROW_HEIGHT});
    const theme::Palette p = in.palette != nullptr ? *in.palette : theme::active_palette();
    const gui::Painter painter = ui.painter();
    // ImGui takes an int, so the 64-bit row id is pushed in two parts: the low 31 bits, then those
    // above. Rows 5 and 2^31 + 5 share the first part but differ in the second, which keeps their
    // widgets apart.
    ImGui::PushID(static_cast<int>(entry.row_id & 0x7fffffff));
    ImGui::PushID(static_cast<int>(entry.row_id >> 31));

    const auto* label = std::get_if<ks_library::EntryData::Label>(&entry.data.value);
    const ks_library::Track* track = nullptr;
    if (const auto* t = std::get_if<ks_library::EntryData::LibraryTrack>(&entry.data.value))
        track = in.tracks->get(t->track_id);
    const bool playing = label == nullptr && in.playing && *in.playing == entry.row_id;
    // A track still being read (state 0) keeps the normal text colour; a row without a track is
    // dimmed.
    const bool dimmed = track == nullptr || track->meta_state >= 2;
    const gui::Colour row_colour = playing ? p.accent : (dimmed ? p.text_dim : p.text);
    const bool selected =
        label == nullptr && in.selected != nullptr && in.selected->contains(entry.row_id);

    // The row's background: stripes, then the selection or the hover.
    if (position % 2 == 0)
        painter.rect_filled(row, 0.0f, theme::mix(theme::sunken_fill(p), p.panel_hi, 0.3f));
    // Painted over the stripe, and in place of the hover fill, so a selected row looks the same
    // under the pointer.
    if (selected)
        painter.rect_filled(row, 0.0f, style_colour(ImGuiCol_Header));
    else if (pointer_in(row) && ImGui::IsWindowHovered())
        painter.rect_filled(row, 0.0f, theme::hover_fill(p));

    if (label != nullptr) {
        painter.line_segment(row.left_top(), row.right_top(), {1.0f, p.line});
        draw_label_row(ui, in, position, *label, row, p);
    } else {
        const gui::Rect number = cell_rect(row, in.geometry.number_min, in.geometry.number_max);
        if (playing) {
            paint_cell_text(painter, number, "\u25B6", p.accent, false, NUMBER_SIZE);
        } else {
            // Formats on the stack to spare an allocation per row and frame. Nothing ends the text
            // with a zero, so it is passed on as the range up to `end.out`.
            char digits[16];
            const auto end = fmt::format_to_n(digits, sizeof digits, "{}",
                                              in.view->track_numbers[position]);
            paint_cell_text(painter, number, {digits, end.out}, p.text_dim, false, NUMBER_SIZE);
        }

        const gui::Rect title = cell_rect(row, in.geometry.title_min, in.geometry.title_max);
        if (in.editor != nullptr && *in.editor && (*in.editor)->row_id == entry.row_id &&
            (*in.editor)->field == TagField::Title)
            inline_editor(ui, title, **in.editor, *in.outcome);
        else {
            const std::string& shown = track != nullptr && track->meta.title && !track->meta.title->empty()
                                           ? *track->meta.title
                                           : (track != nullptr ? title_from_path(*track) : NO_TITLE);
            const TitleBadges badges = track != nullptr ? title_badges_of(in, *track) : TitleBadges{};
            gui::Rect text_cell = title;
            // Badges wider than the whole cell would put the right edge before the left one; the
            // title then gets an empty cell instead.
            text_cell.max.x = std::max(title.min.x, title.max.x - badges.width);
            paint_cell_text(painter, text_cell, shown, row_colour, false);
            if (badges.width > 0.0f) {
                const float after =
                    gui::Painter::text_size({gui::PROPORTIONAL, ImGui::GetFontSize()}, shown).x + 6.0f;
                // The badges follow a short title and stop at the shortened cell's end for a long
                // one. In a cell from 58 to 392 with 96 for badges, the text ends at 296: a title
                // 100 wide puts them at 164, one 300 wide at 298, from where they just fit.
                draw_title_badges(ui, badges, std::min(title.min.x + after, text_cell.max.x + 2.0f), title, p);
            }
        }

        // Bounded by both lists, so a geometry computed for another number of columns cannot be
        // read past its end.
        for (std::size_t i = 0; i < in.columns.size() && i < in.geometry.columns.size(); ++i) {
            const auto [x0, x1] = in.geometry.columns[i];
            CellContext c;
            c.column = in.columns[i];
            c.row_id = entry.row_id;
            c.track = track;
            c.dimmed = dimmed;
            c.row_colour = row_colour;
            c.editor = in.editor;
            c.outcome = in.outcome;
            c.actions = in.actions;
            c.ranges = in.tempo_ranges;
            c.notation = in.notation;
            // The column's index keeps the widgets of two cells in the same row from sharing an
            // id.
            ImGui::PushID(static_cast<int>(i));
            draw_column_cell(ui, cell_rect(row, x0, x1), c, p);
            ImGui::PopID();
        }

        const gui::Rect status = cell_rect(row, in.geometry.status_min, in.geometry.status_max);
        if (const Status s = status_of(track, in.tags_waiting); s != Status::None) {
            const auto [mark, colour] = status_glyph(s, p);
            paint_cell_text(painter, status, mark, colour, false);
            // The mark's hover text over the mark (one line of the font
            // high, from the cell's left edge), made only while the pointer
            // is there.
            const ImVec2 at = ImGui::GetIO().MousePos;
            const float reach = ImGui::GetFontSize() / 2.0f + 0.5f;
            // A cheap first test that spares measuring the mark on rows the pointer is not near;
            // the exact rectangle is checked after it.
            if (at.x >= status.min.x && std::abs(at.y - status.center().y) <= reach) {
                const gui::Vec2 size =
                    gui::Painter::text_size({gui::PROPORTIONAL, ImGui::GetFontSize()}, mark);
                const gui::Rect over =
                    gui::Rect::from_min_size({status.min.x, status.center().y - size.y / 2.0f}, size);
                if (pointer_in(over) && ImGui::IsWindowHovered() && !ImGui::IsAnyMouseDown())
                    show_hover_text(status_tooltip(s, track));
            }
        }
    }

    // The row's gestures, on what the cells left of it.
    const gui::Response r =
        ui.interact(row, gui::id_with(ui.id(), "row"), gui::Sense::click_and_drag());
    // Recorded for label rows too, and only for rows drawn, in the order of drawing.
    if (in.positions != nullptr) in.positions->push_back({index, row});
    const bool alt = ui.alt();
    const bool double_click = in_double_click(ui, r);
    // At most one of three outcomes per frame: activate, start an edit, or a plain click. Clicks
    // that belong to a double click send no Click, so activating a row does not also change the
    // selection through one.
    if (r.double_clicked && !alt) {
        in.actions->push_back(RowAction::Activate{entry.row_id});
    } else if (r.clicked && alt) {
        if (track != nullptr && r.interact_pointer_pos && in.editor != nullptr) {
            if (const auto field =
                    field_at(r.interact_pointer_pos->x, in.header_rects, in.columns)) {
                // A track without a title of its own starts the edit with the title shown, made
                // from its file's name, rather than with an empty field.
                std::string initial = *field == TagField::Title ? track->display_title()
                                                                : track->meta.field_text(*field);
                *in.editor = begin_edit(entry.row_id, *field, std::move(initial));
            }
        }
    } else if (r.clicked && !double_click) {
        in.actions->push_back(RowAction::Click{entry.row_id, ui.ctrl(), ui.shift()});
    }

    // A cell that Alt+click edits says so in its hover text, once the
    // pointer has rested on it.
    if (track != nullptr && in.editor != nullptr && r.hovered && !alt && !ImGui::IsAnyMouseDown() &&
        !(*in.editor && (*in.editor)->row_id == entry.row_id)) {
        const float x = ImGui::GetIO().MousePos.x;
        const auto field = field_at(x, in.header_rects, in.columns);
        if (field && rested_on(ui.ctx(), entry.row_id, *field)) show_hover_text(ks_core::text::tr("Alt+click to edit"));
    }

    // The row's context menu.
    const gui::Id menu = gui::id_with(r.id, "menu");
    // Opening comes before the Begin call with the same id, so the menu can appear in the frame of
    // the click. EndPopup may be called only when Begin returned true.
    if (r.secondary_clicked) ImGui::OpenPopupEx(menu);
    if (in.tab != nullptr &&
        ImGui::BeginPopupEx(menu, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                      ImGuiWindowFlags_NoSavedSettings)) {
        std::optional<ks_library::TagState::Kind> tag_state;
        // Stays empty for a track without an analysis, which has nothing to compare the file's
        // tags with.
        if (track != nullptr && track->analysis) tag_state = track->tag_state.kind;
        row_menu({entry, *in.tracks, *in.tab, in.rows_copied, tag_state, in.deck_count, in.shared, in.has_stems},
                 *in.actions);
        ImGui::EndPopup();
    }

    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
        const RowDragPayload payload{in.playlist_id, entry.row_id};
        // ImGui copies the bytes, so the local payload may go out of scope. This needs
        // RowDragPayload to stay plain data, without strings or pointers it owns.
        ImGui::SetDragDropPayload(PAYLOAD_TYPE, &payload, sizeof payload);
        ImGui::EndDragDropSource();
    }

    if (const auto payload = dragged_rows();
        payload && pointer_in(row) && pointer_in(ui.clip_rect())) {
        const float y = ImGui::GetIO().MousePos.y;
        const bool upper = in_upper_half(y, row);
        const bool same = payload->playlist_id == in.playlist_id;
        // In natural order a line marks the edge where the row will land. In a sorted view places
        // mean nothing: a row from another playlist outlines the whole row, and one from this
        // playlist shows nothing and does nothing when dropped.
        if (in.natural_order) {
            const float line_y = upper ? row.min.y : row.max.y;
            painter.line_segment({row.min.x, line_y}, {row.max.x, line_y}, {2.0f, p.accent});
        } else if (!same) {
            painter.rect_stroke(row, 0.0f, {1.0f, p.accent});
        }
        if (dragged_rows_released()) {
            // An index into the entries as they are now, with the dragged row still among them. On
            // entry 7 the upper half gives 7 and the lower half 8, so the last row's lower half
            // gives the end of the list.
            const std::size_t target = index + (upper ? 0 : 1);
            if (same && in.natural_order)
                in.actions->push_back(RowAction::MoveRows{payload->row_id, target});
            else if (!same)
                in.actions->push_back(RowAction::DropRows{
                    in.natural_order ? std::optional<std::size_t>(target) : std::nullopt,
                    payload->playlist_id, payload->row_id, ui.shift()});
        }
    }
    // Matches the two pushes of the row id at the top; one missing would shift the ids of all that
    // is drawn after this row.
    ImGui::PopID();
    ImGui::PopID();
}

}  // namespace kestruneplayer::ui::playlist
