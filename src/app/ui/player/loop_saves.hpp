#pragma once
// Saving the player's loop from the loop strip: into the Loops library
// under its descriptive name, or through a save dialog; the results come
// back to the frame as notices.

#include "app/player/loop_export.hpp"
#include "core/channel.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui {

// The exports running and the channel their results come back on.
struct LoopSaves {
    LoopSaves();
    playback::LoopExports exports;
    ks_core::Sender<playback::LoopExportResult> sender;
    ks_core::Receiver<playback::LoopExportResult> results;
};

// Saves the loop (the running one, else the remembered one) into the Loops
// library, or asks where first when `save_as`.
void save_loop(App& app, playback::PlayerContext& player, bool save_as);

// The SAVE button's menu: the two ways of saving; a choice closes it.
void loop_save_menu(App& app, playback::PlayerContext& player);

// The pump's step: each finished export becomes "Loop saved: {name}" with
// its file, or the error notice "Could not export the loop: {error}".
void take_loop_saves(App& app);

}  // namespace kestruneplayer::ui
