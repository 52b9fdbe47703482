/*
 * Ties the DJ view's controls to MIDI learn. A control's mark is worked out afresh from the saved
 * mappings and the MIDI dispatcher's learn target, and a choice from a menu goes straight to the
 * application. One route draws the learn menu itself, the other takes a choice made in a control's
 * own menu.
 */
#include "app/ui/dj/dj_learn.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "app/app/app.hpp"
#include "app/app/midi_ports.hpp"
#include "app/midi/midi_side.hpp"

namespace kestruneplayer::ui::dj {

namespace gui = ks_platform::gui;
using ks_core::settings::MidiTarget;

bool is_mapped(const App& app, const MidiTarget& target) {
    const auto& mappings = app.settings.midi.mappings;
    return std::any_of(mappings.begin(), mappings.end(),
                       [&](const auto& m) { return m.target == target; });
}

learn::LearnMark learn_mark(const App& app, const MidiTarget& target) {
    const auto learning = app.midi->dispatch.learn_target();
    return {is_mapped(app, target), learning && *learning == target};
}

void learnable(App& app, gui::Ui& ui, const gui::Response& response, const MidiTarget& target) {
    // Built from the response's own id, so two controls on the same view do not share one menu.
    const std::string id = "dj-learn-" + std::to_string(response.id);
    const learn::LearnChoice choice =
        learn::learnable(ui, response, id.c_str(), learn_mark(app, target), ImGui::GetTime());
    if (choice != learn::LearnChoice::None)
        app::apply_learn_choice(app, target, static_cast<int>(choice));
}

void apply_learn(App& app, gui::Ui& ui, gui::Rect rect, const MidiTarget& target,
                 learn::LearnChoice choice) {
    if (choice != learn::LearnChoice::None)
        app::apply_learn_choice(app, target, static_cast<int>(choice));
    // The mark is computed after the choice has been applied, so the marker painted in this frame
    // already reflects it.
    learn::paint_learn_marker(ui.painter(), rect, learn_mark(app, target), ImGui::GetTime());
}

}  // namespace kestruneplayer::ui::dj
