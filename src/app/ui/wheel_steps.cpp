#include "app/ui/wheel_steps.hpp"

#include <imgui.h>

#include <cmath>
#include <limits>

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;

namespace {

// Points of a smooth wheel that make one step.
constexpr float POINTS_PER_STEP = 40.0f;

// The rest of a control that the pointer has not been moved onto yet.
constexpr float UNARMED = -1.0f;

std::int32_t saturate(float steps) {
    if (std::isnan(steps)) return 0;
    constexpr float hi = 2147483520.0f;  // the largest float below 2^31
    if (steps >= hi) return std::numeric_limits<std::int32_t>::max();
    if (steps <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(steps);
}

}  // namespace

std::int32_t wheel_steps(gui::Ui& ui, const gui::Response& response) {
    if (!response.hovered) return 0;
    gui::Context& ctx = ui.ctx();
    float sum = 0.0f;
    for (const gui::WheelEvent& e : ctx.wheel_events())
        sum += e.unit == gui::WheelUnit::Point ? e.delta.y / POINTS_PER_STEP : e.delta.y;
    // Hovered, the widget has the wheel even on frames without movement.
    ctx.claim_wheel(response.rect);

    const gui::Id key = gui::id_with(response.id, "wheel-steps");
    const float total = sum + ctx.memory().get_float(key).value_or(0.0f);
    const float steps = std::trunc(total);
    // A remainder that is not a number (an infinite movement) is dropped, so
    // that later movements count again.
    const float rest = total - steps;
    ctx.memory().set_float(key, std::isfinite(rest) ? rest : 0.0f);
    return saturate(steps);
}

std::int32_t rested_wheel_steps(gui::Ui& ui, const gui::Response& response) {
    gui::Memory& memory = ui.ctx().memory();
    const gui::Id key = gui::id_with(response.id, "wheel-rest");
    const std::optional<float> rested = memory.get_float(key);
    if (!response.hovered) {
        if (rested) memory.remove(key);
        return 0;
    }
    if (rested && *rested >= WHEEL_REST_SECONDS) return wheel_steps(ui, response);
    // Not yet the control's: a movement of the wheel goes to the panel. The
    // rest is timed from when the pointer came onto the control, or moved on
    // it after the wheel last turned: a control that the wheel scrolled
    // under a still pointer waits for the pointer to move, so that
    // scrolling on after a pause does not edit it.
    bool moved = false;
    for (const gui::WheelEvent& e : ui.ctx().wheel_events()) moved = moved || e.delta.y != 0.0f;
    const ImGuiIO& io = ImGui::GetIO();
    const bool pointer_moved = std::isfinite(io.MouseDelta.x) && std::isfinite(io.MouseDelta.y) &&
                               (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f);
    const float dt = std::isfinite(io.DeltaTime) && io.DeltaTime > 0.0f ? io.DeltaTime : 0.0f;
    float next = UNARMED;
    if (moved)
        next = UNARMED;
    else if (!rested)
        next = 0.0f;
    else if (*rested < 0.0f)
        next = pointer_moved ? 0.0f : UNARMED;
    else
        next = *rested + dt;
    if (next >= WHEEL_REST_SECONDS) {
        // Rested: the control claims the wheel from this frame on, before
        // the next movement of it could scroll the panel.
        memory.set_float(key, next);
        return wheel_steps(ui, response);
    }
    // With nothing else moving no frame would come while the pointer
    // rests: one is asked for when the rest ends.
    if (next >= 0.0f) ui.ctx().request_repaint_after(WHEEL_REST_SECONDS - next);
    memory.set_float(key, next);
    return 0;
}

}  // namespace kestruneplayer::ui
