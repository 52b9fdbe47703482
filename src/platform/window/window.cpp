#include "platform/window/window.hpp"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>

// The window's X11 id (from GLFW's native part, whose header would bring
// Xlib's names in).
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <zlib.h>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/gui/damage.hpp"
#include "platform/window/batch_renderer.hpp"
#include "platform/window/clipboard_picture.hpp"
#include "platform/gui/input_queue.hpp"
#include "platform/gui/key_events.hpp"
#include "platform/window/present_rule.hpp"
#include "platform/window/shared_context.hpp"

// GLFW's X11 and GLX handles (glfw3native.h would bring in the headers of
// X extensions that nothing else needs).
extern "C" struct _XDisplay* glfwGetX11Display(void);
extern "C" unsigned long glfwGetGLXWindow(GLFWwindow* window);
extern "C" void* glfwGetGLXContext(GLFWwindow* window);
// Xlib's number for the next request on a connection (its header would
// bring in its macros).
extern "C" unsigned long XNextRequest(struct _XDisplay* display);

namespace ks_platform::window {

namespace {

// The key the keyboard layout puts at GLFW's `key` (which names the place
// on a US layout): for letters, digits and signs the character the layout
// prints there, as GLFW's number for that character; other keys as they are.
int layout_key(int key, int scancode) {
    const char* name = glfwGetKeyName(key, scancode);
    if (name == nullptr || name[0] == '\0' || name[1] != '\0') return key;
    const char c = name[0];
    if (c >= 'a' && c <= 'z') return GLFW_KEY_A + (c - 'a');
    if (c >= '0' && c <= '9') return GLFW_KEY_0 + (c - '0');
    switch (c) {
        case ',': return GLFW_KEY_COMMA;
        case '-': return GLFW_KEY_MINUS;
        case '=': return GLFW_KEY_EQUAL;
        case '[': return GLFW_KEY_LEFT_BRACKET;
        case ']': return GLFW_KEY_RIGHT_BRACKET;
        case '+': return GLFW_KEY_KP_ADD;
        default: return key;
    }
}

std::mutex error_mutex;
std::string last_error;  // GLFW's description of its last failure

void on_glfw_error(int code, const char* description) {
    std::lock_guard lock(error_mutex);
    last_error = "GLFW error " + std::to_string(code) + ": " + (description ? description : "");
}

// LP_PERF as rasterizer_flags says.
void tell_rasterizer_flags() {
    const char* set = std::getenv("LP_PERF");
    const std::string flags = rasterizer_flags(set);
    if (set == nullptr || flags != set) ::setenv("LP_PERF", flags.c_str(), 1);
}

std::string take_error(const char* fallback) {
    std::lock_guard lock(error_mutex);
    std::string e = last_error.empty() ? std::string(fallback) : last_error;
    last_error.clear();
    return e;
}

// The atlas as a new font texture, in the current context: its coverage
// alone, one byte a pixel, read by the shader as white with that coverage (a
// quarter of the memory of the white pixels ImGui's renderer would upload);
// the atlas's own copy of the pixels goes once the GPU has them. (A frame
// the drawing thread has not drawn yet still draws the texture before it.)
GLuint upload_font_texture() {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const GLint swizzle[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture)));
    atlas.ClearTexData();
    return texture;
}

// A font texture's glyphs added to the atlas in place.
using AtlasPatches = std::vector<std::pair<GLuint, gui::Context::AtlasPatch>>;

// Glyphs added to the atlas in place, written into their textures in order
// (the atlas's own copy of its pixels is gone once the GPU has them).
void upload_atlas_patches(const AtlasPatches& patches) {
    if (patches.empty()) return;
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (const auto& [texture, p] : patches)
        if (texture != 0 && p.width > 0 && p.height > 0 &&
            p.alpha.size() ==
                static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height)) {
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexSubImage2D(GL_TEXTURE_2D, 0, p.x, p.y, p.width, p.height, GL_RED, GL_UNSIGNED_BYTE,
                            p.alpha.data());
        }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
}

// The framebuffer object entry points (OpenGL 3.0), as the driver gives
// them.
struct FramebufferCalls {
    PFNGLGENFRAMEBUFFERSPROC gen = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC remove = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bind = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC texture = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC status = nullptr;
    PFNGLBLITFRAMEBUFFERPROC blit = nullptr;

    bool load() {
        gen = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(glfwGetProcAddress("glGenFramebuffers"));
        remove = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(glfwGetProcAddress("glDeleteFramebuffers"));
        bind = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(glfwGetProcAddress("glBindFramebuffer"));
        texture = reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(
            glfwGetProcAddress("glFramebufferTexture2D"));
        status = reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(
            glfwGetProcAddress("glCheckFramebufferStatus"));
        blit = reinterpret_cast<PFNGLBLITFRAMEBUFFERPROC>(glfwGetProcAddress("glBlitFramebuffer"));
        return gen && remove && bind && texture && status && blit;
    }
};

// The most texels a swatch holds, and how many are kept (a colour's for
// wide pieces and for tall ones).
constexpr int SWATCH_TEXELS = 32 * 1024;
constexpr std::size_t MOST_SWATCHES = 12;

using CopySubBuffer = void (*)(struct _XDisplay*, unsigned long, int, int, int, int);

std::uint32_t pack_colour(float r, float g, float b) {
    const auto byte = [](float v) {
        return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    };
    return byte(r) << 16 | byte(g) << 8 | byte(b);
}

}  // namespace

namespace {

void put_u32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// A PNG chunk: its length, type, data and the CRC of type and data.
void put_chunk(std::string& out, const char (&type)[5], std::string_view data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t from = out.size();
    out.append(type, 4);
    out.append(data);
    const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + from);
    put_u32(out, static_cast<std::uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), bytes,
                                                     static_cast<uInt>(out.size() - from))));
}

}  // namespace

// Each row filtered by the one above it (a window's pictures repeat their
// rows a lot) and deflated at zlib's fastest level: several times quicker
// than a thorough search, and smaller than stb's writer made them.
std::expected<void, std::string> write_png(const Image& image, const std::filesystem::path& path) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        return std::unexpected(std::string("no image"));
    const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
    std::vector<Bytef> rows((stride + 1) * static_cast<std::size_t>(image.height));
    for (std::size_t y = 0; y < static_cast<std::size_t>(image.height); ++y) {
        Bytef* out = rows.data() + y * (stride + 1);
        const std::uint8_t* row = image.rgba.data() + y * stride;
        out[0] = 2;  // Up
        if (y == 0) {
            std::memcpy(out + 1, row, stride);
            continue;
        }
        const std::uint8_t* above = row - stride;
        for (std::size_t x = 0; x < stride; ++x) out[1 + x] = static_cast<Bytef>(row[x] - above[x]);
    }
    uLongf packed_size = ::compressBound(static_cast<uLong>(rows.size()));
    std::string packed(packed_size, '\0');
    if (::compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, rows.data(),
                    static_cast<uLong>(rows.size()), Z_BEST_SPEED) != Z_OK)
        return std::unexpected("could not compress the picture for " + path.string());
    packed.resize(packed_size);

    std::string file("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put_u32(header, static_cast<std::uint32_t>(image.width));
    put_u32(header, static_cast<std::uint32_t>(image.height));
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no interlace
    put_chunk(file, "IHDR", header);
    put_chunk(file, "IDAT", packed);
    put_chunk(file, "IEND", {});

    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return std::unexpected("could not write " + path.string());
    const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    if (std::fclose(f) != 0 || !written) return std::unexpected("could not write " + path.string());
    return {};
}

// A frame handed to the drawing thread. Its draw lists' buffers are swapped
// out of ImGui's lists (which the next frame starts empty) into lists kept
// with the package, nothing copied; with them goes what draws them and what
// this thread did since the frame before that the drawing must heed.
struct Window::FramePackage {
    std::uint64_t number = 0;  // counted from 1, in the order handed over
    std::vector<std::unique_ptr<ImDrawList>> holders;
    std::vector<ImDrawList*> lists;   // the frame's, in the holders
    std::vector<const void*> owners;  // ImGui's lists whose buffers they hold
    ImDrawData data;
    int width = 0;  // the framebuffer's, in pixels
    int height = 0;
    std::array<float, 4> clear{};
    ImTextureID white_texture = nullptr;
    ImVec2 white_uv{};
    std::vector<ImTextureID> opaque_textures;
    std::vector<gui::PictureSize> picture_sizes;
    double now = 0.0;                // when it was handed over, on the window's clock
    std::optional<double> input_at;  // the last input since the frame before
    bool draw_whole = false;         // the comparison cannot see what changed
    bool read_back = false;          // a screenshot waits for it
    // Glyphs added to the font's texture, in order, and the textures freed
    // (none of the frames from this one on draws them).
    AtlasPatches patches;
    std::vector<GLuint> freed;
    // Each list's generation: a list of the same generation as the one
    // drawn last in its place holds what that one held.
    std::vector<std::uint64_t> generations;

    // What a frame the drawing thread has not begun hands on to the newer
    // one that takes its place.
    void take_over(FramePackage& older) {
        draw_whole = draw_whole || older.draw_whole;
        read_back = read_back || older.read_back;
        if (!input_at) input_at = older.input_at;
        if (!older.patches.empty()) {
            older.patches.insert(older.patches.end(), std::make_move_iterator(patches.begin()),
                                 std::make_move_iterator(patches.end()));
            patches.swap(older.patches);
            older.patches.clear();
        }
        freed.insert(freed.end(), older.freed.begin(), older.freed.end());
        older.freed.clear();
    }
};

// What the drawing thread tells this thread, which takes it at its next
// frame (or while it waits between frames, woken for it).
struct DrawnReport {
    std::vector<std::pair<std::uint64_t, Image>> shots;  // by the frame read back
    int part_draws = 0;
    int picture_copies = 0;
    int filled_pieces = 0;
    int fill_copies = 0;
    int back_buffer_reads = 0;
    std::optional<double> whole_due;  // the present rule's
    std::uint64_t drawn = 0;          // the frame drawn last
    bool again = false;               // a frame is wanted at once
    bool woke = false;                // the window's thread was woken for it
};

