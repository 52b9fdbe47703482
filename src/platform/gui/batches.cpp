#include "platform/gui/batches.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>

namespace ks_platform::gui {

namespace {

constexpr float FARTHEST = 1e6f;
// Beyond this many commands they are drawn in their own order (the
// reordering compares each command with those waiting before it).
constexpr std::size_t MOST_REORDERED = 512;

// Up to this many commands are put in the order of fewest draws; more go
// as the first command left says (below).
constexpr std::size_t FEWEST_DRAWS_UP_TO = 64;

// The order of a frame's commands (at most 64, a bit each) that takes the
// fewest draws. The commands go in runs of one texture, each every command
// of its texture that can go then (all it shares a pixel with drawn), drawn
// as batch_commands draws them (a draw for each BOXES_A_DRAW boxes); the
// orders of the runs are tried texture by texture, branch and bound. The
// first order tried takes at each run the texture of the first command
// left, as the larger frames do, so none found takes more draws than it;
// past a number of runs tried, the orders are finished so.
class FewestDraws {
  public:
    explicit FewestDraws(const std::vector<Batches::Command>& commands)
        : commands_(commands), n_(commands.size()) {
        std::array<ImTextureID, FEWEST_DRAWS_UP_TO> textures{};
        for (std::size_t k = 0; k < n_; ++k) {
            const ImTextureID t = commands[k].cmd->TextureId;
            std::size_t kind = 0;
            while (kind < kinds_ && textures[kind] != t) ++kind;
            if (kind == kinds_) textures[kinds_++] = t;
            kind_[k] = static_cast<std::uint8_t>(kind);
            of_kind_[kind] |= bit(k);
            const PixelRect& reach = commands[k].reach;
            for (std::size_t i = 0; i < k; ++i)
                if (commands[i].reach.meets(reach)) blockers_[k] |= bit(i);
        }
        all_ = n_ == 64 ? ~std::uint64_t{0} : bit(n_) - 1;
    }

    void order(std::vector<std::uint32_t>& out) {
        search(0, 0, 0);
        std::uint64_t done = 0;
        for (std::size_t r = 0; r < best_runs_; ++r) {
            const std::uint64_t taken = run_of(best_kinds_[r], done) & ~done;
            for (std::uint64_t left = taken; left != 0; left &= left - 1)
                out.push_back(static_cast<std::uint32_t>(std::countr_zero(left)));
            done |= taken;
        }
    }

  private:
    // Past this many runs tried, each order is finished without branching.
    static constexpr std::size_t MOST_TRIED = 64;
    static constexpr std::size_t NONE_FOUND = FEWEST_DRAWS_UP_TO + 1;

    static std::uint64_t bit(std::size_t k) { return std::uint64_t{1} << k; }

    // `done` with every command of `kind` that can go after it, in order.
    std::uint64_t run_of(std::size_t kind, std::uint64_t done) const {
        for (std::uint64_t left = of_kind_[kind] & ~done; left != 0; left &= left - 1) {
            const auto k = static_cast<std::size_t>(std::countr_zero(left));
            if ((blockers_[k] & ~done) == 0) done |= bit(k);
        }
        return done;
    }

    // The draws a run of `taken` takes, its boxes given out as
    // batch_commands gives them.
    std::size_t draws_of(std::uint64_t taken) const {
        std::array<GlBox, BOXES_A_DRAW> boxes;
        std::size_t count = 0;
        std::size_t draws = 1;
        for (; taken != 0; taken &= taken - 1) {
            const GlBox& box = commands_[static_cast<std::size_t>(std::countr_zero(taken))].box;
            if (std::find(boxes.begin(), boxes.begin() + static_cast<std::ptrdiff_t>(count), box) !=
                boxes.begin() + static_cast<std::ptrdiff_t>(count))
                continue;
            if (count == boxes.size()) {
                ++draws;
                count = 0;
            }
            boxes[count++] = box;
        }
        return draws;
    }

    // Whether the commands of `done` were drawn before in at most `draws`
    // draws; notes them drawn so now if not.
    bool seen_before(std::uint64_t done, std::size_t draws) {
        const std::uint64_t h = done * 0x9E3779B97F4A7C15ull;
        for (std::size_t probes = 0, at = h >> 58; probes < seen_.size();
             ++probes, at = (at + 1) % seen_.size()) {
            Seen& slot = seen_[at];
            if (!slot.used) {
                slot = {done, draws, true};
                return false;
            }
            if (slot.done == done) {
                if (slot.draws <= draws) return true;
                slot.draws = draws;
                return false;
            }
        }
        return false;
    }

    // From the commands of `done` drawn in `runs` runs and `draws` draws,
    // every order of the runs left that can draw the rest in fewer draws
    // than found so far.
    void search(std::uint64_t done, std::size_t runs, std::size_t draws) {
        if (done == all_) {
            if (draws < best_draws_) {
                best_draws_ = draws;
                best_runs_ = runs;
                best_kinds_ = kinds_tried_;
            }
            return;
        }
        // Each texture left takes a draw at least.
        std::size_t kinds_left = 0;
        for (std::size_t kind = 0; kind < kinds_; ++kind)
            if ((of_kind_[kind] & ~done) != 0) ++kinds_left;
        if (draws + kinds_left >= best_draws_) return;
        if (best_draws_ != NONE_FOUND && seen_before(done, draws)) return;
        // The texture of the first command left first: it can go.
        const auto first = static_cast<std::size_t>(std::countr_zero(~done));
        const std::size_t first_kind = kind_[first];
        for (std::size_t i = 0; i < kinds_; ++i) {
            const std::size_t kind = i == 0 ? first_kind : (i <= first_kind ? i - 1 : i);
            if (i > 0 && tried_ >= MOST_TRIED) return;
            const std::uint64_t next = run_of(kind, done);
            if (next == done) continue;  // none of it can go yet
            ++tried_;
            kinds_tried_[runs] = static_cast<std::uint8_t>(kind);
            search(next, runs + 1, draws + draws_of(next & ~done));
            if (draws + kinds_left >= best_draws_) return;
        }
    }

    struct Seen {
        std::uint64_t done = 0;
        std::size_t draws = 0;
        bool used = false;
    };

    const std::vector<Batches::Command>& commands_;
    std::size_t n_;
    std::size_t kinds_ = 0;
    std::uint64_t all_ = 0;
    std::array<std::uint8_t, FEWEST_DRAWS_UP_TO> kind_{};
    std::array<std::uint64_t, FEWEST_DRAWS_UP_TO> of_kind_{};
    std::array<std::uint64_t, FEWEST_DRAWS_UP_TO> blockers_{};  // the earlier commands each meets
    std::array<std::uint8_t, FEWEST_DRAWS_UP_TO> kinds_tried_{};  // the runs' textures
    std::array<std::uint8_t, FEWEST_DRAWS_UP_TO> best_kinds_{};
    std::size_t best_draws_ = NONE_FOUND;
    std::size_t best_runs_ = 0;
    std::size_t tried_ = 0;
    std::array<Seen, 64> seen_{};
};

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
    order.clear();
    if (commands.size() > MOST_REORDERED) {
        for (std::size_t k = 0; k < commands.size(); ++k)
            order.push_back(static_cast<std::uint32_t>(k));
    } else if (commands.size() <= FEWEST_DRAWS_UP_TO) {
        FewestDraws(commands).order(order);
    } else {
        auto& drawn = out.drawn;
        auto& waiting = out.waiting;
        drawn.assign(commands.size(), 0);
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
