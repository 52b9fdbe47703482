#pragma once
// The program's window: GLFW 3.3 with an OpenGL 3.3 core context, ImGui's
// GLFW and OpenGL 3 backends, frames on demand (after input, on a repaint
// request from any thread, or after a delay the frame asked for), drawn and
// shown by a thread of the window's own, the monitor's content scale, the
// clipboard and read-back of what was drawn.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/context.hpp"
#include "platform/gui/painter.hpp"

struct ImDrawData;

namespace ks_platform::window {

namespace gui = ks_platform::gui;

// RGBA, 8 bits a channel, rows from the top.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    const std::uint8_t* pixel(int x, int y) const {
        return rgba.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                              static_cast<std::size_t>(x)) *
                                 4;
    }
};

struct WindowOptions {
    std::string title = "KestrunePlayer";
    int width = 1440;  // points
    int height = 880;
    int min_width = 960;
    int min_height = 600;
    bool visible = true;
    // Off: the window opens without being activated (it does not take the
    // focus from the program in use).
    bool take_focus = true;
    // The window's class (X11 WM_CLASS), by which desktops tell which program
    // a window belongs to; empty: GLFW's default.
    std::string class_name;
    // The icon the desktop shows for the window; none: the desktop's default.
    std::optional<Image> icon;
    // Files and folders dropped on the window are kept for the frame
    // (take_dropped_paths).
    bool accept_drops = false;
    // Red, green, blue and alpha (0 to 1) the window is cleared with before
    // the frame's drawing; none: the style's window background, opaque.
    std::optional<std::array<float, 4>> clear_colour;
    // The clock (seconds) by which the window tells how long it has been
    // quiet; none: GLFW's.
    std::function<double()> clock;
    // Keeps a picture of the window's own, as with other drivers, also on
    // a software renderer whose back buffer could be the picture (the tests
    // of that path).
    bool picture_of_its_own = false;
};

std::expected<void, std::string> write_png(const Image& image, const std::filesystem::path& path);

// Whether `rgba` holds a `width` × `height` picture whose sides a GPU with
// this GL_MAX_TEXTURE_SIZE takes.
bool texture_fits(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                  std::int64_t max_side);

// How many threads Mesa's software renderer (llvmpipe) is to draw with, as
// LP_NUM_THREADS says it: none to say when the user set it (`set`, else
// null); else none beside the calling one. The window draws on a thread of
// its own already: a rasterizer thread beside it only costs the time of
// handing it the tiles and waking it, more than it draws for a window of
// this size.
std::optional<std::string> rasterizer_threads(const char* set);

// What Mesa's software renderer is to be told in LP_PERF, given what the
// user set (else null): the same with "no_rast_linear" added. Its linear
// rasterizer (Mesa 22.3) leaves whole tiles undrawn where a quad shows a
// picture stored blue first, as the window keeps its pictures, on a
// framebuffer stored so; the other rasterizer draws them, for no more time
// here.
std::string rasterizer_flags(const char* set);

// Sets LP_NUM_THREADS as rasterizer_threads says and LP_PERF as
// rasterizer_flags says for this process, before the GL library loads and
// before any other thread runs. (A window opened without it sets LP_PERF
// itself.)
void prefer_few_rasterizer_threads();

// Whether GL_RENDERER names one of Mesa's software renderers (llvmpipe,
// softpipe, the old swrast), whose back buffer is plain memory of the
// program's own that a copy of its parts to the window leaves as it was.
bool software_renderer(std::string_view renderer);