struct Window::Impl {
    gui::Context* ctx = nullptr;
    GLFWwindow* window = nullptr;
    bool input = false;  // an event arrived since the last frame's poll began
    // The last full frame's lists, kept while it allowed live frames after
    // it: a live frame hands them on again, copied, with the live areas'
    // lists painted anew in their places.
    struct KeptList {
        ImVector<ImDrawCmd> commands;
        ImVector<ImDrawIdx> indices;
        ImVector<ImDrawVert> vertices;
        ImDrawListFlags flags = 0;
        const void* owner = nullptr;
        std::uint64_t generation = 0;
        ImDrawList* live = nullptr;  // the live area's list in this place
    };
    std::vector<KeptList> kept;
    ImDrawData kept_data;
    bool kept_valid = false;
    ImTextureID kept_font = nullptr;
    int kept_width = 0;
    int kept_height = 0;
    double full_at = 0.0;  // when the last full frame was handed over
    // Whether `kept` holds the last full frame's lists, and when a full
    // frame last found one of them other than the full frame before had it
    // outside the live areas: something the live areas do not hold moves
    // (a part's lane, a lyric line, a piano roll following the track), and
    // live frames wait until the rest has stood still for a while.
    bool kept_fresh = false;
    std::vector<KeptList> kept_before;  // the full frame's before, while one is compared
    double still_since = 0.0;
    std::uint64_t generation = 0;  // the lists' generations, counted
    bool live_next = false;  // the next frame comes for its own timer alone
    // The pointer, buttons, keys, characters and wheel in the order they
    // came: a slow frame's poll reads a press, the moves after it and its
    // release, or a click and the keys typed after it, in one go, and ImGui
    // is handed them over as many frames as their order needs.
    gui::InputQueue queue;
    // Where GLFW last reported the pointer: it reports a pointer that comes
    // back into the window where it left it by its entering only.
    std::optional<gui::Pos2> reported;
    bool backend_ready = false;  // ImGui's GLFW backend is set up
    std::uint64_t uploaded_fonts = 0;
    GLuint font_texture = 0;      // the atlas, one byte a pixel
    // The window's GL context is the drawing thread's once the window is
    // open. This thread makes the pictures' and the font's textures in a
    // context of its own that shares them (one made straight from GLX, or
    // where the driver makes none that way a hidden window's), finished
    // there before a frame that draws them is handed over; a freed one goes
    // with the next frame handed over, which is drawn after every frame that
    // could draw it, and the drawing thread deletes it before drawing that
    // frame (with the framebuffer it kept to read it).
    std::unique_ptr<SharedContext> shared;
    GLFWwindow* uploads = nullptr;
    void uploads_current() const {
        if (shared)
            (void)shared->make_current();
        else
            glfwMakeContextCurrent(uploads);
    }
    void uploads_released() const {
        if (shared)
            shared->release();
        else
            glfwMakeContextCurrent(nullptr);
    }
    GLint max_texture_side = 0;
    // What the next frame handed over brings besides its lists.
    bool redraw_whole = true;
    std::optional<double> input_since;
    AtlasPatches patches;
    std::vector<GLuint> freed;
    std::vector<std::function<void(Image)>> screenshots;  // not handed over yet
    // Those handed over, by the frame they went with: the read-back of that
    // frame or of a newer one that took its place answers them.
    std::vector<std::pair<std::uint64_t, std::function<void(Image)>>> shots_handed;
    std::vector<std::pair<std::uint64_t, Image>> shots_taken;
    std::uint64_t handed = 0;  // the frames handed over
    double handed_at = 0.0;    // when the last went
    // What the drawing thread last reported.
    int shown_part_draws = 0;
    int shown_picture_copies = 0;
    int shown_filled_pieces = 0;
    int shown_fill_copies = 0;
    int shown_back_buffer_reads = 0;
    std::optional<double> whole_due;
    bool woken_by_drawing = false;
    // The wait between frames has just taken the events (GLFW polls them as
    // its wait ends): the frame it brings at once need not poll again.
    bool events_taken = false;
    // The frames go through three packages: the one this thread fills, the
    // one waiting for the drawing thread (the newest frame takes its place
    // while it waits) and the one being drawn. The lock guards the hand-over
    // alone (a few pointers), never the drawing.
    std::array<std::unique_ptr<Window::FramePackage>, 3> packages;
    Window::FramePackage* filling = nullptr;
    std::mutex handover;
    std::condition_variable to_draw;  // a frame waits, or the thread is to end
    std::condition_variable idle;     // the drawing thread has nothing to draw
    std::vector<Window::FramePackage*> spare;
    Window::FramePackage* pending = nullptr;
    bool drawing_now = false;
    bool stop = false;
    bool poked = false;  // a repaint was asked for from any thread
    DrawnReport report;
    std::thread drawer;
    // The drawing thread's own: a frame wanted at once after this one, a
    // read-back owed to a frame that drew nothing, what it last told of the
    // present rule.
    bool again = false;
    bool owed_read_back = false;
    std::optional<double> told_whole_due;
    std::function<void(float)> scale_changed;
    std::function<std::optional<double>()> between_frames;
    // The hook of the first frame shown, and whether one was.
    std::mutex first_shown_lock;
    std::function<void()> first_shown;
    bool shown_once = false;
    bool drawn_once = false;  // the drawing thread's own
    std::vector<std::filesystem::path> dropped;
    std::optional<std::array<float, 4>> clear_colour;
    // Where the window was before it went full screen.
    std::array<int, 4> windowed{0, 0, 0, 0};
    // The frames are drawn into a picture of their own that outlives them,
    // and only where a frame differs from the one before: what it drew last
    // time and the picture's GL objects. The picture keeps the window's top
    // row first, four bytes a pixel in the order blue, green, red, alpha, as
    // the window's own buffers do: Mesa's software renderer then copies its
    // changed parts to the window as plain rows of memory instead of
    // drawing them again turned over. The whole picture is drawn again
    // after anything the comparison cannot see (a texture made, freed or
    // filled anew, the window shown again).
    FramebufferCalls fbo_calls;
    bool fbo_usable = false;
    GLuint fbo = 0;
    GLuint fbo_texture = 0;
    int fbo_width = 0;  // the picture's size (the back buffer's, when it is the picture)
    int fbo_height = 0;
    bool draw_whole = true;
    bool resized = false;  // the picture was made anew for a new size
    gui::DrawnFrame drawn;
    gui::DrawnFrame drawing;
    gui::MergedPieces merged;  // what a frame drawn in parts draws
    BatchRenderer batches;     // and draws it with
    int part_draws = 0;        // the draws that took, in the last frame
    int picture_copies = 0;    // and the copies of pictures
    int filled_pieces = 0;     // and the pieces filled with one colour
    int fill_copies = 0;       // and the copies that filled them
    int back_buffer_reads = 0;  // the back buffer's size read from it, in all
    // Where the driver can copy parts of the back buffer to the window
    // (GLX_MESA_copy_sub_buffer), a quiet window's small changes go alone.
    CopySubBuffer copy_sub_buffer = nullptr;
    // On Mesa's software renderers with that copy the back buffer itself is
    // the picture: it is never swapped (a swap may leave it undefined) but
    // copied to the window whole or in parts, and keeps what it holds from
    // frame to frame, so no picture of the frame's own size is kept beside
    // it and handed to it each frame. The driver learns the window's size
    // only at a swap (from the X server, which may know of a newer size than
    // the events read so far): a frame of a new size swaps, and so does one
    // whose back buffer is not of the frame's size (a copy outside it is an
    // X error that ends the program), and the frame after either is drawn
    // whole.
    bool in_back_buffer = false;
    // The size the back buffer was last read to have, and the window's
    // connection's next request number then. The driver asks the X server
    // for the window's size (a request on this connection) before it makes
    // a back buffer of another size, at the first draw after a swap: while
    // no request went since, the buffer is the one read, and reading it
    // again (which has the driver finish the frame's drawing first) is
    // spared.
    std::optional<std::pair<int, int>> back_buffer_size;
    unsigned long quiet_from = 0;
    PresentRule present;
    // The textures made from pictures without transparency: a quad of one
    // at full opacity hides what lies under it, and where it shows its
    // picture a texel a pixel its texels are copied into the window's
    // picture instead of drawn (kept in the same order of bytes as the
    // window's picture, they copy as plain rows of memory). Each is read
    // through a framebuffer of its own, made at its first copy and kept
    // with it (attaching a texture anew each frame has the driver check the
    // framebuffer again at each copy).
    std::vector<ImTextureID> opaque_textures;
    std::vector<gui::PictureSize> picture_sizes;
    std::vector<std::pair<const void*, GLuint>> picture_readers;
    // An opaque picture turned blue first on its way to its texture, in the
    // same memory each time (the waveform strip's pictures, a megabyte or
    // more, come again every second or two: fresh memory for each would
    // have its pages faulted in again).
    std::vector<std::uint8_t> blue_first;
    // Pieces whose drawing starts at a quad of one colour are filled with
    // it by copies from a picture of that colour, kept for a few colours:
    // the software renderer copies rows of memory many times faster than it
    // fills the pixels of triangles, and then draws from after the quad.
    struct Swatch {
        std::uint32_t colour = 0;  // as the window's picture holds it (blue first)
        bool tall = false;         // for the pieces taller than wide
        GLuint texture = 0;
        GLuint reader = 0;
        int width = 0;
        int height = 0;
        std::uint64_t used = 0;  // when it was last copied from
    };
    std::vector<Swatch> swatches;
    std::uint64_t swatch_uses = 0;
    std::vector<PictureCopy> copies;  // a frame's, reused
    std::vector<gui::PixelRect> drawn_over;  // its pieces drawn whole from an opaque quad
    // A frame's changed areas, their pieces and what shows them, reused.
    std::vector<gui::PixelRect> areas;
    std::vector<gui::DrawArea> pieces;
    std::vector<gui::PixelRect> shown;

    std::function<double()> clock;
    // What the window's events last told of it: its size, focus and state,
    // whether the pointer is over it. A frame asks the X server none of
    // these (each question is a round trip to it, several a frame).
    int window_width = 0;
    int window_height = 0;
    int framebuffer_width = 0;
    int framebuffer_height = 0;
    bool has_focus = false;
    bool iconified = false;
    bool maximized = false;
    bool pointer_inside = false;
    // Hidden by the program (set_visible), as when it sits in the tray.
    bool hidden = false;
    double frame_time = 0.0;  // when the last frame began, for ImGui's time step
    // The pointer's shapes ImGui asks for, and the one the window shows.
    std::array<GLFWcursor*, ImGuiMouseCursor_COUNT> cursors{};
    GLFWcursor* shown_cursor = nullptr;
    bool cursor_shown = false;

    double now() const { return clock ? clock() : glfwGetTime(); }
    // The atlas as the font's texture anew (the one before it freed).
    void upload_fonts() {
        uploads_current();
        if (font_texture != 0) freed.push_back(font_texture);
        font_texture = upload_font_texture();
        glFinish();  // before the drawing thread's context draws it
        uploaded_fonts = ctx->fonts_generation();
        redraw_whole = true;
    }
    // ImGui's renderer's GL objects (its program and buffers, shared by the
    // contexts), made in the current context on this thread; the drawing
    // thread draws with them once `imgui_ready` says so.
    std::atomic<bool> imgui_ready{false};
    std::condition_variable imgui_made;
    void make_imgui_objects() {
        // Their making makes ImGui's own font texture of white pixels, four
        // bytes a pixel of the atlas, which gives way to the window's at
        // once: it is made from a stand-in atlas of one pixel, so the real
        // atlas is never copied that way.
        ImGuiIO& io = ImGui::GetIO();
        ImFontAtlas stand_in;
        stand_in.TexPixelsRGBA32 = static_cast<unsigned int*>(IM_ALLOC(sizeof(unsigned int)));
        *stand_in.TexPixelsRGBA32 = 0xFFFFFFFFu;
        stand_in.TexWidth = 1;
        stand_in.TexHeight = 1;
        ImFontAtlas* const fonts = io.Fonts;
        io.Fonts = &stand_in;
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        io.Fonts = fonts;
        glFinish();  // before another context draws with them
        {
            std::lock_guard lock(handover);
            imgui_ready.store(true, std::memory_order_release);
        }
        imgui_made.notify_all();
    }
    // On the drawing thread, before ImGui's renderer draws: waits the few
    // milliseconds of their making if the first frame needs them at once.
    void await_imgui_objects() {
        if (imgui_ready.load(std::memory_order_acquire)) return;
        std::unique_lock lock(handover);
        imgui_made.wait(lock, [&] { return imgui_ready.load(std::memory_order_acquire); });
    }
    // Whether anything drawn can be seen: a hidden or minimized window's
    // frames still run (the program's work goes on in them) but draw
    // nothing, and the first frame once it shows again is drawn whole.
    bool on_screen() const { return !hidden && !iconified; }

    // What ImGui's GLFW backend gives ImGui before a frame (the window's
    // size and scale, the time step, the pointer and its shape), from what
    // the events told.
    void begin_platform_frame();

    // Copies into the window's picture the texels of the pieces that show a
    // picture a texel a pixel; the picture's framebuffer is bound after.
    void copy_pictures(std::span<const gui::DrawArea> pieces);
    // Fills the pieces that start at a quad of one colour with it and has
    // their drawing start after the quad; the picture's framebuffer is
    // bound after.
    void fill_pieces(std::span<gui::DrawArea> pieces);
    // A swatch of `colour` (ImGui's packing), as large as `width` by
    // `height` where it may be, made or grown if need be.
    const Swatch& swatch_of(std::uint32_t colour, int width, int height);
    // The framebuffer that reads `picture`, made if need be.
    GLuint picture_reader(const void* picture);
    void forget_picture_reader(const void* picture);
    bool back_buffer_is(int width, int height);
    // Copies `area` (rows from the top) of the back buffer to the window.
    void show(const gui::PixelRect& area) {
        _XDisplay* display = glfwGetX11Display();
        copy_sub_buffer(display, glfwGetGLXWindow(window), area.x0, fbo_height - area.y1,
                        area.x1 - area.x0, area.y1 - area.y0);
        quiet_from = XNextRequest(display);
    }

