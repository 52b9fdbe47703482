// The Phone controller tab of the MIDI mappings editor: the pages of the
// phone's pad page, each with its name, columns and controls.

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <optional>

#include "app/app/app.hpp"
#include "app/app/remote_app.hpp"
#include "app/midi_editor/editor.hpp"
#include "app/midi_editor/pad_layout.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/dialogs/settings_window.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/midi_editor/editor_window.hpp"
#include "app/ui/midi_editor/labels.hpp"
#include "app/ui/midi_editor/widgets.hpp"
#include "app/ui/qr/qr_code.hpp"
#include "app/ui/theme/palette.hpp"
#include "control/midi_out/feedback.hpp"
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


// Without the phone remote's server there is no address to show: a note
// says so and leads to its settings.
void remote_off_note(App& app) {
    // Lowers the text to the baseline of the framed button that follows on the same line.
    ImGui::AlignTextToFramePadding();
    dialogs::coloured_text(tx("The phone controller is served by Remote control, which is off."),
                           theme::active_palette().accent);
    ImGui::SameLine();
    if (dialogs::button(tx("Remote control settings…")))
        dialogs::open_settings_at(app, dialogs::SettingsSection::Remote);
}

// The pad page's address with its QR code, beside what it is for.
void pad_address_block(const std::string& address) {
    const theme::Palette pal = theme::active_palette();
    // Each group counts as one item, so SameLine puts the whole text column beside the code
    // instead of beside its last element.
    ImGui::BeginGroup();
    {
        gui::Ui ui;
        qr_code(ui, address, 120.0f);
    }
    ImGui::EndGroup();
    ImGui::SameLine();
    ImGui::BeginGroup();
    ImGui::TextUnformatted(tx("Open this address on a phone or tablet on the same network, or scan the code:").c_str());
    {
        gui::FontScope small({gui::PROPORTIONAL, 12.0f});
        dialogs::coloured_text(address, pal.accent);
    }
    if (dialogs::button(tx("Copy"))) ImGui::SetClipboardText(address.c_str());
    ImGui::Dummy({0.0f, 4.0f});
    {
        gui::FontScope small({gui::PROPORTIONAL, 12.0f});
        dialogs::coloured_text(
            ks_core::text::tr("It is the MIDI device “{name}”: map its controls here (Learn, then touch one), and send "
                              "it lights and fader moves with out mappings.",
                              {{"name", ks_control::midi_out::PHONE_PORT}}),
            pal.text_dim);
    }
    ImGui::EndGroup();
}

// What the page buttons asked for during one frame. A single instance is shared by all the pages,
// and its indexes refer to the list as it stood while drawing; show_phone_tab applies them after
// the loop, when no page is in use any more.
struct PageRequests {
    std::optional<std::size_t> duplicate;
    std::optional<std::size_t> remove;
};

// Edits the controls of the page it is given, which is the caller's working copy. A removal is
// only reported through remove_control: erasing inside the loop would shift the following controls
// under the index and leave the reference to the current one dangling.
void pad_control_rows(PadPage& page, std::size_t page_index, std::optional<std::size_t>& remove_control) {
    const std::string id = "pad-page" + std::to_string(page_index);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {5.0f, 2.0f});
    if (!ImGui::BeginTable(id.c_str(), 5, ImGuiTableFlags_SizingFixedFit)) {
        // This way out needs its own pop. EndTable, on the other hand, may be called only when
        // BeginTable returned true.
        ImGui::PopStyleVar();
        return;
    }
    for (std::size_t c = 0; c < page.controls.size(); ++c) {
        PadControl& control = page.controls[c];
        ImGui::PushID(static_cast<int>(c));
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        // The label and the menu work on the bare number, so the values of PadKind have to follow
        // the order of the label list in widgets.cpp: 0 pad, 1 fader, 2 knob, 3 wheel.
        const std::string face = pad_control_kind_label(static_cast<std::uint8_t>(control.kind));
        if (fitted_combo("##kind", face, 90.0f)) {
            // The menu edits a byte copy, and the cast back happens only when it reports a new
            // choice.
            auto kind = static_cast<std::uint8_t>(control.kind);
            if (control_kind_menu(kind)) control.kind = static_cast<PadKind>(kind);
            ImGui::EndCombo();
        }
        describe_last(gui::WidgetKind::Button, face);
        ImGui::TableSetColumnIndex(1);
        ImGui::SetNextItemWidth(160.0f);
        ImGui::InputTextWithHint("##label", tx("Label").c_str(), &control.label);
        describe_last(gui::WidgetKind::TextEdit, "label");
        ImGui::TableSetColumnIndex(2);
        channel_field(control.channel, 44.0f);
        ImGui::TableSetColumnIndex(3);
        // Only a pad is numbered as a note; a fader, knob or wheel gets a controller number.
        note_or_cc_cell(control.kind != PadKind::Pad, control.number);
        ImGui::TableSetColumnIndex(4);
        if (ImGui::SmallButton("\u00D7")) remove_control = c;
        describe_last(gui::WidgetKind::Button, "remove control " + std::to_string(c + 1));
        if (ImGui::IsItemHovered()) show_hover_text(tx("Remove"));
        ImGui::PopID();
    }
    ImGui::EndTable();
    ImGui::PopStyleVar();
}

