// The Messages tab of the MIDI mappings editor: the named MIDI messages,
#include "app/ui/wrap_text.hpp"
// added, edited in place, checked, sent now and removed.

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <optional>

#include "app/app/app.hpp"
#include "app/app/midi_feedback.hpp"
#include "app/app/midi_ports.hpp"
#include "app/midi/midi_side.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/midi_editor/editor_window.hpp"
#include "app/ui/theme/palette.hpp"
#include "control/midi_out/sysex_template.hpp"
#include "core/text.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::midi_editor {

namespace gui = ks_platform::gui;
using namespace ks_core::settings;
using dialogs::describe_last;
using dialogs::tx;

namespace {

// Unpacks the theme's colour into the four floats that TextColored takes.
ImVec4 v4(gui::Colour c) { return ImGui::ColorConvertU32ToFloat4(gui::to_imgui_colour(c)); }

}  // namespace

// Draws the table straight from the settings, each row on a copy that is written back only when it
// differs. Sending and removing are noted during the loop and done after the table has closed, so
// neither the list's size nor a row's index changes while rows are being drawn.
void show_messages_tab(App& app) {
    const theme::Palette pal = theme::active_palette();
    const std::vector<std::string> names = device_names(app);
    auto& sends = app.settings.midi.sends;
    if (dialogs::button(tx("+ Message"))) {
        // The number follows the count, not the names in use: with two messages stored the new one
        // is "Message 3", even if an earlier one with that name is still there.
        const std::string name = ks_core::text::tr("Message {n}", {{"n", sends.size() + 1}});
        // A new message takes the first device offered, or an empty port when there is none. F0
        // and F7 are the bytes that open and close a SysEx message, so the user types the content
        // between them.
        sends.push_back({name, names.empty() ? std::string() : names.front(), "F0 F7", false});
    }
    ImGui::SameLine();
    {
        gui::FontScope font({gui::PROPORTIONAL, 12.0f});
        // A wrap position of 0 wraps at the right edge of the window's content.
        ImGui::PushTextWrapPos(0.0f);
        ImGui::PushStyleColor(ImGuiCol_Text, v4(pal.text_dim));
        kestruneplayer::ui::text_unformatted(tx("A device's mode, its screen's start, its lights' first state: sent by a control "
                                "(map it to “Send MIDI message”), or each time the device opens."));
        ImGui::PopStyleColor();
        ImGui::PopTextWrapPos();
    }
    dialogs::space(6.0f);
    // Optional rather than a plain index, because 0 is a real row and could not stand for "nothing
    // pressed".
    std::optional<std::size_t> send_now;
    std::optional<std::size_t> remove;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {5.0f, 3.0f});
    if (ImGui::BeginTable("midi-sends", 6, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableNextRow();
        static const char* const TITLES[] = {"#", "Name", "Device", "Bytes (hex)", "When it opens", ""};
        {
            gui::FontScope font({gui::PROPORTIONAL, 12.0f});
            for (int c = 0; c < 6; ++c) {
                ImGui::TableSetColumnIndex(c);
                // The buttons' column has an empty title and is skipped, so the empty string is
                // never looked up as a text to translate.
                if (*TITLES[c]) ImGui::TextColored(v4(pal.text_dim), "%s", tx(TITLES[c]).c_str());
            }
        }
        for (std::size_t i = 0; i < sends.size(); ++i) {
            // The fields below have the same ids in every row ("##name", "##hex"); the row index
            // on the id stack keeps them apart, so typing in one row does not reach another.
            ImGui::PushID(static_cast<int>(i));
            MidiSend s = sends[i];
            // Checked on the text as it stood before this frame's typing, so the colour and the
            // send button follow an edit one frame later. Text that does not parse is still
            // stored, which lets the user pass through half-typed bytes.
            const bool valid = ks_control::midi_out::parse_sysex_template(s.hex, 0, {}).has_value();
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::AlignTextToFramePadding();
            ImGui::TextColored(v4(pal.text_dim), "%zu", i + 1);
            ImGui::TableSetColumnIndex(1);
            ImGui::SetNextItemWidth(160.0f);
            ImGui::InputText("##name", &s.name);
            describe_last(gui::WidgetKind::TextEdit, "name " + std::to_string(i + 1));
            ImGui::TableSetColumnIndex(2);
            ImGui::SetNextItemWidth(220.0f);
            const std::string combo_id = "##send-dev" + std::to_string(i);
            // The preview is the stored port name, not an entry of the list, so a device that is
            // absent now still shows its name, with no entry marked as chosen.
            if (ImGui::BeginCombo(combo_id.c_str(), s.port.c_str())) {
                for (std::size_t k = 0; k < names.size(); ++k) {
                    // Two devices may carry the same name; the index keeps their entries' ids
                    // distinct.
                    ImGui::PushID(static_cast<int>(k));
                    if (ImGui::Selectable(names[k].c_str(), names[k] == s.port)) s.port = names[k];
                    describe_last(gui::WidgetKind::Button, names[k], true, names[k] == s.port);
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
            describe_last(gui::WidgetKind::Button, "device " + s.port);
            ImGui::TableSetColumnIndex(3);
            {
                gui::FontScope font({gui::MONOSPACE, 12.0f});
                ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(valid ? pal.text : pal.danger));
                ImGui::SetNextItemWidth(340.0f);
                ImGui::InputText("##hex", &s.hex);
                ImGui::PopStyleColor();
                describe_last(gui::WidgetKind::TextEdit, "bytes " + std::to_string(i + 1), true, valid);
            }
            ImGui::TableSetColumnIndex(4);
            ImGui::Checkbox("##on-open", &s.on_open);
            describe_last(gui::WidgetKind::Checkbox, "when it opens " + std::to_string(i + 1), true, s.on_open);
            ImGui::TableSetColumnIndex(5);
            if (dialogs::button(tx("Send now"), valid)) send_now = i;
            ImGui::SameLine();
            if (dialogs::button("\u00D7", true, tx("Remove"))) remove = i;
            // Must follow all the fields of the row, since they edit s alone. After the move s is
            // empty of use, and nothing below reads it.
            if (!(s == sends[i])) sends[i] = std::move(s);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    // The push stands before BeginTable, so the pop runs whether or not the table was drawn.
    ImGui::PopStyleVar();
    // Runs after the loop has stored the edits and before any removal, while the noted index still
    // names the row that was pressed.
    if (send_now) app::send_message(app, *send_now);
    if (remove) {
        // Send targets hold a message by its index, as target_groups builds them, so taking a row
        // out changes what later indexes point at. The editor's own function does the removal
        // rather than an erase on the vector here.
        auto p = app::editor_ports(app);
        me::remove_send(p, *remove);
    }
}

}  // namespace kestruneplayer::ui::midi_editor
