#pragma once
// Reads back what widgets painted into the test area's draw list: the
// opaque colours used and the bounds of the vertices of one colour. Used
// where a shape or colour rule is the point, never for pixels.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <optional>
#include <set>

#include "platform/gui/geometry.hpp"
#include "platform/gui/painter.hpp"

namespace ks_test {

struct DrawProbe {
    // Vertices written since the probe was made inside a frame (one made
    // outside a frame sees nothing until it is assigned one made inside).
    // Thin lines are drawn untextured from here on, so that their opaque
    // vertices lie on the line (a textured line is a wider quad).
    static const ImDrawList* current_list() {
        const ImGuiContext* g = ImGui::GetCurrentContext();
        if (g == nullptr || g->CurrentWindow == nullptr) return &EMPTY;
        ImDrawList* list = ImGui::GetWindowDrawList();
        list->Flags &= ~ImDrawListFlags_AntiAliasedLinesUseTex;
        return list;
    }
    static inline const ImDrawList EMPTY{nullptr};
    const ImDrawList* list = current_list();
    int first = list->VtxBuffer.Size;

    int vertex_count() const { return list->VtxBuffer.Size - first; }

    // The colours of the new vertices, as the painter writes them.
    std::set<std::uint32_t> colours() const {
        std::set<std::uint32_t> out;
        for (int i = first; i < list->VtxBuffer.Size; ++i) out.insert(list->VtxBuffer[i].col);
        return out;
    }
    bool uses(ks_platform::gui::Colour c) const {
        return colours().count(ks_platform::gui::to_imgui_colour(c)) > 0;
    }
    // The bounds of the new vertices of colour `c` (anti-aliasing fringes
    // are transparent and so left out).
    std::optional<ks_platform::gui::Rect> bounds(ks_platform::gui::Colour c) const {
        const std::uint32_t want = ks_platform::gui::to_imgui_colour(c);
        ks_platform::gui::Rect r{{FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX}};
        bool any = false;
        for (int i = first; i < list->VtxBuffer.Size; ++i) {
            const ImDrawVert& v = list->VtxBuffer[i];
            if (v.col != want) continue;
            any = true;
            r.min.x = std::min(r.min.x, v.pos.x);
            r.min.y = std::min(r.min.y, v.pos.y);
            r.max.x = std::max(r.max.x, v.pos.x);
            r.max.y = std::max(r.max.y, v.pos.y);
        }
        if (!any) return std::nullopt;
        return r;
    }
    // The bounds of every new vertex.
    ks_platform::gui::Rect all_bounds() const {
        ks_platform::gui::Rect r{{FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX}};
        for (int i = first; i < list->VtxBuffer.Size; ++i) {
            const ImDrawVert& v = list->VtxBuffer[i];
            r.min.x = std::min(r.min.x, v.pos.x);
            r.min.y = std::min(r.min.y, v.pos.y);
            r.max.x = std::max(r.max.x, v.pos.x);
            r.max.y = std::max(r.max.y, v.pos.y);
        }
        return r;
    }
};

}  // namespace ks_test
