/*
 * Draws one row of fixed height for each share and reports clicks by writing the share's id into
 * the caller's `requests`; no transfer is started or stopped here. A row first reserves its full
 * width, then fills from the right: the action or state, the size, and last the name, cut to the
 * width that is left. What stands at the right is chosen afresh each frame from the `transfers`
 * maps, looked up by share id, so a row changes when the caller's maps do.
 */
#include "app/ui/chat/shares_list.hpp"

#include <imgui.h>

#include <string>

#include "app/ui/chat/chat_rules.hpp"
#include "app/ui/chat/chat_widgets.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui::chat {

namespace gui = ks_platform::gui;
using gui::Rect;
using ks_core::text::translate;

namespace {

constexpr float ROW_HEIGHT = 34.0f;
constexpr gui::FontId SIZE_FONT{gui::MONOSPACE, 11.0f};
constexpr gui::FontId NAME_FONT{gui::PROPORTIONAL, 13.0f};
constexpr gui::FontId ASKED_FONT{gui::PROPORTIONAL, 12.0f};

// A plain button of the row; true when clicked.
bool row_button(gui::Row& row, std::string_view label) {
    // CalcTextSize takes a terminated string here, which a string_view doesn't promise, hence the
    // copy.
    const std::string owned(label);
    const ImVec2 text = ImGui::CalcTextSize(owned.c_str());
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    // The space is the text plus the frame padding on both sides: a label of 60 by 13 with padding
    // of 8 by 4 takes 76 by 21.
    row.place({text.x + 2.0f * pad.x, text.y + 2.0f * pad.y});
    return dialogs::button(owned);
}

}  // namespace

void shares_list(gui::Ui& ui, std::span<const ks_stream::chat::Share> shares, bool listener,
                 std::optional<ShareTransfers> transfers, ShareRequests& requests) {
    const theme::Palette pal = theme::active_palette();
    for (const auto& share : shares) {
        // The rows' buttons share their labels, so the share's id is what keeps their ImGui ids
        // apart.
        ImGui::PushID(static_cast<int>(share.id));
        const float width = std::max(ui.available_size().x, 1.0f);
        // The row takes its place; only its buttons react.
        const Rect rect = Rect::from_min_size(ui.cursor(), {width, ROW_HEIGHT});
        ui.advance_cursor_after_rect(rect);
        const gui::Painter p = ui.painter();
        p.line_segment(rect.left_bottom(), {rect.max.x, rect.max.y}, {1.0f, pal.line});
        const Rect inner = Rect::from_min_max({rect.min.x + 2.0f, rect.min.y + 4.0f}, {rect.max.x - 2.0f, rect.max.y - 4.0f});
        // Taken after the row's space is reserved, so putting it back at the end starts the next
        // row below this one, wherever the buttons left the cursor.
        const ImVec2 saved = ImGui::GetCursorScreenPos();
        {
            gui::Row row(ui, gui::Row::Direction::RightToLeft, inner);
            const kestruneplayer::chat::Download* download = nullptr;
            const std::string* fetched = nullptr;
            bool asked = false;
            if (transfers) {
                if (transfers->downloads) {
                    const auto it = transfers->downloads->find(share.id);
                    if (it != transfers->downloads->end()) download = &it->second;
                }
                if (transfers->fetched) {
                    const auto it = transfers->fetched->find(share.id);
                    if (it != transfers->fetched->end()) fetched = &it->second;
                }
                asked = transfers->asked && transfers->asked->contains(share.id);
            }
            // The first match wins: a host sees the stop button whatever the maps hold, and a
            // running download hides both "Asked…" and an earlier saved name.
            if (!listener) {
                if (row_button(row, translate("Stop sharing"))) requests.stop_sharing = share.id;
            } else if (download) {
                const Rect bar = row.place({90.0f, 8.0f});
                const float f = download_fraction(download->next, download->parts);
                p.rect_filled(bar, 4.0f, pal.panel_hi);
                // The fill is the fraction of the 90-point bar: at 0.5 it is 45 points wide.
                p.rect_filled(Rect::from_min_size(bar.min, {bar.width() * f, bar.height()}), 4.0f, pal.accent);
            } else if (asked || fetched) {
                // Fetched: the name it was saved under, which may not be its own.
                const std::string text =
                    fetched ? ks_core::text::tr("Saved as {file}", {{"file", *fetched}})
                            : std::string(translate("Asked…"));
                const Rect at = row.place(gui::Painter::text_size(ASKED_FONT, text));
                p.text(at.min, gui::Align2::left_top(), text, ASKED_FONT, pal.text_dim);
            } else if (row_button(row, translate("Download"))) {
                requests.download = share.id;
            }
            const std::string size = size_text(share.size);
            const Rect at = row.place(gui::Painter::text_size(SIZE_FONT, size));
            p.text(at.min, gui::Align2::left_top(), size, SIZE_FONT, pal.text_dim);
            const Rect left = row.remaining();
            const float h = gui::Painter::text_size(NAME_FONT, "Ag").y;
            // The height of "Ag" centres every name on the same line, whichever letters it has.
            paint_elided_text(p, {left.min.x, left.center().y - h / 2.0f}, share.name, NAME_FONT, pal.text,
                              left.width() - 4.0f);
        }
        ImGui::SetCursorScreenPos(saved);
        ImGui::PopID();
    }
}

}  // namespace kestruneplayer::ui::chat
