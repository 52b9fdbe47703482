/*
 * Draws the menu behind a strip's name and the entries of its device and channel choosers, and
 * carries out the removal of an own input. The lists compare each entry with the stored setting,
 * write a new choice straight into it and raise the caller's `changed`, which they never clear.
 * The menu writes the name as it is typed but only flags a removal or a voice to take back. The
 * caller acts on those flags once the popup has ended, and for an own input that leads to
 * remove_own_input.
 */
#include "app/ui/console/strip_lists.hpp"

#include <imgui.h>

#include <string>

#include "app/app/app.hpp"
#include "app/app/fx_ports.hpp"
#include "app/fx/chain_ops.hpp"
#include "app/fx/chains.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/settings/records/dj_settings.hpp"
#include "core/text.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::console {

namespace gui = ks_platform::gui;
using ks_core::text::tr;
using ks_core::text::translate;

namespace {

// A selectable entry, described for the accessibility layer; true when it
// was chosen.
bool entry(gui::Ui& ui, const std::string& label, bool selected, const char* hover = nullptr) {
    // ImGui draws only what stands before "##" but makes the id from the whole string.
    const bool chosen = ImGui::Selectable((label + "##" + label).c_str(), selected);
    // This and the hover test below refer to the item submitted last, so nothing may be drawn
    // between them and the Selectable.
    describe_last_item(ui.ctx(), gui::WidgetKind::Button, label, true, selected);
    if (hover != nullptr && ImGui::IsItemHovered()) show_hover_text(hover);
    return chosen;
}

// What is typed past STRIP_NAME_CHARS characters goes.
int keep_name_short(ImGuiInputTextCallbackData* data) {
    // Counts characters, not bytes, by skipping UTF-8 continuation bytes: "é" is two bytes and
    // counts once. With 30 plain letters pasted, `seen` reaches 24 at byte 24 and the last 6 bytes
    // go. Typing in the middle of a full name therefore pushes out its last character.
    std::size_t seen = 0;
    for (int i = 0; i < data->BufTextLen; ++i) {
        if ((static_cast<unsigned char>(data->Buf[i]) & 0xC0) == 0x80) continue;  // inside a character
        if (seen == STRIP_NAME_CHARS) {
            data->DeleteChars(i, data->BufTextLen - i);
            break;
        }
        ++seen;
    }
    return 0;
}

}  // namespace

// Must run inside an open popup, since its buttons close the current one. The guest's branch
// returns early, so a single call never sets both `take_back` and `remove`.
void strip_menu(gui::Ui& ui, bool guest, std::string& name, StripMenuChoice& choice) {
    if (guest) {
        const std::string label = tr("Take {name}'s voice back (off the air)", {{"name", name}});
        const bool clicked = ImGui::Button(label.c_str());
        describe_last_item(ui.ctx(), gui::WidgetKind::Button, label);
        if (clicked) {
            choice.take_back = true;
            ImGui::CloseCurrentPopup();
        }
        return;
    }
    const theme::Palette pal = theme::active_palette();
    {
        gui::FontScope font({gui::PROPORTIONAL, 11.5f});
        ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(pal.text_dim));
        ImGui::TextUnformatted(std::string(translate("Name")).c_str());
        ImGui::PopStyleColor();
    }
    // Room for the longest name in UTF-8 and its end.
    char buffer[STRIP_NAME_CHARS * 4 + 1] = {};
    // The buffer has 24 * 4 + 1 = 97 bytes, so at most 96 are taken from the stored name.
    const std::string shown = name.substr(0, sizeof buffer - 1);
    // std::string::copy writes no terminator; the zero-filled buffer supplies it.
    shown.copy(buffer, shown.size());
    ImGui::SetNextItemWidth(150.0f);
    const bool edited = ImGui::InputText("##strip-name", buffer, sizeof buffer, ImGuiInputTextFlags_CallbackEdit,
                                         keep_name_short);
    describe_last_item(ui.ctx(), gui::WidgetKind::TextEdit, translate("Name"));
    // True in each frame in which the text changes, so the name follows every keystroke and the
    // button below already carries the new one.
    if (edited) {
        name = buffer;
        choice.name_changed = true;
    }
    ImGui::Separator();
    const std::string remove = tr("Remove {name} and its plugins", {{"name", name}});
    const bool clicked = ImGui::Button(remove.c_str());
    describe_last_item(ui.ctx(), gui::WidgetKind::Button, remove);
    if (clicked) {
        choice.remove = true;
        ImGui::CloseCurrentPopup();
    }
}

void device_list(gui::Ui& ui, const std::optional<AsioInputs>& asio, std::optional<std::string>& device,
                 std::span<const RecordingDevice> devices, bool& changed) {
    // Choosing the entry that is already stored leaves `changed` alone.
    const auto choose = [&](const std::optional<std::string>& value) {
        if (device == value) return;
        device = value;
        changed = true;
    };
    if (asio) {
        const std::string label = tr("{driver} (ASIO, {n} inputs)", {{"driver", asio->driver}, {"n", asio->inputs}});
        const std::string hover(translate("Every input of the interface, through the ASIO driver the output plays through"));
        if (entry(ui, label, device == std::optional<std::string>("asio"), hover.c_str())) choose("asio");
    }
    // An empty `device` stands for the default. A stored name that is not in the list, such as
    // that of an unplugged device, leaves every entry unmarked.
    if (entry(ui, std::string(translate("Default recording device")), !device)) choose(std::nullopt);
    for (const RecordingDevice& d : devices)
        if (entry(ui, d.details, device == d.name)) choose(d.name);
}

void channel_list(gui::Ui& ui, std::uint16_t channels, std::uint16_t& channel, bool& stereo, bool& changed) {
    // The comparison has to come before the two assignments, or no change would be seen.
    const auto choose = [&](std::uint16_t first, bool pair) {
        if (channel != first || stereo != pair) changed = true;
        channel = first;
        stereo = pair;
    };
    for (std::uint16_t i = 0; i < channels; ++i)
        if (entry(ui, tr("{n} mono", {{"n", i + 1}}), channel == i && !stereo)) choose(i, false);
    // `channel` counts from 0 and holds the first of the pair: "3-4 stereo" stores 2. With 5
    // channels the pairs are 1-2 and 3-4, and the fifth can only be had as mono; a single channel
    // gives no pair.
    for (std::uint32_t i = 0; i + 1 < channels; i += 2)
        if (entry(ui, tr("{a}-{b} stereo", {{"a", i + 1}, {"b", i + 2}}), channel == i && stereo))
            choose(static_cast<std::uint16_t>(i), true);
}

void remove_own_input(App& app, std::size_t entry) {
    if (entry >= ks_core::settings::INPUT_STRIPS) return;
    const fx::ChainId chain = fx::ChainId::input(static_cast<std::uint8_t>(entry));
    app::with_fx(app, [&](fx::FxContext& c) {
        // Plugins and the entries kept for plugins that could not be opened.
        for (const std::size_t slot : fx::chain_of(c.chains, chain).held_slots()) fx::remove_plugin(c, chain, slot);
    });
    // The whole slot goes back to its defaults, then gets a name in the user's language: entry 0
    // becomes "Mic 1".
    auto& slot = app.settings.inputs.slots[entry];
    slot = ks_core::settings::default_input_slots()[entry];
    slot.name = tr("Mic {n}", {{"n", entry + 1}});
    app.settings_changed = true;
}

}  // namespace kestruneplayer::ui::console