    // On the drawing thread before its first frame: a few pixels drawn and
    // copied as the frames draw and copy them, then cleared (see below).
    void warm_renderer();

    static Impl& of(GLFWwindow* w) { return *static_cast<Impl*>(glfwGetWindowUserPointer(w)); }

    float content_scale() const {
        float x = 1.0f;
        float y = 1.0f;
        glfwGetWindowContentScale(window, &x, &y);
        return std::max(x, 1.0f);
    }
};

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<Window>, std::string> Window::open(
    gui::Context& ctx, WindowOptions options, const std::function<void()>& meanwhile) {
    glfwSetErrorCallback(on_glfw_error);
    tell_rasterizer_flags();  // before GLFW loads the GL driver
    if (glfwInit() != GLFW_TRUE) return std::unexpected(take_error("GLFW could not start"));
    // GLFW scales the window to the monitor it opens on: the primary one's
    // scale is the one the UI context is set up with meanwhile.
    float monitor_x = 1.0f;
    float monitor_y = 1.0f;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor())
        glfwGetMonitorContentScale(monitor, &monitor_x, &monitor_y);
    ctx.set_pixels_per_point(std::max(monitor_x, 1.0f));
    std::thread helper;
    if (meanwhile) {
        try {
            helper = std::thread(meanwhile);
        } catch (const std::system_error&) {
            // Run on this thread below.
        }
    }
    bool meanwhile_done = !meanwhile;
    const auto finish_meanwhile = [&] {
        if (meanwhile_done) return;
        meanwhile_done = true;
        if (helper.joinable())
            helper.join();
        else
            meanwhile();
    };
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    // Nothing is drawn with a depth or stencil test (the window's kept
    // picture has a framebuffer of its own, of colour only): the window's
    // own framebuffer has neither buffer, which Mesa's software driver would
    // otherwise keep at the window's size, 4 bytes a pixel.
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    // Shown once the icon and the size limits are in place, so that the
    // desktop sees them from the start.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUSED, options.take_focus ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, options.take_focus ? GLFW_TRUE : GLFW_FALSE);
    if (!options.class_name.empty()) {
        glfwWindowHintString(GLFW_X11_CLASS_NAME, options.class_name.c_str());
        glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.class_name.c_str());
    }
    GLFWwindow* w =
        glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
    if (w == nullptr) {
        std::string e = take_error("the window could not be opened");
        finish_meanwhile();
        glfwTerminate();
        return std::unexpected(e);
    }
    // The context this thread makes textures in, sharing them with the
    // window's, which the drawing thread holds.
    std::unique_ptr<SharedContext> shared = SharedContext::make(glfwGetX11Display(), glfwGetGLXContext(w));
    GLFWwindow* uploads = nullptr;
    if (!shared) {
        glfwWindowHint(GLFW_FOCUSED, GLFW_FALSE);
        uploads = glfwCreateWindow(1, 1, "", nullptr, w);
    }
    if (!shared && uploads == nullptr) {
        std::string e = take_error("the window's second GL context could not be made");
        finish_meanwhile();
        glfwDestroyWindow(w);
        glfwTerminate();
        return std::unexpected(e);
    }
    glfwSetWindowSizeLimits(w, options.min_width, options.min_height, GLFW_DONT_CARE,
                            GLFW_DONT_CARE);
    if (options.icon && options.icon->width > 0 && options.icon->height > 0 &&
        options.icon->rgba.size() ==
            static_cast<std::size_t>(options.icon->width) * options.icon->height * 4) {
        GLFWimage icon{options.icon->width, options.icon->height, options.icon->rgba.data()};
        glfwSetWindowIcon(w, 1, &icon);
    }
    if (options.visible) glfwShowWindow(w);
    glfwMakeContextCurrent(w);
    glfwSwapInterval(1);

    auto impl = std::make_unique<Impl>();
    impl->ctx = &ctx;
    impl->window = w;
    impl->uploads = uploads;
    impl->shared = std::move(shared);
    impl->clear_colour = options.clear_colour;
    impl->clock = std::move(options.clock);
    glfwSetWindowUserPointer(w, impl.get());
    glfwGetWindowSize(w, &impl->window_width, &impl->window_height);
    glfwGetFramebufferSize(w, &impl->framebuffer_width, &impl->framebuffer_height);
    impl->has_focus = glfwGetWindowAttrib(w, GLFW_FOCUSED) == GLFW_TRUE;
    impl->iconified = glfwGetWindowAttrib(w, GLFW_ICONIFIED) == GLFW_TRUE;
    impl->hidden = !options.visible;
    impl->maximized = glfwGetWindowAttrib(w, GLFW_MAXIMIZED) == GLFW_TRUE;
    // What the drawing thread needs of the window's context, read while it
    // is this thread's: the drawing thread then starts at once and makes
    // its programs and the renderer's code while this thread sets up the
    // rest and builds the first frame.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &impl->max_texture_side);
    impl->fbo_usable = impl->fbo_calls.load();
    if (impl->fbo_usable && glfwGetX11Display() != nullptr &&
        glfwExtensionSupported("GLX_MESA_copy_sub_buffer") == GLFW_TRUE)
        impl->copy_sub_buffer =
            reinterpret_cast<CopySubBuffer>(glfwGetProcAddress("glXCopySubBufferMESA"));
    if (impl->copy_sub_buffer != nullptr && !options.picture_of_its_own) {
        const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        impl->in_back_buffer = renderer != nullptr && software_renderer(renderer);
    }
    for (auto& package : impl->packages) package = std::make_unique<FramePackage>();
    impl->filling = impl->packages[0].get();
    impl->spare = {impl->packages[1].get(), impl->packages[2].get()};
    Impl* raw = impl.get();
    std::unique_ptr<Window> window(new Window(std::move(impl)));
    glfwMakeContextCurrent(nullptr);  // the drawing thread's from here on
    bool drawing = true;
    try {
        raw->drawer = std::thread([d = window.get()] { d->draw_frames(); });
    } catch (const std::system_error&) {
        drawing = false;  // told once the window is set up (its end needs all of it)
    }
    if (options.accept_drops) {
        glfwSetDropCallback(w, [](GLFWwindow* win, int count, const char** paths) {
            Impl& m = Impl::of(win);
            m.input = true;
            for (int i = 0; i < count; ++i)
                if (paths[i] != nullptr) m.dropped.emplace_back(paths[i]);
        });
    }

    // Input goes into the window's queue, in order; ImGui's backend gets
    // none of it directly (it is set up without callbacks of its own) but
    // is told of the focus and the pointer entering and leaving.
    glfwSetCursorPosCallback(w, [](GLFWwindow* win, double x, double y) {
        Impl& m = Impl::of(win);
        m.input = true;
        m.reported = gui::Pos2{static_cast<float>(x), static_cast<float>(y)};
        m.queue.move(*m.reported);
    });
    glfwSetMouseButtonCallback(w, [](GLFWwindow* win, int button, int action, int) {
        Impl& m = Impl::of(win);
        m.input = true;
        m.queue.button(button, action == GLFW_PRESS);
    });
    glfwSetKeyCallback(w, [](GLFWwindow* win, int key, int scancode, int action, int mods) {
        Impl& m = Impl::of(win);
        m.input = true;
        if (key == GLFW_KEY_UNKNOWN) return;
        m.queue.key(key, action != GLFW_RELEASE,
                    {.key = layout_key(key, scancode),
                     .physical = key,
                     .ctrl = (mods & GLFW_MOD_CONTROL) != 0,
                     .shift = (mods & GLFW_MOD_SHIFT) != 0,
                     .alt = (mods & GLFW_MOD_ALT) != 0});
    });
    glfwSetCharCallback(w, [](GLFWwindow* win, unsigned c) {
        Impl& m = Impl::of(win);
        m.input = true;
        m.queue.character(static_cast<char32_t>(c));
    });
    glfwSetCursorEnterCallback(w, [](GLFWwindow* win, int entered) {
        Impl& m = Impl::of(win);
        m.input = true;
        m.pointer_inside = entered != 0;
        if (!entered) {
            m.queue.leave();
        } else if (m.reported) {
            // A new position, if any, follows at once.
            m.queue.move(*m.reported);
        } else {
            double x = 0.0;
            double y = 0.0;
            glfwGetCursorPos(win, &x, &y);
            m.queue.move({static_cast<float>(x), static_cast<float>(y)});
        }
        if (m.backend_ready) ImGui_ImplGlfw_CursorEnterCallback(win, entered);
    });
    glfwSetWindowFocusCallback(w, [](GLFWwindow* win, int focused) {
        Impl& m = Impl::of(win);
        m.input = true;
        m.has_focus = focused != 0;
        if (m.backend_ready) ImGui_ImplGlfw_WindowFocusCallback(win, focused);
    });
    glfwSetWindowSizeCallback(w, [](GLFWwindow* win, int width, int height) {
        Impl& m = Impl::of(win);
        m.input = true;
        m.window_width = width;
        m.window_height = height;
    });
    glfwSetFramebufferSizeCallback(w, [](GLFWwindow* win, int width, int height) {
        Impl& m = Impl::of(win);
        m.input = true;
        m.framebuffer_width = width;
        m.framebuffer_height = height;
    });
    glfwSetWindowIconifyCallback(w, [](GLFWwindow* win, int iconified) {
        Impl& m = Impl::of(win);
        m.input = true;
        m.iconified = iconified != 0;
    });
    glfwSetWindowMaximizeCallback(w, [](GLFWwindow* win, int maximized) {
        Impl& m = Impl::of(win);
        m.input = true;
        m.maximized = maximized != 0;
    });
    glfwSetWindowRefreshCallback(w, [](GLFWwindow* win) {
        Impl& m = Impl::of(win);
        m.input = true;
        m.redraw_whole = true;  // what the window showed may be gone
    });
    glfwSetWindowContentScaleCallback(w, [](GLFWwindow* win, float, float) {
        Impl& m = Impl::of(win);
        m.input = true;
        const float scale = m.content_scale();
        m.ctx->set_pixels_per_point(scale);
        if (m.scale_changed) m.scale_changed(scale);
    });

    // From here on the window works with the UI context.
    finish_meanwhile();

    ctx.make_current();
    ImGui_ImplGlfw_InitForOpenGL(w, false);
    raw->backend_ready = true;
    {
        // The shapes GLFW has on X11 (ImGui's backend makes the same); a
        // theme without one gives the arrow.
        GLFWerrorfun previous = glfwSetErrorCallback(nullptr);
        raw->cursors[ImGuiMouseCursor_Arrow] = glfwCreateStandardCursor(GLFW_ARROW_CURSOR);
        raw->cursors[ImGuiMouseCursor_TextInput] = glfwCreateStandardCursor(GLFW_IBEAM_CURSOR);
        raw->cursors[ImGuiMouseCursor_ResizeNS] = glfwCreateStandardCursor(GLFW_VRESIZE_CURSOR);
        raw->cursors[ImGuiMouseCursor_ResizeEW] = glfwCreateStandardCursor(GLFW_HRESIZE_CURSOR);
        raw->cursors[ImGuiMouseCursor_Hand] = glfwCreateStandardCursor(GLFW_HAND_CURSOR);
        glfwSetErrorCallback(previous);
    }
    // ImGui's renderer is set up in the texture context, which shares its
    // objects with the window's. It draws only what the batches cannot:
    // with a picture of the window's own its objects are made once the
    // first frame is handed over, beside that frame's drawing.
    raw->uploads_current();
    ImGui_ImplOpenGL3_Init("#version 330 core");
    if (!raw->fbo_usable) raw->make_imgui_objects();
    // The wheel reaches ImGui through the layer's context, which can keep
    // it from ImGui while a widget holds it (GLFW reports lines).
    glfwSetScrollCallback(w, [](GLFWwindow* win, double dx, double dy) {
        Impl& m = Impl::of(win);
        m.input = true;
        m.queue.wheel({{static_cast<float>(dx), static_cast<float>(dy)}, gui::WheelUnit::Line});
    });

    // The UI context was set up meanwhile with the monitor's scale, which it
    // keeps; without work meanwhile, the window's own.
    if (!meanwhile) ctx.set_pixels_per_point(raw->content_scale());
    ctx.set_waker([raw] {
        {
            std::lock_guard lock(raw->handover);
            raw->poked = true;
        }
        raw->idle.notify_all();
        glfwPostEmptyEvent();
    });
    ctx.set_before_new_frame([raw] {
        // A rebuilt atlas goes to the GPU before ImGui starts the frame
        // (its draw lists take the texture's name then).
        if (raw->ctx->fonts_generation() != raw->uploaded_fonts) raw->upload_fonts();
        // Glyphs added since go into the texture as it stands, with the
        // frame handed over next (before the drawing thread draws it).
        std::vector<gui::Context::AtlasPatch> patches = raw->ctx->take_atlas_patches();
        if (!patches.empty()) {
            for (gui::Context::AtlasPatch& patch : patches)
                raw->patches.emplace_back(raw->font_texture, std::move(patch));
            raw->redraw_whole = true;
        }
    });
    if (!drawing)
        return std::unexpected(std::string("the window's drawing thread could not start"));
    return window;
}

