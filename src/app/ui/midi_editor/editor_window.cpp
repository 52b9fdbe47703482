/*
 * Draws the MIDI mappings editor, a window with three tabs, of which the mappings tab is drawn
 * here. Each frame show_window begins the change tracking, draws the tab picked and ends the
 * tracking. The mappings tab first lists the visible rows, then handles the keys, and then draws
 * the toolbar, the import report and the table from that one list. A row is known by its RowKey, a
 * list and an index in it, so a key can outlive its row and is checked against the list before
 * use. Selection, learn row, searches, filter and history live in the shared editor state.
 */
#include "app/ui/midi_editor/editor_window.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <string_view>

#include <fmt/format.h>

#include "app/app/app.hpp"
#include "app/app/midi_feedback.hpp"
#include "app/app/midi_import.hpp"
#include "app/app/midi_ports.hpp"
#include "app/i18n/i18n.hpp"
#include "app/midi/midi_side.hpp"
#include "app/midi_editor/search_lines.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/midi_editor/close_button.hpp"
#include "app/ui/midi_editor/labels.hpp"
#include "app/ui/midi_editor/widgets.hpp"
#include "app/ui/theme/palette.hpp"
#include "control/midi/targets.hpp"
#include "control/midi_out/sysex_template.hpp"
#include "control/tsi/import.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/text_case.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/key_events.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::midi_editor {

namespace gui = ks_platform::gui;
using namespace ks_core::settings;
using dialogs::describe_last;
using dialogs::tx;
using ks_core::text::tr;
using me::RowKey;
using me::RowKind;

namespace {

// ImGui takes the id from the ### on, so the translated title in front can change with the
// language while the window keeps its place and size. takes_keys also recognises the window by
// this ending.
constexpr std::string_view WINDOW_ID = "###midi-editor";

// GLFW's key numbers of the editing keys.
constexpr int KEY_A = 65, KEY_C = 67, KEY_D = 68, KEY_V = 86, KEY_X = 88, KEY_Y = 89, KEY_Z = 90;
constexpr int KEY_DELETE = 261;

me::EditorState& state(App& app) { return app.midi->editor; }

const ks_core::logging::Logger& log() { return ks_core::logging::module<"kestruneplayer::ui::midi_editor">(); }

ImVec4 v4(gui::Colour c) { return ImGui::ColorConvertU32ToFloat4(gui::to_imgui_colour(c)); }

// Belongs to the item drawn just before the call. The flag lets disabled items explain themselves
// too.
void tooltip(std::string_view text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        show_hover_text(std::string(text));
}

std::vector<std::string> input_port_names(App& app) {
    std::vector<std::string> out;
    // Without an open MIDI input the list is simply empty.
    if (app.midi->input)
        for (const auto& p : app.midi->input->ports()) out.push_back(p.name);
    return out;
}

std::vector<std::string> output_port_names(App& app) {
    std::vector<std::string> out;
    for (const auto& p : app::output_ports(app)) out.push_back(p.name);
    return out;
}

std::string source_label(App& app, const OutSource& s) {
    return out_source_label(s, [&app](const MidiTarget& t) { return app::target_label(app, t); });
}

// Items of a row that wraps: `width` is the next item's; it goes on the
// same line when it fits there.
class Wrap {
  public:
    // Call this before drawing an item and done() straight after it. ImGui has already moved to a
    // new line, so SameLine is what keeps the item on the old one. With a right edge of 600, a
    // last item ending at 500 and a spacing of 8, a width of 90 ends at 598 and stays, while 100
    // would end at 608 and wraps.
    void next(float width) {
        if (!first_) {
            const float spacing = ImGui::GetStyle().ItemSpacing.x;
            // The content region is measured from the window's corner, while item rectangles are
            // in screen coordinates, so the window's position is added before they are compared.
            const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
            if (last_right_ + spacing + width <= right) ImGui::SameLine();
        }
        first_ = false;
    }
    void done() { last_right_ = ImGui::GetItemRectMax().x; }
    void separator() {
        next(9.0f);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float h = ImGui::GetFrameHeight();
        ImGui::Dummy({9.0f, h});
        ImGui::GetWindowDrawList()->AddLine({at.x + 4.0f, at.y + 2.0f}, {at.x + 4.0f, at.y + h - 2.0f},
                                            ImGui::GetColorU32(ImGuiCol_Separator));
        // The line goes straight to the draw list and is no item, so the last item is still the
        // Dummy and done() reads its edge.
        done();
    }

