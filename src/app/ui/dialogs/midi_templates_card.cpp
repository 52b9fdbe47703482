/*
 * Draws the Templates card, with a row for saving a device's mappings and a table of the template
 * files found. The listing is refreshed and the remembered choices are checked against the present
 * devices before anything is drawn. While drawing, clicks on Save, Load, Export, Import and the
 * folder button are only noted, and the calls that carry them out follow once the card is
 * finished; the answer to the replace question is the exception and acts at once. Choices last
 * between frames in app.midi->templates, for table rows under the path of their file.
 */
#include "app/ui/dialogs/midi_templates_card.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <optional>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/app/midi_feedback.hpp"
#include "app/i18n/i18n.hpp"
#include "app/midi/midi_side.hpp"
#include "app/midi_templates/template_export.hpp"
#include "app/midi_templates/templates.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/text.hpp"
#include "core/white_space.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::dialogs {

namespace gui = ks_platform::gui;
namespace mt = kestruneplayer::midi_templates;

namespace {

// A chooser of devices under `id`: `none` shows while the choice is empty
// (an empty name counts as no device), and is the first choice when
// `none_offered`.
void device_chooser(const std::string& id, std::string& chosen, const std::vector<std::string>& devices,
                    const std::string& none, float width, bool none_offered = false) {
    // A chosen name that isn't among the devices is still shown in the closed box, but no entry in
    // the list is marked for it.
    combo(id, chosen.empty() ? none : chosen, width, [&] {
        if (none_offered && choice(none, chosen.empty(), id + "-none")) chosen.clear();
        for (std::size_t i = 0; i < devices.size(); ++i)
            if (choice(devices[i], devices[i] == chosen, id + std::to_string(i))) chosen = devices[i];
    });
}

// After an item: the next piece of the row, `width` wide, stays on its line
// when it ends before the card's inner edge, else starts the next line.
void same_line_if_room(float width) {
    // After an item the cursor is back at the start of the next line, so adding the card's room
    // gives the inner right edge. With the edge at 600, an item ending at 380, a spacing of 8 and
    // a piece 200 wide, 588 fits and stays on the line; an item ending at 420 would need 628, so
    // the piece moves down.
    const float edge = ImGui::GetCursorScreenPos().x + card_room();
    if (ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width <= edge) ImGui::SameLine();
}

// A text and a chooser `width` wide beside it, as one piece of a row.
float labelled_width(const std::string& text, float width) {
    return ImGui::CalcTextSize(text.c_str()).x + ImGui::GetStyle().ItemSpacing.x + width;
}

}  // namespace

