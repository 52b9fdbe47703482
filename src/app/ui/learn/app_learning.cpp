/*
 * Connects the application to one frame of MIDI learn: learning_of() copies the mapped targets and
 * the running learn before controls are drawn, and apply_choice() afterwards passes on the choice,
 * if there is one.
 */
#include <imgui.h>

#include "app/app/app.hpp"
#include "app/app/midi_ports.hpp"
#include "app/midi/midi_side.hpp"
#include "app/ui/learn/learnable.hpp"

namespace kestruneplayer::ui::learn {

Learning learning_of(const App& app) {
    std::vector<ks_core::settings::MidiTarget> mapped;
    for (const auto& m : app.settings.midi.mappings) mapped.push_back(m.target);
    // ImGui::GetTime needs a current context; without one the clock reads 0.
    return Learning(std::move(mapped), app.midi->dispatch.learn_target(),
                    ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0);
}

void apply_choice(App& app, const Learning& learning) {
    if (const auto& choice = learning.choice())
        app::apply_learn_choice(app, choice->first, static_cast<int>(choice->second));
}

}  // namespace kestruneplayer::ui::learn