Window::~Window() {
    Impl& m = *impl_;
    gui::Context& ctx = *m.ctx;
    ctx.set_waker({});  // no worker posts to GLFW from here on
    ctx.set_before_new_frame({});
    if (m.drawer.joinable()) {
        // It ends after the frame it draws, if any (one waiting is dropped).
        {
            std::lock_guard lock(m.handover);
            m.stop = true;
        }
        m.to_draw.notify_one();
        m.drawer.join();
    }
    ctx.make_current();
    m.uploads_current();
    if (m.font_texture != 0) glDeleteTextures(1, &m.font_texture);
    for (GLuint texture : m.freed) glDeleteTextures(1, &texture);
    for (const auto& package : m.packages)
        for (GLuint texture : package->freed) glDeleteTextures(1, &texture);
    ImGui_ImplOpenGL3_Shutdown();  // its program and buffers, shared
    ImGui_ImplGlfw_Shutdown();
    for (GLFWcursor* cursor : m.cursors)
        if (cursor != nullptr) glfwDestroyCursor(cursor);
    m.uploads_released();
    m.shared.reset();
    if (m.uploads != nullptr) glfwDestroyWindow(m.uploads);
    glfwDestroyWindow(m.window);
    glfwTerminate();
}

void Window::run_timed_frame(const Frame& frame) {
    impl_->live_next = true;
    run_frame(frame);
}

void Window::run_frame(const Frame& frame) {
    Impl& m = *impl_;
    gui::Context& ctx = *m.ctx;
    ctx.make_current();
    const bool timer_only = std::exchange(m.live_next, false);
    take_reports();  // a frame the drawing thread wanted at once is this one
    const bool woken = m.input;  // (the drawing thread wants a frame at once)
    ImGuiIO& io = ImGui::GetIO();
    // What this frame's poll brings is answered by this frame and, while
    // the queue holds more, the frames right after it.
    m.input = false;
    if (!std::exchange(m.events_taken, false)) glfwPollEvents();
    if (m.input) m.input_since = m.now();
    if (m.font_texture == 0) m.upload_fonts();
    // Brought by its own timer alone, after a full frame that allowed it, a
    // frame paints the live areas alone.
    const bool live = live_frame_due({.allowed = m.kept_valid,
                                      .input = m.input || !m.queue.empty(),
                                      .woken = woken,
                                      .timer_due = timer_only,
                                      .screenshot = !m.screenshots.empty(),
                                      .resized = m.framebuffer_width != m.kept_width ||
                                                 m.framebuffer_height != m.kept_height,
                                      .since_full = m.now() - m.full_at}) &&
                      m.on_screen();
    // Where the pointer is, and the buttons and keys, come from the queue:
    // this frame's share of it, the rest in the next frame, which comes at
    // once. The pointer's leaving the window is one of its events, in its
    // place: the window's state after the whole poll (the pointer gone, the
    // focus elsewhere) would lose a click read before it.
    m.begin_platform_frame();
    m.queue.deliver(ctx);
    if (!m.queue.empty()) m.input = true;
    // The layer works in points: ImGui gets the window in points and draws
    // into the framebuffer's pixels.
    const float ppp = ctx.pixels_per_point();
    if (ppp != 1.0f) {
        const int fb_w = m.framebuffer_width;
        const int fb_h = m.framebuffer_height;
        io.DisplaySize = {static_cast<float>(fb_w) / ppp, static_cast<float>(fb_h) / ppp};
        io.DisplayFramebufferScale = {ppp, ppp};
        if (ImGui::IsMousePosValid(&io.MousePos)) {
            const int w = m.window_width;
            const int h = m.window_height;
            const float sx = w > 0 ? static_cast<float>(fb_w) / static_cast<float>(w) / ppp : 1.0f;
            const float sy = h > 0 ? static_cast<float>(fb_h) / static_cast<float>(h) / ppp : 1.0f;
            io.MousePos = {io.MousePos.x * sx, io.MousePos.y * sy};
        }
    }
    if (live)
        ctx.begin_live_frame();
    else
        ctx.begin_frame();
    frame(ctx);
    ctx.end_frame();
    // (A plugin's editor that draws with OpenGL makes its own context
    // current on this thread while the frame services it: the window's is
    // the drawing thread's, which this thread never makes current.)
    if (!m.on_screen() && m.screenshots.empty() && m.shots_handed.empty()) {
        m.redraw_whole = true;  // what it shows once back is drawn anew
        m.kept_valid = false;
        m.kept_fresh = false;
        return;
    }
    if (live)
        hand_over_live();
    else
        hand_over();
    // ImGui's renderer, if not made yet, while the drawing thread draws
    // (it waits for it only where the batches cannot draw the frame).
    if (!m.imgui_ready.load(std::memory_order_relaxed)) {
        m.uploads_current();
        m.make_imgui_objects();
    }
}

namespace {

// How long the lists outside the live areas must have stood still before
// live frames paint the live areas alone.
constexpr double LIVE_AFTER_STILL_S = 1.0;

// Moves what ImGui's list `from` holds into `to`, leaving `from` empty with
// the memory `to` had, which ImGui's next frame fills.
void take_buffers(ImDrawList& to, ImDrawList& from) {
    to.CmdBuffer.swap(from.CmdBuffer);
    to.IdxBuffer.swap(from.IdxBuffer);
    to.VtxBuffer.swap(from.VtxBuffer);
    to.Flags = from.Flags;
    from.CmdBuffer.resize(0);
    from.IdxBuffer.resize(0);
    from.VtxBuffer.resize(0);
    from._VtxWritePtr = from.VtxBuffer.Data;
    from._IdxWritePtr = from.IdxBuffer.Data;
    from._VtxCurrentIdx = 0;
}

// Whether `list` holds these commands, indices and vertices.
bool same_list(const ImVector<ImDrawCmd>& a, const ImVector<ImDrawIdx>& indices,
               const ImVector<ImDrawVert>& vertices, const ImDrawList& list) {
    const ImVector<ImDrawCmd>& b = list.CmdBuffer;
    if (a.Size != b.Size || indices.Size != list.IdxBuffer.Size || vertices.Size != list.VtxBuffer.Size)
        return false;
    for (int c = 0; c < a.Size; ++c) {
        const ImDrawCmd& x = a[c];
        const ImDrawCmd& y = b[c];
        if (x.ClipRect.x != y.ClipRect.x || x.ClipRect.y != y.ClipRect.y || x.ClipRect.z != y.ClipRect.z ||
            x.ClipRect.w != y.ClipRect.w || x.TextureId != y.TextureId || x.VtxOffset != y.VtxOffset ||
            x.IdxOffset != y.IdxOffset || x.ElemCount != y.ElemCount || x.UserCallback != y.UserCallback ||
            x.UserCallbackData != y.UserCallbackData)
            return false;
    }
    const auto bytes = [](const auto& v) { return static_cast<std::size_t>(v.Size) * sizeof(v.Data[0]); };
    return (indices.Size == 0 || std::memcmp(indices.Data, list.IdxBuffer.Data, bytes(list.IdxBuffer)) == 0) &&
           (vertices.Size == 0 || std::memcmp(vertices.Data, list.VtxBuffer.Data, bytes(list.VtxBuffer)) == 0);
}

}  // namespace

void Window::hand_over() {
    Impl& m = *impl_;
    ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr) return;  // nothing ended: what waits goes with the next frame
    FramePackage& p = *m.filling;
    const auto count = static_cast<std::size_t>(std::max(data->CmdListsCount, 0));
    p.lists.resize(count);
    p.owners.resize(count);
    p.generations.resize(count);
    // Live frames may follow: the lists are kept for them.
    const std::span<const gui::Context::LiveList> live = m.ctx->live_lists();
    const bool keep = m.ctx->live_frames_allowed();
    // Whether what lies outside the live areas differs from the last full
    // frame's (nothing to compare with counts as differing). Each window's
    // list is held against the same window's: one that comes or goes (a
    // tooltip, a menu) is a change once, not a movement.
    bool moved = !m.kept_fresh;
    std::vector<Impl::KeptList>& before = m.kept_before;
    before.swap(m.kept);
    if (keep) m.kept.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        ImDrawList* from = data->CmdLists[static_cast<int>(i)];
        if (p.holders.size() <= i) p.holders.push_back(std::make_unique<ImDrawList>(from->_Data));
        ImDrawList& to = *p.holders[i];
        // ImGui's list is left empty, with the memory of the holder's from
        // a frame drawn before, which its next frame fills. (A frame that
        // keeps the windows of the last one built, unseen, adds none of
        // their lists.)
        take_buffers(to, *from);
        p.lists[i] = &to;
        p.owners[i] = from;
        p.generations[i] = ++m.generation;
        if (keep) {
            Impl::KeptList& k = m.kept[i];
            const bool is_live = std::ranges::any_of(
                live, [from](const gui::Context::LiveList& l) { return l.list == from; });
            if (!moved && !is_live) {
                const auto was = std::ranges::find(before, static_cast<const void*>(from), &Impl::KeptList::owner);
                if (was != before.end() && was->live == nullptr &&
                    !same_list(was->commands, was->indices, was->vertices, to))
                    moved = true;
            }
            // A live area's list is painted anew by each live frame: only
            // the others are kept.
            if (!is_live) {
                gui::copy_into(k.commands, to.CmdBuffer);
                gui::copy_into(k.indices, to.IdxBuffer);
                gui::copy_into(k.vertices, to.VtxBuffer);
            }
            k.flags = to.Flags;
            k.owner = from;
            k.generation = p.generations[i];
            k.live = is_live ? from : nullptr;
        }
    }
    m.kept_fresh = keep;
    const double now = m.now();
    if (!keep || moved) m.still_since = now;
    m.kept_valid = keep && now - m.still_since >= LIVE_AFTER_STILL_S;
    if (m.kept_valid) {
        m.kept_data = *data;
        m.kept_data.CmdLists = nullptr;
        m.kept_font = ImGui::GetIO().Fonts->TexID;
        m.kept_width = m.framebuffer_width;
        m.kept_height = m.framebuffer_height;
    }
    m.full_at = now;
    hand_over_rest(*data);
}

void Window::hand_over_live() {
    Impl& m = *impl_;
    // A texture freed or a font atlas made anew since the full frame: its
    // lists may draw what is gone. The full frame comes at once instead,
    // with what waits.
    if (!m.freed.empty() || ImGui::GetIO().Fonts->TexID != m.kept_font) {
        m.kept_valid = false;
        m.input = true;
        return;
    }
    FramePackage& p = *m.filling;
    const std::size_t count = m.kept.size();
    p.lists.resize(count);
    p.owners.resize(count);
    p.generations.resize(count);
    ImDrawData data = m.kept_data;
    data.TotalVtxCount = 0;
    data.TotalIdxCount = 0;
    for (std::size_t i = 0; i < count; ++i) {
        Impl::KeptList& k = m.kept[i];
        if (p.holders.size() <= i)
            p.holders.push_back(std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData()));
        ImDrawList& to = *p.holders[i];
        if (k.live != nullptr) {
            // Painted this frame: its buffers go as a full frame's do.
            take_buffers(to, *k.live);
            p.generations[i] = ++m.generation;
        } else {
            gui::copy_into(to.CmdBuffer, k.commands);
            gui::copy_into(to.IdxBuffer, k.indices);
            gui::copy_into(to.VtxBuffer, k.vertices);
            to.Flags = k.flags;
            p.generations[i] = k.generation;
        }
        p.lists[i] = &to;
        p.owners[i] = k.owner;
        data.TotalVtxCount += to.VtxBuffer.Size;
        data.TotalIdxCount += to.IdxBuffer.Size;
    }
    hand_over_rest(data);
}