  private:
    bool first_ = true;
    float last_right_ = 0.0f;
};

float button_width(const std::string& label) {
    // The `true` leaves out what follows ## in a label, so hidden id text takes no room in the
    // width.
    return ImGui::CalcTextSize(label.c_str(), nullptr, true).x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

// A button of the toolbar; true when clicked.
bool bar_button(Wrap& wrap, const std::string& label, bool enabled, std::string_view hover,
                bool selected = false) {
    wrap.next(button_width(label));
    if (selected) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    const bool clicked = dialogs::button(label, enabled, hover);
    if (selected) ImGui::PopStyleColor();
    // Has to come before anything else is drawn: it reads the rectangle of the last item, which is
    // still the button here.
    wrap.done();
    return clicked;
}

// A menu button: its menu opens below it.
void menu_button(Wrap& wrap, const std::string& label, bool enabled, std::string_view hover,
                 const char* popup, const std::function<void()>& items) {
    const bool clicked = bar_button(wrap, label, enabled, hover);
    // Read while the button is still the last item, since the popup's own items would replace it.
    // The popup's top left corner then goes to the button's bottom left one.
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    if (clicked) ImGui::OpenPopup(popup);
    // BeginPopup uses up this position even when the popup is closed, so it doesn't carry over to
    // the next window drawn.
    ImGui::SetNextWindowPos({min.x, max.y}, ImGuiCond_Appearing);
    if (ImGui::BeginPopup(popup)) {
        items();
        ImGui::EndPopup();
    }
}

// --- the pickers -------------------------------------------------------------

// The groups' entries that hold every word, each group under its title;
// the entry clicked, if any.
template <class T, class Label>
std::optional<T> pick_list(const std::vector<PickGroup<T>>& groups, const std::vector<std::string>& words,
                           Label&& label) {
    std::optional<T> picked;
    // Counts on across the groups, so an entry that stands in two of them still gets an id of its
    // own.
    int id = 0;
    for (const auto& g : groups) {
        bool titled = false;
        for (const T& entry : g.entries) {
            const std::string text = label(entry);
            // The same matcher as for the rows, given no device filter and no port, so just the
            // words are compared with the label in lower case.
            if (!me::learn_target_matches({}, words, {}, ks_core::lower_case(text))) continue;
            // The title waits for the group's first match, so a group with none leaves no empty
            // heading behind.
            if (!titled) {
                titled = true;
                gui::FontScope font({gui::PROPORTIONAL, 12.0f});
                dialogs::coloured_text(tx(g.title), theme::active_palette().text_dim);
            }
            ImGui::PushID(id++);
            if (dialogs::button(text)) {
                picked = entry;
                ImGui::CloseCurrentPopup();
            }
            ImGui::PopID();
        }
    }
    return picked;
}

// The frame of a picker: the search field on the shared search text, then
// the list in a scroll area at most 420 points high.
template <class T, class Label>
std::optional<T> picker_frame(App& app, std::string_view hint, const std::vector<PickGroup<T>>& groups,
                              Label&& label) {
    // One search text serves the pickers of both kinds of row. It is emptied by function_cell
    // after a pick; a picker closed without one leaves its text for the next to open.
    auto& search = state(app).function_search;
    ImGui::Dummy({380.0f, 0.0f});
    // Gives the field the keyboard when the popup opens and again whenever nothing is active, so
    // typing goes on searching after a scroll or a click beside it. An item being pressed is
    // active, and taking the focus then would disturb the click.
    if (ImGui::IsWindowAppearing() || !ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(380.0f);
    const std::string hint_text(hint);
    ImGui::InputTextWithHint("##function-search", hint_text.c_str(), &search);
    describe_last(gui::WidgetKind::TextEdit, hint_text);
    const std::vector<std::string> words = me::search_words(search);
    std::optional<T> picked;
    ImGui::BeginChild("##choices", {380.0f, 420.0f}, false);
    picked = pick_list(groups, words, label);
    // EndChild is due whatever BeginChild returned, unlike the End calls of popups, combos and
    // tables.
    ImGui::EndChild();
    return picked;
}

// --- one row -----------------------------------------------------------------

void in_message_cell(App& app, MidiMapping& m, RowKey key) {
    const theme::Palette pal = theme::active_palette();
    // While this row waits for a learn, the prompt stands in for the fields, so the message can't
    // be edited by hand until the learn ends.
    if (state(app).learn_row == key) {
        dialogs::coloured_text(tx("Move a control…"), pal.accent);
        return;
    }
    static const char* const KINDS[] = {"CC", "Note", "14-bit CC", "NRPN", "Pitch bend"};
    // The position is an index into KINDS, so the array has to keep the order that
    // in_kind_position and with_in_kind use. The label lambda also goes by position: 0 and 3, CC
    // and NRPN, are shown untranslated.
    int position = me::in_kind_position(m.control.kind);
    const auto label = [](int i) { return i == 0 || i == 3 ? std::string(KINDS[i]) : tx(KINDS[i]); };
    const std::string face = label(position);
    if (fitted_combo("##kind", face, 64.0f)) {
        for (int i = 0; i < 5; ++i)
            if (dialogs::choice(label(i), i == position, fmt::format("k{}", i))) position = i;
        ImGui::EndCombo();
    }
    describe_last(gui::WidgetKind::Button, face);
    // Runs in each frame, picked or not, and before the switch, so the number field below already
    // fits a kind picked in this frame.
    m.control = me::with_in_kind(m.control, position);
    switch (m.control.kind) {
        case MidiControlKind::Cc:
            ImGui::SameLine();
            number_field(m.control.number, 127, false);
            break;
        case MidiControlKind::Note:
            ImGui::SameLine();
            number_field(m.control.number, 127, true);
            break;
        case MidiControlKind::Cc14:
            ImGui::SameLine();
            cc14_field(m.control.number);
            break;
        case MidiControlKind::Nrpn:
            ImGui::SameLine();
            nrpn_field(m.control.number);
            break;
        // Pitch bend has no number to edit, so nothing is drawn and no SameLine is asked for.
        case MidiControlKind::PitchBend:
            break;
    }
    // These two kinds carry a value in two halves, so the order of the halves matters for them
    // alone.
    if (m.control.kind == MidiControlKind::Cc14 || m.control.kind == MidiControlKind::Nrpn) {
        ImGui::SameLine();
        const std::string lsb = tx("LSB first");
        ImGui::Checkbox(lsb.c_str(), &m.lsb_first);
        describe_last(gui::WidgetKind::Checkbox, lsb, true, m.lsb_first);
        tooltip(tx("The device sends a value's low half (LSB) before its high half (MSB)"));
    }
}

void out_message_cell(App& app, MidiOutMapping& m, RowKey key) {
    const theme::Palette pal = theme::active_palette();
    if (state(app).learn_row == key) {
        dialogs::coloured_text(tx("Press its button…"), pal.accent);
        return;
    }
    static const char* const KINDS[] = {"CC", "Note", "Pitch", "SysEx", "14-bit CC", "NRPN"};
    int position = me::out_kind_position(m.message.kind);
    // "Pitch" is the pitch-bend message here, not a knob's pitch.
    const auto label = [](int i) {
        if (i == 2) return std::string(ks_core::text::translate_sense("Pitch ‹the MIDI message›"));
        return i == 1 || i == 4 ? tx(KINDS[i]) : std::string(KINDS[i]);
    };
    const std::string face = label(position);
    if (fitted_combo("##kind", face, 64.0f)) {
        for (int i = 0; i < 6; ++i)
            if (dialogs::choice(label(i), i == position, fmt::format("k{}", i))) position = i;
        ImGui::EndCombo();
    }
    describe_last(gui::WidgetKind::Button, face);
    m.message = me::with_out_kind(m.message, position);
    // Asked for once for all the kinds, which is why pitch bend, having no field, has to end the
    // line again with NewLine below.
    ImGui::SameLine();
    switch (m.message.kind) {
        case OutMessageKind::Cc: number_field(m.message.number, 127, false); break;
        case OutMessageKind::Note: number_field(m.message.number, 127, true); break;
        case OutMessageKind::Cc14: cc14_field(m.message.number); break;
        case OutMessageKind::Nrpn: nrpn_field(m.message.number); break;
        case OutMessageKind::PitchBend: ImGui::NewLine(); break;
        case OutMessageKind::SysEx: {
            // A trial run with the value 0 and no text, made in each frame to see whether the
            // template parses. The result picks the text colour and goes into the description, but
            // a template that fails stays in the row as typed, so it can be finished over several
            // frames.
            const bool valid = ks_control::midi_out::parse_sysex_template(m.message.sysex, 0, {}).has_value();
            gui::FontScope font({gui::PROPORTIONAL, 11.5f});
            ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(valid ? pal.text : pal.danger));
            ImGui::SetNextItemWidth(-FLT_MIN);
            ImGui::InputText("##sysex", &m.message.sysex);
            ImGui::PopStyleColor();
            describe_last(gui::WidgetKind::TextEdit, "sysex", true, valid);
            tooltip(tx("Hex bytes; {v} is the value, {text:16} the text (16 characters)"));
            break;
        }
    }
}

void in_mode_cell(MidiMapping& m) {
    // The same mode can read differently for a wheel function or a high-resolution control, so
    // both facts go into the face and into the list's labels alike.
    const bool wheel = me::is_wheel_target(m.target);
    const bool high = me::is_high_resolution(m.control);
    const std::string face = mode_label(m.mode, wheel, high);
    if (fitted_combo("##mode", face, 150.0f)) {
        for (const ControlMode mode : MODE_ORDER)
            if (dialogs::choice(mode_label(mode, wheel, high), mode == m.mode,
                                fmt::format("m{}", static_cast<int>(mode))))
                m.mode = mode;
        ImGui::EndCombo();
    }
    describe_last(gui::WidgetKind::Button, face);
}

void out_range_cell(MidiOutMapping& m) {
    const auto drag = [](const char* id, std::uint8_t& v, std::string_view hover) {
        // DragInt needs an int, so the byte is edited as a copy and stored when it changes. At 0.2
        // a point, a drag of 50 points moves the value by about 10. The clamp also holds for typed
        // values: 300 becomes 127, where plain narrowing would give 44.
        int value = v;
        ImGui::SetNextItemWidth(40.0f);
        if (ImGui::DragInt(id, &value, 0.2f, 0, 127, "%d", ImGuiSliderFlags_AlwaysClamp))
            v = static_cast<std::uint8_t>(std::clamp(value, 0, 127));
        tooltip(hover);
    };
    drag("##lo", m.lo, tx("Sent for off (a knob's lowest)"));
    ImGui::SameLine();
    ImGui::TextUnformatted("\u2013");
    ImGui::SameLine();
    drag("##hi", m.hi, tx("Sent for on (a knob's highest)"));
    ImGui::SameLine();
    const std::string inv = tx("inv");
    ImGui::Checkbox(inv.c_str(), &m.invert);
    tooltip(tx("Turned around: on sends the low value"));
}

// The Function cell's button and, while it is open, its picker: what was
// picked in this frame, if anything (the shared search is emptied then).
template <class T, class Groups, class Label>
std::optional<T> function_cell(App& app, const std::string& face, std::string_view hint, Groups&& groups,
                               Label&& label) {
    ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, {0.0f, 0.5f});
    // The popup's id comes from the row's id stack and not from the face, so rows don't share a
    // picker, and the picker stays open if the face changes under it.
    if (ImGui::Button((face + "##function").c_str(), {-FLT_MIN, 0.0f})) ImGui::OpenPopup("pick");
    ImGui::PopStyleVar();
    describe_last(gui::WidgetKind::Button, face);
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImGui::SetNextWindowPos({min.x, max.y}, ImGuiCond_Appearing);
    if (!ImGui::BeginPopup("pick")) return std::nullopt;
    // `groups` is called here and nowhere else in the cell, so a closed picker costs no list.
    std::optional<T> picked = picker_frame(app, hint, groups(), label);
    ImGui::EndPopup();
    if (picked) state(app).function_search.clear();
    return picked;
}

void in_function_cell(App& app, MidiMapping& m) {
    const auto label = [&app](const MidiTarget& t) { return app::target_label(app, t); };
    // The groups are made only while the picker is open.
    const auto groups = [&app] { return target_groups(app.settings.midi.sends.size()); };
    const auto picked = function_cell<MidiTarget>(app, label(m.target), tx("Search the functions…"), groups, label);
    if (!picked) return;
    m.target = *picked;
    // Comes after the new target is stored, because the mode that suits depends on it as well as
    // on the control and the mode so far.
    m.mode = me::mode_after_pick(m.target, m.control, m.mode);
}

void out_function_cell(App& app, MidiOutMapping& m) {
    // Made once and kept, since the sources don't depend on the app's settings. The input side's
    // groups do, through the number of sends, so those are made anew. The explicit return type
    // below hands out a reference; without it the lambda would copy the list in each frame.
    static const auto groups = source_groups();
    const auto label = [&app](const OutSource& s) { return source_label(app, s); };
    if (const auto picked = function_cell<OutSource>(
            app, label(m.source), tx("Search: a function's light or value, the beat, a level, a text…"),
            []() -> const std::vector<PickGroup<OutSource>>& { return groups; }, label))
        m.source = *picked;
}

void comment_cell(std::string& comment) {
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputTextWithHint("##comment", "\u2026", &comment);
    describe_last(gui::WidgetKind::TextEdit, "comment");
}

// Columns 1 to 4, which both kinds of mapping have in common; `M` has to offer `enabled`, `port`
// and `channel`. The rest of the row is drawn by row_cells, and column 0 by show_row.
template <class M>
void common_cells(M& m, RowKey key, const std::vector<std::string>& names, bool input) {
    const theme::Palette pal = theme::active_palette();
    ImGui::TableSetColumnIndex(1);
    ImGui::Checkbox("##on", &m.enabled);
    describe_last(gui::WidgetKind::Checkbox, "on", true, m.enabled);
    tooltip(tx(input ? "On: it acts; off: kept, doing nothing" : "On: it is sent; off: kept, not sent"));
    ImGui::TableSetColumnIndex(2);
    {
        gui::FontScope font({gui::PROPORTIONAL, 11.5f});
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(v4(input ? pal.accent : pal.ok), "%s", input ? "IN" : "OUT");
    }
    ImGui::TableSetColumnIndex(3);
    // The number tells the device boxes apart: the kind times a million plus the index, so the in
    // row and the out row at index 7 differ as long as a list stays below a million rows.
    device_combo(static_cast<int>(key.kind) * 1'000'000 + static_cast<int>(key.index), m.port, names);
    ImGui::TableSetColumnIndex(4);
    channel_field(m.channel);
}

// Cells 2 to 9 of a row drawn on a working copy, which takes the stored
// mapping's place when it differs.
template <class M, class Message, class Mode, class Function>
void row_cells(std::vector<M>& list, RowKey key, const std::vector<std::string>& names, bool input,
               Message&& message, Mode&& mode, Function&& function) {
    // The cells change the copy freely and needn't report whether they did: the comparison at the
    // end finds out. The caller has to have checked the index, as this line reads the list without
    // looking.
    M m = list[key.index];
    common_cells(m, key, names, input);
    ImGui::TableSetColumnIndex(5);
    message(m);
    ImGui::TableSetColumnIndex(6);
    mode(m);
    ImGui::TableSetColumnIndex(7);
    function(m);
    ImGui::TableSetColumnIndex(8);
    comment_cell(m.comment);
    // The index is checked once more before storing, in case the list became shorter while the
    // cells were drawn. An unchanged row isn't written.
    if (key.index < list.size() && !(m == list[key.index])) list[key.index] = std::move(m);
}

void show_row(App& app, RowKey key, const std::vector<std::string>& names) {
    auto& st = state(app);
    auto& midi = app.settings.midi;
    ImGui::TableSetColumnIndex(0);
    bool picked = st.selection.contains(key);
    if (ImGui::Checkbox("##pick", &picked)) {
        if (picked)
            st.selection.insert(key);
        else
            st.selection.erase(key);
    }
    // Counted from 1 for the reader: the in row at index 2 is "pick in3".
    describe_last(gui::WidgetKind::Checkbox, fmt::format("pick {}{}", key.kind == RowKind::In ? "in" : "out",
                                                         key.index + 1),
                  true, picked);
    // The rows were listed before this frame's keys and toolbar ran, and either may have removed
    // mappings since. A key that now points past the end gets its check box but no other cells,
    // and the next frame's list no longer holds it.
    if (key.kind == RowKind::In && key.index < midi.mappings.size())
        row_cells(midi.mappings, key, names, true, [&](MidiMapping& m) { in_message_cell(app, m, key); },
                  in_mode_cell, [&](MidiMapping& m) { in_function_cell(app, m); });
    else if (key.kind == RowKind::Out && key.index < midi.outs.size())
        row_cells(midi.outs, key, names, false, [&](MidiOutMapping& m) { out_message_cell(app, m, key); },
                  out_range_cell, [&](MidiOutMapping& m) { out_function_cell(app, m); });
}

void mappings_table(App& app, const std::vector<RowKey>& rows, const std::vector<std::string>& names) {
    const theme::Palette pal = theme::active_palette();
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY | ImGuiTableFlags_ScrollX |
                                  ImGuiTableFlags_Resizable | ImGuiTableFlags_BordersInnerV |
                                  ImGuiTableFlags_SizingFixedFit;
    // Narrower than its columns, the table scrolls sideways; the comment
    // takes what is left and at least 100 points.
    const float inner = std::max(ImGui::GetContentRegionAvail().x, 1076.0f);
    // EndTable may be called just when BeginTable returned true, hence the early return.
    if (!ImGui::BeginTable("midi-mappings", 9, flags, {0.0f, 0.0f}, inner)) return;
    // Keeps the header row in view while the rows scroll; no column is frozen.
    ImGui::TableSetupScrollFreeze(0, 1);
    const auto fixed = ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize;
    // The eight fixed columns add up to 22 + 22 + 38 + 190 + 52 + 200 + 170 + 280 = 974, which
    // leaves 102 of the least width of 1076 for the comment, before padding. Widening a column
    // means raising that 1076 too. The names given here identify the columns and aren't shown.
    ImGui::TableSetupColumn("##pick", fixed, 22.0f);
    ImGui::TableSetupColumn("##on", fixed, 22.0f);
    ImGui::TableSetupColumn("way", fixed, 38.0f);
    ImGui::TableSetupColumn("device", ImGuiTableColumnFlags_WidthFixed, 190.0f);
    ImGui::TableSetupColumn("ch", fixed, 52.0f);
    ImGui::TableSetupColumn("message", ImGuiTableColumnFlags_WidthFixed, 200.0f);
    ImGui::TableSetupColumn("mode", ImGuiTableColumnFlags_WidthFixed, 170.0f);
    ImGui::TableSetupColumn("function", ImGuiTableColumnFlags_WidthFixed, 280.0f);
    ImGui::TableSetupColumn("comment", ImGuiTableColumnFlags_WidthStretch);
    // The header: the titles in the dim colour, the first two columns bare.
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
    // In the order of the columns set up above. The header is drawn by hand from these, so
    // translated titles leave the columns' ids alone.
    static const char* const TITLES[] = {"", "", "Way", "Device", "Ch", "Message", "Mode / range", "Function", "Comment"};
    for (int c = 0; c < 9; ++c) {
        ImGui::TableSetColumnIndex(c);
        if (*TITLES[c]) ImGui::TextColored(v4(pal.text_dim), "%s", tx(TITLES[c]).c_str());
    }
    // Just the rows in view are drawn, so a long list costs little. The clipper works out the
    // others' places from one row's height, so the rows have to stay equally high.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(rows.size()));
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const RowKey key = rows[static_cast<std::size_t>(i)];
            ImGui::TableNextRow();
            // RowBg1 is painted over the alternating RowBg0, so a picked row keeps its striping
            // under the tint.
            if (state(app).selection.contains(key))
                ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg1, ImGui::GetColorU32(ImGuiCol_Header));
            // Both parts are needed: the in row and the out row at the same index would otherwise
            // share the ids of their widgets and react together.
            ImGui::PushID(static_cast<int>(key.kind));
            ImGui::PushID(static_cast<int>(key.index));
            show_row(app, key, names);
            ImGui::PopID();
            ImGui::PopID();
        }
    }
    ImGui::EndTable();
}

