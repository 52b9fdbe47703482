#pragma once
// The pump's DJ steps: the jog wheels (step 10) and the DJ mixer with its
// effect units (step 30).

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::app {

class Frame;

// 10: 14-bit jog values whose second half came late, the player's jog
// bend, the wheels following the settings and mappings; a frame 5 ms on
// while a half waits and at once while a wheel still bends.
void keep_jog_wheels(App& app, Frame& frame);

// 26: the developer switches "dj-play" and "scratch".
void run_dj_dev_switches(App& app, Frame& frame);

// 30: the DJ engine's garbage, the shared values of the decks, the clock
// and the effect units, and the units' states when due.
void keep_dj(App& app, Frame& frame);

// The DJ side wants frames: a deck plays or scratches in DJ mode, knob
// learning is armed, a unit's processor waits, a retired effect still runs.
bool dj_active(App& app);

}  // namespace kestruneplayer::app
