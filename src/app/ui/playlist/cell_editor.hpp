#pragma once
// The one tag cell being edited inline in the playlist table, and what an
// edit reports when it ends.

#include <cstdint>
#include <optional>
#include <string>

#include "app/ui/field_helpers.hpp"
#include "core/settings/records/ui_settings.hpp"
#include "library/tags/track_meta.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::playlist {

// The editable tag fields, numbered as the library numbers them (title 0,
// artist 1, album 2, album artist 3, genre 4, composer 5, remixer 6, label
// 7, grouping 8, comment 9, year 10, track number 11).
using TagField = ks_library::meta::TagField;

// The edit in progress: the text being edited with the text it began with
// (`edit.before`) and the focus request of its first frame.
struct CellEditor {
    std::uint64_t row_id = 0;
    TagField field = TagField::Title;
    EditState edit;
};

// An edit that ended: the new text, or none when it was cancelled or the
// text did not change.
struct CellEditOutcome {
    std::uint64_t row_id = 0;
    TagField field = TagField::Title;
    std::optional<std::string> text;
    bool operator==(const CellEditOutcome&) const = default;
};

// The field a column edits; none for the columns that cannot be edited
// (rating, intensity, bpm, key, time, bitrate, format).
std::optional<TagField> column_field(ks_core::settings::PlaylistColumn column);

// An edit of `field` of a row, starting from `initial` on one line (its line
// breaks and other control characters as spaces), asking for focus.
CellEditor begin_edit(std::uint64_t row_id, TagField field, std::string initial);

// The editor in `cell`: writes the outcome when the edit ends (Escape
// cancels; losing the keyboard, by Enter or a click elsewhere, commits, an
// unchanged text as cancelled).
void inline_editor(ks_platform::gui::Ui& ui, ks_platform::gui::Rect cell, CellEditor& editor,
                   std::optional<CellEditOutcome>& outcome);

}  // namespace kestruneplayer::ui::playlist
