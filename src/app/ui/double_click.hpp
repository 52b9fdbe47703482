#pragma once
// Double clicks of controls that reset their value.

#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui {

// Whether the press under way is the one that completes a double click:
// true from that press (where `response.double_clicked` is set) through its
// release, so that neither the drag nor the click of that press moves the
// value the double click has just reset.
bool in_double_click(ks_platform::gui::Ui& ui, const ks_platform::gui::Response& response);

}  // namespace kestruneplayer::ui
