#pragma once
// When the window draws again without input: while anything on screen moves
// or waits (the activity test), one frame after the next; otherwise only at
// the times the pump's steps asked for, and else not until input or a
// worker's wake-up comes.

#include <chrono>
#include <cstddef>
#include <optional>

#include "app/ports/frame.hpp"
#include "app/pump/meters.hpp"

namespace kestruneplayer::app {

// Below this level a meter shows nothing.
inline constexpr float METER_FLOOR_DB = -48.0f;
// Added to the toolkit's predicted frame time while the frame is active.
inline constexpr std::chrono::nanoseconds FRAME_GAP{16'667'000};

// While the window is minimized and only what the screen would show keeps
// the frames active (the player's position, its meters, a notice), frames
// come this far apart: nothing of them is built or drawn, and the program's
// own work needs no more (the workers', the engine's, MIDI's, the phone
// remote's and the second starts' news wake a frame at once; timers of the
// pump's steps still come when they are due).
inline constexpr std::chrono::milliseconds UNSEEN_FRAME_GAP{250};

// How long frames follow a press, a key or a turn of the wheel: what it
// asked of the engines (play, pause, a deck's play) shows through their
// shared state, which wakes nobody, a block or two later.
inline constexpr std::chrono::milliseconds AFTER_INPUT{300};

// Everything the activity test reads, in the order it tests it.
struct Activity {
    bool playing = false;        // the main player plays
    bool notices = false;        // a notice is on screen
    MasterMeters meters;         // levels, holds, RMS, gain reductions
    bool seek_drag = false;      // the player's seek position is being dragged
    bool waveform_scratch = false;  // a mouse scratch on a waveform
    bool engine_scratch = false;    // the engine reports the player under scratch
    bool scan_or_import = false;    // a dropped-folder scan in flight, or jobs waiting to go
    bool add_files_pending = false; // an add-files job in flight
    bool file_hover = false;        // files dragged over the window
    bool midi_learn = false;
    bool ipc_waiting = false;       // second-instance messages wait for their batch
    bool eq_open = false;
    bool fx_slot_active = false;
    bool master_chain_busy = false;
    bool machines_view_active = false;
    bool stem_job_running = false;
    bool stem_tools_installing = false;
    std::size_t unhandled_taps = 0;
    bool dj_deck_active = false;
    bool live_input_busy = false;  // a live input's meters are on screen
    bool console_meters = false;   // the console's meters on screen still falling
    bool after_input = false;  // within AFTER_INPUT of a press, key or wheel turn
};

bool is_active(const Activity& activity);

// Whether the activity is only what the screen shows moving: the main
// player playing, a notice, the master or console meters falling; nothing
// that works through the frames (the DJ decks, the machines, inputs,
// scans, a scratch, MIDI learn, effects).
bool only_shown_activity(const Activity& activity);

// Whether the frames are active only for the main player: its track playing
// or its meters falling, and nothing else (no notice, no console meters, no
// input a moment ago). Only then may a frame paint the player's moving
// areas alone.
bool only_player_activity(const Activity& activity);

// The toolkit's predicted frame time `t` (seconds) as a duration, to the
// nearest nanosecond, plus FRAME_GAP. A t that is negative or not a number
// counts as 0 (so is an infinite one; very long ones are capped at an hour).
std::chrono::nanoseconds active_frame_delay(float t);

// The delay after which the next frame is wanted: the active frame delay when
// the frame is active, the earliest pending timer (0 once it is due), the
// shorter of the two; none when nothing asks for a frame.
std::optional<std::chrono::nanoseconds> next_repaint(bool active, float predicted_frame_time,
                                                     const PendingTimers& timers, MonoTime now);

// next_repaint for the frame's activity and window: a minimized window whose
// activity is only what the screen shows gets its frames UNSEEN_FRAME_GAP
// apart (or sooner for a pending timer).
std::optional<std::chrono::nanoseconds> next_repaint(const Activity& activity, bool minimized,
                                                     float predicted_frame_time,
                                                     const PendingTimers& timers, MonoTime now);

}  // namespace kestruneplayer::app
