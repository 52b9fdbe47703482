#include "app/app/engine_events.hpp"

#include <type_traits>
#include <variant>

#include "core/text.hpp"
#include "engine/engine.hpp"

namespace kestruneplayer::app {

using ks_engine::engine::EngineEvent;

void apply_engine_event(EngineEventTargets targets, const EngineEvent& event) {
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, EngineEvent::Started> ||
                          std::is_same_v<T, EngineEvent::Advanced> ||
                          std::is_same_v<T, EngineEvent::Ended> ||
                          std::is_same_v<T, EngineEvent::CannotPlay>) {
                if (targets.playlists) targets.playlists->handle_engine_event(event);
            } else if constexpr (std::is_same_v<T, EngineEvent::OutputOpened>) {
                targets.output_name = e.description;
                if (targets.output_stand_in) *targets.output_stand_in = e.stand_in;
                // The effect chains and the DJ effect units were made ready
                // for the new rate before this (fx_output_rate, called by the
                // pump for the same event), the saved ones restored the first
                // time.
            } else if constexpr (std::is_same_v<T, EngineEvent::Notice> ||
                                 std::is_same_v<T, EngineEvent::SettingRefused>) {
                targets.notices.error(e.text);
            } else if constexpr (std::is_same_v<T, EngineEvent::ThreadStopped>) {
                targets.notices.error(
                    ks_core::text::tr("The audio engine stopped: {why}", {{"why", e.reason}}));
            } else if constexpr (std::is_same_v<T, EngineEvent::StemsCannotPlay>) {
                // The stems' failure is the stem set's (take_stems_failure):
                // the track plays its own file and keeps its state.
            } else {
                // RtQueueFull: the engine has logged it and its commands wait,
                // none is lost; nothing to tell the user.
                static_assert(std::is_same_v<T, EngineEvent::RtQueueFull>);
            }
        },
        event.value);
}

}  // namespace kestruneplayer::app
