#pragma once
// The pump's MIDI steps: the messages of the frame with MIDI learn and the
// device list (step 11), and the controller feedback (step 12).

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::app {

class Frame;

// 11: every message queued since the last frame goes through the dispatch
// (learn captures, the jog wheels, the mappings), halves of 14-bit values
// that waited more than 5 ms are completed, a learn 0.3 s after its first
// message is finished; a frame 5 ms on while a half waits, every 20 ms
// while a learn listens; the devices after a rescan the user asked for.
void keep_midi_input(App& app, Frame& frame);

}  // namespace kestruneplayer::app
