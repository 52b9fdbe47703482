#pragma once
// Opening every popup of what is drawn, one after another: the combos'
// lists, the drop-down menus, the submenus and the controls' own menus
// (right-click), for the check of texts left untranslated, which sees only
// what a frame draws. While the walk is on, each popup the frame begins or
// asks about that is not open is opened in its turn, held open for a few
// frames (the first measures it unseen, the next shows it), and closed
// again; the popups offered inside an open one are walked before it closes.
// Each popup opens once per walk. The program's own popups stay as they
// are: nothing is opened behind a popup it did not open, nor over one.
// While a walk is on, the widgets scrolled out of sight are made as if they
// could be seen (ImGui's log to a buffer, which clips nothing, without
// opening tree nodes), so that a combo below the fold is offered too and
// the texts there are drawn.
//
// ImGui's BeginPopup, BeginPopupEx, BeginCombo, BeginMenu and IsPopupOpen
// are wrapped at link time (src/platform/gui/CMakeLists.txt), so every
// popup the program's code and ImGui's own widgets make is offered; code
// that asks IsPopupOpen before it begins its popup offers it first
// (offer_popup). Everything here runs on the drawing thread.

#include <cstddef>

#include "platform/gui/context.hpp"

namespace ks_platform::gui {

// Starts a walk in the current ImGui context (forgetting what an earlier
// walk opened; before any context is made, in the first one that draws a
// frame), or ends it; ending it closes the popups it holds open.
void walk_popups(bool on);
bool walking_popups();

struct PopupWalk {
    // Popups opened since the walk started.
    std::size_t opened = 0;
    // None is open, and the last two frames offered none not yet opened.
    bool finished = false;
};
PopupWalk popup_walk();

// A popup this frame could open here (under the id its BeginPopupEx takes):
// opened now when a walk is on and it is its turn. For code that looks at
// IsPopupOpen before it begins its popup; BeginPopup, BeginPopupEx, the
// combos and the menus offer theirs themselves.
void offer_popup(Id popup);

// The frame's steps of the walk (Context::begin_frame and end_frame call
// them): before ImGui's NewFrame, the popup held long enough is closed;
// after it, nothing is clipped; before ImGui's Render, clipping is back; at
// the end of the frame, the next frame is asked for while the walk goes on.
void popup_walk_before_frame();
void popup_walk_frame_begun();
void popup_walk_frame_ending();
bool popup_walk_wants_frame();

}  // namespace ks_platform::gui
