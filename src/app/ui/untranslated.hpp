#pragma once
// Looking for texts left untranslated while the program draws (tests and
// the developer switch "untranslated"): the translation lookup records what
// the active language lacks, and every text drawn passes the drawing
// layer's hook to it, with the window it is drawn in.

namespace kestruneplayer::ui {

// Turns the looking on or off; call it on the UI thread.
void watch_untranslated(bool on);

}  // namespace kestruneplayer::ui
