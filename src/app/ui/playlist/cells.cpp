#include "app/ui/playlist/cells.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <fmt/format.h>

#include "app/shell/utilities.hpp"
#include "app/ui/bpm_text.hpp"
#include "app/ui/marks_widgets.hpp"
#include "app/ui/theme/colours.hpp"
#include "core/analysis.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::playlist {

namespace gui = ks_platform::gui;

namespace {

constexpr std::string_view NOT_ANALYSED = "\u00B7\u00B7\u00B7";
constexpr std::string_view NOTHING_FOUND = "\u2014";
constexpr float KEY_SIZE = 12.0f;
constexpr float FORMAT_SIZE = 11.0f;
constexpr float STAR_SIZE = 12.0f;

template <typename T>
std::string number_text(const std::optional<T>& v) {
    return v ? fmt::format("{}", *v) : std::string();
}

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
    if (!key || *key > 23) return {std::string(NOTHING_FOUND), p.text_dim, false, KEY_SIZE};
    return {std::string(ks_core::analysis::key_name(*key, notation)), theme::key_colour(p, *key),
            false, KEY_SIZE};
}

}  // namespace

CellText cell_text(PlaylistColumn column, const ks_library::Track* track, gui::Colour row_colour,
                   bool dimmed, const playback::TempoRanges& ranges, KeyNotation notation,
                   const theme::Palette& p) {
    const ks_library::meta::TrackMeta* m = track != nullptr ? &track->meta : nullptr;
    auto tag = [&](const std::optional<std::string> ks_library::meta::TrackMeta::*field) {
        return m != nullptr ? (m->*field).value_or(std::string()) : std::string();
    };
    using M = ks_library::meta::TrackMeta;
    switch (column) {
        case PlaylistColumn::Artist:
            return {tag(&M::artist), dimmed ? p.text_dim : p.text};
        case PlaylistColumn::AlbumArtist:
            return {tag(&M::album_artist), p.text_dim};
        case PlaylistColumn::Album:
            return {tag(&M::album), p.text_dim};
        case PlaylistColumn::Genre:
            return {tag(&M::genre), p.text_dim};
        case PlaylistColumn::Composer:
            return {tag(&M::composer), p.text_dim};
        case PlaylistColumn::Remixer:
            return {tag(&M::remixer), p.text_dim};
        case PlaylistColumn::Label:
            return {tag(&M::label), p.text_dim};
        case PlaylistColumn::Grouping:
            return {tag(&M::grouping), p.text_dim};
        case PlaylistColumn::Comment:
            return {tag(&M::comment), p.text_dim};
        case PlaylistColumn::Year:
            return {m != nullptr ? number_text(m->year) : std::string(), p.text_dim, true};
        case PlaylistColumn::TrackNo:
            return {m != nullptr ? number_text(m->track_no) : std::string(), p.text_dim, true};
        case PlaylistColumn::Bitrate:
            return {m != nullptr ? number_text(m->bitrate) : std::string(), p.text_dim, true};
        case PlaylistColumn::Time:
            return {m != nullptr && m->duration_secs ? format_duration(*m->duration_secs)
                                                     : std::string(),
                    p.text_dim, true};
        case PlaylistColumn::Format:
            return {track != nullptr ? track->format_label() : std::string(), p.text_dim, false,
                    FORMAT_SIZE};
        case PlaylistColumn::Bpm:
            return bpm_cell(track, row_colour, ranges, p);
        case PlaylistColumn::Key:
            return key_cell(track, notation, p);
        case PlaylistColumn::Rating:
        case PlaylistColumn::Intensity:
            break;
    }
    return {{}, p.text_dim};
}

void paint_cell_text(const gui::Painter& painter, gui::Rect cell, std::string_view text,
                     gui::Colour colour, bool right, float size, std::string_view family) {
    if (text.empty()) return;
    const gui::FontId font{family, size > 0.0f ? size : ImGui::GetFontSize()};
    const gui::Painter clipped = painter.with_clip_rect(cell);
    if (right)
        clipped.text({cell.max.x, cell.center().y}, gui::Align2::right_center(), text, font,
                     colour);
    else
        clipped.text({cell.min.x, cell.center().y}, gui::Align2::left_center(), text, font, colour);
}

void draw_column_cell(gui::Ui& ui, gui::Rect cell, const CellContext& c,
                      const theme::Palette& palette) {
    const auto field = column_field(c.column);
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
        if (pick && c.actions != nullptr)
            c.actions->push_back(playback::RowAction::SetRating{c.row_id, pick->stars, true});
        return;
    }
    if (c.column == PlaylistColumn::Intensity) {
        if (c.track == nullptr) return;
        ImGui::PushID("intensity");
        const gui::Response badge = intensity_badge(ui, cell, c.track->meta.intensity);
        const gui::Id menu = gui::id_with(badge.id, "menu");
        if (badge.clicked) ImGui::OpenPopupEx(menu);
        if (ImGui::BeginPopupEx(menu, ImGuiWindowFlags_AlwaysAutoResize |
                                          ImGuiWindowFlags_NoTitleBar |
                                          ImGuiWindowFlags_NoSavedSettings)) {
            if (const auto pick = intensity_menu(c.track->meta.intensity); pick && c.actions)
                c.actions->push_back(
                    playback::RowAction::SetIntensity{c.row_id, pick->level, true});
            ImGui::EndPopup();
        }
        ImGui::PopID();
        return;
    }
    static const playback::TempoRanges NO_RANGES;
    const CellText t = cell_text(c.column, c.track, c.row_colour, c.dimmed,
                                 c.ranges != nullptr ? *c.ranges : NO_RANGES, c.notation, palette);
    paint_cell_text(ui.painter(), cell, t.text, t.colour, t.right, t.size);
}

}  // namespace kestruneplayer::ui::playlist