// --- the toolbar and its menus ---------------------------------------------

void duplicate_menu(App& app) {
    struct Entry {
        const char* label;
        std::uint8_t deck, channel;
        const char* hover;
    };
    // Deck and channel are steps to add to the copies, 0 leaving them as they are. The first entry
    // does the same as Ctrl+D, which passes 0 and 0.
    static const Entry ENTRIES[] = {
        {"As they are", 0, 0, nullptr},
        {"For the next deck", 1, 0, "Deck 1's functions become deck 2's (deck 4's, deck 1's)"},
        {"On the next MIDI channel", 0, 1, nullptr},
        {"For the next deck, on the next channel", 1, 1, nullptr},
    };
    for (const Entry& e : ENTRIES) {
        if (dialogs::button(tx(e.label), true, e.hover ? tx(e.hover) : std::string())) {
            auto p = app::editor_ports(app);
            me::duplicate_selection(p, e.deck, e.channel);
            ImGui::CloseCurrentPopup();
        }
    }
}

void device_menu(App& app, const std::vector<std::string>& names) {
    auto p = app::editor_ports(app);
    for (std::size_t i = 0; i < names.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        if (dialogs::button(names[i])) {
            me::set_selection_port(p, names[i]);
            ImGui::CloseCurrentPopup();
        }
        ImGui::PopID();
    }
    ImGui::Separator();
    const std::string channel = tx("MIDI channel");
    const bool open = ImGui::BeginMenu(channel.c_str());
    describe_last(gui::WidgetKind::Button, channel);
    // EndMenu is due just for an open menu. The description comes before this, so the closed entry
    // is described too.
    if (!open) return;
    for (int n = 1; n <= 16; ++n)
        if (dialogs::button(tr("Channel {n}", {{"n", n}}))) {
            // Shown as 1 to 16 but stored from 0: "Channel 10" sets 9.
            me::set_selection_channel(p, static_cast<std::uint8_t>(n - 1));
            ImGui::CloseCurrentPopup();
        }
    ImGui::EndMenu();
}

