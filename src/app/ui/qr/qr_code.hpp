#pragma once
// A QR code drawn in the layout: a white square with rounded corners and
// the dark modules in black, all in one mesh.

#include <string_view>

namespace ks_platform::gui {
class Ui;
}

namespace kestruneplayer::ui {

// Nothing is drawn for a text too long for a QR code.
void qr_code(ks_platform::gui::Ui& ui, std::string_view text, float width);

}  // namespace kestruneplayer::ui
