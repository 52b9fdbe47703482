#pragma once
// Draws ImGui's lists as few draws as platform/gui/batches.hpp makes of
// them: one program, whose vertices name the viewport (and so the scissor
// box) they are drawn with, and one vertex buffer filled each frame; the
// solid colours given with its solid texture are drawn by a second program
// of the same vertices that reads no texture. It draws what ImGui's OpenGL
// renderer draws, pixel for pixel: the same projection, blending, shading
// and scissor boxes. It needs GL's viewport arrays and a vertex shader that
// picks the viewport.

#include <imgui.h>

#include <memory>

#include "platform/gui/batches.hpp"

namespace ks_platform::window {

class BatchRenderer {
  public:
    using Loader = void* (*)(const char* name);

    BatchRenderer();
    ~BatchRenderer();
    BatchRenderer(const BatchRenderer&) = delete;
    BatchRenderer& operator=(const BatchRenderer&) = delete;

    // Makes the program and buffers in the current GL context, the driver's
    // entry points from `load`; false when something is missing (the
    // renderer then draws nothing and `draw` says so).
    bool init(Loader load, const char* glsl_version);
    // Frees what `init` made; the context it was made in must be current.
    void shutdown();

    // Draws `data` into the bound framebuffer of `width` × `height` pixels;
    // false, having drawn nothing, when it cannot (not made, or data that
    // only ImGui's renderer draws). Leaves the scissor test off; its
    // program, vertex array and buffer stay bound and blending on (nothing
    // else the window does with GL heeds them: clears and copies between
    // framebuffers ignore blending, ImGui's renderer sets its own state and
    // puts back what it found), so that the next frame finds them set.
    bool draw(const ImDrawData& data, int width, int height);

    // A texture of one white texel, for the solid colours of what `draw`
    // is given (gui::MergedPieces::solid): it draws them without reading a
    // texture, and ImGui's renderer draws them as they are. Null when it
    // has none.
    ImTextureID solid_texture() const;

    // The draws the last `draw` made.
    int last_draws() const;

  private:
    struct Gl;
    std::unique_ptr<Gl> gl_;
    gui::Batches batches_;
    int last_draws_ = 0;
};

}  // namespace ks_platform::window
