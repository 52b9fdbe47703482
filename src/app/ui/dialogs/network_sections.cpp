/*
 * Draws the remote control settings and restarts the server when they change. show_remote_section
 * lets remote_group edit a working copy, so widgets never touch the stored settings.
 * remote_follow_up then supplies a missing key and compares the copy with what is stored; only a
 * difference is written back, marked as changed and followed by a server start. The address and
 * message shown are those fetched before the group was drawn.
 */
#include "app/ui/dialogs/network_sections.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <filesystem>

#include "app/app/app.hpp"
#include "app/desktop/links.hpp"
#include "app/app/remote_app.hpp"
#include "app/remote/remote_key.hpp"
#include "app/ui/qr/qr_code.hpp"
#include "app/ui/dialogs/settings_body.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/theme/palette.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::dialogs {

namespace gui = ks_platform::gui;
namespace settings = ks_core::settings;

// An address takes precedence: with both an address and a message the state is On, and the message
// is still shown in its own row.
RemoteState remote_state(bool has_address, bool has_message) {
    if (has_address) return RemoteState::On;
    if (has_message) return RemoteState::NotRunning;
    return RemoteState::Off;
}

std::optional<std::string> low_port_note(std::uint16_t port) {
    // 1023 gets the note, 1024 doesn't.
    if (port >= 1024) return std::nullopt;
    return ks_core::text::tr("Port {port} may not open: ports below 1024 are kept for programs with the system's rights. "
                             "Moving the field chooses one from 1024 up.",
                             {{"port", static_cast<unsigned>(port)}});
}

// Edits `r` in place and starts nothing itself. The address row, the code and the key button
// appear only while there is an address.
void remote_group(settings::RemoteSettings& r, const std::optional<std::string>& address,
                  const std::optional<std::string>& message) {
    const theme::Palette pal = theme::active_palette();
    row(tx("Remote control"), [&] {
        toggle(r.enabled, "##remote");
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        switch (remote_state(address.has_value(), message.has_value())) {
            case RemoteState::On: coloured_text(std::string(ks_core::text::translate_sense("On ‹remote control›")), pal.ok); break;
            case RemoteState::NotRunning: coloured_text(tx("Not running"), pal.danger); break;
            case RemoteState::Off:
                coloured_text(std::string(ks_core::text::translate_sense("Off ‹remote control›")), pal.text_dim);
                break;
        }
    });
    row(tx("Port"), [&] {
        constexpr std::uint16_t lo = 1024;
        constexpr std::uint16_t hi = 65535;
        // The field shows the stored port, one set by hand in the file
        // below its limits too; the port is only written when the user
        // moves it, and then within them.
        std::uint16_t port = r.port;
        ImGui::SetNextItemWidth(90.0f);
        const bool dragged = ImGui::DragScalar("##port", ImGuiDataType_U16, &port, 1.0f, &lo, &hi, "%u",
                                               ImGuiSliderFlags_AlwaysClamp);
        {
            // With the value it shows.
            const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
            gui::Context::current().describe({ImGui::GetItemID(), gui::WidgetKind::Slider, tx("Port"), true, {},
                                              static_cast<double>(port), gui::Rect{{min.x, min.y}, {max.x, max.y}}});
        }
        const int steps = item_wheel_steps();
        // Writes only on a drag or a wheel step, so a stored port 80 stays 80 until moved; one
        // step up then makes 81, which is clamped to 1024. The sum is an int, so 65535 plus 1 is
        // clamped back to 65535 and doesn't wrap round to 0.
        if (dragged || steps != 0) r.port = static_cast<std::uint16_t>(std::clamp<int>(port + steps, lo, hi));
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        hint(tx("Change it if another program uses this port."));
    });
    // Reads the port after the field, so the note disappears in the same frame as a low port is
    // moved up.
    if (const auto note = low_port_note(r.port)) row("", [&] { hint(*note); });
    row(tx("Reachable from"), [&] {
        const std::string network = tx("The network");
        const std::string local = tx("This computer only");
        combo("set-remote-reach", r.loopback_only ? local : network, 180.0f, [&] {
            if (choice(network, !r.loopback_only, "network")) r.loopback_only = false;
            if (choice(local, r.loopback_only, "local")) r.loopback_only = true;
        });
    });
    if (message) row("", [&] { coloured_text(*message, pal.danger); });
    if (address) {
        row(tx("Address"), [&] {
            {
                gui::FontScope mono({gui::MONOSPACE, 12.5f});
                ImGui::AlignTextToFramePadding();
                ImGui::TextUnformatted(address->c_str());
            }
            ImGui::SameLine();
            if (button(tx("Copy"))) ImGui::SetClipboardText(address->c_str());
        });
        row("", [&] {
            gui::Ui ui;
            qr_code(ui, *address, 176.0f);
        });
        row("", [&] {
            if (button(tx("New key"), true, tx("Phones that used the old address must scan the new code")))
                r.key = settings::SecretString(random_name());
        });
    }
    space(4.0f);
    hint(tx("Open the address on a phone or tablet in the same network, or scan the code: playlists, "
            "now playing, transport, loops, beat jump, filter and volume. A firewall on this computer "
            "may have to let the port through."));
}

bool remote_follow_up(settings::RemoteSettings& work, const settings::RemoteSettings& stored) {
    // Has to come before the comparison, so that a key made here counts as a change and gets
    // stored. A key already there is kept when remote control is switched off and on again.
    if (work.enabled && work.key.empty()) work.key = settings::SecretString(random_name());
    // A field added to RemoteSettings must be compared here too, or an edit to it alone is dropped
    // with the working copy.
    return !(work.enabled == stored.enabled && work.port == stored.port &&
             work.loopback_only == stored.loopback_only && work.key == stored.key);
}

void show_remote_section(App& app) {
    settings::RemoteSettings work = app.settings.remote;
    const auto address = app::remote_address(app);
    const auto message = app::remote_status(app);
    group_card(tx("Phone and tablet"), [&] { remote_group(work, address, message); });
    if (!remote_follow_up(work, app.settings.remote)) return;
    app.settings.remote = work;
    app.settings_changed = true;
    // Also called when remote control was just switched off, and after the settings are written,
    // so that the call finds the new values in the app.
    app::start_remote_server(app);
}

}  // namespace kestruneplayer::ui::dialogs