void device_filter_menu(me::EditorState& st, const std::vector<std::string>& names) {
    // An empty filter means no filtering, so there is no state that hides everything: unticking
    // the last device brings back all of them. The check boxes leave the popup open, so several
    // can be ticked in one go.
    if (dialogs::choice(tx("All devices"), st.device_filter.empty(), "all-devices")) st.device_filter.clear();
    ImGui::Separator();
    for (std::size_t i = 0; i < names.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        bool in = st.device_filter.contains(names[i]);
        if (ImGui::Checkbox(names[i].c_str(), &in)) {
            if (in)
                st.device_filter.insert(names[i]);
            else
                st.device_filter.erase(names[i]);
        }
        describe_last(gui::WidgetKind::Checkbox, names[i], true, in);
        ImGui::PopID();
    }
}

void import_menu(App& app) {
    if (dialogs::button(tx("A Traktor mapping (.tsi)…"))) {
        app::choose_traktor_file(app);
        ImGui::CloseCurrentPopup();
    }
}

// A second press ends the wait, whatever is selected by then. Starting needs exactly one picked
// row; with none or several nothing happens.
void start_or_end_learn(me::EditorState& st) {
    if (st.learn_row)
        st.learn_row.reset();
    else if (st.selection.size() == 1)
        st.learn_row = *st.selection.begin();
}

