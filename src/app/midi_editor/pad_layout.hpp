#pragma once
// The phone controller's layout as the editor changes it: the number a new
// control gets, new and duplicated pages, and the pad page's address.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/records/midi_target.hpp"

namespace kestruneplayer::midi_editor {

// The first number from 36 (pads: notes) or 1 (the other kinds: controller
// numbers) up to 127 that no control of the same class uses on any stored
// page nor in `working` (the page being edited), whatever its channel; 0
// when every one is taken.
std::uint8_t next_pad_number(const std::vector<ks_core::settings::PadPage>& pages,
                             const ks_core::settings::PadPage& working, ks_core::settings::PadKind kind);

// A new page named `name`: 4 columns, no controls.
ks_core::settings::PadPage new_pad_page(std::string name);

// Page `index` copied right after it, named with " 2" after its name.
void duplicate_pad_page(std::vector<ks_core::settings::PadPage>& pages, std::size_t index);

// The pad page's address: the remote's address with its first "/?k="
// turned into "/pad?k=".
std::string pad_address(std::string_view remote_address);

}  // namespace kestruneplayer::midi_editor
