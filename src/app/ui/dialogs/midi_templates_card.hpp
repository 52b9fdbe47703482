#pragma once
// The Templates card of the MIDI controllers settings: save a device's
// mappings as a template, the templates of the folder with their devices,
// Load, Export…, Import a template… and Open the folder.

#include <string>
#include <vector>

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::dialogs {

// Once a frame while the section shows; `ports` are the MIDI input ports' names.
void show_templates_card(App& app, const std::vector<std::string>& ports);

}  // namespace kestruneplayer::ui::dialogs