void mappings_toolbar(App& app, const std::vector<std::string>& names, const std::vector<RowKey>& rows) {
    auto& st = state(app);
    const auto& midi = app.settings.midi;
    const bool picked = !st.selection.empty();
    Wrap wrap;
    if (bar_button(wrap, tx("+ In"), true, tx("A control of a device: what it does"))) {
        auto p = app::editor_ports(app);
        me::add_mappings(p, {me::MappingRow(me::new_input_row(me::first_device(st, names)))});
    }
    if (bar_button(wrap, tx("+ Out"), true, tx("A light, a fader, a screen of a device: what it is sent"))) {
        auto p = app::editor_ports(app);
        me::add_mappings(p, {me::MappingRow(me::new_output_row(me::first_device(st, names)))});
    }
    wrap.separator();
    const bool waiting = st.learn_row.has_value();
    // Stays enabled while waiting even if the selection has changed, since the button is also the
    // way to end the wait. `waiting` was read before the click, so the button changes its face in
    // the next frame.
    if (bar_button(wrap, tx(waiting ? "Waiting… (Esc)" : "Learn"), waiting || st.selection.size() == 1,
                   tx("The next message a controller sends goes in the row picked"), waiting))
        start_or_end_learn(st);
    wrap.separator();
    if (bar_button(wrap, tx("Copy"), picked, "Ctrl+C")) {
        auto p = app::editor_ports(app);
        // With nothing copied there is no text, and the system clipboard keeps what it held.
        if (auto text = me::copy_selection(p)) ImGui::SetClipboardText(text->c_str());
    }
    // The button pastes the rows kept in the editor's state, while Ctrl+V reads the system
    // clipboard's text. That is why it is enabled by `copied` and not by what the clipboard holds.
    if (bar_button(wrap, tx("Paste"), !st.copied.empty(), "Ctrl+V")) {
        auto p = app::editor_ports(app);
        me::add_mappings(p, st.copied);
    }
    menu_button(wrap, tx("Duplicate ▼"), picked, "Ctrl+D", "duplicate-menu", [&] { duplicate_menu(app); });
    if (bar_button(wrap, tx("Delete"), picked, "Del")) {
        auto p = app::editor_ports(app);
        me::delete_selection(p);
    }
    menu_button(wrap, tx("Device ▼"), picked, tx("The rows picked: on another device, or another MIDI channel"),
                "device-menu", [&] { device_menu(app, names); });
    wrap.separator();
    if (bar_button(wrap, tx("Undo"), !st.history.undo.empty(), "Ctrl+Z")) {
        auto p = app::editor_ports(app);
        me::undo(p);
    }
    if (bar_button(wrap, tx("Redo"), !st.history.redo.empty(), "Ctrl+Y")) {
        auto p = app::editor_ports(app);
        me::redo(p);
    }
    wrap.separator();
    // 240 points, or the hint's whole width where a language's runs longer.
    const std::string hint = tx("Search: device, function, CC 7, note, comment…");
    const float search_width =
        std::max(240.0f, ImGui::CalcTextSize(hint.c_str()).x + 2.0f * ImGui::GetStyle().FramePadding.x + 4.0f);
    // The width has to be known before the field is drawn, as it decides whether the field wraps;
    // the same number then sets the field's size.
    wrap.next(search_width);
    ImGui::SetNextItemWidth(search_width);
    ImGui::InputTextWithHint("##midi-search", hint.c_str(), &st.search);
    describe_last(gui::WidgetKind::TextEdit, hint);
    wrap.done();
    // The label changes with the filter, but the popup has its own fixed name, so ticking devices
    // doesn't close the menu.
    const std::string filter =
        (st.device_filter.empty()
             ? tx("All devices")
             : i18n::translate_plural(st.device_filter.size(), "{n} device", "{n} devices")) +
        " \u25BC";
    menu_button(wrap, filter, true, {}, "device-filter", [&] { device_filter_menu(st, names); });
    wrap.separator();
    menu_button(wrap, tx("Import ▼"), true, {}, "import-menu", [&] { import_menu(app); });
    const std::string count = tr("{shown} of {all}", {{"shown", rows.size()}, {"all", midi.mappings.size() + midi.outs.size()}});
    // Set before the measuring, so the width is that of the smaller text that is drawn.
    gui::FontScope font({gui::PROPORTIONAL, 12.0f});
    wrap.next(ImGui::CalcTextSize(count.c_str()).x);
    ImGui::AlignTextToFramePadding();
    dialogs::coloured_text(count, theme::active_palette().text_dim);
    wrap.done();
}

