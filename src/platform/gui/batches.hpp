#pragma once
// A frame drawn in parts as few draws as it can be. Its pieces' commands are
// small (a few quads each), each clipped to its piece, and the software
// renderer spends far more on changing the scissor or the texture between
// two draws than on the pixels most of them fill. Here one draw carries the
// commands of up to `BOXES_A_DRAW` scissor boxes (each vertex names its
// box, which the renderer holds as one of its viewports' scissors), and the
// commands go texture by texture where they share no pixel with a command
// drawn before them that waits. The pixels drawn are the same.

#include <imgui.h>

#include <cstdint>
#include <vector>

#include "platform/gui/damage.hpp"

namespace ks_platform::gui {

// As many scissor boxes as one draw holds (GL's least number of viewports).
inline constexpr int BOXES_A_DRAW = 16;

// A vertex as the batching shader reads it: ImGui's, and the scissor box
// (viewport) it is drawn with.
struct BoxedVertex {
    float x = 0.0f;
    float y = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
    std::uint32_t colour = 0;
    float box = 0.0f;
};

// A scissor box as GL takes it: the lower left corner (rows from the
// bottom), width and height.
struct GlBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const GlBox&) const = default;
};

// One draw: `count` vertices (whole triangles) from `first`, one texture,
// its boxes.
struct BoxedDraw {
    ImTextureID texture = nullptr;
    int first = 0;
    int count = 0;
    int boxes = 0;
    GlBox box[BOXES_A_DRAW];
};

struct Batches {
    std::vector<BoxedVertex> vertices;
    std::vector<BoxedDraw> draws;
    // Scratch kept between frames.
    struct Command {
        const ImDrawList* list = nullptr;
        const ImDrawCmd* cmd = nullptr;
        GlBox box;
        PixelRect reach;  // the pixels its triangles can touch, rows from the top
    };
    std::vector<Command> commands;
    std::vector<std::uint32_t> order;
    std::vector<std::uint8_t> drawn;
    std::vector<std::uint32_t> waiting;
};

// Fills `out` with what `data` draws into a framebuffer `height` pixels high:
// each command's triangles with the scissor box ImGui's OpenGL renderer
// would set for it (a command whose box is empty draws nothing and is left
// out). A command goes after every earlier one that shares a pixel with it.
// The commands go in runs of one texture, each run every command of its
// texture that can go then: for a frame of up to 64 commands, in as few runs
// as that allows; else each run of the texture of the first command left.
// False, with `out` emptied, when the data holds a callback, a
// clip rectangle beyond a million pixels or an index past its list: ImGui's
// renderer draws those.
bool batch_commands(const ImDrawData& data, int height, Batches& out);

}  // namespace ks_platform::gui
