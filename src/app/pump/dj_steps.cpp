#include "app/pump/dj_steps.hpp"

#include <chrono>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "app/app/app.hpp"
#include "app/app/dj_ports.hpp"
#include "app/dj/dev_switches.hpp"
#include "app/dj/dj_frame.hpp"
#include "app/ports/frame.hpp"
#include "core/logging.hpp"
#include "dj/dj_engine.hpp"
#include "engine/engine.hpp"

namespace kestruneplayer::app {

void keep_jog_wheels(App& app, Frame& frame) {
    if (!app.jog) return;
    const std::uint64_t now = ks_engine::scratch::monotonic_ns();
    if (app.jog->complete_late_halves(now)) frame.repaint_after(std::chrono::milliseconds(5));
    if (app.engine) {
        const double bend = app.jog->bend_factor(std::nullopt, now);
        if (std::isfinite(bend)) app.engine->shared()->jog.bend.store(static_cast<float>(bend));
    }
    if (app.jog->any_bending()) frame.repaint_after({});
    app.jog->sync(app.settings, now);
}

void run_dj_dev_switches(App& app, Frame& frame) {
    if (!app.dj.engine) return;
    std::optional<std::chrono::nanoseconds> repaint;
    with_dj(app, [&](dj::DjContext& c) {
        repaint = dj::run_dev_switches(c, app.dj.dev, app.clock->now(), [&app](std::size_t d, bool on) {
            app.dj.engine->set_jog_touch(d, on);
        });
    });
    if (repaint) frame.repaint_after(*repaint);
}

namespace {

const ks_core::logging::Logger& dj_log() { return ks_core::logging::module<"kestruneplayer::dj">(); }

// At debug level, a line whenever what the decks do changes: which play,
// which follow the clock, their tempo, their loops, the crossfader and the
// clock.
void log_dj_state(App& app) {
    if (!dj_log().enabled(ks_core::logging::Level::debug)) return;
    ks_dj::DjShared& sh = *app.dj.engine->shared();
    std::string state;
    for (std::size_t d = 0; d < dj::DECKS; ++d) {
        if (!app.dj.decks[d].track) continue;
        const ks_dj::DjStatus status = app.dj.engine->deck_status(d);
        state += fmt::format("deck {}: {}{}", d + 1, status.playing ? "playing" : "paused",
                             ks_dj::switch_on(sh.decks[d].sync.load()) ? ", sync" : "");
        // The tempo it plays at, or will once it plays.
        const double rate = sh.cells[d].rate_target.load();
        if (status.bpm > 0.0 && std::isfinite(rate)) state += fmt::format(", {:.0f} BPM", status.bpm * rate);
        if (status.loop_range)
            state += fmt::format(", loop {:.3f}-{:.3f} s", status.loop_range->first, status.loop_range->second);
        state += "; ";
    }
    state += fmt::format("crossfader {:.2f}; clock {:.0f} at {:.1f} BPM", sh.xfader.load(), sh.clock_mode.load(),
                         sh.clock_bpm.load());
    if (state == app.dj.logged_state) return;
    dj_log().debug("{}", state);
    app.dj.logged_state = std::move(state);
}

}  // namespace

void keep_dj(App& app, Frame& /*frame*/) {
    if (!app.dj.engine) return;
    hand_dj_source_when_used(app);
    app.dj.engine->collect_garbage();
    const std::uint64_t jog_now = ks_engine::scratch::monotonic_ns();
    dj::FrameInputs in;
    in.clock_bend = {app.dj.clock_bend_view.take(), app.dj.clock_bend_midi};
    if (app.jog)
        in.bend_factor = [&app, jog_now](std::size_t deck) {
            return app.jog->bend_factor(deck, jog_now);
        };
    in.now = app.clock->now();
    with_dj(app, [&](dj::DjContext& c) { dj::dj_frame(c, in); });
    log_dj_state(app);
}

bool dj_active(App& app) {
    bool active = false;
    with_dj(app, [&](dj::DjContext& c) { active = dj::any_deck_active(c); });
    return active;
}

}  // namespace kestruneplayer::app
