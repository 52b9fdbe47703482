#include "app/fx/devices_state.hpp"

namespace kestruneplayer::fx {

void show_devices(DevicesState& devices, ks_core::settings::UiSettings& ui) {
    devices.open = true;
    if (ui.devices_dock != ks_core::settings::DockSide::Side) ui.main_view = ks_core::settings::PanelKey::Devices;
}

void show_unit(DevicesState& devices, ks_core::settings::UiSettings& ui, std::size_t unit, bool empty) {
    devices.unit = unit;
    devices.browser_target.reset();
    devices.chooser = empty;
    devices.pending_classes.reset();
    devices.error.reset();
    show_devices(devices, ui);
}

}  // namespace kestruneplayer::fx
