/*
 * Handles the life of one inline tag edit: column_field decides whether a column has an editable
 * field, begin_edit builds the state, and inline_editor runs once per frame until it writes an
 * outcome. The outcome stays untouched while the edit goes on, so a filled one tells the caller
 * that the edit has ended.
 */
#include "app/ui/playlist/cell_editor.hpp"

#include <imgui.h>

#include <utility>

#include "app/tabs/columns.hpp"
#include "platform/gui/one_line.hpp"

namespace kestruneplayer::ui::playlist {

namespace gui = ks_platform::gui;
using ks_core::settings::PlaylistColumn;

std::optional<TagField> column_field(PlaylistColumn column) {
    return tabs::column_def(column).editor;
}

CellEditor begin_edit(std::uint64_t row_id, TagField field, std::string initial) {
    CellEditor editor;
    editor.row_id = row_id;
    editor.field = field;
    // The field is one line: a line break in the tag shows as a space, and
    // the tag keeps it unless the text is changed.
    editor.edit.before = gui::one_line(initial);
    editor.edit.text = editor.edit.before;
    editor.edit.request_focus = true;
    return editor;
}

void inline_editor(gui::Ui&, gui::Rect cell, CellEditor& editor,
                   std::optional<CellEditOutcome>& outcome) {
    const float height = ImGui::GetFrameHeight();
    ImGui::SetCursorScreenPos({cell.min.x, cell.center().y - height / 2.0f});
    ImGui::PushID("cell-editor");
    const EditResult result = edit_field(editor.edit, std::max(cell.width(), 1.0f));
    ImGui::PopID();
    if (result == EditResult::Cancel) {
        outcome = CellEditOutcome{editor.row_id, editor.field, std::nullopt};
    } else if (result == EditResult::Commit) {
        outcome = CellEditOutcome{editor.row_id, editor.field, std::nullopt};
        // The comparison is with the one-line form, not the raw tag. Opening "a\nb", shown as "a
        // b", and committing it untouched therefore reports no text.
        if (editor.edit.text != editor.edit.before) outcome->text = editor.edit.text;
    }
}

}  // namespace kestruneplayer::ui::playlist