// The report of the last Traktor import, between the toolbar and the table.
void tsi_report_panel(App& app) {
    auto& report = app.midi->traktor_import;
    if (!report) return;
    const theme::Palette pal = theme::active_palette();
    // The close is carried out at the very end, because `report` is read all the way down and must
    // not be reset under that.
    bool close = false;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, gui::to_imgui_colour(pal.panel));
    ImGui::PushStyleColor(ImGuiCol_Border, gui::to_imgui_colour(pal.accent));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {8.0f, 8.0f});
    // As tall as what it held last frame (a child does not take the height
    // of its contents by itself), so the table keeps the rest of the tab.
    gui::Memory& memory = gui::Context::current().memory();
    const gui::Id height_key = gui::id_with(ImGui::GetID("tsi-report"), "height");
    const float first = ImGui::GetFrameHeight() + 16.0f;
    // The first frame has no kept height and takes one line with the padding of 8 above and below
    // it, the 16 in `first`.
    ImGui::BeginChild("tsi-report", {0.0f, memory.get_float(height_key).value_or(first)}, true,
                      ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar |
                          ImGuiWindowFlags_NoScrollWithMouse);
    // The child took its look from these when it began. Popping them here, two of each, keeps them
    // off the widgets inside.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
    std::uint32_t skipped = 0;
    // Adds up the occurrences, not the entries: one skipped 3 times and another skipped twice
    // count as 5, though the list below has two lines.
    for (const auto& [key, n] : report->skipped) skipped += n;
    {
        gui::FontScope font({gui::SEMIBOLD, 13.0f});
        const std::string heading = tr("{file}: {ins} in and {outs} out mappings came in, {skipped} didn't.",
                                       {{"file", report->file_name},
                                        {"ins", report->mappings.size()},
                                        {"outs", report->outs.size()},
                                        {"skipped", skipped}});
        ImGui::AlignTextToFramePadding();
        dialogs::coloured_text(heading, pal.text);
    }
    ImGui::SameLine();
    gui::Ui close_ui;
    close_button(close_ui, close);
    if (report->conditional > 0)
        dialogs::coloured_text(
            i18n::translate_plural(report->conditional,
                                   "{n} needed a modifier or a state: it came in switched off, its condition in its comment.",
                                   "{n} needed a modifier or a state: they came in switched off, their condition in their comments."),
            pal.text_dim);
    const bool no_port =
        std::any_of(report->mappings.begin(), report->mappings.end(), [](const auto& m) { return m.port.empty(); }) ||
        std::any_of(report->outs.begin(), report->outs.end(), [](const auto& m) { return m.port.empty(); });
    if (no_port)
        dialogs::coloured_text(tx("Traktor's mapping didn't name its device: pick the rows and choose one with “Device”."),
                               pal.accent);
    if (!report->skipped.empty()) {
        const std::string title = tx("What didn't come in");
        // The id is the part from ### on, so the section stays open when the language changes its
        // title.
        const bool open = ImGui::CollapsingHeader((title + "###tsi-skipped").c_str());
        describe_last(gui::WidgetKind::Button, title);
        if (open) {
            const float line = ImGui::GetTextLineHeightWithSpacing();
            // As high as its lines, up to 160: with lines of 17, three take 3 × 17 + 4 = 55, while
            // ten would take 174 and scroll inside 160.
            ImGui::BeginChild("##skipped", {0.0f, std::min(160.0f, line * static_cast<float>(report->skipped.size()) + 4.0f)});
            for (const auto& [key, n] : report->skipped)
                ImGui::TextUnformatted(fmt::format("{} \u00D7{} \u2014 {}", key.first, n,
                                                   tx(ks_control::tsi::skip_reason_text(key.second)))
                                           .c_str());
            ImGui::EndChild();
        }
    }
    // The end of the contents and the frame's bottom margin and border.
    memory.set_float(height_key, ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + 8.0f + 1.0f);
    ImGui::EndChild();
    if (close) report.reset();
}

