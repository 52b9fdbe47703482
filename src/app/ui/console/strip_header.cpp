// A console strip's header: the capture switch of an own input or the
// microphone glyph of a radio guest, and the strip's name, which opens its
// menu (rename or remove an own input, take a guest's voice back).

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "app/app/app.hpp"
#include "app/app/radio_ports.hpp"
#include "app/ui/console/console.hpp"
#include "app/ui/console/strip_lists.hpp"
#include "app/ui/dj/dj_learn.hpp"
#include "app/ui/painters.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/text.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::console {

namespace gui = ks_platform::gui;
using ks_core::settings::MidiTarget;
using ks_core::settings::StripCtlKind;
using ks_core::text::translate;

namespace {

// BeginPopupEx takes a ready id and, unlike BeginPopup, adds no flags of its own, so the usual
// popup flags are spelled out here.
constexpr ImGuiWindowFlags MENU_FLAGS = ImGuiWindowFlags_AlwaysAutoResize |
                                        ImGuiWindowFlags_NoTitleBar |
                                        ImGuiWindowFlags_NoSavedSettings;

// The guest of voice strip `strip`, when its slot holds one.
const radio::GuestSlot* guest_of(const App& app, std::size_t strip) {
    // The range is checked before the subtraction below, which would wrap for an own input's
    // number. Without a radio session no strip has a guest.
    if (strip < SLOT_STRIPS || strip >= STRIPS || !app.radio) return nullptr;
    const auto& slot = app.radio->guests[strip - SLOT_STRIPS];
    return slot ? &*slot : nullptr;
}

}  // namespace

// Does nothing for an own input, a strip number out of range, no radio session or an empty slot,
// so the menu's answer can be passed on without asking first whether the guest is still there.
void take_back_voice(App& app, std::size_t strip) {
    const radio::GuestSlot* guest = guest_of(app, strip);
    if (!guest) return;
    auto ports = app::radio_ports(app);
    radio::drop_guest(*app.radio, ports, guest->peer, app.settings.inputs);
}

bool guest_on_air(const App& app, std::size_t strip) {
    const radio::GuestSlot* guest = guest_of(app, strip);
    return guest && guest->live;
}

// Draws the header and applies its clicks at once. The result is true when the capture switch or
// the name changed. A removal is not reported here, because remove_own_input marks the settings
// itself.
bool show_strip_header(App& app, gui::Ui& ui, std::size_t strip, gui::Rect rect) {
    const theme::Palette pal = theme::active_palette();
    const gui::Painter p = ui.painter();
    ks_core::settings::InputSettings& s = strip_settings(app.settings.inputs, strip);
    // The number alone decides: a guest strip keeps its guest header even while nobody sits in its
    // slot.
    const bool guest = strip >= SLOT_STRIPS;
    const float left = rect.min.x;
    const float middle = rect.center().y;
    bool changed = false;
    float name_left = left + 15.0f;

    if (!guest) {
        const gui::Pos2 c{left + 7.0f, middle};
        const gui::Rect area = gui::Rect::from_center_size(c, {16.0f, 16.0f});
        gui::Response r = ui.interact(area, ui.make_id("capture"), gui::Sense::click_only());
        const std::string capture(translate("Capture"));
        ui.ctx().describe(
            {r.id, gui::WidgetKind::Checkbox, capture, true, s.on, std::nullopt, area});
        // Painted as it stood before this frame's click.
        p.circle_filled(c, 5.5f, s.on ? pal.ok : pal.panel_hi);
        p.circle_stroke(c, 5.5f, {1.0f, pal.line});
        r.on_hover_text(translate(
            "Capture this input (off: it keeps its settings and leaves its device alone)"));
        if (r.clicked) {
            s.on = !s.on;
            changed = true;
        }
        // Only own inputs offer this MIDI target; a guest's glyph takes no clicks and has none.
        dj::learnable(app, ui, r,
                      MidiTarget::strip(static_cast<std::uint8_t>(strip), {StripCtlKind::On, 0}));
        // The switch's click area is 16 points wide around left + 7, so it ends at left + 15.
        // Starting the name at left + 17 keeps the two from sharing a click.
        name_left = left + 17.0f;
    } else {
        draw_icon(p, {left + 6.0f, middle}, guest_on_air(app, strip) ? pal.danger : pal.text_dim);
    }

    const gui::Rect name_area{{name_left, rect.min.y}, rect.max};
    gui::Response r = ui.interact(name_area, ui.make_id("strip-name"), gui::Sense::click_only());
    ui.ctx().describe(
        {r.id, gui::WidgetKind::Button, s.name, true, std::nullopt, std::nullopt, name_area});
    if (r.hovered) p.rect_filled(name_area, 4.0f, theme::hover_fill(pal));
    // Read after the click above, so the name dims or lights in the same frame while the dot
    // follows in the next one. A guest's name is not dimmed.
    const gui::Colour colour = guest || s.on ? pal.text : pal.text_dim;
    p.with_clip_rect(name_area.shrink(2.0f))
        .text({name_area.min.x + 3.0f, middle}, gui::Align2::left_center(), s.name,
              {gui::SEMIBOLD, 12.0f}, colour);
    r.on_hover_text(translate(guest ? "The guest on this strip: click to take the voice back"
                                    : "Rename or remove this input"));
    const gui::Id menu = gui::id_with(r.id, "menu");
    if (r.clicked) {
        // The position applies to the next window begun, so it is set before BeginPopupEx below.
        // It puts the menu's top left corner under the name's bottom left corner.
        ImGui::SetNextWindowPos({name_area.min.x, name_area.max.y});
        ImGui::OpenPopupEx(menu);
    }
    StripMenuChoice choice;
    if (ImGui::BeginPopupEx(menu, MENU_FLAGS)) {
        strip_menu(ui, guest, s.name, choice);
        ImGui::EndPopup();
    }
    // Acted on after EndPopup, because the menu works on a reference to the strip's name and
    // removing the input rewrites those settings.
    if (choice.remove && !guest) remove_own_input(app, strip);
    if (choice.take_back && guest) take_back_voice(app, strip);
    return changed || choice.name_changed;
}

}  // namespace kestruneplayer::ui::console
