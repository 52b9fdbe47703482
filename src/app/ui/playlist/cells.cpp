/*
 * Turns one column of a track row into pixels. draw_column_cell is the entry point and picks the
 * first case that fits: the inline editor, the rating stars, the intensity badge with its popup, a
 * tag painted straight from the track, a number or duration label, and last the plain text of the
 * remaining columns. cell_text decides wording and colour without drawing, and paint_cell_text
 * draws without deciding. Nothing here changes the track: picks are queued as row actions and a
 * finished edit goes into the caller's outcome.
 */
#include "app/ui/playlist/cells.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <fmt/format.h>

#include "app/shell/utilities.hpp"
#include "app/tabs/columns.hpp"
#include "app/ui/bpm_text.hpp"
#include "app/ui/field_helpers.hpp"
#include "app/ui/marks_widgets.hpp"
#include "app/ui/theme/colours.hpp"
#include "core/analysis.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::playlist {

namespace gui = ks_platform::gui;

namespace {

// Three dots mean that no analysis is there yet, while the dash means that one exists but gave no
// usable result.
constexpr std::string_view NOT_ANALYSED = "\u00B7\u00B7\u00B7";
constexpr std::string_view NOTHING_FOUND = "\u2014";
constexpr std::string_view MISSING = "\u00B7\u00B7\u00B7";
constexpr float KEY_SIZE = 12.0f;
constexpr float FORMAT_SIZE = 11.0f;
constexpr float STAR_SIZE = 12.0f;

// The cases run from most to least certain. A grid with a positive second value gives two
// decimals, as in "128.00"; without one, a known tempo range for the track is worded by bpm_text;
// failing both, the value is dimmed and marked approximate, as in "~128.0". The order matters,
// because a track with a usable grid must not fall through to the range.
CellText bpm_cell(const ks_library::Track* track, gui::Colour row_colour,
                  const playback::TempoRanges& ranges, const theme::Palette& p) {
    if (track == nullptr || !track->analysis)
        return {std::string(NOT_ANALYSED), theme::muted_text(p), true};
    const auto& a = *track->analysis;
    if (!a.bpm) return {std::string(NOTHING_FOUND), p.text_dim, true};
    if (a.grid && a.grid->second > 0.0) return {fmt::format("{:.2f}", *a.bpm), row_colour, true};
    if (const auto range = ranges.find(track->id); range != ranges.end())
        return {bpm_text(*a.bpm, range->second.first, range->second.second), row_colour, true};
    return {fmt::format("~{:.1f}", *a.bpm), p.text_dim, true};
}

CellText key_cell(const ks_library::Track* track, KeyNotation notation, const theme::Palette& p) {
    if (track == nullptr || !track->analysis)
        return {std::string(NOT_ANALYSED), theme::muted_text(p), false, KEY_SIZE};
    const auto key = track->analysis->key;
    // Keys run from 0 to 23. A larger value is shown like a missing key, so it is not passed on to
    // key_name or key_colour.
    if (!key || *key > 23) return {std::string(NOTHING_FOUND), p.text_dim, false, KEY_SIZE};
    return {std::string(ks_core::analysis::key_name(*key, notation)), theme::key_colour(p, *key),
            false, KEY_SIZE};
}

}  // namespace

CellText cell_text(PlaylistColumn column, const ks_library::Track* track, gui::Colour row_colour,
                   bool dimmed, const playback::TempoRanges& ranges, KeyNotation notation,
                   const theme::Palette& p) {
    const tabs::ColumnDef& def = tabs::column_def(column);
    // Only a primary column of a row that is not dimmed gets the full text colour. The tempo and
    // key cells below ignore this choice and bring their own colours.
    const gui::Colour colour = def.primary && !dimmed ? p.text : p.text_dim;
    switch (def.cell) {
        case tabs::CellKind::Tag: {
            const std::optional<std::string>* tag =
                track != nullptr && def.tag != nullptr ? &(track->meta.*(def.tag)) : nullptr;
            return {tag != nullptr ? tag->value_or(std::string()) : std::string(), colour};
        }
        case tabs::CellKind::Number: {
            const ks_library::FieldValue v =
                track != nullptr ? track->field_value(def.field) : ks_library::FieldValue{};
            // get_if gives null when the field holds something other than a double, including the
            // default value used without a track, and the text is then empty. draw_column_cell
            // relies on that empty text to recognise a missing value.
            const double* n = std::get_if<double>(&v);
            // The cast drops the fraction instead of rounding, so 319.9 reads "319".
            return {n != nullptr ? fmt::format("{}", static_cast<std::int64_t>(*n)) : std::string(),
                    colour, true};
        }
        case tabs::CellKind::Duration: {
            const auto& secs = track != nullptr ? track->meta.duration_secs : std::nullopt;
            return {secs ? format_duration(*secs) : std::string(), colour, true};
        }
        case tabs::CellKind::Format:
            return {track != nullptr ? track->format_label() : std::string(), colour, false,
                    FORMAT_SIZE};
        case tabs::CellKind::Bpm:
            return bpm_cell(track, row_colour, ranges, p);
        case tabs::CellKind::Key:
            return key_cell(track, notation, p);
        case tabs::CellKind::Rating:
        case tabs::CellKind::Intensity:
            break;
    }
    // Rating and intensity are drawn as controls, so they have no text.
    return {{}, p.text_dim};
}

