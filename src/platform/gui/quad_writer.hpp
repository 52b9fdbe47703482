#pragma once
// Solid quads written straight into a painter's draw list, each as the four
// vertices (x0, y0), (x1, y0), (x0, y1), (x1, y1) and two triangles a mesh
// would give it: room for a batch is made at once and what a batch did not
// use is handed back, so a picture of thousands of quads (a waveform) costs
// no mesh of its own.

#include <cstddef>

#include "platform/gui/painter.hpp"
#include "platform/gui/straight_colours.hpp"

struct ImDrawList;
struct ImDrawVert;

namespace ks_platform::gui {

class QuadWriter {
  public:
    // About `quads` quads are expected (more are taken in further batches).
    QuadWriter(const Painter& painter, std::size_t quads);
    ~QuadWriter();
    QuadWriter(const QuadWriter&) = delete;
    QuadWriter& operator=(const QuadWriter&) = delete;

    void quad(float x0, float y0, float x1, float y1, Colour colour);

  private:
    void reserve(std::size_t quads);
    void give_back();

    ImDrawList* list_;
    Pos2 uv_;
    StraightColours straight_;
    std::size_t expected_;
    std::size_t room_ = 0;  // quads left in the batch
    std::size_t used_ = 0;  // quads written in the batch
};

}  // namespace ks_platform::gui