void Window::hand_over_rest(const ImDrawData& from) {
    Impl& m = *impl_;
    const ImDrawData* data = &from;
    FramePackage& p = *m.filling;
    p.data = *data;
    p.data.CmdLists = p.lists.data();
    p.width = m.framebuffer_width;
    p.height = m.framebuffer_height;
    if (m.clear_colour) {
        p.clear = *m.clear_colour;
    } else {
        const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
        p.clear = {bg.x, bg.y, bg.z, 1.0f};
    }
    const ImFontAtlas& fonts = *ImGui::GetIO().Fonts;
    p.white_texture = fonts.TexID;
    p.white_uv = fonts.TexUvWhitePixel;
    p.opaque_textures.assign(m.opaque_textures.begin(), m.opaque_textures.end());
    p.picture_sizes.assign(m.picture_sizes.begin(), m.picture_sizes.end());
    p.now = m.now();
    m.handed_at = p.now;
    // The whole picture due by now goes with this frame.
    if (m.whole_due && *m.whole_due <= p.now) m.whole_due.reset();
    p.input_at = std::exchange(m.input_since, std::nullopt);
    p.draw_whole = std::exchange(m.redraw_whole, false);
    p.number = ++m.handed;
    p.read_back = !m.screenshots.empty();
    for (auto& done : m.screenshots) m.shots_handed.emplace_back(p.number, std::move(done));
    m.screenshots.clear();
    p.patches.swap(m.patches);  // the package's were taken when it was drawn
    p.freed.swap(m.freed);
    {
        std::lock_guard lock(m.handover);
        if (m.pending != nullptr) {
            p.take_over(*m.pending);
            m.spare.push_back(m.pending);
        }
        m.pending = &p;
        // Of three packages one is drawn at most and this one waits.
        m.filling = m.spare.back();
        m.spare.pop_back();
    }
    m.to_draw.notify_one();
}

void Window::take_reports() {
    Impl& m = *impl_;
    {
        std::lock_guard lock(m.handover);
        DrawnReport& r = m.report;
        m.shots_taken.swap(r.shots);
        m.shown_part_draws = r.part_draws;
        m.shown_picture_copies = r.picture_copies;
        m.shown_filled_pieces = r.filled_pieces;
        m.shown_fill_copies = r.fill_copies;
        m.shown_back_buffer_reads = r.back_buffer_reads;
        m.whole_due = r.whole_due;
        // A frame handed over since, at or after the time, answers it.
        if (m.whole_due && r.drawn < m.handed && *m.whole_due <= m.handed_at) m.whole_due.reset();
        if (std::exchange(r.again, false)) m.input = true;
    }
    for (auto& [number, image] : m.shots_taken) {
        std::size_t due = 0;
        while (due < m.shots_handed.size() && m.shots_handed[due].first <= number) ++due;
        std::vector<std::function<void(Image)>> answered;
        for (std::size_t i = 0; i < due; ++i) answered.push_back(std::move(m.shots_handed[i].second));
        m.shots_handed.erase(m.shots_handed.begin(),
                             m.shots_handed.begin() + static_cast<std::ptrdiff_t>(due));
        for (auto& done : answered) done(image);
    }
    m.shots_taken.clear();
}

void Window::finish_drawing() {
    Impl& m = *impl_;
    {
        std::unique_lock lock(m.handover);
        m.idle.wait(lock, [&] { return m.pending == nullptr && !m.drawing_now; });
    }
    take_reports();
}

// Mesa's software renderer makes the code of a program's pixels, of its
// triangles' set-up and of its copies anew for each state it meets (the
// texture's format and swizzle, the target's format, the blending, the
// vertices' layout) and makes it at the first draw in that state: the first
// frame would spend some 20 ms of its drawing on it. Made here, while the
// window's thread still builds that frame, the first frame finds it made.
// Drawn in the corner of the framebuffer the frames draw into, with the
// batches' programs and the textures' formats and sampling as the window
// makes them (the font's coverage, a picture's colours, a colour's swatch
// copied), then cleared: the first frame draws every pixel of it anyway
// and nothing is shown before.
void Window::Impl::warm_renderer() {
    if (!fbo_usable) return;

    constexpr int SIDE = 8;
    GLuint target = 0;
    GLuint target_texture = 0;
    std::array<GLuint, 3> textures{};
    glGenTextures(static_cast<GLsizei>(textures.size()), textures.data());
    const GLuint coverage = textures[0];
    const GLuint picture = textures[1];
    const GLuint swatch = textures[2];
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (!in_back_buffer) {
        // The window's own picture, as draw_frame makes it.
        glGenTextures(1, &target_texture);
        glBindTexture(GL_TEXTURE_2D, target_texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, SIDE, SIDE, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        fbo_calls.gen(1, &target);
        fbo_calls.bind(GL_FRAMEBUFFER, target);
        fbo_calls.texture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_texture, 0);
        if (fbo_calls.status(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            fbo_calls.bind(GL_FRAMEBUFFER, 0);
            fbo_calls.remove(1, &target);
            glDeleteTextures(1, &target_texture);
            glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
            return;
        }
    }
    // The font's coverage as upload_font_texture makes it: its atlas is as
    // wide as a power of two, and of any height.
    const std::array<std::uint8_t, 4 * 3> cover{};
    glBindTexture(GL_TEXTURE_2D, coverage);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const GLint swizzle[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, 4, 3, 0, GL_RED, GL_UNSIGNED_BYTE, cover.data());
    // A picture with transparency as make_texture makes it.
    const std::array<std::uint8_t, 3 * 3 * 4> colours{};
    glBindTexture(GL_TEXTURE_2D, picture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 3, 3, 0, GL_RGBA, GL_UNSIGNED_BYTE, colours.data());
    // A colour's swatch as swatch_of makes it, and an opaque picture (kept
    // blue first, as it is): both are copied, not drawn.
    const std::array<std::uint32_t, 2 * 2> texels{};
    glBindTexture(GL_TEXTURE_2D, swatch);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);

    GLuint reader = 0;
    fbo_calls.gen(1, &reader);
    fbo_calls.bind(GL_READ_FRAMEBUFFER, reader);
    fbo_calls.texture(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, swatch, 0);
    fbo_calls.bind(GL_DRAW_FRAMEBUFFER, target);
    fbo_calls.blit(0, 0, 2, 2, 0, 2, 2, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    fbo_calls.bind(GL_FRAMEBUFFER, target);

    // A triangle with each texture, the solid colours' one drawn by the
    // program of its own.
    const ImTextureID solid = batches.solid_texture();
    const std::array<ImTextureID, 3> drawn_with{
        reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(coverage)),
        reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(picture)),
        solid != nullptr ? solid
                         : reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(coverage))};
    ImDrawList list(nullptr);
    for (const ImTextureID texture : drawn_with) {
        const auto first = static_cast<ImDrawIdx>(list.VtxBuffer.Size);
        list.VtxBuffer.push_back({{0.0f, 0.0f}, {0.0f, 0.0f}, 0x80FFFFFFu});
        list.VtxBuffer.push_back({{SIDE, 0.0f}, {1.0f, 0.0f}, 0x80FFFFFFu});
        list.VtxBuffer.push_back({{0.0f, SIDE}, {0.0f, 1.0f}, 0x80FFFFFFu});
        ImDrawCmd cmd;
        cmd.ClipRect = {0.0f, 0.0f, SIDE, SIDE};
        cmd.TextureId = texture;
        cmd.IdxOffset = static_cast<unsigned>(list.IdxBuffer.Size);
        cmd.ElemCount = 3;
        for (ImDrawIdx i = 0; i < 3; ++i) list.IdxBuffer.push_back(static_cast<ImDrawIdx>(first + i));
        list.CmdBuffer.push_back(cmd);
    }
    ImDrawList* lists[] = {&list};
    ImDrawData data;
    data.Valid = true;
    data.CmdLists = lists;
    data.CmdListsCount = 1;
    data.TotalVtxCount = list.VtxBuffer.Size;
    data.TotalIdxCount = list.IdxBuffer.Size;
    data.DisplayPos = {0.0f, 0.0f};
    data.DisplaySize = {SIDE, SIDE};
    data.FramebufferScale = {1.0f, 1.0f};
    (void)batches.draw(data, SIDE, SIDE);
    // Drawn now, so that the first frame's drawing holds none of it.
    glFinish();
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    fbo_calls.bind(GL_FRAMEBUFFER, 0);
    fbo_calls.remove(1, &reader);
    if (target != 0) fbo_calls.remove(1, &target);
    if (target_texture != 0) glDeleteTextures(1, &target_texture);
    glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
}

void Window::draw_frames() {
    Impl& m = *impl_;
    ::pthread_setname_np(::pthread_self(), "ks-window-draw");
    glfwMakeContextCurrent(m.window);
    // The batches' programs are this thread's to make, while the window's
    // thread builds the first frame.
    (void)m.batches.init(
        [](const char* name) { return reinterpret_cast<void*>(glfwGetProcAddress(name)); },
        "#version 330 core");
    m.warm_renderer();
    std::unique_lock lock(m.handover);
    for (;;) {
        m.to_draw.wait(lock, [&] { return m.stop || m.pending != nullptr; });
        if (m.stop) break;
        FramePackage* frame = std::exchange(m.pending, nullptr);
        m.drawing_now = true;
        lock.unlock();
        m.again = false;
        std::optional<Image> shot;
        draw_package(*frame, shot);
        const std::optional<double> whole_due = m.present.whole_due();
        lock.lock();
        DrawnReport& r = m.report;
        bool wake = m.again || shot.has_value() || whole_due != m.told_whole_due;
        if (shot) r.shots.emplace_back(frame->number, std::move(*shot));
        r.part_draws = m.part_draws;
        r.picture_copies = m.picture_copies;
        r.filled_pieces = m.filled_pieces;
        r.fill_copies = m.fill_copies;
        r.back_buffer_reads = m.back_buffer_reads;
        r.whole_due = whole_due;
        r.drawn = frame->number;
        m.told_whole_due = whole_due;
        r.again = r.again || m.again;
        r.woke = r.woke || wake;
        m.spare.push_back(frame);
        m.drawing_now = false;
        m.idle.notify_all();
        if (wake) {
            // The window's thread takes it at its next frame, or at once
            // while it waits between frames.
            lock.unlock();
            glfwPostEmptyEvent();
            lock.lock();
        }
    }
    lock.unlock();
    if (m.fbo != 0) m.fbo_calls.remove(1, &m.fbo);
    for (auto& [picture, reader] : m.picture_readers) m.fbo_calls.remove(1, &reader);
    for (Impl::Swatch& s : m.swatches) {
        m.fbo_calls.remove(1, &s.reader);
        glDeleteTextures(1, &s.texture);
    }
    if (m.fbo_texture != 0) glDeleteTextures(1, &m.fbo_texture);
    m.batches.shutdown();
    glfwMakeContextCurrent(nullptr);
}

