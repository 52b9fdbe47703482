#pragma once
// MIDI learn on the DJ view's controls: whether a target is mapped or being
// learnt, its marker, and the right-click menu that learns or forgets it,
// carried out on the application at once.

#include <cstddef>
#include <cstdint>

#include "app/ui/learn/learnable.hpp"
#include "core/settings/records/midi_target.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::dj {

// A mixer channel's control as a target.
inline ks_core::settings::MidiTarget channel_target(std::size_t channel,
                                                    ks_core::settings::ChannelCtlKind kind,
                                                    std::uint8_t value = 0) {
    return ks_core::settings::MidiTarget::dj_channel(static_cast<std::uint8_t>(channel), {kind, value});
}

// Some mapping of the settings has this target.
bool is_mapped(const App& app, const ks_core::settings::MidiTarget& target);
learn::LearnMark learn_mark(const App& app, const ks_core::settings::MidiTarget& target);

// The control's right-click menu ("MIDI learn", "Forget MIDI mapping" when
// mapped) and its marker; the choice is carried out.
void learnable(App& app, ks_platform::gui::Ui& ui, const ks_platform::gui::Response& response,
               const ks_core::settings::MidiTarget& target);

// For controls whose own menu holds the learn items: the choice carried
// out, then the marker painted over `rect`.
void apply_learn(App& app, ks_platform::gui::Ui& ui, ks_platform::gui::Rect rect,
                 const ks_core::settings::MidiTarget& target, learn::LearnChoice choice);

}  // namespace kestruneplayer::ui::dj