// Whether every pixel of the `width` × `height` picture `rgba` is opaque.
bool opaque_picture(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

// How a texture is sampled between its texels: the nearest one costs
// Mesa's software renderer less per pixel and shows the same where each
// texel lands on a pixel.
enum class TextureFilter : std::uint8_t { linear, nearest };

class Window {
  public:
    using Frame = std::function<void(gui::Context&)>;

    // Opens the window for `ctx` (which must outlive it): GLFW, the GL
    // context, ImGui's backends, the content scale as the context's pixels
    // per point, and the context's waker (glfwPostEmptyEvent). One window
    // per process.
    //
    // `meanwhile` runs on a thread of its own while the window and its GL
    // context are made (loading the GL driver takes a good part of a second
    // on a software renderer), and open returns once it has ended, whether
    // the window could be opened or not. It may use `ctx`, whose pixels per
    // point are set to the primary monitor's content scale first: the
    // window leaves the UI context alone until `meanwhile` has ended. It
    // runs on the calling thread, after the window is made, when no thread
    // can be started.
    static std::expected<std::unique_ptr<Window>, std::string> open(
        gui::Context& ctx, WindowOptions options, const std::function<void()>& meanwhile = {});
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Runs frames until the window is asked to close. Between frames it
    // sleeps until input arrives, a repaint is requested, or the delay the
    // last frame asked for (Context::request_repaint_after) has passed; a
    // frame with input is followed by one more so that ImGui's states
    // settle.
    void run(const Frame& frame);
    // Work the window's thread does between frames (the plugins' editor
    // windows, whose idle timers and events need the thread without a frame
    // of this window): run when it is due while nothing asks for a frame,
    // and after every frame. It answers the seconds until it is due again,
    // or none; a frame it needs it asks for through the context's
    // repaint_callback().
    void set_between_frames(std::function<std::optional<double>()> work);
    // Runs `hook` once, on the drawing thread, as soon as the window has
    // shown its first frame (at once, on this thread, when it already has):
    // work that would only hold the first frame up starts there. An empty
    // hook withdraws one not yet run; once this returns, a withdrawn hook
    // no longer runs.
    void on_first_frame_shown(std::function<void()> hook);
    // One frame now: events, `frame` between the context's begin_frame and
    // end_frame, and the frame handed to the window's drawing thread, which
    // holds the GL context and draws and shows it meanwhile (this thread
    // does not wait for it; a frame it has not begun gives way to the
    // newer). While the window is hidden or minimized nothing is rendered
    // (unless a screenshot waits): `frame` still runs, and the first frame
    // once the window shows again is drawn whole.
    void run_frame(const Frame& frame);
    // The same for a frame that its own timer alone brought (as run() tells
    // it): a live frame (Context::live_area) when live_frame_due says so.
    void run_timed_frame(const Frame& frame);

    bool close_requested() const;
    void request_close();

    // Called with what the next rendered frame drew (read back before the
    // buffers swap), on this thread: at a frame after the drawing thread
    // has drawn it (or at finish_drawing).
    void request_screenshot(std::function<void(Image)> done);

    // Waits until the drawing thread has drawn and shown every frame handed
    // to it, then delivers what it reported (screenshots, the counts below).
    // For tests and tools that read what was drawn: the program's frames
    // never wait for their drawing.
    void finish_drawing();

    // A texture of `width` × `height` RGBA pixels (8 bits a channel, top row
    // first), filtered linearly or (for a picture shown a texel a pixel)
    // taking the nearest texel, for the painter's images; none when the
    // pixels do not make such a picture, a side is larger than the GPU's
    // GL_MAX_TEXTURE_SIZE, or the upload fails. It lives until free_texture
    // or the window's end.
    gui::TextureId make_texture(std::uint32_t width, std::uint32_t height,
                                std::span<const std::uint8_t> rgba,
                                TextureFilter filter = TextureFilter::linear);
    // Frees `texture`: neither the frame being built nor any after it may
    // draw it (frames handed over before still do).
    void free_texture(gui::TextureId texture);

    // Called when the monitor's content scale changes (after the context's
    // pixels per point are updated): fonts must be baked again.
    void on_scale_changed(std::function<void(float)> hook);

    // The paths dropped on the window since the last call, in the order the
    // desktop gave them (only with accept_drops).
    std::vector<std::filesystem::path> take_dropped_paths();

    std::string clipboard_text() const;
    void set_clipboard_text(const std::string& text);
    // The picture copied to the clipboard as a picture file's bytes (PNG,
    // else BMP); none when it holds none or the clipboard is this window's
    // (clipboard_picture.hpp).
    std::optional<std::vector<std::uint8_t>> clipboard_picture(
        std::chrono::milliseconds wait = std::chrono::milliseconds(1500)) const;
    // The same read as a function of its own, which another thread may call
    // (it holds the X window's id, not the window).
    std::function<std::optional<std::vector<std::uint8_t>>()> clipboard_reader() const;

    // The window's X11 id, which other windows (a plugin's editor) take as
    // their owner so that they open over it and stay in front.
    unsigned long x11_id() const;

    // Whether the window is minimized (iconified).
    bool minimized() const;
    // Whether what the next frame draws is seen: the window is neither
    // hidden nor minimized, or a screenshot waits for the frame.
    bool frame_seen() const;
    // Whether the window has the keyboard focus.
    bool focused() const;
    // Shows or hides the window; hidden, it has no task-bar entry.
    void set_visible(bool visible);
    // Brings the window out of the minimized state and gives it the focus.
    void restore_and_focus();

    // Whether the window is maximized or covers its monitor.
    bool maximized() const;
    bool full_screen() const;
    // The smallest size the user may give the window, in points.
    void set_min_size(float width, float height);
    // Resizes the window's inner area, in points.
    void set_inner_size(float width, float height);
    // Covers the monitor the window is on, or goes back to where the window
    // was before.
    void set_full_screen(bool on);

    // The window's size in points and its framebuffer's in pixels. These and
    // the states above are what the window's events last told, as the
    // frames see them (asking the X server would be a round trip each).
    std::pair<int, int> size() const;
    std::pair<int, int> framebuffer_size() const;

    // What the drawing thread reported with the last frame it drew, as of
    // the last frame (or finish_drawing). The draws the last frame drawn in
    // parts took (0 when it was drawn whole or with ImGui's own renderer).
    int part_draws() const;
    // The copies of pictures' texels it took.
    int picture_copies() const;
    // The pieces it filled with the one colour of the quad they start at,
    // and the copies that filled them.
    int filled_pieces() const;
    int fill_copies() const;
    // How often a frame has read its back buffer's size from the buffer
    // (drawing into it, before showing a part of it), since the window
    // opened.
    int back_buffer_reads() const;

  private:
    struct Impl;
    struct FramePackage;
    explicit Window(std::unique_ptr<Impl> impl);
    // The drawing thread: it holds the window's GL context and draws and
    // shows the frames handed to it, the newest first.
    void draw_frames();
    // One frame handed over: what it brings, then its drawing, read-back
    // and showing.
    void draw_package(FramePackage& frame, std::optional<Image>& shot);
    // Draws `frame`, drawing again only where it differs from the frame
    // drawn before: nothing when nothing differs (the window shows it
    // already), else whether the buffers are to swap or the window was given
    // the changed parts.
    enum class Presented { nothing, swap, shown };
    Presented draw_frame(FramePackage& frame, bool read_back);
    // Hands the frame ImGui ended to the drawing thread, in place of one it
    // has not begun.
    void hand_over();
    // A live frame's: the last full frame's lists again, with the live
    // areas' lists painted anew.
    void hand_over_live();
    // What both hand over besides the lists.
    void hand_over_rest(const ImDrawData& data);
    // What the drawing thread reported since the last call, taken on this
    // thread.
    void take_reports();
    std::unique_ptr<Impl> impl_;
};

}  // namespace ks_platform::window