void Window::draw_package(FramePackage& frame, std::optional<Image>& shot) {
    Impl& m = *impl_;
    // What the window's thread did since the frame before: glyphs to write,
    // textures to delete (no frame from this one on draws them).
    upload_atlas_patches(frame.patches);
    frame.patches.clear();
    for (GLuint texture : frame.freed) {
        m.forget_picture_reader(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(texture)));
        glDeleteTextures(1, &texture);
    }
    frame.freed.clear();
    if (frame.input_at) m.present.input_at(*frame.input_at);
    if (frame.draw_whole) m.draw_whole = true;
    const bool read_back = frame.read_back || m.owed_read_back;
    const Presented presented = draw_frame(frame, read_back);
    // What the record owes of the frame's lists, swapped into it: the
    // holders get the buffers it kept before, which ImGui's lists get back
    // and clear.
    gui::take_sources(frame.data, m.drawn);
    if (presented == Presented::nothing) {  // the window shows this frame already
        m.owed_read_back = read_back;
        return;
    }
    m.owed_read_back = false;
    const int fb_w = frame.width;
    const int fb_h = frame.height;
    if (read_back) {
        Image image;
        image.width = fb_w;
        image.height = fb_h;
        image.rgba.resize(static_cast<std::size_t>(fb_w) * fb_h * 4);
        std::vector<std::uint8_t> rows(image.rgba.size());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        const bool own_picture = m.fbo_usable && !m.in_back_buffer;
        if (own_picture) {
            m.fbo_calls.bind(GL_READ_FRAMEBUFFER, m.fbo);
            glReadBuffer(GL_COLOR_ATTACHMENT0);
        } else {
            if (m.fbo_usable) m.fbo_calls.bind(GL_READ_FRAMEBUFFER, 0);
            glReadBuffer(GL_BACK);
        }
        glReadPixels(0, 0, fb_w, fb_h, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
        if (own_picture) m.fbo_calls.bind(GL_READ_FRAMEBUFFER, 0);
        const std::size_t stride = static_cast<std::size_t>(fb_w) * 4;
        // The back buffer's rows start at the bottom, the picture's at the top.
        for (int y = 0; y < fb_h; ++y)
            std::memcpy(
                image.rgba.data() + static_cast<std::size_t>(y) * stride,
                rows.data() + static_cast<std::size_t>(own_picture ? y : fb_h - 1 - y) * stride,
                stride);
        shot = std::move(image);
    }
    if (presented == Presented::swap) {
        glfwSwapBuffers(m.window);
        m.back_buffer_size.reset();  // the driver asks for the size again
        if (!m.drawn_once) {
            m.drawn_once = true;
            // Run under the lock, so that a hook withdrawn is never run after.
            std::lock_guard lock(m.first_shown_lock);
            m.shown_once = true;
            if (auto hook = std::exchange(m.first_shown, {})) hook();
        }
    }
}

void Window::Impl::begin_platform_frame() {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {static_cast<float>(window_width), static_cast<float>(window_height)};
    if (window_width > 0 && window_height > 0)
        io.DisplayFramebufferScale = {
            static_cast<float>(framebuffer_width) / static_cast<float>(window_width),
            static_cast<float>(framebuffer_height) / static_cast<float>(window_height)};
    const double time = glfwGetTime();
    io.DeltaTime = frame_time > 0.0 ? static_cast<float>(time - frame_time) : 1.0f / 60.0f;
    frame_time = time;
    for (int b = 0; b < IM_ARRAYSIZE(io.MouseDown); ++b)
        io.MouseDown[b] = glfwGetMouseButton(window, b) == GLFW_PRESS;
    io.MousePos = {-FLT_MAX, -FLT_MAX};
    if (pointer_inside || has_focus) {
        // Where the events last put it; asked of the server only until the
        // first of them.
        if (reported) {
            io.MousePos = {reported->x, reported->y};
        } else {
            double x = 0.0;
            double y = 0.0;
            glfwGetCursorPos(window, &x, &y);
            io.MousePos = {static_cast<float>(x), static_cast<float>(y)};
        }
    }
    std::memset(io.NavInputs, 0, sizeof(io.NavInputs));
    // The pointer's shape, handed to the window only when it changes.
    if ((io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange) != 0 ||
        glfwGetInputMode(window, GLFW_CURSOR) == GLFW_CURSOR_DISABLED)
        return;
    const ImGuiMouseCursor wanted = ImGui::GetMouseCursor();
    if (wanted == ImGuiMouseCursor_None || io.MouseDrawCursor) {
        glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
        return;
    }
    GLFWcursor* cursor = wanted >= 0 && wanted < ImGuiMouseCursor_COUNT &&
                                 cursors[static_cast<std::size_t>(wanted)] != nullptr
                             ? cursors[static_cast<std::size_t>(wanted)]
                             : cursors[ImGuiMouseCursor_Arrow];
    if (!cursor_shown || cursor != shown_cursor) {
        glfwSetCursor(window, cursor);
        shown_cursor = cursor;
        cursor_shown = true;
    }
    glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
}

