/*
 * Answers whether the devices panel is on screen and brings it there, from the panel's own state
 * and the dock and view settings together.
 */
#include "app/fx/devices_state.hpp"

#include <algorithm>

namespace kestruneplayer::fx {

bool devices_visible(const DevicesState& devices, const ks_core::settings::UiSettings& ui) {
    return devices.open &&
           (ui.main_view == ks_core::settings::PanelKey::Devices || ui.devices_dock == ks_core::settings::DockSide::Side);
}

bool master_chain_busy(const Chains& chains, const DevicesState& devices, const ks_core::settings::UiSettings& ui) {
    // A set unit wins over the chain, which can still say Master while a unit is shown.
    if (devices.unit || devices.chain.kind != ChainKind::Master || !devices_visible(devices, ui)) return false;
    const Chain& master = chain_of(chains, ChainId::master());
    return std::any_of(master.slots.begin(), master.slots.end(),
                       [](const Slot& s) { return s.occupied() && !s.bypass; });
}

void show_devices(DevicesState& devices, ks_core::settings::UiSettings& ui) {
    devices.open = true;
    // A panel docked at the side is visible without taking over the main view.
    if (ui.devices_dock != ks_core::settings::DockSide::Side) ui.main_view = ks_core::settings::PanelKey::Devices;
}

void show_unit(DevicesState& devices, ks_core::settings::UiSettings& ui, std::size_t unit, bool empty) {
    devices.unit = unit;
    // What was pending for the previous view goes before the unit is shown.
    devices.browser_target.reset();
    devices.chooser = empty;
    devices.pending_classes.reset();
    devices.error.reset();
    show_devices(devices, ui);
}

}  // namespace kestruneplayer::fx