void show_templates_card(App& app, const std::vector<std::string>& ports) {
    auto& st = app.midi->templates;
    const theme::Palette pal = theme::active_palette();
    const auto folder = mt::templates_folder(app.dirs.root());
    mt::refresh_listing(st, folder, std::chrono::steady_clock::now());
    const std::vector<std::string> mapped = mt::mapped_devices(app.settings.midi);
    const std::vector<std::string> offered = mt::offered_devices(ports, app.settings.midi);
    // A device that has lost its last mapping can't stay selected: the first mapped one takes its
    // place, or an empty name, which turns the save button off.
    if (std::find(mapped.begin(), mapped.end(), st.save_device) == mapped.end())
        st.save_device = mapped.empty() ? std::string() : mapped.front();
    // The output ports: on JACK a controller's output is named apart from its
    // input, so its lights are chosen beside it (guessed from the input).
    std::vector<std::string> out_ports;
    for (const auto& p : app::output_ports(app)) out_ports.push_back(p.name);
    const std::vector<std::string> outputs = mt::offered_outputs(out_ports, app.settings.midi);
    // save_out_for is the device the output was last guessed for. The guess is made again only
    // when the device differs, so an output the user picked, "no output" included, isn't
    // overwritten on the next frame. A device picked further down gets its guess on the next call.
    if (st.save_out_for != st.save_device) {
        st.save_out_device = mt::output_of(st.save_device, outputs, app.settings.midi);
        st.save_out_for = st.save_device;
    }

    bool save = false;
    // A click on Load with all it needs, held as copies so that it doesn't depend on the listing
    // or on the row's choosers after the table is done.
    struct Load {
        mt::MidiTemplate templ;
        std::string device;
        std::string out_device;
    };
    std::optional<Load> load;
    std::optional<std::filesystem::path> export_file;
    bool import = false;
    bool open_folder = false;
    group_card(tx("Templates"), [&] {
        hint(tx("A controller's mappings as a file: keep one for each of your devices, take it to another "
                "computer, or share it. Loading one onto a device replaces that device's mappings."));
        space(4.0f);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(tx("Save").c_str());
        ImGui::SameLine();
        device_chooser("midi-tpl-device", st.save_device, mapped, tx("no device mapped yet"), 200.0f);
        // The row goes on below where the card ends, so that the name and
        // the button stay in reach.
        const std::string lights_to = tx("lights to");
        same_line_if_room(labelled_width(lights_to, 200.0f));
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(lights_to.c_str());
        ImGui::SameLine();
        device_chooser("midi-tpl-out", st.save_out_device, outputs, tx("no output"), 200.0f, true);
        const std::string as = tx("as");
        same_line_if_room(labelled_width(as, 180.0f));
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(as.c_str());
        ImGui::SameLine();
        ImGui::SetNextItemWidth(180.0f);
        const std::string name_hint = tx("Template name");
        ImGui::InputTextWithHint("##midi-tpl-name", name_hint.c_str(), &st.name);
        describe_last(gui::WidgetKind::TextEdit, name_hint);
        const std::string save_label = tx("Save the template");
        // A button is as wide as its text plus the frame padding on both sides.
        same_line_if_room(ImGui::CalcTextSize(save_label.c_str()).x + 2.0f * ImGui::GetStyle().FramePadding.x);
        // A name made only of white space counts as empty.
        const bool can_save = !st.save_device.empty() && !ks_core::trim_white_space(st.name).empty();
        if (button(save_label, can_save)) save = true;
        if (st.replace_asked) {
            const std::string name(ks_core::trim_white_space(st.name));
            coloured_text(ks_core::text::tr("A template file for “{name}” is there already: replace it?",
                                            {{"name", name}}),
                          pal.accent);
            ImGui::SameLine();
            if (button(tx("Replace it"))) {
                // The same call as the plain save further down, but with true where that one
                // passes false. Either answer clears the question.
                mt::save_template(app, st, st.save_device, true);
                st.replace_asked.reset();
            }
            ImGui::SameLine();
            if (button(tx("Keep it"))) st.replace_asked.reset();
        }
        space(6.0f);
        // A frame holds its own reference: a save dropping the cache leaves it whole.
        const auto entries = st.listing ? st.listing->entries : nullptr;
        if (entries && !entries->empty()) {
            // As wide as the card: the two choosers share what the name, the
            // count and the buttons leave.
            if (ImGui::BeginTable("midi-tpls", 5, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit,
                                  {card_room(), 0.0f})) {
                ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthFixed);
                ImGui::TableSetupColumn("count", ImGuiTableColumnFlags_WidthFixed);
                ImGui::TableSetupColumn("device", ImGuiTableColumnFlags_WidthStretch);
                ImGui::TableSetupColumn("lights", ImGuiTableColumnFlags_WidthStretch);
                ImGui::TableSetupColumn("actions", ImGuiTableColumnFlags_WidthFixed);
                for (std::size_t i = 0; i < entries->size(); ++i) {
                    const auto& entry = (*entries)[i];
                    // The Load and Export buttons carry the same labels in each row, so the row's
                    // index is needed to tell them apart.
                    ImGui::PushID(static_cast<int>(i));
                    ImGui::TableNextRow();
                    ImGui::TableSetColumnIndex(0);
                    ImGui::AlignTextToFramePadding();
                    {
                        gui::FontScope font({gui::SEMIBOLD, 13.0f});
                        coloured_text(entry.templ.name, pal.text);
                    }
                    ImGui::TableSetColumnIndex(1);
                    ImGui::AlignTextToFramePadding();
                    coloured_text(i18n::translate_plural(entry.templ.mappings.size(), "{n} mapping", "{n} mappings"),
                                  pal.text_dim);
                    ImGui::TableSetColumnIndex(2);
                    // try_emplace adds an entry only for a path not seen before, so the device
                    // picked for a file survives later frames and follows the file if its row
                    // moves.
                    auto [it, fresh] = st.row_devices.try_emplace(entry.path);
                    if (fresh) {
                        // A new row starts on the device the template names if that is on offer,
                        // else on the first one offered, else on none, which keeps Load turned
                        // off.
                        const bool known = std::find(offered.begin(), offered.end(), entry.templ.device) != offered.end();
                        it->second = known ? entry.templ.device : (offered.empty() ? std::string() : offered.front());
                    }
                    // Copied before the chooser, which writes straight into the stored choice;
                    // this is the only way to notice a change below.
                    const std::string device_before = it->second;
                    device_chooser("tpl-dev" + std::to_string(i), it->second, offered, tx("no device"), -FLT_MIN);
                    ImGui::TableSetColumnIndex(3);
                    // The output the template was saved with when it is here,
                    // else the one of the chosen device; guessed again when
                    // the device changes.
                    auto [out, out_fresh] = st.row_out_devices.try_emplace(entry.path);
                    if (out_fresh || it->second != device_before) {
                        const std::string& saved =
                            entry.templ.out_device.empty() ? entry.templ.device : entry.templ.out_device;
                        const bool here = std::find(outputs.begin(), outputs.end(), saved) != outputs.end();
                        // The saved output applies only while the row is on the template's own
                        // device. A template saved from "A" with lights to "A out" starts with "A
                        // out" if that output is present; moving the row to "B" asks output_of for
                        // B's output instead. A template without a saved output looks for one
                        // named like its device. An output picked by hand lasts until the row's
                        // device changes.
                        out->second = here && it->second == entry.templ.device
                                          ? saved
                                          : mt::output_of(it->second, outputs, app.settings.midi);
                    }
                    device_chooser("tpl-out" + std::to_string(i), out->second, outputs, tx("no output"), -FLT_MIN);
                    ImGui::TableSetColumnIndex(4);
                    if (button(tx("Load"), !it->second.empty(),
                               tx("Its mappings onto this device, in place of the ones it has")))
                        load.emplace(Load{entry.templ, it->second, out->second});
                    ImGui::SameLine();
                    if (button(tx("Export…"))) export_file = entry.path;
                    ImGui::PopID();
                }
                ImGui::EndTable();
            }
        } else {
            hint(tx("No templates yet: save one above, or import a template file."));
        }
        space(6.0f);
        if (button(tx("Import a template…"))) import = true;
        ImGui::SameLine();
        if (button(tx("Open the folder"))) open_folder = true;
    });
    // Run after the card is drawn because loading replaces mappings, which output_of reads for the
    // rows, and saving can drop the listing. Within the table they would change what the remaining
    // rows are built from.
    if (save) mt::save_template(app, st, st.save_device, false);
    if (load) mt::load_template_onto(app, load->templ, load->device, load->out_device);
    if (export_file) mt::request_template_export(app, *export_file);
    if (import) mt::request_template_import(app, st);
    if (open_folder) mt::open_templates_folder(app);
}

}  // namespace kestruneplayer::ui::dialogs