bool Window::Impl::back_buffer_is(int width, int height) {
    _XDisplay* display = glfwGetX11Display();
    if (back_buffer_size == std::pair{width, height} && XNextRequest(display) == quiet_from)
        return true;
    // Mesa reads no pixel outside the buffer and leaves what it would have
    // written there as it was: of the 2 x 2 pixels from the frame's last
    // one, only that one is read when the sizes agree.
    std::array<float, 16> read;
    read.fill(std::numeric_limits<float>::quiet_NaN());
    fbo_calls.bind(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glReadPixels(width - 1, height - 1, 2, 2, GL_RGBA, GL_FLOAT, read.data());
    const bool same = !std::isnan(read[0]) && std::isnan(read[4]) && std::isnan(read[8]);
    if (same) {
        back_buffer_size = std::pair{width, height};
        quiet_from = XNextRequest(display);
    } else {
        back_buffer_size.reset();
    }
    ++back_buffer_reads;
    return same;
}

void Window::Impl::copy_pictures(std::span<const gui::DrawArea> pieces) {
    Impl& m = *this;
    m.copies.clear();
    m.drawn_over.clear();
    for (const gui::DrawArea& piece : pieces)
        if (piece.picture != nullptr)
            m.copies.push_back({piece.picture, piece.rect, piece.texel_dx, piece.texel_dy});
        else if (piece.covered)
            m.drawn_over.push_back(piece.rect);
    if (m.copies.empty()) return;
    // A piece that starts at an opaque quad is drawn whole after the
    // copies: a copy may spread over it, and the rounded corners and bars
    // that cut a strip's picture into pieces cost no copies of their own.
    join_copies(m.copies, m.drawn_over);
    m.picture_copies = static_cast<int>(m.copies.size());
    for (const PictureCopy& copy : m.copies) {
        m.fbo_calls.bind(GL_READ_FRAMEBUFFER, m.picture_reader(copy.picture));
        const gui::PixelRect& r = copy.rect;
        // The back buffer's rows are counted from the bottom; turned over
        // in GL's terms they lie in memory as the picture's do.
        const int y0 = m.in_back_buffer ? m.fbo_height - r.y0 : r.y0;
        const int y1 = m.in_back_buffer ? m.fbo_height - r.y1 : r.y1;
        m.fbo_calls.blit(r.x0 + copy.dx, r.y0 + copy.dy, r.x1 + copy.dx, r.y1 + copy.dy, r.x0, y0,
                         r.x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    m.fbo_calls.bind(GL_FRAMEBUFFER, m.in_back_buffer ? 0 : m.fbo);
}

void Window::Impl::fill_pieces(std::span<gui::DrawArea> pieces) {
    Impl& m = *this;
    bool filled = false;
    for (gui::DrawArea& piece : pieces) {
        if (!piece.covered || !piece.solid || piece.picture != nullptr) continue;
        const gui::PixelRect& r = piece.rect;
        const Swatch& swatch = m.swatch_of(piece.colour, r.x1 - r.x0, r.y1 - r.y0);
        m.fbo_calls.bind(GL_READ_FRAMEBUFFER, swatch.reader);
        if (!filled) m.fbo_calls.bind(GL_DRAW_FRAMEBUFFER, m.in_back_buffer ? 0 : m.fbo);
        filled = true;
        // In GL's terms turned over in the back buffer, as copy_pictures
        // copies: its rows lie in memory as the swatch's do.
        for (int y = r.y0; y < r.y1; y += swatch.height)
            for (int x = r.x0; x < r.x1; x += swatch.width) {
                const int w = std::min(swatch.width, r.x1 - x);
                const int h = std::min(swatch.height, r.y1 - y);
                const int y0 = m.in_back_buffer ? m.fbo_height - y : y;
                const int y1 = m.in_back_buffer ? m.fbo_height - (y + h) : y + h;
                m.fbo_calls.blit(0, 0, w, h, x, y0, x + w, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
                ++m.fill_copies;
            }
        piece.triangle += 2;  // the quad's two triangles are filled
        ++m.filled_pieces;
    }
    if (filled) m.fbo_calls.bind(GL_FRAMEBUFFER, m.in_back_buffer ? 0 : m.fbo);
}

const Window::Impl::Swatch& Window::Impl::swatch_of(std::uint32_t colour, int width, int height) {
    // ImGui's red, green, blue, alpha from the lowest byte, as blue, green,
    // red, alpha.
    const std::uint32_t texel =
        (colour & 0xFF00FF00u) | (colour & 0xFFu) << 16 | (colour >> 16 & 0xFFu);
    ++swatch_uses;
    // A colour has a swatch for the pieces wider than tall and one for the
    // others: grown to both, one swatch would be a few rows of the widest
    // piece, and a column beside a meter many copies.
    const bool tall = height > width;
    Swatch* swatch = nullptr;
    for (Swatch& s : swatches)
        if (s.colour == texel && s.tall == tall) swatch = &s;
    // Each grows to the pieces it fills, along its length first, to as many
    // texels as it may hold: a piece is mostly one copy.
    const int longest = max_texture_side > 0 ? std::min(SWATCH_TEXELS, max_texture_side) : 1;
    const int had_along = swatch == nullptr ? 1 : tall ? swatch->height : swatch->width;
    const int had_across = swatch == nullptr ? 1 : tall ? swatch->width : swatch->height;
    const int along = std::min(std::max(tall ? height : width, had_along), longest);
    const int across = std::min(std::max(tall ? width : height, had_across),
                                std::max(SWATCH_TEXELS / along, 1));
    const int w = tall ? across : along;
    const int h = tall ? along : across;
    if (swatch != nullptr) {
        swatch->used = swatch_uses;
        if (w == swatch->width && h == swatch->height) return *swatch;
    } else if (swatches.size() < MOST_SWATCHES) {
        swatch = &swatches.emplace_back();
        glGenTextures(1, &swatch->texture);
        fbo_calls.gen(1, &swatch->reader);
    } else {
        swatch =
            &*std::min_element(swatches.begin(), swatches.end(),
                               [](const Swatch& a, const Swatch& b) { return a.used < b.used; });
    }
    const bool attached = swatch->width > 0;
    swatch->colour = texel;
    swatch->tall = tall;
    swatch->used = swatch_uses;
    swatch->width = w;
    swatch->height = h;
    // Made seldom (a colour new to the window, a larger piece): the texels
    // go once the driver has them.
    const std::vector<std::uint32_t> texels(
        static_cast<std::size_t>(w) * static_cast<std::size_t>(h), texel);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, swatch->texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    if (!attached) {
        fbo_calls.bind(GL_READ_FRAMEBUFFER, swatch->reader);
        fbo_calls.texture(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, swatch->texture,
                          0);
    }
    return *swatch;
}

GLuint Window::Impl::picture_reader(const void* picture) {
    for (const auto& [texture, reader] : picture_readers)
        if (texture == picture) return reader;
    GLuint reader = 0;
    fbo_calls.gen(1, &reader);
    fbo_calls.bind(GL_READ_FRAMEBUFFER, reader);
    fbo_calls.texture(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                      static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(picture)), 0);
    picture_readers.emplace_back(picture, reader);
    return reader;
}

void Window::Impl::forget_picture_reader(const void* picture) {
    for (auto it = picture_readers.begin(); it != picture_readers.end(); ++it)
        if (it->first == picture) {
            fbo_calls.remove(1, &it->second);
            picture_readers.erase(it);
            return;
        }
}

namespace {

// Below this many pixels of solid colours (their commands' clip rectangles
// together) a frame's parts draw them with the rest, through the white
// texel, as one draw: the second program's draw costs the software renderer
// more than the texture reads it saves (a playing player's frame, about
// 8,000 such pixels, takes a ninth less time so).
constexpr long long FEWEST_SOLID_PIXELS = 32 * 1024;

long long clip_pixels(const ImVec4& clip, ImVec2 scale) {
    const double w = std::max(0.0, static_cast<double>(clip.z - clip.x) * scale.x);
    const double h = std::max(0.0, static_cast<double>(clip.w - clip.y) * scale.y);
    return static_cast<long long>(w * h);
}

// The commands of `solid` in `lists` given `white` (the texture whose white
// texel their vertices name) when their clip rectangles hold fewer than
// `fewest` pixels.
void textured_when_few(std::span<ImDrawList* const> lists, ImTextureID solid, ImTextureID white,
                       ImVec2 scale, long long fewest) {
    long long pixels = 0;
    for (const ImDrawList* list : lists)
        for (const ImDrawCmd& cmd : list->CmdBuffer)
            if (cmd.TextureId == solid && cmd.UserCallback == nullptr) {
                pixels += clip_pixels(cmd.ClipRect, scale);
                if (pixels >= fewest) return;
            }
    for (ImDrawList* list : lists)
        for (ImDrawCmd& cmd : list->CmdBuffer)
            if (cmd.TextureId == solid && cmd.UserCallback == nullptr) cmd.TextureId = white;
}

}  // namespace

Window::Presented Window::draw_frame(FramePackage& frame, bool read_back) {
    Impl& m = *impl_;
    m.part_draws = 0;
    m.picture_copies = 0;
    m.filled_pieces = 0;
    m.fill_copies = 0;
    ImDrawData* data = &frame.data;
    const int fb_w = frame.width;
    const int fb_h = frame.height;
    const std::array<float, 4>& clear = frame.clear;
    if (fb_w <= 0 || fb_h <= 0) return Presented::nothing;
    const std::uint32_t background = pack_colour(clear[0], clear[1], clear[2]);
    if (m.fbo_usable && m.in_back_buffer) {
        if (m.fbo_width != fb_w || m.fbo_height != fb_h) {
            m.fbo_width = fb_w;
            m.fbo_height = fb_h;
            m.draw_whole = true;
            m.resized = true;
        }
    } else if (m.fbo_usable && (m.fbo == 0 || m.fbo_width != fb_w || m.fbo_height != fb_h)) {
        if (m.fbo == 0) m.fbo_calls.gen(1, &m.fbo);
        if (m.fbo_texture == 0) glGenTextures(1, &m.fbo_texture);
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glBindTexture(GL_TEXTURE_2D, m.fbo_texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, fb_w, fb_h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
        m.fbo_calls.bind(GL_FRAMEBUFFER, m.fbo);
        m.fbo_calls.texture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m.fbo_texture, 0);
        m.fbo_usable = m.fbo_calls.status(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        m.fbo_calls.bind(GL_FRAMEBUFFER, 0);
        m.fbo_width = fb_w;
        m.fbo_height = fb_h;
        m.draw_whole = true;
        m.resized = true;
    }
    glViewport(0, 0, fb_w, fb_h);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    if (!m.fbo_usable) {
        // Without a picture of its own every frame is drawn whole.
        glClear(GL_COLOR_BUFFER_BIT);
        m.await_imgui_objects();
        ImGui_ImplOpenGL3_RenderDrawData(data);
        return Presented::swap;
    }
    gui::OpaqueLook opaque;
    opaque.white_texture = frame.white_texture;
    opaque.white_uv = frame.white_uv;
    opaque.opaque_textures = frame.opaque_textures;
    opaque.picture_sizes = frame.picture_sizes;
    // The lists that hold what they held last frame keep their record.
    // The lists' buffers are the drawing's: the record takes them once they
    // are drawn, instead of a copy (draw_package).
    gui::record_frame(*data, fb_w, fb_h, background, m.drawing, opaque, &m.drawn, frame.owners,
                      true, frame.generations);
    std::vector<gui::PixelRect>& areas = m.areas;
    if (m.draw_whole)
        areas.assign(1, {0, 0, fb_w, fb_h});
    else
        gui::changed_areas(m.drawn, m.drawing, areas);
    std::swap(m.drawn, m.drawing);
    m.draw_whole = false;
    const double now = frame.now;
    if (areas.empty() && !read_back) {
        // Parts went since the whole picture last did: it goes again in time.
        const auto due = m.present.whole_due();
        if (!due || *due > now) return Presented::nothing;
        m.present.choose(now, true, 1.0, false);
        if (m.in_back_buffer) {
            if (!m.back_buffer_is(fb_w, fb_h)) {
                m.draw_whole = true;
                m.again = true;
                return Presented::swap;
            }
            m.show({0, 0, fb_w, fb_h});
            return Presented::shown;
        }
        m.fbo_calls.bind(GL_READ_FRAMEBUFFER, m.fbo);
        m.fbo_calls.bind(GL_DRAW_FRAMEBUFFER, 0);
        m.fbo_calls.blit(0, 0, fb_w, fb_h, 0, fb_h, fb_w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        m.fbo_calls.bind(GL_FRAMEBUFFER, 0);
        return Presented::swap;
    }

    m.fbo_calls.bind(GL_FRAMEBUFFER, m.in_back_buffer ? 0 : m.fbo);
    const bool whole = areas.size() == 1 && areas[0] == gui::PixelRect{0, 0, fb_w, fb_h};
    // Drawn whole into the back buffer, a frame goes as its parts do, the
    // window one piece: its opaque quads filled by copies and what they
    // hide not drawn (a third of what drawing every triangle costs the
    // software renderer for the player's window). A frame read back is
    // drawn with all its triangles, the picture the parts are held to.
    if (whole && (!m.in_back_buffer || read_back)) {
        glClear(GL_COLOR_BUFFER_BIT);
        if (!m.in_back_buffer) {
            // Turned over in place: the record keeps them as they came.
            gui::take_sources(*data, m.drawn, true);
            gui::draw_top_row_first(*data, fb_h);
        }
        // As the parts of the frames after it are drawn: ImGui's renderer
        // rounds some blended pixels (glyphs' edges, rounded corners) apart
        // from it (the software renderer takes another path for its draws),
        // and the window would then show a picture that a frame drawn whole
        // does not.
        if (m.batches.draw(*data, fb_w, fb_h))
            m.part_draws = m.batches.last_draws();
        else {
            m.await_imgui_objects();
            ImGui_ImplOpenGL3_RenderDrawData(data);
        }
    } else if (!areas.empty()) {
        // Cleared where the renderer's scissor lets the culled commands draw
        // (their clip rectangles are the areas in ImGui's units, turned back
        // into pixels the renderer's way, its rows counted from the window's
        // top in a picture of its own, from the bottom in the back buffer),
        // then drawn there alone; where an opaque quad covers a piece, from
        // that quad on, and not cleared.
        const ImVec2 off = data->DisplayPos;
        const ImVec2 scale = data->FramebufferScale;
        std::vector<gui::DrawArea>& pieces = m.pieces;
        gui::split_at_covers(m.drawn, areas, pieces);
        glEnable(GL_SCISSOR_TEST);
        for (const gui::DrawArea& piece : pieces) {
            if (piece.covered) continue;
            const gui::PixelRect& area = piece.rect;
            // As cull_to_areas gives the clip rectangle, and as the renderer
            // turns it into its scissor box.
            const ImVec4 clip{area.x0 / scale.x + off.x, area.y0 / scale.y + off.y,
                              area.x1 / scale.x + off.x, area.y1 / scale.y + off.y};
            const float min_x = (clip.x - off.x) * scale.x;
            const float min_y = (clip.y - off.y) * scale.y;
            const float max_x = (clip.z - off.x) * scale.x;
            const float max_y = (clip.w - off.y) * scale.y;
            const int rows = static_cast<int>(max_y - min_y);
            const int from_bottom = static_cast<int>(static_cast<float>(fb_h) - max_y);
            const int scissor_y = m.in_back_buffer ? from_bottom : fb_h - from_bottom - rows;
            glScissor(static_cast<int>(min_x), scissor_y, static_cast<int>(max_x - min_x), rows);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        glDisable(GL_SCISSOR_TEST);
        m.copy_pictures(pieces);
        m.fill_pieces(pieces);
        // The pieces' triangles as few draws as their textures and clip
        // rectangles allow: each draw costs the software renderer far more
        // than the few pixels most of them fill.
        m.merged.solid = m.batches.solid_texture();
        gui::merge_pieces(*data, m.drawn, pieces, m.merged);
        // Solid colours over few pixels go with the rest, through the white
        // texel: one program's draw the less.
        if (m.merged.solid != nullptr && frame.white_texture != nullptr)
            textured_when_few(m.merged.used, m.merged.solid, frame.white_texture, scale,
                              FEWEST_SOLID_PIXELS);
        ImDrawData merged = *data;
        merged.CmdLists = m.merged.used.data();
        merged.CmdListsCount = static_cast<int>(m.merged.used.size());
        merged.TotalIdxCount = 0;
        merged.TotalVtxCount = 0;
        for (const ImDrawList* list : m.merged.used) {
            merged.TotalIdxCount += list->IdxBuffer.Size;
            merged.TotalVtxCount += list->VtxBuffer.Size;
        }
        if (!m.in_back_buffer) gui::draw_top_row_first(merged, fb_h);
        // As few draws as the pieces' boxes and textures allow; else as
        // ImGui draws them.
        if (m.batches.draw(merged, fb_w, fb_h))
            m.part_draws = m.batches.last_draws();
        else {
            m.await_imgui_objects();
            ImGui_ImplOpenGL3_RenderDrawData(&merged);
        }
    }
    long long changed = 0;
    for (const gui::PixelRect& area : areas) changed += area.area();
    const double share = static_cast<double>(changed) / (static_cast<double>(fb_w) * fb_h);
    const Delivery delivery = m.present.choose(now, whole, share, m.copy_sub_buffer != nullptr);
    if (m.in_back_buffer) {
        if (std::exchange(m.resized, false) || !m.back_buffer_is(fb_w, fb_h)) {
            m.draw_whole = true;
            m.again = true;
            return Presented::swap;
        }
        if (delivery == Delivery::parts) {
            joined_for_show(areas, m.shown);
            for (const gui::PixelRect& area : m.shown) m.show(area);
        } else {
            m.show({0, 0, fb_w, fb_h});
        }
        return Presented::shown;
    }
    m.fbo_calls.bind(GL_READ_FRAMEBUFFER, m.fbo);
    m.fbo_calls.bind(GL_DRAW_FRAMEBUFFER, 0);
    if (delivery == Delivery::parts) {
        // Only the changed areas go to the window, each copied to the back
        // buffer first (what the back buffer holds elsewhere is not shown).
        // Each area is a request the driver then waits for the X server to
        // answer: areas go as one where that costs less, with the unchanged
        // pixels between them (the picture holds them as the window shows
        // them).
        joined_for_show(areas, m.shown);
        for (const gui::PixelRect& area : m.shown) {
            m.fbo_calls.blit(area.x0, area.y0, area.x1, area.y1, area.x0, fb_h - area.y0, area.x1,
                             fb_h - area.y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            m.show(area);
        }
        m.fbo_calls.bind(GL_FRAMEBUFFER, 0);
        return Presented::shown;
    }
    // The picture to the window's back buffer, whole, and the buffers
    // swapped. A window of a new size may still have had a back buffer of
    // the old one (the driver learns the size at the swap): the frame after
    // it is drawn whole once more, at once.
    m.fbo_calls.blit(0, 0, fb_w, fb_h, 0, fb_h, fb_w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    m.fbo_calls.bind(GL_FRAMEBUFFER, 0);
    if (std::exchange(m.resized, false)) {
        m.draw_whole = true;
        m.again = true;
    }
    return Presented::swap;
}

void Window::set_between_frames(std::function<std::optional<double>()> work) {
    impl_->between_frames = std::move(work);
}

void Window::on_first_frame_shown(std::function<void()> hook) {
    std::unique_lock lock(impl_->first_shown_lock);
    if (!impl_->shown_once) {
        impl_->first_shown = std::move(hook);
        return;
    }
    lock.unlock();
    if (hook) hook();
}

void Window::run(const Frame& frame) {
    Impl& m = *impl_;
    bool again = true;  // the first frame comes at once
    std::optional<double> frame_at;  // when the next frame is due
    std::optional<double> work_at;   // when the work between frames is due
    const auto work = [&] {
        const std::optional<double> next = m.between_frames ? m.between_frames() : std::nullopt;
        work_at = next ? std::optional<double>(m.now() + std::max(*next, 0.0)) : std::nullopt;
    };
    while (!glfwWindowShouldClose(m.window)) {
        while (!again) {
            std::optional<double> until = frame_at;
            if (work_at) until = until ? std::min(*until, *work_at) : *work_at;
            {
                // While the drawing thread shows a frame, its round trips to
                // the X server go over the connection the events are waited
                // on, whose replies would wake that wait again and again
                // without an event (it spins until the drawing thread reads
                // them). Between frames this thread sleeps instead until the
                // drawing is done (no longer than it took this thread itself
                // when it drew), a repaint is asked for or something is due;
                // events that come meanwhile wait in the connection for it.
                std::unique_lock lock(m.handover);
                const auto idle = [&] {
                    return (m.pending == nullptr && !m.drawing_now) || m.poked;
                };
                if (!idle()) {
                    const double left = until ? std::max(*until - m.now(), 0.0) : 1.0;
                    m.idle.wait_for(lock, std::chrono::duration<double>(std::min(left, 0.1)), idle);
                }
                m.poked = false;
            }
            // The whole picture due again, as the drawing thread told.
            const std::optional<double> whole_at = m.on_screen() ? m.whole_due : std::nullopt;
            if (whole_at) until = until ? std::min(*until, *whole_at) : *whole_at;
            if (until)
                glfwWaitEventsTimeout(std::max(*until - m.now(), 0.0));
            else
                glfwWaitEvents();
            m.events_taken = true;
            {
                // (Taken here alone: the wake it posted may come after a
                // frame took its news.)
                std::lock_guard lock(m.handover);
                m.woken_by_drawing = std::exchange(m.report.woke, false);
            }
            take_reports();
            // Woken for the work between frames alone: it runs without a
            // frame, unless it asks for one; for the drawing thread's news
            // alone (a screenshot delivered, when the whole picture is due),
            // it waits on. Any other wake brings a frame.
            const double now = m.now();
            const bool whole_now = whole_at.value_or(now + 1.0) <= now;
            const bool quiet = !m.input && !(frame_at && *frame_at <= now) && !whole_now &&
                               !glfwWindowShouldClose(m.window);
            const bool work_due = work_at && *work_at <= now;
            const bool asked = m.ctx->take_repaint_request();
            if (quiet && !work_due && m.woken_by_drawing && !asked) continue;
            const bool work_only = work_due && quiet && !asked;
            if (!work_only) {
                // Brought by the delay the last frame asked for, and nothing
                // else: it may be a live frame.
                m.live_next = !asked && !m.input && frame_at && *frame_at <= now &&
                              !m.woken_by_drawing && !work_due && !whole_now &&
                              !glfwWindowShouldClose(m.window);
                break;
            }
            work();
            m.events_taken = false;  // the work may have taken a while
            again = m.ctx->take_repaint_request();
        }
        const bool had_input = m.input;
        m.ctx->take_repaint_request();  // this frame answers it
        run_frame(frame);
        std::optional<double> delay = m.ctx->repaint_delay();
        if (const auto due = m.on_screen() ? m.whole_due : std::nullopt) {
            const double until = std::max(*due - m.now(), 0.0);
            delay = delay ? std::min(*delay, until) : until;
        }
        frame_at = delay ? std::optional<double>(m.now() + *delay) : std::nullopt;
        again = had_input || m.input || (delay && *delay <= 0.0) || m.ctx->take_repaint_request();
        work();
    }
}

bool Window::close_requested() const {
    return glfwWindowShouldClose(impl_->window) == GLFW_TRUE;
}

void Window::request_close() {
    glfwSetWindowShouldClose(impl_->window, GLFW_TRUE);
}

bool software_renderer(std::string_view renderer) {
    for (const std::string_view name : {"llvmpipe", "softpipe", "Software Rasterizer"})
        if (renderer.find(name) != std::string_view::npos) return true;
    return false;
}

bool texture_fits(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                  std::int64_t max_side) {
    if (width == 0 || height == 0 || rgba.size() / 4 / width < height) return false;
    return max_side > 0 && width <= max_side && height <= max_side;
}

std::optional<std::string> rasterizer_threads(const char* set) {
    if (set != nullptr) return std::nullopt;
    return "0";
}

std::string rasterizer_flags(const char* set) {
    constexpr std::string_view FLAG = "no_rast_linear";
    const std::string_view given = set != nullptr ? set : "";
    std::size_t at = 0;
    while (at <= given.size()) {
        const std::size_t end = std::min(given.find(',', at), given.size());
        if (given.substr(at, end - at) == FLAG) return std::string(given);
        at = end + 1;
    }
    return given.empty() ? std::string(FLAG) : std::string(given) + "," + std::string(FLAG);
}

void prefer_few_rasterizer_threads() {
    tell_rasterizer_flags();
    if (const auto threads = rasterizer_threads(std::getenv("LP_NUM_THREADS")))
        ::setenv("LP_NUM_THREADS", threads->c_str(), 0);
}

bool opaque_picture(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    if (pixels == 0 || rgba.size() < pixels * 4) return false;
    for (std::size_t i = 0; i < pixels; ++i)
        if (rgba[i * 4 + 3] != 0xFF) return false;
    return true;
}

gui::TextureId Window::make_texture(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                                    TextureFilter filter) {
    // Larger than the GPU takes: refused rather than handed on (the driver
    // would fail it, or take it and draw nothing).
    if (!texture_fits(width, height, rgba, impl_->max_texture_side)) return nullptr;
    impl_->uploads_current();
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    if (texture == 0) return nullptr;
    glBindTexture(GL_TEXTURE_2D, texture);
    const GLint sampled = filter == TextureFilter::nearest ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, sampled);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, sampled);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const bool opaque = opaque_picture(width, height, rgba);
    if (opaque) {
        // Kept blue first, as the window's picture, to be copied into it.
        std::vector<std::uint8_t>& bgra = impl_->blue_first;
        bgra.assign(rgba.begin(),
                    rgba.begin() + static_cast<std::ptrdiff_t>(std::size_t{width} * height * 4));
        for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(width),
                     static_cast<GLsizei>(height), 0, GL_BGRA, GL_UNSIGNED_BYTE, bgra.data());
        // A picture larger than the strip's pictures does not keep its memory.
        constexpr std::size_t MOST_KEPT = std::size_t{8} << 20;
        if (bgra.capacity() > MOST_KEPT) std::vector<std::uint8_t>().swap(bgra);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(width),
                     static_cast<GLsizei>(height), 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    }
    const bool failed = glGetError() != GL_NO_ERROR;  // out of memory, most likely
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    if (failed) {
        glDeleteTextures(1, &texture);
        return nullptr;
    }
    glFinish();  // before the drawing thread's context draws it
    // Not drawn whole for it: its name can be one a freed texture had, but
    // only once the drawing thread deleted that one, before it drew the
    // first frame handed over after free_texture. No frame from that one on
    // draws the freed texture, so neither does the frame last drawn, which
    // the next is compared with: every triangle of the new texture is new to
    // the comparison and drawn, wherever the freed one lay.
    const auto id = reinterpret_cast<gui::TextureId>(static_cast<std::uintptr_t>(texture));
    if (opaque) {
        impl_->opaque_textures.push_back(id);
        impl_->picture_sizes.push_back({id, static_cast<int>(width), static_cast<int>(height)});
    }
    return id;
}

void Window::free_texture(gui::TextureId texture) {
    if (texture == nullptr) return;
    // Deleted by the drawing thread before it draws the next frame handed
    // over (a frame waiting for it may still draw the texture).
    impl_->freed.push_back(static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(texture)));
    std::erase(impl_->opaque_textures, texture);
    std::erase_if(impl_->picture_sizes,
                  [&](const gui::PictureSize& p) { return p.texture == texture; });
    // The frames that no longer draw it are drawn again where it lay, as
    // any triangles gone are.
}

void Window::request_screenshot(std::function<void(Image)> done) {
    impl_->screenshots.push_back(std::move(done));
}

void Window::on_scale_changed(std::function<void(float)> hook) {
    impl_->scale_changed = std::move(hook);
}

std::vector<std::filesystem::path> Window::take_dropped_paths() {
    return std::exchange(impl_->dropped, {});
}

std::string Window::clipboard_text() const {
    const char* text = glfwGetClipboardString(impl_->window);
    return text ? text : "";
}

void Window::set_clipboard_text(const std::string& text) {
    glfwSetClipboardString(impl_->window, text.c_str());
}

std::optional<std::vector<std::uint8_t>> Window::clipboard_picture(
    std::chrono::milliseconds wait) const {
    return window::clipboard_picture(glfwGetX11Window(impl_->window), wait);
}

unsigned long Window::x11_id() const {
    return glfwGetX11Window(impl_->window);
}

std::function<std::optional<std::vector<std::uint8_t>>()> Window::clipboard_reader() const {
    return [id = glfwGetX11Window(impl_->window)] { return window::clipboard_picture(id); };
}

bool Window::minimized() const {
    return impl_->iconified;
}

bool Window::frame_seen() const {
    return impl_->on_screen() || !impl_->screenshots.empty() || !impl_->shots_handed.empty();
}

bool Window::focused() const {
    return impl_->has_focus;
}

void Window::set_visible(bool visible) {
    impl_->hidden = !visible;
    if (visible)
        glfwShowWindow(impl_->window);
    else
        glfwHideWindow(impl_->window);
}

void Window::restore_and_focus() {
    if (minimized()) glfwRestoreWindow(impl_->window);
    glfwFocusWindow(impl_->window);
}

bool Window::maximized() const {
    return impl_->maximized;
}

bool Window::full_screen() const {
    return glfwGetWindowMonitor(impl_->window) != nullptr;
}

// Screen coordinates are points scaled by the content scale on X11 (GLFW
// scales the window to the monitor when it is made).
void Window::set_min_size(float width, float height) {
    const float ppp = impl_->ctx->pixels_per_point();
    glfwSetWindowSizeLimits(impl_->window, static_cast<int>(std::lround(width * ppp)),
                            static_cast<int>(std::lround(height * ppp)), GLFW_DONT_CARE,
                            GLFW_DONT_CARE);
}

void Window::set_inner_size(float width, float height) {
    const float ppp = impl_->ctx->pixels_per_point();
    glfwSetWindowSize(impl_->window, static_cast<int>(std::lround(width * ppp)),
                      static_cast<int>(std::lround(height * ppp)));
}

void Window::set_full_screen(bool on) {
    GLFWwindow* w = impl_->window;
    if (on == full_screen()) return;
    if (on) {
        auto& r = impl_->windowed;
        glfwGetWindowPos(w, &r[0], &r[1]);
        glfwGetWindowSize(w, &r[2], &r[3]);
        GLFWmonitor* monitor = glfwGetPrimaryMonitor();
        if (monitor == nullptr) return;
        const GLFWvidmode* mode = glfwGetVideoMode(monitor);
        if (mode == nullptr) return;
        glfwSetWindowMonitor(w, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
    } else {
        const auto& r = impl_->windowed;
        glfwSetWindowMonitor(w, nullptr, r[0], r[1], std::max(r[2], 1), std::max(r[3], 1),
                             GLFW_DONT_CARE);
    }
}

std::pair<int, int> Window::size() const {
    const float ppp = impl_->ctx->pixels_per_point();
    return {static_cast<int>(static_cast<float>(impl_->framebuffer_width) / ppp),
            static_cast<int>(static_cast<float>(impl_->framebuffer_height) / ppp)};
}

std::pair<int, int> Window::framebuffer_size() const {
    return {impl_->framebuffer_width, impl_->framebuffer_height};
}

int Window::part_draws() const { return impl_->shown_part_draws; }

int Window::picture_copies() const { return impl_->shown_picture_copies; }

int Window::filled_pieces() const { return impl_->shown_filled_pieces; }

int Window::fill_copies() const { return impl_->shown_fill_copies; }

int Window::back_buffer_reads() const { return impl_->shown_back_buffer_reads; }

}  // namespace ks_platform::window
