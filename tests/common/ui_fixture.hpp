#pragma once
// Headless UI frames for tests: an ImGui context through the UI layer with
// no window and no renderer. The fixture sets the display size, builds the
// font atlas (ImGui's own font for every family unless the test installs
// fonts), writes a synthetic pointer, buttons, wheel and keys into ImGuiIO
// and runs frames of a full-window area whose Ui it hands to the test.
//
//   ks_test::UiFixture ui;
//   ui.move_to({50, 50});
//   auto r = ui.frame([&](gui::Ui& u) { return u.allocate_exact_size({20, 20},
//   Sense::click_only()); });
//
// Time advances 1/60 s a frame. Separate clicks are kept apart by a pause
// longer than ImGui's double-click time (click() does this).

#include <imgui.h>

#include <cfloat>
#include <cstdint>
#include <functional>
#include <type_traits>

#include "platform/gui/context.hpp"
#include "platform/gui/ui.hpp"

namespace ks_test {

namespace gui = ks_platform::gui;

class UiFixture {
  public:
    explicit UiFixture(gui::Vec2 display = {800.0f, 600.0f}) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {display.x, display.y};
        io.DeltaTime = 1.0f / 60.0f;
        // The real renderer draws large meshes in several vertex runs.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        io.MousePos = {-FLT_MAX, -FLT_MAX};
        for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
        build_fonts();
        // One frame so that windows exist and hover state is current.
        start();
        finish();
    }

    gui::Context& ctx() { return ctx_; }
    ImGuiIO& io() { return ImGui::GetIO(); }

    // Builds the atlas again (after a test added fonts) and tells the layer.
    void build_fonts() {
        ImGuiIO& io = ImGui::GetIO();
        if (io.Fonts->Fonts.empty()) io.Fonts->AddFontDefault();
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(std::intptr_t{1}));
        ctx_.fonts_changed();
    }

    // Runs one frame; `draw` gets the Ui of a full-window area without
    // padding at (0, 0). Returns what `draw` returns.
    template <typename F>
    auto frame(F&& draw) {
        start();
        gui::Ui ui(ctx_);
        if constexpr (std::is_void_v<decltype(draw(ui))>) {
            draw(ui);
            finish();
        } else {
            auto result = draw(ui);
            finish();
            return result;
        }
    }

    // Runs one frame of drawing that makes its own windows, with no test
    // area under them (it would lie above windows that never come to the
    // front); `draw` gets the context.
    template <typename F>
    void own_windows_frame(F&& draw) {
        ctx_.begin_frame();
        draw(ctx_);
        ctx_.end_frame();
    }

    // Runs `n` frames of the same drawing.
    template <typename F>
    void frames(int n, F&& draw) {
        for (int i = 0; i < n; ++i) frame(draw);
    }

    // How many vertices the last frame drew in `colour` (ImGui's straight
    // 32-bit form, as gui::to_imgui_colour gives it), in every window.
    int vertices_in_colour(std::uint32_t colour) const {
        const ImDrawData* data = ImGui::GetDrawData();
        if (data == nullptr) return 0;
        int n = 0;
        for (int l = 0; l < data->CmdListsCount; ++l)
            for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) n += v.col == colour ? 1 : 0;
        return n;
    }

    // --- synthetic input (takes effect in the next frame) -----------------
    void move_to(gui::Pos2 p) { io().MousePos = {p.x, p.y}; }
    void leave() { io().MousePos = {-FLT_MAX, -FLT_MAX}; }
    void press(int button = 0) { io().MouseDown[button] = true; }
    void release(int button = 0) { io().MouseDown[button] = false; }
    void wheel(float dy, gui::WheelUnit unit = gui::WheelUnit::Line) {
        ctx_.push_wheel({{0.0f, dy}, unit});
    }
    void shift(bool down) { io().KeyShift = down; }
    void ctrl(bool down) { io().KeyCtrl = down; }
    void key(ImGuiKey k, bool down) { io().KeysDown[io().KeyMap[k]] = down; }
    void type(const char* utf8) { io().AddInputCharactersUTF8(utf8); }
    // Lets time pass (frames without input changes) beyond the double-click time.
    template <typename F>
    void pause(F&& draw) {
        const float dt = io().DeltaTime;
        io().DeltaTime = io().MouseDoubleClickTime + 0.1f;
        frame(draw);
        io().DeltaTime = dt;
    }

    // A whole click at `p`: pause, move, press, release, one frame each.
    // Returns the response the draw function gave on the release frame.
    template <typename F>
    auto click(gui::Pos2 p, F&& draw) {
        pause(draw);
        move_to(p);
        frame(draw);
        press();
        frame(draw);
        release();
        return frame(draw);
    }

    // Presses at `p` after a pause and carries the pointer to `to` in four
    // steps, a frame each, still holding the button.
    template <typename F>
    void press_and_carry(gui::Pos2 p, gui::Pos2 to, F&& draw) {
        pause(draw);
        move_to(p);
        frame(draw);
        press();
        frame(draw);
        for (int step = 1; step <= 4; ++step) {
            move_to(p + (to - p) * (static_cast<float>(step) / 4.0f));
            frame(draw);
        }
    }

  private:
    void start() {
        ctx_.begin_frame();
        ImGui::SetNextWindowPos({0.0f, 0.0f});
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::Begin("##ks-test-area", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
    }

    void finish() {
        ImGui::End();
        ImGui::PopStyleVar(2);
        ctx_.end_frame();
    }

    gui::Context ctx_;
};

}  // namespace ks_test