// The keys of the tab while the pointer is over the window and no text is
// being edited; the frame's presses came in its key events.
void handle_mappings_keys(App& app, const std::vector<RowKey>& rows) {
    if (!takes_keys(app)) return;
    // The presses are gathered first and carried out below in a fixed order, so a key repeated
    // within one frame acts once.
    bool copy = false, cut = false, paste = false, duplicate = false, remove = false, undo_key = false,
         redo_key = false, all = false;
    for (const gui::KeyEvent& e : gui::key_events(gui::Context::current())) {
        if (e.ctrl && e.key == KEY_D) duplicate = true;
        else if (!e.ctrl && e.key == KEY_DELETE) remove = true;
        else if (e.ctrl && !e.shift && e.key == KEY_Z) undo_key = true;
        else if (e.ctrl && (e.key == KEY_Y || (e.shift && e.key == KEY_Z))) redo_key = true;
        else if (e.ctrl && e.key == KEY_A) all = true;
        else if (e.ctrl && e.key == KEY_C) copy = true;
        else if (e.ctrl && e.key == KEY_X) cut = true;
        else if (e.ctrl && e.key == KEY_V) paste = true;
    }
    auto p = app::editor_ports(app);
    if (copy || cut) {
        // Cutting is copying and then deleting; the other way round the selected rows would be
        // gone before they were copied.
        if (auto text = me::copy_selection(p)) ImGui::SetClipboardText(text->c_str());
        if (cut) me::delete_selection(p);
    }
    if (paste) {
        const char* text = ImGui::GetClipboardText();
        // ImGui may give null when the clipboard has no text, and a string_view can't be made from
        // null, so that becomes an empty one.
        me::paste_rows(p, text ? std::string_view(text) : std::string_view());
    }
    if (duplicate) me::duplicate_selection(p, 0, 0);
    if (remove) me::delete_selection(p);
    if (undo_key) me::undo(p);
    if (redo_key) me::redo(p);
    // Takes the rows the search and the device filter let through, and replaces the selection, so
    // rows picked earlier but hidden now drop out of it.
    if (all) state(app).selection = {rows.begin(), rows.end()};
}

// Where the tab buttons lie, for the log (a line whenever they move).
std::string tab_places;

std::string tab_bar(me::EditorTab& tab) {
    static const std::pair<const char*, me::EditorTab> TABS[] = {
        {"Mappings", me::EditorTab::Mappings},
        {"Messages", me::EditorTab::Messages},
        {"Phone controller", me::EditorTab::PhoneController},
    };
    gui::FontScope font({gui::SEMIBOLD, 13.0f});
    std::string places;
    bool first = true;
    for (const auto& [english, value] : TABS) {
        if (!first) ImGui::SameLine();
        first = false;
        const std::string label = tx(english);
        // Kept in a variable because the click below may change `tab`. Asking again afterwards
        // could pop a colour that was not pushed, or leave one behind.
        const bool current = tab == value;
        if (current) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
        if (ImGui::Button(label.c_str())) tab = value;
        if (current) ImGui::PopStyleColor();
        describe_last(gui::WidgetKind::Button, label, true, current);
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        // Uses the English names, so the log reads the same in whatever language the editor is
        // shown.
        places += fmt::format("{}{} {:.0f},{:.0f} {:.0f}x{:.0f}", places.empty() ? "" : "; ", english, min.x,
                              min.y, max.x - min.x, max.y - min.y);
    }
    return places;
}

}  // namespace

std::vector<std::string> device_names(App& app) {
    return me::device_names(input_port_names(app), output_port_names(app), app.settings.midi);
}

// The line the search compares for this row. A key whose row no longer exists gives an empty text.
std::string row_search_text(App& app, RowKey key) {
    const auto& midi = app.settings.midi;
    if (key.kind == RowKind::In && key.index < midi.mappings.size()) {
        const auto& m = midi.mappings[key.index];
        return me::search_line(m, app::target_label(app, m.target));
    }
    if (key.kind == RowKind::Out && key.index < midi.outs.size()) {
        const auto& m = midi.outs[key.index];
        return me::search_line(m, source_label(app, m.source));
    }
    return {};
}

std::vector<RowKey> visible_rows(App& app, const std::vector<std::string>& words) {
    const auto& midi = app.settings.midi;
    const auto& filter = state(app).device_filter;
    std::vector<RowKey> rows;
    me::SearchCursor cursor;
    const auto target_text = [&app](const ks_core::settings::MidiTarget& t) { return app::target_label(app, t); };
    const auto source_text = [&app](const ks_core::settings::OutSource& s) { return source_label(app, s); };
    const auto accepts = [&](std::string_view port, std::string_view line) {
        return me::learn_target_matches(filter, words, port, line);
    };
    // The cursor carries the place from one call to the next, and each call gives one more match
    // until the list is None, which ends the loop. Labels are made through the callbacks, so the
    // search sees the names that the table shows.
    for (;;) {
        const me::SearchHit hit =
            me::matching_mappings(cursor, midi.mappings, midi.outs, target_text, source_text, accepts);
        if (hit.list == me::MappingList::None) break;
        rows.push_back({hit.list == me::MappingList::Input ? RowKind::In : RowKind::Out, hit.index});
    }
    return rows;
}

bool takes_keys(const App& app) {
    // A field being edited keeps its keys; otherwise Delete or Ctrl+C meant for its text would act
    // on the selected rows.
    if (!app.midi->editor.open || ImGui::GetIO().WantTextInput) return false;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // With the pointer outside the application, ImGui reports a position that isn't valid.
    if (!ImGui::IsMousePosValid(&mouse)) return false;
    const ImGuiWindow* hovered = ImGui::GetCurrentContext()->HoveredWindow;
    if (!hovered || !hovered->RootWindow) return false;
    // The table and the report are child windows, so the root is what counts. A popup is a root of
    // its own, so with the pointer over an open menu the keys are left alone.
    return std::string_view(hovered->RootWindow->Name).ends_with(WINDOW_ID);
}