void paint_cell_text(const gui::Painter& painter, gui::Rect cell, std::string_view text,
                     gui::Colour colour, bool right, float size, std::string_view family) {
    if (text.empty()) return;
    const gui::FontId font{family, size > 0.0f ? size : ImGui::GetFontSize()};
    const gui::Painter clipped = painter.with_clip_rect(cell);
    // The anchor is the middle of the chosen edge. Text that is too long is therefore cut at the
    // opposite edge: right-aligned text loses its beginning, left-aligned text its end.
    if (right)
        clipped.text({cell.max.x, cell.center().y}, gui::Align2::right_center(), text, font,
                     colour);
    else
        clipped.text({cell.min.x, cell.center().y}, gui::Align2::left_center(), text, font, colour);
}

void draw_column_cell(gui::Ui& ui, gui::Rect cell, const CellContext& c,
                      const theme::Palette& palette) {
    const auto field = column_field(c.column);
    // Both row and field must match, so that one edit replaces exactly one cell of the row.
    // Whoever passes an editor must pass an outcome too, as it is dereferenced here.
    if (field && c.editor != nullptr && *c.editor && (*c.editor)->row_id == c.row_id &&
        (*c.editor)->field == *field) {
        inline_editor(ui, cell, **c.editor, *c.outcome);
        return;
    }
    if (c.column == PlaylistColumn::Rating) {
        if (c.track == nullptr) return;
        ImGui::PushID("rating");
        const auto pick = rating_stars(ui, cell, c.track->meta.rating, STAR_SIZE);
        ImGui::PopID();
        // The pick is only queued, so the stars keep showing the track's present rating until the
        // action has been carried out.
        if (pick && c.actions != nullptr)
            c.actions->push_back(playback::RowAction::SetRating{c.row_id, pick->stars, true});
        return;
    }
    if (c.column == PlaylistColumn::Intensity) {
        if (c.track == nullptr) return;
        ImGui::PushID("intensity");
        const gui::Response badge = intensity_badge(ui, cell, c.track->meta.intensity);
        // The popup id comes from the badge's own id. Opening and beginning must use the same id,
        // or the menu would never appear.
        const gui::Id menu = gui::id_with(badge.id, "menu");
        if (badge.clicked) ImGui::OpenPopupEx(menu);
        if (ImGui::BeginPopupEx(menu, ImGuiWindowFlags_AlwaysAutoResize |
                                          ImGuiWindowFlags_NoTitleBar |
                                          ImGuiWindowFlags_NoSavedSettings)) {
            if (const auto pick = intensity_menu(c.track->meta.intensity); pick && c.actions)
                c.actions->push_back(
                    playback::RowAction::SetIntensity{c.row_id, pick->level, true});
            // ImGui wants EndPopup only after a begin that returned true, whereas the PopID below
            // has to run either way.
            ImGui::EndPopup();
        }
        ImGui::PopID();
        return;
    }
    // A tag is painted from the track as it stands, not copied first.
    if (const tabs::ColumnDef& def = tabs::column_def(c.column); def.cell == tabs::CellKind::Tag) {
        const std::optional<std::string>* tag =
            c.track != nullptr && def.tag != nullptr ? &(c.track->meta.*(def.tag)) : nullptr;
        // A tag the track lacks leaves the cell blank, unlike a missing number, which shows dots.
        if (tag == nullptr || !*tag) return;
        const gui::Colour colour = def.primary && !c.dimmed ? palette.text : palette.text_dim;
        paint_cell_text(ui.painter(), cell, **tag, colour, false);
        return;
    }
    // cell_text takes the ranges by reference, so an empty map stands in when the context has
    // none. It is static because no call changes it.
    static const playback::TempoRanges NO_RANGES;
    // Numbers and durations as value labels, ending at the cell's right
    // edge; a value the track lacks as three dots.
    if (const tabs::CellKind kind = tabs::column_def(c.column).cell;
        kind == tabs::CellKind::Number || kind == tabs::CellKind::Duration) {
        if (c.track == nullptr) return;
        const CellText t = cell_text(c.column, c.track, c.row_colour, c.dimmed, NO_RANGES, c.notation, palette);
        const bool missing = t.text.empty();
        // right_value_label is not given a clip of its own here, so the cell's bounds are pushed
        // around it, narrowed by the clip already in force.
        ImGui::PushClipRect({cell.min.x, cell.min.y}, {cell.max.x, cell.max.y}, true);
        right_value_label(ui, cell, missing ? MISSING : std::string_view(t.text),
                          missing ? theme::muted_text(palette) : t.colour);
        ImGui::PopClipRect();
        return;
    }
    // Format, tempo and key arrive here. They accept a null track: tempo and key then show dots,
    // and format paints nothing.
    const CellText t = cell_text(c.column, c.track, c.row_colour, c.dimmed,
                                 c.ranges != nullptr ? *c.ranges : NO_RANGES, c.notation, palette);
    paint_cell_text(ui.painter(), cell, t.text, t.colour, t.right, t.size);
}

}  // namespace kestruneplayer::ui::playlist
