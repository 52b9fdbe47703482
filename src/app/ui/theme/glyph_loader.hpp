#pragma once
// The glyph loader "ks-glyphs": the characters a frame drew as boxes are
// rasterised on its thread (a font looked up with fontconfig, mapped and
// read), and the glyphs that come back are added to the font atlas at the
// start of the next frame, before ImGui draws with it, so that the frame
// draws them; the thread wakes the window when they are ready. The UI
// thread never waits for it: a frame that starts before they are ready
// draws boxes once more.

#include <chrono>
#include <cstddef>
#include <memory>

namespace ks_platform::gui {
class Context;
}

namespace kestruneplayer::ui::theme {

class GlyphLoader {
  public:
    GlyphLoader();
    ~GlyphLoader();
    GlyphLoader(const GlyphLoader&) = delete;
    GlyphLoader& operator=(const GlyphLoader&) = delete;

    // At the end of a frame of `ctx` (which outlives the loader): sends the
    // characters its text found missing, and has whatever glyphs have come
    // back added before the next frame draws. The thread starts with the
    // first characters.
    void after_frame(ks_platform::gui::Context& ctx);

    // Requests sent whose glyphs have not been added yet.
    std::size_t waiting() const;
    // Waits up to `limit` until the glyphs of every request sent are ready
    // to be added (tests); false when some are not.
    bool wait_for_glyphs(std::chrono::milliseconds limit);

    // Ends the thread, waiting for it at most `limit` (the program's exit).
    void close_within(std::chrono::milliseconds limit);

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace kestruneplayer::ui::theme