void show_mappings_tab(App& app) {
    auto& st = state(app);
    const std::vector<std::string> names = device_names(app);
    const std::vector<std::string> words = me::search_words(st.search);
    // Listed once, and used for the keys, the count and the table alike. The search field is drawn
    // later, so what is typed in it now takes effect in the next frame.
    const std::vector<RowKey> rows = visible_rows(app, words);
    handle_mappings_keys(app, rows);
    // Esc ends a waiting learn wherever the pointer is; the key stays for others.
    if (gui::key_pressed(gui::Context::current(), gui::KEY_ESCAPE)) st.learn_row.reset();
    mappings_toolbar(app, names, rows);
    dialogs::space(4.0f);
    if (app.midi->traktor_import) {
        tsi_report_panel(app);
        dialogs::space(4.0f);
    }
    const auto& midi = app.settings.midi;
    if (!rows.empty()) {
        mappings_table(app, rows, names);
        return;
    }
    // An empty list has two causes: no mappings at all, which calls for a hint on how to get some,
    // or a search or filter that lets none through.
    dialogs::space(20.0f);
    dialogs::coloured_text(
        tx(midi.mappings.empty() && midi.outs.empty()
               ? "No mappings yet: add one, learn one from a controller, or import a Traktor mapping."
               : "No mapping matches."),
        theme::active_palette().text_dim);
}

void show_editor_body(App& app) {
    auto& st = state(app);
    const std::string places = tab_bar(st.tab);
    ImGui::Separator();
    const ImVec2 body = ImGui::GetCursorScreenPos();
    if (std::string line = fmt::format("{}; body {:.0f},{:.0f}", places, body.x, body.y); line != tab_places) {
        log().debug("midi editor tabs at {}", line);
        tab_places = std::move(line);
    }
    // The tab bar has already run, so a tab clicked in this frame is drawn in this same frame.
    switch (st.tab) {
        case me::EditorTab::Mappings: show_mappings_tab(app); break;
        case me::EditorTab::Messages: show_messages_tab(app); break;
        case me::EditorTab::PhoneController: show_phone_tab(app); break;
    }
}

void open_editor(App& app) { state(app).open = true; }

// Closes just when nothing else has a claim on the key, so one press does one thing: with a learn
// waiting, the first Escape ends the learn and the second closes the window.
bool escape_closes(bool escape, const EscapeContext& c) {
    return escape && c.focused && !c.learn_waiting && !c.editing_text && !c.menu_open;
}

void show_window(App& app, gui::Context& ctx) {
    auto& st = state(app);
    auto ports = app::editor_ports(app);
    // Runs for a closed editor too, and is told so, before the early return; track_changes_end is
    // reached just while the editor is open.
    me::track_changes_begin(ports, st.open);
    if (!st.open) return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // At first as large as it is meant to be where the window has room; a
    // main window made smaller takes it in with it, down to its least size.
    const ImVec2 room{std::max(MIN_SIZE.x, vp->WorkSize.x - 40.0f), std::max(MIN_SIZE.y, vp->WorkSize.y - 40.0f)};
    const ImVec2 first{std::min(DEFAULT_SIZE.x, room.x), std::min(DEFAULT_SIZE.y, room.y)};
    ImGui::SetNextWindowSize(first, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowPos({vp->WorkPos.x + std::max(0.0f, (vp->WorkSize.x - first.x) / 2.0f),
                             vp->WorkPos.y + std::max(0.0f, (vp->WorkSize.y - first.y) / 2.0f)},
                            ImGuiCond_FirstUseEver);
    // Found by the id part alone, which is enough whatever the title's language. This runs in each
    // frame, so the window follows when the main window shrinks.
    if (const ImGuiWindow* w = ImGui::FindWindowByName(std::string(WINDOW_ID).c_str());
        w && (w->Size.x > room.x || w->Size.y > room.y)) {
        const ImVec2 fit{std::min(w->Size.x, room.x), std::min(w->Size.y, room.y)};
        ImGui::SetNextWindowSize(fit);
        // Moves the window no further than needed: with a work area of 1000 from 0 and a fitted
        // width of 960, a window at 200 goes to 40. The outer max comes last, so where it can't
        // fit the left and top edges stay in view.
        ImGui::SetNextWindowPos({std::max(vp->WorkPos.x, std::min(w->Pos.x, vp->WorkPos.x + vp->WorkSize.x - fit.x)),
                                 std::max(vp->WorkPos.y, std::min(w->Pos.y, vp->WorkPos.y + vp->WorkSize.y - fit.y))});
    }
    ImGui::SetNextWindowSizeConstraints({MIN_SIZE.x, MIN_SIZE.y}, {FLT_MAX, FLT_MAX});
    const std::string title = tx("MIDI mappings") + std::string(WINDOW_ID);
    // What Escape meets first, as the frame starts: a learn waiting (which
    // it ends), a field being edited or a menu open (which it leaves).
    EscapeContext escape{.learn_waiting = st.learn_row.has_value() || app.midi->dispatch.learn_target().has_value(),
                         .editing_text = ImGui::GetIO().WantTextInput,
                         .menu_open = ImGui::GetCurrentContext()->OpenPopupStack.Size > 0};
    // The Escape facts were gathered before the body is drawn because the mappings tab ends a
    // waiting learn on the same key. Asked afterwards, they would show no learn, and one press
    // would both end it and close the window.
    bool open = true;
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse)) {
        // Has to be asked between Begin and End, while this is the current window. The flags count
        // focus in child windows as well, such as the table's scroll area.
        escape.focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
        gui::FontScope font({gui::PROPORTIONAL, 13.0f});
        show_editor_body(app);
    }
    // End is due even when Begin returned false.
    ImGui::End();
    // Escape closes the window it has the keys of, as its × does.
    if (escape_closes(gui::key_pressed(ctx, gui::KEY_ESCAPE), escape)) open = false;
    if (!open) {
        st.open = false;
        // A learn is ended with the window, so none is left waiting with no row in sight to show
        // it.
        st.learn_row.reset();
    }
    const ImGuiIO& io = ImGui::GetIO();
    // Looks at the mouse buttons as a whole, whichever widget or window the press began in.
    const bool held = std::any_of(std::begin(io.MouseDown), std::end(io.MouseDown), [](bool d) { return d; });
    me::track_changes_end(ports, held);
}

}  // namespace kestruneplayer::ui::midi_editor
