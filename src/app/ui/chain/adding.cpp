/*
 * Points the devices panel at a chain or a DJ effect unit, and opens or closes it. The target and
 * chooser state go into app.fx.devices, the panel's place into app.settings.ui, and changes to
 * either flag the settings as changed.
 */
#include "app/ui/chain/adding.hpp"

#include <algorithm>

#include "app/app/app.hpp"
#include "app/ui/dialogs/settings_window.hpp"
#include "core/settings/settings.hpp"

namespace kestruneplayer::ui::chain {

using ks_core::settings::PanelKey;

namespace {

void show_panel(App& app) {
    fx::show_devices(app.fx.devices, app.settings.ui);
    app.settings_changed = true;
}

}  // namespace

void open_plugin_settings(App& app) {
    dialogs::open_settings_at(app, dialogs::SettingsSection::Plugins);
}

bool devices_visible(const App& app) {
    return fx::devices_visible(app.fx.devices, app.settings.ui);
}

void toggle_plugin_browser(App& app, std::uint8_t kind, std::uint8_t index) {
    fx::DevicesState& d = app.fx.devices;
    const fx::ChainId chain{static_cast<fx::ChainKind>(std::min<std::uint8_t>(kind, 2)), index};
    // A panel that is open but not visible is shown again, not closed.
    if (d.open && d.chain == chain && devices_visible(app)) {
        d.open = false;
        // Without this the main view would still name the closed panel.
        if (app.settings.ui.main_view == PanelKey::Devices) app.settings.ui.main_view = PanelKey::Playlist;
        app.settings_changed = true;
        return;
    }
    d.chain = chain;
    d.chooser = fx::chain_of(app.fx.chains, chain).occupied_slots().empty();
    // Pending classes and an error left from the previous target must not show up on this one.
    d.pending_classes.reset();
    d.error.reset();
    show_panel(app);
}

void open_plugin_browser_for_strip(App& app, std::size_t strip, bool show_chooser) {
    fx::DevicesState& d = app.fx.devices;
    // Strips above 7 are held at 7, the same limit apply_strip_plugin_choice uses.
    d.chain = fx::ChainId::input(static_cast<std::uint8_t>(std::min<std::size_t>(strip, 7)));
    d.chooser = show_chooser || fx::chain_of(app.fx.chains, d.chain).occupied_slots().empty();
    d.pending_classes.reset();
    d.error.reset();
    show_panel(app);
}

void show_effect_unit(App& app, std::size_t unit) {
    if (unit >= dj::UNITS) return;
    fx::show_unit(app.fx.devices, app.settings.ui, unit, !app.dj.units.slots[unit].effect);
    app.settings_changed = true;
}

}  // namespace kestruneplayer::ui::chain