// One page drawn from its working copy; true when the stored page changed.
bool pad_page_body(std::vector<PadPage>& pages, std::size_t index, PageRequests& requests) {
    const theme::Palette pal = theme::active_palette();
    // Everything below edits this copy, and the comparison at the end decides whether anything
    // changed, so the single fields' return values can be ignored.
    PadPage working = pages[index];
    std::optional<std::size_t> remove_control;
    ImGui::PushID(static_cast<int>(index));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, gui::to_imgui_colour(pal.panel));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {8.0f, 8.0f});
    const float rows = static_cast<float>(working.controls.size());
    // 16 is the 8 of padding above and below, and the extra row is the header line: three controls
    // give 16 + 4 rows + 8 to spare. The count is taken before the add buttons run, so a control
    // added now is drawn at once but gets its room on the next frame.
    const float height = 16.0f + ImGui::GetFrameHeightWithSpacing() * (rows + 1.0f) + 8.0f;
    ImGui::BeginChild("page", {0.0f, height}, false, ImGuiWindowFlags_AlwaysUseWindowPadding);
    // The child has taken its padding and rounding on opening. Popping them here keeps them from
    // windows opened inside it, such as the kind combo's list.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    {
        gui::FontScope font({gui::SEMIBOLD, 13.0f});
        ImGui::SetNextItemWidth(160.0f);
        ImGui::InputText("##page-name", &working.name);
        describe_last(gui::WidgetKind::TextEdit, "page name " + std::to_string(index + 1));
    }
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tx("Columns").c_str());
    ImGui::SameLine();
    // A stored value outside 1 to 8 is pulled in before it is shown. A stored 0 becomes 1 in the
    // working copy, which then differs from the stored page, so the corrected value is saved
    // without a touch from the user.
    int cols = std::clamp<int>(working.cols, 1, 8);
    ImGui::SetNextItemWidth(40.0f);
    ImGui::DragInt("##cols", &cols, 0.1f, 1, 8, "%d", ImGuiSliderFlags_AlwaysClamp);
    working.cols = static_cast<std::uint8_t>(std::clamp(cols, 1, 8));
    static const std::pair<const char*, PadKind> ADDS[] = {
        {"+ Pad", PadKind::Pad}, {"+ Fader", PadKind::Fader}, {"+ Knob", PadKind::Knob}, {"+ Wheel", PadKind::Encoder}};
    for (const auto& [label, kind] : ADDS) {
        ImGui::SameLine();
        if (dialogs::button(tx(label))) {
            PadControl control;
            control.kind = kind;
            // The working copy is passed beside the stored pages because it may already hold
            // changes from this frame that the stored page lacks.
            control.number = me::next_pad_number(pages, working, kind);
            working.controls.push_back(std::move(control));
        }
    }
    ImGui::SameLine();
    if (dialogs::button(tx("Duplicate"))) requests.duplicate = index;
    ImGui::SameLine();
    if (dialogs::button(tx("Remove"))) requests.remove = index;
    pad_control_rows(working, index, remove_control);
    ImGui::EndChild();
    ImGui::PopID();
    // Done once the rows are finished, so no reference into the vector is in use. This removes
    // from the copy; the comparison below carries it to the stored page.
    if (remove_control && *remove_control < working.controls.size())
        working.controls.erase(working.controls.begin() + static_cast<std::ptrdiff_t>(*remove_control));
    // Compares the whole page, so an edit, an added control and a removed one are all noticed
    // here, and an untouched page costs no save.
    if (working == pages[index]) return false;
    pages[index] = std::move(working);
    return true;
}

}  // namespace

void show_phone_tab(App& app) {
    // The address is optional, and its absence is what selects the note about the server.
    if (const auto address = app::remote_address(app))
        pad_address_block(me::pad_address(*address));
    else
        remote_off_note(app);
    ImGui::Separator();
    auto& pages = app.settings.midi.pad;
    // The list is never drawn empty: after the last page is removed, the default pages come back
    // on the next frame.
    if (pages.empty()) pages = default_pad_pages();
    if (dialogs::button(tx("+ Page"))) {
        pages.push_back(me::new_pad_page(ks_core::text::tr("Page {n}", {{"n", pages.size() + 1}})));
        app.settings_changed = true;
    }
    ImGui::SameLine();
    if (dialogs::button(tx("Back to the first layout"))) {
        // Replaced before the loop, so the pages drawn and the indexes noted this frame already
        // belong to the new list.
        pages = default_pad_pages();
        app.settings_changed = true;
    }
    PageRequests requests;
    ImGui::BeginChild("pad-pages", {0.0f, 0.0f}, false);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // The flag is only raised here, never lowered, so a later unchanged page does not hide an
        // earlier change.
        if (pad_page_body(pages, i, requests)) app.settings_changed = true;
        dialogs::space(6.0f);
    }
    ImGui::EndChild();
    // The duplicate first: a page removed after it has moved one down.
    if (requests.duplicate && requests.remove && *requests.remove > *requests.duplicate) ++*requests.remove;
    // With duplicate 1 and remove 3, the copy takes place 2 and the page meant for removal moves
    // to 4, which is what the increment gives. A page at or before the duplicated one keeps its
    // index.
    if (requests.duplicate) {
        me::duplicate_pad_page(pages, *requests.duplicate);
        app.settings_changed = true;
    }
    // Checked against the size as it is now, after a possible duplicate.
    if (requests.remove && *requests.remove < pages.size()) {
        pages.erase(pages.begin() + static_cast<std::ptrdiff_t>(*requests.remove));
        app.settings_changed = true;
    }
}

}  // namespace kestruneplayer::ui::midi_editor
