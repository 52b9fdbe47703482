#include "platform/gui/batches.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ks_platform::gui {

namespace {

constexpr float FARTHEST = 1e6f;
// Beyond this many commands they are drawn in their own order (the
// reordering compares each command with those waiting before it).
constexpr std::size_t MOST_REORDERED = 512;

}  // namespace

bool batch_commands(const ImDrawData& data, int height, Batches& out) {
    out.vertices.clear();
    out.draws.clear();
    auto& commands = out.commands;
    commands.clear();
    const auto refuse = [&] {
        out.vertices.clear();
        out.draws.clear();
        commands.clear();
        return false;
    };
    const ImVec2 off = data.DisplayPos;
    const ImVec2 scale = data.FramebufferScale;
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& list = *data.CmdLists[l];
        const auto indices = static_cast<unsigned>(list.IdxBuffer.Size);
        const auto vertices = static_cast<unsigned>(list.VtxBuffer.Size);
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.UserCallback != nullptr) return refuse();
            const ImVec4& clip = cmd.ClipRect;
            if (!(std::abs(clip.x) < FARTHEST && std::abs(clip.y) < FARTHEST &&
                  std::abs(clip.z) < FARTHEST && std::abs(clip.w) < FARTHEST))
                return refuse();
            if (cmd.IdxOffset > indices || cmd.ElemCount > indices - cmd.IdxOffset ||
                cmd.ElemCount % 3 != 0)
                return refuse();
            // Empty as the renderer truncates it: nothing of it can show.
            const PixelRect rows = scissor_of(clip, off, scale, height);
            if (rows.empty() || cmd.ElemCount == 0) continue;
            float x0 = FARTHEST, y0 = FARTHEST, x1 = -FARTHEST, y1 = -FARTHEST;
            for (unsigned i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; ++i) {
                const unsigned at = cmd.VtxOffset + list.IdxBuffer[static_cast<int>(i)];
                if (at >= vertices) return refuse();
                const ImVec2& p = list.VtxBuffer[static_cast<int>(at)].pos;
                x0 = std::min(x0, (p.x - off.x) * scale.x);
                y0 = std::min(y0, (p.y - off.y) * scale.y);
                x1 = std::max(x1, (p.x - off.x) * scale.x);
                y1 = std::max(y1, (p.y - off.y) * scale.y);
            }
            Batches::Command c;
            c.list = &list;
            c.cmd = &cmd;
            c.box = {rows.x0, height - rows.y1, rows.x1 - rows.x0, rows.y1 - rows.y0};
            // A pixel is drawn where its centre is covered: within the
            // triangles' bounds and the box.
            const bool bounded = x0 > -FARTHEST && y0 > -FARTHEST && x1 < FARTHEST && y1 < FARTHEST;
            c.reach = bounded ? centre_reach(x0, y0, x1, y1).clipped(rows) : rows;
            if (c.reach.empty()) continue;
            commands.push_back(c);
        }
    }

    // Texture by texture: a command goes as soon as every command before it
    // that shares a pixel with it has gone.
    auto& order = out.order;
    auto& drawn = out.drawn;
    auto& waiting = out.waiting;
    order.clear();
    drawn.assign(commands.size(), 0);
    if (commands.size() > MOST_REORDERED) {
        for (std::size_t k = 0; k < commands.size(); ++k)
            order.push_back(static_cast<std::uint32_t>(k));
    } else {
        std::size_t next = 0;  // the first command not yet drawn
        ImTextureID texture = commands.empty() ? nullptr : commands[0].cmd->TextureId;
        while (next < commands.size()) {
            waiting.clear();
            for (std::size_t k = next; k < commands.size(); ++k) {
                if (drawn[k] != 0) continue;
                const Batches::Command& c = commands[k];
                bool free = c.cmd->TextureId == texture;
                for (std::size_t w = 0; free && w < waiting.size(); ++w)
                    free = !commands[waiting[w]].reach.meets(c.reach);
                if (free) {
                    drawn[k] = 1;
                    order.push_back(static_cast<std::uint32_t>(k));
                } else {
                    waiting.push_back(static_cast<std::uint32_t>(k));
                }
            }
            while (next < commands.size() && drawn[next] != 0) ++next;
            // The first command left waits for nothing: its texture next.
            if (next < commands.size()) texture = commands[next].cmd->TextureId;
        }
    }

    for (const std::uint32_t k : order) {
        const Batches::Command& c = commands[k];
        BoxedDraw* draw = out.draws.empty() ? nullptr : &out.draws.back();
        int slot = -1;
        if (draw != nullptr && draw->texture == c.cmd->TextureId) {
            for (int b = 0; b < draw->boxes; ++b)
                if (draw->box[b] == c.box) slot = b;
            if (slot < 0 && draw->boxes < BOXES_A_DRAW) {
                slot = draw->boxes++;
                draw->box[slot] = c.box;
            }
        }
        if (slot < 0) {
            draw = &out.draws.emplace_back();
            draw->texture = c.cmd->TextureId;
            draw->first = static_cast<int>(out.vertices.size());
            draw->boxes = 1;
            draw->box[0] = c.box;
            slot = 0;
        }
        const ImDrawList& list = *c.list;
        for (unsigned i = c.cmd->IdxOffset; i < c.cmd->IdxOffset + c.cmd->ElemCount; ++i) {
            const ImDrawVert& v = list.VtxBuffer[static_cast<int>(
                c.cmd->VtxOffset + list.IdxBuffer[static_cast<int>(i)])];
            BoxedVertex& b = out.vertices.emplace_back();
            b.x = v.pos.x;
            b.y = v.pos.y;
            b.u = v.uv.x;
            b.v = v.uv.y;
            b.colour = v.col;
            b.box = static_cast<float>(slot);
        }
        draw->count = static_cast<int>(out.vertices.size()) - draw->first;
    }
    return true;
}

}  // namespace ks_platform::gui
