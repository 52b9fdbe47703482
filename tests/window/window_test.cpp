// The window on a private X server: drawing and reading back, frames on a
// repaint request from another thread and after a requested delay, the
// wheel reaching the layer with its unit, a press seen where it happened, a
// click read whole by one poll finished at once, a key let go within one
// poll reaching a text field, the clipboard, and frames drawn again only
// where they changed.

#include <gtest/gtest.h>
#include <imgui.h>
#include <stb_image.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/x_windows.hpp"
#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "common/test_window.hpp"
#include "common/wait_until.hpp"
#include "common/xvfb.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/ui.hpp"
#include "platform/window/window.hpp"

#include <GL/gl.h>
#include <GLFW/glfw3.h>

// Last: Xlib's names are macros.
#include <GL/glx.h>
#include <X11/Xlib.h>

// GLFW's connection to the X server (its native header would bring in the
// headers of X extensions).
extern "C" Display* glfwGetX11Display(void);

namespace gui = ks_platform::gui;
namespace win = ks_platform::window;

namespace {

// The window as the X server shows it is `whole`, pixel for pixel.
void expect_shown_as(const win::Image& shown, const win::Image& whole) {
    ASSERT_EQ(shown.width, whole.width);
    ASSERT_EQ(shown.height, whole.height);
    int differing = 0;
    for (int y = 0; y < shown.height; ++y)
        for (int x = 0; x < shown.width; ++x)
            for (int c = 0; c < 3; ++c) differing += shown.pixel(x, y)[c] != whole.pixel(x, y)[c];
    EXPECT_EQ(differing, 0);
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(x_.ok()) << x_.error();
        open_window();
    }
    void TearDown() override { window_.reset(); }

    void open_window() {
        auto w = ks_test::open_test_window(ctx_, "ks window test", 640, 400);
        ASSERT_TRUE(w) << w.error();
        window_ = std::move(*w);
    }

    // What the window's next frame, drawn by `draw`, reads back.
    template <typename F>
    std::optional<win::Image> shot_of_next_frame(F&& draw) {
        std::optional<win::Image> shot;
        window_->request_screenshot([&](win::Image image) { shot = std::move(image); });
        draw();
        return shot;
    }

    // A frame drawn in parts (as read back, and as `shown` on the X server)
    // is, pixel for pixel, the same frame drawn whole.
    static void expect_whole(const std::optional<win::Image>& partial, const win::Image& shown,
                             const std::optional<win::Image>& whole) {
        ASSERT_TRUE(partial && whole);
        ASSERT_EQ(partial->rgba.size(), whole->rgba.size());
        EXPECT_EQ(partial->rgba, whole->rgba);
        ASSERT_NO_FATAL_FAILURE(expect_shown_as(shown, *whole));
    }

    // A full-window area without padding.
    template <typename F>
    static void area(F&& draw) {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
        ImGui::Begin("##area", nullptr, ImGuiWindowFlags_NoDecoration);
        gui::Ui ui;
        draw(ui);
        ImGui::End();
        ImGui::PopStyleVar();
    }

    ks_test::Xvfb x_{800, 600};
    gui::Context ctx_;
    std::unique_ptr<win::Window> window_;
};

}  // namespace

TEST_F(WindowTest, DrawsAndReadsBackWhatItDrew) {
    EXPECT_EQ(window_->size(), (std::pair{640, 400}));
    EXPECT_EQ(ctx_.pixels_per_point(), 1.0f);
    std::optional<win::Image> shot;
    window_->request_screenshot([&](win::Image image) { shot = std::move(image); });
    ks_test::run_drawn(*window_, [](gui::Context&) {
        area([](gui::Ui& ui) {
            ui.painter().rect_filled(gui::Rect::from_min_max({100, 50}, {300, 150}), 0.0f,
                                     gui::Colour::rgb(230, 20, 40));
        });
    });
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->width, 640);
    ASSERT_EQ(shot->height, 400);
    const std::uint8_t* inside = shot->pixel(200, 100);
    EXPECT_EQ(inside[0], 230);
    EXPECT_EQ(inside[1], 20);
    EXPECT_EQ(inside[2], 40);
    const std::uint8_t* outside = shot->pixel(50, 300);
    EXPECT_NE(outside[0], 230);
    // Rows start at the top: the rectangle is in the upper half.
    EXPECT_NE(shot->pixel(200, 300)[0], 230);

    ks_test::TempDir dir;
    ASSERT_TRUE(win::write_png(*shot, dir / "shot.png"));
    int w = 0, h = 0, n = 0;
    unsigned char* back = stbi_load((dir / "shot.png").c_str(), &w, &h, &n, 4);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 400);
    EXPECT_EQ(0, std::memcmp(back, shot->rgba.data(), shot->rgba.size()));
    stbi_image_free(back);
}

// A plugin's editor that draws with OpenGL has a connection to the X server,
// a window and a context of its own, and makes that context current while a
// frame services it (its idle call or run-loop timer), drawing there; once
// closed it leaves no context current. The window's frame is still drawn
// into the window, and shows there, whatever the editor left current.
TEST_F(WindowTest, AFrameShowsInTheWindowWhateverContextAnEditorLeftCurrent) {
    Display* editor = XOpenDisplay(x_.display().c_str());
    ASSERT_NE(editor, nullptr);
    int wanted[] = {GLX_RGBA, GLX_DOUBLEBUFFER, None};
    XVisualInfo* visual = glXChooseVisual(editor, DefaultScreen(editor), wanted);
    ASSERT_NE(visual, nullptr);
    const ::Window root = RootWindow(editor, DefaultScreen(editor));
    XSetWindowAttributes attributes{};
    attributes.colormap = XCreateColormap(editor, root, visual->visual, AllocNone);
    const ::Window editor_window =
        XCreateWindow(editor, root, 700, 0, 80, 80, 0, visual->depth, InputOutput, visual->visual,
                      CWColormap, &attributes);
    XMapWindow(editor, editor_window);
    GLXContext context = glXCreateContext(editor, visual, nullptr, True);
    ASSERT_NE(context, nullptr);
    ks_test::XDisplay d(x_.display());
    ASSERT_TRUE(d.ok());
    const unsigned long shown_window = d.find_window("ks window test");

    struct Case {
        bool leaves_none;  // the editor closed: no context current
        gui::Colour colour;
    };
    for (const Case c :
         {Case{false, gui::Colour::rgb(230, 20, 40)}, Case{true, gui::Colour::rgb(20, 200, 60)},
          Case{false, gui::Colour::rgb(240, 200, 20)}}) {
        SCOPED_TRACE(c.leaves_none ? "no context current" : "the editor's context current");
        const auto shot = shot_of_next_frame([&] {
            ks_test::run_drawn(*window_, [&](gui::Context&) {
                ASSERT_TRUE(glXMakeCurrent(editor, editor_window, context));
                glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
                glClear(GL_COLOR_BUFFER_BIT);
                glXSwapBuffers(editor, editor_window);
                if (c.leaves_none) glXMakeCurrent(editor, None, nullptr);
                area([&](gui::Ui& ui) {
                    ui.painter().rect_filled(gui::Rect::from_min_max({100, 50}, {300, 150}), 0.0f,
                                             c.colour);
                });
            });
        });
        ASSERT_TRUE(shot);
        const win::Image shown = d.picture(shown_window);
        ASSERT_FALSE(shown.rgba.empty());
        for (const win::Image* image : {&*shot, &shown}) {
            const std::uint8_t* inside = image->pixel(200, 100);
            EXPECT_EQ(inside[0], c.colour.r);
            EXPECT_EQ(inside[1], c.colour.g);
            EXPECT_EQ(inside[2], c.colour.b);
        }
    }
    glXMakeCurrent(editor, None, nullptr);
    glXDestroyContext(editor, context);
    XDestroyWindow(editor, editor_window);
    XFree(visual);
    XCloseDisplay(editor);
}

// The window's framebuffers have a colour buffer only: nothing the program
// draws uses a depth or stencil test, and the software driver keeps no such
// buffer of the window's size. A frame still draws and reads back (above).
// The window's own context is its drawing thread's: this thread's, in which
// it makes textures, is made with the same framebuffer configuration (and
// current here once a frame has made the font's texture), and shares the
// window's objects: the font's texture is one of its textures.
TEST_F(WindowTest, TheWindowsFramebufferHasNoDepthOrStencilBuffer) {
    ks_test::run_drawn(*window_, [](gui::Context&) {});
    GLXContext current = glXGetCurrentContext();
    Display* display = glXGetCurrentDisplay();
    ASSERT_NE(current, nullptr);
    ASSERT_NE(display, nullptr);
    int id = 0;
    int screen = 0;
    ASSERT_EQ(glXQueryContext(display, current, GLX_FBCONFIG_ID, &id), Success);
    ASSERT_EQ(glXQueryContext(display, current, GLX_SCREEN, &screen), Success);
    const int wanted[] = {GLX_FBCONFIG_ID, id, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, screen, wanted, &count);
    ASSERT_NE(configs, nullptr);
    ASSERT_EQ(count, 1);
    int depth = -1;
    int stencil = -1;
    int red = -1;
    glXGetFBConfigAttrib(display, configs[0], GLX_DEPTH_SIZE, &depth);
    glXGetFBConfigAttrib(display, configs[0], GLX_STENCIL_SIZE, &stencil);
    glXGetFBConfigAttrib(display, configs[0], GLX_RED_SIZE, &red);
    XFree(configs);
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(stencil, 0);
    EXPECT_EQ(red, 8);
    // The font's texture, made in this context, is the window's.
    const auto font = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(ImGui::GetIO().Fonts->TexID));
    ASSERT_NE(font, 0u);
    EXPECT_EQ(glIsTexture(font), GL_TRUE);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Pictures of other sizes, with alpha and every byte value, read back
// whole; what cannot be written is an error, not a file.
TEST(WritePng, PicturesReadBackWholeAndFailuresAreErrors) {
    ks_test::TempDir dir;
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{3, 7}, std::pair{257, 2}}) {
        win::Image image;
        image.width = w;
        image.height = h;
        image.rgba.resize(static_cast<std::size_t>(w) * h * 4);
        for (std::size_t i = 0; i < image.rgba.size(); ++i)
            image.rgba[i] = static_cast<std::uint8_t>(i * 37 + i / 5);
        const auto file = dir.path() / ("p" + std::to_string(w) + "x" + std::to_string(h) + ".png");
        ASSERT_TRUE(win::write_png(image, file));
        int rw = 0, rh = 0, n = 0;
        unsigned char* back = stbi_load(file.c_str(), &rw, &rh, &n, 4);
        ASSERT_NE(back, nullptr) << w << "x" << h;
        EXPECT_EQ(rw, w);
        EXPECT_EQ(rh, h);
        EXPECT_EQ(n, 4);
        EXPECT_EQ(0, std::memcmp(back, image.rgba.data(), image.rgba.size())) << w << "x" << h;
        stbi_image_free(back);
    }
    win::Image empty;
    EXPECT_FALSE(win::write_png(empty, dir.path() / "empty.png"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "empty.png"));
    win::Image one;
    one.width = one.height = 1;
    one.rgba = {1, 2, 3, 4};
    const auto refused = win::write_png(one, dir.path() / "no such folder" / "one.png");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("no such folder"), std::string::npos) << refused.error();
}

TEST_F(WindowTest, ARepaintRequestFromAnotherThreadBringsAFrame) {
    const auto repaint = ctx_.repaint_callback();
    std::atomic<bool> posted{false};
    std::thread worker;
    int frames = 0;
    window_->run([&](gui::Context&) {
        ++frames;
        if (posted) {
            window_->request_close();
            return;
        }
        if (!worker.joinable())
            worker = std::thread([&] {
                posted = true;
                repaint();
            });
    });
    worker.join();
    EXPECT_TRUE(posted);
    EXPECT_GE(frames, 2);
}

TEST_F(WindowTest, AFrameThatAsksForALaterFrameGetsIt) {
    int frames = 0;
    double asked_at = 0.0;
    double second_at = 0.0;
    window_->run([&](gui::Context& ctx) {
        ++frames;
        if (asked_at == 0.0) {
            asked_at = ImGui::GetTime();
            ctx.request_repaint_after(0.05);
        } else {
            second_at = ImGui::GetTime();
            window_->request_close();
        }
    });
    EXPECT_GE(frames, 2);
    EXPECT_GT(second_at, asked_at);
}

// The work between frames (the plugins' editors) runs when it is due,
// without a frame of the window; a frame comes as soon as it asks for one,
// and the work runs after every frame too.
TEST_F(WindowTest, TheWorkBetweenFramesRunsWithoutAFrameUntilItAsksForOne) {
    const auto repaint = ctx_.repaint_callback();
    int works = 0;
    int frames = 0;
    std::optional<int> frame_after_asking;  // the works done by the frame after the 20th asked
    window_->set_between_frames([&]() -> std::optional<double> {
        ++works;
        if (works == 20) repaint();
        if (works == 40) window_->request_close();
        return 0.005;
    });
    window_->run([&](gui::Context&) {
        ++frames;
        if (works >= 20 && !frame_after_asking) frame_after_asking = works;
    });
    window_->set_between_frames({});
    EXPECT_GE(works, 40);
    ASSERT_TRUE(frame_after_asking);
    EXPECT_EQ(*frame_after_asking, 20);
    // The first frame, those the new window's own events bring, the one
    // asked for and the last: not one a work.
    EXPECT_LE(frames, 8);
}

TEST_F(WindowTest, TheWheelArrivesInLinesThroughTheLayer) {
    // xdotool moves the pointer onto the window and turns the wheel up one
    // notch (button 4) while the window waits for events.
    std::thread tool;
    std::vector<gui::WheelEvent> seen;
    window_->run([&](gui::Context& ctx) {
        for (const auto& e : ctx.wheel_events()) seen.push_back(e);
        if (!seen.empty()) {
            window_->request_close();
            return;
        }
        if (!tool.joinable())
            tool = std::thread([] {
                ks_test::run_command(
                    "xdotool search --sync --name 'ks window test' "
                    "mousemove --window %1 200 200 click 4");
            });
    });
    tool.join();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].unit, gui::WheelUnit::Line);
    EXPECT_EQ(seen[0].delta.y, 1.0f);
    // ImGui itself got the wheel through the layer, not from GLFW directly:
    // a frame without queued events hands it none.
    ks_test::run_drawn(*window_, [](gui::Context&) { EXPECT_EQ(ImGui::GetIO().MouseWheel, 0.0f); });
}

TEST_F(WindowTest, APressIsSeenWhereItHappenedThoughThePointerMovedOnBeforeTheFrame) {
    // A person presses on a spot and drags away before the window draws
    // again (a busy machine): the frame that sees the press sees it on the
    // spot pressed, and a later frame sees the pointer where it went.
    ks_test::run_drawn(*window_, [](gui::Context&) {});
    const auto tool = ks_test::run_command(
        "xdotool search --sync --name 'ks window test' "
        "mousemove --window %1 100 120 mousedown 1 mousemove --window %1 300 250");
    ASSERT_EQ(tool.status, 0) << tool.output;
    std::optional<ImVec2> pressed_at;
    std::optional<ImVec2> moved_to;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!moved_to && std::chrono::steady_clock::now() < give_up)
        ks_test::run_drawn(*window_, [&](gui::Context&) {
            const ImGuiIO& io = ImGui::GetIO();
            if (!io.MouseDown[0]) return;
            if (!pressed_at)
                pressed_at = io.MousePos;
            else if (io.MousePos.x != pressed_at->x || io.MousePos.y != pressed_at->y)
                moved_to = io.MousePos;
        });
    ks_test::run_command("xdotool mouseup 1");
    ASSERT_TRUE(pressed_at);
    EXPECT_EQ(pressed_at->x, 100.0f);
    EXPECT_EQ(pressed_at->y, 120.0f);
    ASSERT_TRUE(moved_to);
    EXPECT_EQ(moved_to->x, 300.0f);
    EXPECT_EQ(moved_to->y, 250.0f);
}

TEST_F(WindowTest, AClickReadWholeByOneFramesPollIsFinishedByTheNextFrameWithoutMoreInput) {
    // While a frame is drawn a person clicks: the press and its release are
    // read together by the next frame's poll. ImGui sees the press in that
    // frame and the release only in one after it, which must come at once,
    // not at the next input. A helper thread wakes the window after a while
    // if it waits instead; that counts as a failure.
    const auto repaint = ctx_.repaint_callback();
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    std::atomic<bool> woken{false};
    std::thread watchdog;
    int frames = 0;
    int pressed_in = 0;
    int released_in = 0;
    window_->run([&](gui::Context& ctx) {
        ++frames;
        const ImGuiIO& io = ImGui::GetIO();
        if (io.MouseClicked[0] && pressed_in == 0) pressed_in = frames;
        if (io.MouseReleased[0] && pressed_in != 0 && released_in == 0) {
            released_in = frames;
            window_->request_close();
            return;
        }
        if (frames < 3) {
            ctx.request_repaint_after(0.0);
        } else if (frames == 3) {
            ks_test::run_command(
                "xdotool search --sync --name 'ks window test' "
                "mousemove --window %1 200 200 click 1");
            ctx.request_repaint_after(0.0);  // the next frame polls the click
            watchdog = std::thread([&] {
                std::unique_lock lock(mutex);
                if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return finished; })) {
                    woken = true;
                    repaint();
                }
            });
        } else if (frames > 10) {
            window_->request_close();
        }
    });
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    cv.notify_all();
    if (watchdog.joinable()) watchdog.join();
    EXPECT_FALSE(woken) << "the release waited for more input";
    ASSERT_GT(pressed_in, 0);
    EXPECT_EQ(released_in, pressed_in + 1);
}

// A quick double click while a frame is drawn: both clicks are read by one
// poll. ImGui is shown them one change a frame (press, release, press,
// release), so it sees the double click, as a dialog's folder list needs.
TEST_F(WindowTest, ADoubleClickReadWholeByOnePollReachesImGuiAsADoubleClick) {
    ks_test::run_drawn(*window_, [](gui::Context&) {});
    const auto tool = ks_test::run_command(
        "xdotool search --sync --name 'ks window test' "
        "mousemove --window %1 200 200 click --repeat 2 --delay 40 1");
    ASSERT_EQ(tool.status, 0) << tool.output;
    int clicks = 0;
    int releases = 0;
    bool double_clicked = false;
    for (int frame = 0; frame < 12; ++frame)
        ks_test::run_drawn(*window_, [&](gui::Context&) {
            const ImGuiIO& io = ImGui::GetIO();
            clicks += io.MouseClicked[0];
            releases += io.MouseReleased[0];
            double_clicked = double_clicked || io.MouseDoubleClicked[0];
        });
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(releases, 2);
    EXPECT_TRUE(double_clicked);
}

TEST_F(WindowTest, AKeyPressedAndLetGoWithinOnePollReachesATextField) {
    // A person types into a text field while frames are drawn: each key's
    // press and release are read by one poll, and the field still gets it,
    // Ctrl with it. Focus selects the field's text, so Backspace clears it;
    // Ctrl+Backspace takes a word.
    char text[32] = "abc def";
    const auto tool = [](const char* keys) {
        ks_test::run_command(std::string("xdotool search --sync --name 'ks window test' "
                                         "windowfocus --sync %1 ") +
                             keys);
    };
    int frames = 0;
    int step = 0;
    window_->run([&](gui::Context& ctx) {
        ++frames;
        area([&](gui::Ui&) {
            if (frames == 1) ImGui::SetKeyboardFocusHere();
            ImGui::InputText("##field", text, sizeof text);
        });
        const std::string_view now(text);
        if (frames == 3 && step == 0) {
            tool("key BackSpace");
            step = 1;
        } else if (step == 1 && now.empty()) {
            tool("type 'ab cd'");
            step = 2;
        } else if (step == 2 && now == "ab cd") {
            tool("key ctrl+BackSpace");
            step = 3;
        } else if ((step == 3 && now == "ab ") || frames > 200) {
            window_->request_close();
            return;
        }
        ctx.request_repaint_after(0.0);  // the next frame polls the keys
    });
    EXPECT_EQ(step, 3);
    EXPECT_EQ(std::string_view(text), "ab ");
}

TEST_F(WindowTest, AClickCtrlATextAndEnterReadTogetherReachAFieldInTheirOrder) {
    // While a frame is drawn a person clicks into a field, selects its text
    // with Ctrl+A, types over it and presses Enter: the window reads it all
    // together (waiting for input, or polling after a slow frame), and the
    // field still takes it in that order.
    char text[32] = "old name";
    bool entered = false;
    int frames = 0;
    int step = 0;
    window_->run([&](gui::Context& ctx) {
        ++frames;
        area([&](gui::Ui&) {
            ImGui::SetNextItemWidth(300.0f);
            entered = ImGui::InputText("##field", text, sizeof text,
                                       ImGuiInputTextFlags_EnterReturnsTrue) ||
                      entered;
        });
        if (step == 0) {
            ks_test::run_command(
                "xdotool search --sync --name 'ks window test' windowfocus --sync %1");
            step = 1;
            ctx.request_repaint_after(0.2);
        } else if (step == 1) {
            ks_test::run_command(
                "xdotool search --sync --name 'ks window test' "
                "mousemove --window %1 100 10 click 1 key ctrl+a type xyz");
            ks_test::run_command("xdotool key Return");
            step = 2;
            ctx.request_repaint_after(0.2);  // no frame at once: it all waits
        } else if (entered || frames > 200) {
            window_->request_close();
        } else {
            ctx.request_repaint_after(0.05);
        }
    });
    EXPECT_EQ(std::string_view(text), "xyz");
    EXPECT_TRUE(entered);
}

TEST_F(WindowTest, APointerBackWhereItLeftTheWindowIsSeenThere) {
    // The pointer leaves the window and comes back to the very spot it left
    // from: the window sees it there again (the desktop says only that it
    // came in), and a press there is a press on what lies under it.
    const auto pointer_after = [&](const std::string& tool, auto seen) {
        const auto done = ks_test::run_command(tool);
        EXPECT_EQ(done.status, 0) << done.output;
        bool ok = false;
        for (int frame = 0; frame < 200 && !ok; ++frame)
            ks_test::run_drawn(*window_, [&](gui::Context& ctx) {
                ok = seen(ImGui::GetIO().MousePos);
                ctx.request_repaint_after(0.02);
            });
        return ok;
    };
    const auto at_spot = [](ImVec2 p) { return p.x == 200.0f && p.y == 150.0f; };
    EXPECT_TRUE(pointer_after(
        "xdotool search --sync --name 'ks window test' mousemove --window %1 200 150", at_spot));
    EXPECT_TRUE(pointer_after("xdotool mousemove 790 590",
                              [](ImVec2 p) { return !ImGui::IsMousePosValid(&p); }));
    EXPECT_TRUE(pointer_after(
        "xdotool search --sync --name 'ks window test' mousemove --window %1 200 150", at_spot));
}

TEST_F(WindowTest, ClipboardRoundTrip) {
    window_->set_clipboard_text("Kestrune ♪ 日本");
    EXPECT_EQ(window_->clipboard_text(), "Kestrune ♪ 日本");
    // The clipboard is the window's own now: no picture, and no wait for an
    // answer that this very thread would have to give.
    EXPECT_EQ(window_->clipboard_picture(std::chrono::hours(1)), std::nullopt);
}

namespace {

// The work given to open runs on a thread of its own while the window is
// made, may set up the UI context (fonts here), and has ended when open
// returns; the window then draws with what it set up.
TEST(WindowOpenTest, WorkGivenMeanwhileRunsOnItsOwnThreadAndEndsBeforeOpenReturns) {
    ks_test::Xvfb x{800, 600};
    ASSERT_TRUE(x.ok()) << x.error();
    gui::Context ctx;
    win::WindowOptions options;
    options.title = "ks meanwhile";
    options.width = 320;
    options.height = 200;
    options.min_width = 100;
    options.min_height = 100;
    options.take_focus = false;
    std::thread::id ran_on;
    float scale = 0.0f;
    ImFont* font = nullptr;
    auto w = win::Window::open(ctx, options, [&] {
        ran_on = std::this_thread::get_id();
        scale = ctx.pixels_per_point();
        ctx.make_current();
        ImFontConfig config;
        config.SizePixels = 20.0f;
        font = ImGui::GetIO().Fonts->AddFontDefault(&config);
        ImGui::GetIO().Fonts->Build();
        ctx.fonts_changed();
    });
    ASSERT_TRUE(w) << w.error();
    ASSERT_NE(font, nullptr) << "ended before open returned";
    EXPECT_NE(ran_on, std::this_thread::get_id());
    EXPECT_GE(scale, 1.0f) << "the monitor's scale was set first";
    EXPECT_EQ(ctx.pixels_per_point(), scale);

    std::optional<win::Image> shot;
    (*w)->request_screenshot([&](win::Image image) { shot = std::move(image); });
    ks_test::run_drawn(*(*w), [&](gui::Context&) {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("##text", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::PushFont(font);
        ImGui::TextUnformatted("MMMMMMMM");
        ImGui::PopFont();
        ImGui::End();
    });
    ASSERT_TRUE(shot);
    const std::uint8_t* bg = shot->pixel(300, 190);
    int inked = 0;
    for (int y = 0; y < 40; ++y)
        for (int px = 0; px < 200; ++px) {
            const std::uint8_t* p = shot->pixel(px, y);
            if (std::abs(p[0] - bg[0]) + std::abs(p[1] - bg[1]) + std::abs(p[2] - bg[2]) > 60) ++inked;
        }
    EXPECT_GT(inked, 100) << "the font set up meanwhile draws";
}

TEST(WindowOptionsTest, AGivenClearColourShowsWhereNothingIsDrawn) {
    ks_test::Xvfb x{800, 600};
    ASSERT_TRUE(x.ok()) << x.error();
    gui::Context ctx;
    win::WindowOptions options;
    options.title = "ks clear colour";
    options.width = 320;
    options.height = 200;
    options.min_width = 100;
    options.min_height = 100;
    options.take_focus = false;
    options.accept_drops = true;
    options.class_name = "KsClearColour";
    options.clear_colour = std::array<float, 4>{8 / 255.0f, 16 / 255.0f, 200 / 255.0f, 0.7f};
    auto w = win::Window::open(ctx, options);
    ASSERT_TRUE(w) << w.error();
    std::optional<win::Image> shot;
    (*w)->request_screenshot([&](win::Image image) { shot = std::move(image); });
    ks_test::run_drawn(*(*w), [](gui::Context&) {});
    ASSERT_TRUE(shot);
    const std::uint8_t* p = shot->pixel(160, 100);
    EXPECT_EQ(p[0], 8);
    EXPECT_EQ(p[1], 16);
    EXPECT_EQ(p[2], 200);
    EXPECT_TRUE((*w)->take_dropped_paths().empty());
}

}  // namespace

namespace {

TEST(WindowTexture, PicturesLargerThanTheGpuTakesAreRefused) {
    const std::vector<std::uint8_t> pixels(16 * 8 * 4, 7);
    struct Case {
        const char* what;
        std::uint32_t w, h;
        std::size_t bytes;
        std::int64_t max_side;
        bool fits;
    };
    const Case cases[] = {
        {"within", 16, 8, pixels.size(), 16, true},
        {"one wider than the limit", 16, 8, pixels.size(), 15, false},
        {"taller than the limit", 8, 16, pixels.size(), 8, false},
        {"no limit read", 16, 8, pixels.size(), 0, false},
        {"too few pixels", 16, 8, pixels.size() - 4, 1024, false},
        {"no size", 0, 8, pixels.size(), 1024, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(win::texture_fits(c.w, c.h, std::span(pixels).first(c.bytes), c.max_side), c.fits)
            << c.what;
}

}  // namespace

namespace {

TEST(WindowTexture, ARealWindowRefusesAPictureWiderThanItsGpuTakes) {
    ks_test::Xvfb x{800, 600};
    ASSERT_TRUE(x.ok()) << x.error();
    gui::Context ctx;
    win::WindowOptions options;
    options.title = "ks texture limit";
    options.width = 320;
    options.height = 200;
    options.min_width = 100;
    options.min_height = 100;
    options.take_focus = false;
    options.class_name = "KsTextureLimit";
    auto w = win::Window::open(ctx, options);
    ASSERT_TRUE(w) << w.error();
    // A row one pixel wider than any GPU takes (GL allows at most 2^16 in
    // practice; Mesa's software renderer takes 16384).
    constexpr std::uint32_t WIDE = (1u << 16) + 1;
    const std::vector<std::uint8_t> row(std::size_t{WIDE} * 4, 200);
    EXPECT_EQ((*w)->make_texture(WIDE, 1, row), nullptr);
    const std::vector<std::uint8_t> small(4 * 4 * 4, 200);
    const auto texture = (*w)->make_texture(4, 4, small);
    EXPECT_NE(texture, nullptr);
    (*w)->free_texture(texture);
}

}  // namespace

// Frames after the first draw again only where they differ from the one
// before: what the window shows (read from the X server) and what its
// screenshot reads are, pixel for pixel, what the last frame drawn whole
// in a new window shows.
TEST_F(WindowTest, AFrameDrawnOnlyWhereItChangedShowsWhatAWholeFrameShows) {
    const auto frame = [this](float bar, const char* time) {
        ks_test::run_drawn(*window_, [&](gui::Context&) {
            area([&](gui::Ui& ui) {
                const gui::Painter p = ui.painter();
                p.rect_filled(gui::Rect::from_min_max({20, 20}, {620, 200}), 4.0f,
                              gui::Colour::rgb(30, 34, 40));
                p.line_segment({bar, 20}, {bar, 200}, {2.0f, gui::Colour::rgb(90, 90, 255)});
                p.text({30, 240}, gui::Align2::left_top(), "Playlist 1",
                       {gui::PROPORTIONAL, 14.0f}, gui::Colour::rgb(220, 220, 220));
                p.text({400, 240}, gui::Align2::left_top(), time, {gui::PROPORTIONAL, 14.0f},
                       gui::Colour::rgb(220, 220, 220));
            });
        });
    };
    ks_test::XDisplay d(x_.display());
    ASSERT_TRUE(d.ok());
    frame(100.0f, "0:30.8");
    frame(103.0f, "0:30.9");
    frame(103.0f, "0:30.9");  // the same again: nothing drawn
    const auto partial = shot_of_next_frame([&] { frame(171.5f, "0:31.0"); });
    const win::Image shown = d.picture(d.find_window("ks window test"));

    // The same frame as the first of a new window, drawn whole.
    window_.reset();
    ASSERT_NO_FATAL_FAILURE(open_window());
    const auto whole = shot_of_next_frame([&] { frame(171.5f, "0:31.0"); });

    ASSERT_NO_FATAL_FAILURE(expect_whole(partial, shown, whole));
    // The bar is where the last frame put it, and not where it was.
    EXPECT_GT(whole->pixel(171, 100)[2], 200);
    EXPECT_LT(shown.pixel(100, 100)[2], 100);
}

// A frame asks the X server nothing of the window (its size, focus, state,
// the pointer): each question is a round trip, and a frame that shows
// nothing new sends no request at all. What the frames see follows the
// window's events: a size and the focus given from outside reach them.
TEST_F(WindowTest, AFrameAsksTheXServerNothingAndSeesWhatTheEventsTold) {
    ImVec2 display_size{};
    const auto frame = [&] {
        ks_test::run_drawn(*window_, [&](gui::Context&) {
            display_size = ImGui::GetIO().DisplaySize;
            area([](gui::Ui& ui) {
                ui.painter().rect_filled(gui::Rect::from_min_max({100, 50}, {300, 150}), 0.0f,
                                         gui::Colour::rgb(230, 20, 40));
            });
        });
    };
    for (int settle = 0; settle < 3; ++settle) frame();
    Display* own = glfwGetX11Display();
    ASSERT_NE(own, nullptr);
    const unsigned long before = XNextRequest(own);
    for (int again = 0; again < 3; ++again) frame();
    EXPECT_EQ(XNextRequest(own), before);
    EXPECT_EQ(display_size.x, 640.0f);
    EXPECT_EQ(display_size.y, 400.0f);

    ks_test::XDisplay d(x_.display());
    ASSERT_TRUE(d.ok());
    const unsigned long id = d.find_window("ks window test");
    ASSERT_NE(id, 0u);
    Display* other = XOpenDisplay(x_.display().c_str());
    ASSERT_NE(other, nullptr);
    XResizeWindow(other, id, 500, 300);
    XFlush(other);
    EXPECT_TRUE(ks_test::wait_until([&] {
        frame();
        return window_->size() == std::pair{500, 300} && display_size.x == 500.0f &&
               display_size.y == 300.0f;
    }));
    EXPECT_EQ(window_->framebuffer_size(), (std::pair{500, 300}));
    XSetInputFocus(other, id, RevertToParent, CurrentTime);
    XFlush(other);
    EXPECT_TRUE(ks_test::wait_until([&] {
        frame();
        return window_->focused();
    }));
    XSetInputFocus(other, PointerRoot, RevertToParent, CurrentTime);
    XFlush(other);
    EXPECT_TRUE(ks_test::wait_until([&] {
        frame();
        return !window_->focused();
    }));
    XCloseDisplay(other);
}

// A window the desktop cannot show (hidden by the program, as in the tray,
// or minimized) runs its frames but hands the X server nothing of them,
// though what they draw changes; once it shows again, its next frame shows
// what the last one drew.
TEST_F(WindowTest, AHiddenOrMinimizedWindowDrawsNothingAndShowsTheLatestFrameWhenBack) {
    gui::Colour colour = gui::Colour::rgb(230, 20, 40);
    int frames = 0;
    const auto frame = [&] {
        ks_test::run_drawn(*window_, [&](gui::Context&) {
            ++frames;
            area([&](gui::Ui& ui) {
                ui.painter().rect_filled(gui::Rect::from_min_max({100, 50}, {300, 150}), 0.0f,
                                         colour);
            });
        });
    };
    for (int settle = 0; settle < 3; ++settle) frame();
    ks_test::XDisplay d(x_.display());
    ASSERT_TRUE(d.ok());
    const unsigned long id = d.find_window("ks window test");
    ASSERT_NE(id, 0u);
    const auto shows = [&](int red, int green, int blue) {
        const win::Image shot = d.picture(id);
        if (shot.rgba.empty()) return false;
        const std::uint8_t* inside = shot.pixel(200, 100);
        return inside[0] == red && inside[1] == green && inside[2] == blue;
    };
    ASSERT_TRUE(ks_test::wait_until([&] {
        frame();
        return shows(230, 20, 40);
    }));
    Display* own = glfwGetX11Display();
    ASSERT_NE(own, nullptr);
    // Each round changes the picture: a window on screen hands each change on.
    const auto changing_frames_ask_nothing = [&](std::uint8_t first) {
        frame();  // the hiding or minimizing itself reaches the server here
        XSync(own, False);
        const unsigned long before = XNextRequest(own);
        const int ran = frames;
        for (std::uint8_t k = 0; k < 3; ++k) {
            colour = gui::Colour::rgb(20, static_cast<std::uint8_t>(first + 10 * k), 200);
            frame();
        }
        EXPECT_EQ(frames, ran + 3);
        EXPECT_EQ(XNextRequest(own), before);
    };

    window_->set_visible(false);
    changing_frames_ask_nothing(100);
    window_->set_visible(true);
    EXPECT_TRUE(ks_test::wait_until([&] {
        frame();
        return shows(20, 120, 200);
    }));

    d.set_minimized(id, true);
    EXPECT_TRUE(ks_test::wait_until([&] {
        frame();
        return window_->minimized();
    }));
    changing_frames_ask_nothing(50);
    d.set_minimized(id, false);
    EXPECT_TRUE(ks_test::wait_until([&] {
        frame();
        return !window_->minimized() && shows(20, 70, 200);
    }));
}

namespace {

// A 640 × 400 window on the test's fake clock, drawn as one full-window area;
// with the parameter, keeping a picture of its own (as with drivers other
// than the software ones) rather than drawing into its back buffer.
class WindowPartsTest : public ::testing::TestWithParam<bool> {
  protected:
    void open(const std::string& title) {
        ASSERT_TRUE(x_.ok()) << x_.error();
        win::WindowOptions options;
        options.title = title;
        options.width = 640;
        options.height = 400;
        options.clock = [this] { return now_; };
        options.picture_of_its_own = GetParam();
        auto opened = win::Window::open(ctx_, options);
        ASSERT_TRUE(opened) << opened.error();
        window_ = std::move(*opened);
    }

    // A frame whose area `draw(painter, size)` paints.
    template <typename F>
    void frame(F&& draw) {
        ks_test::run_drawn(*window_, [&](gui::Context&) {
            const ImVec2 size = ImGui::GetIO().DisplaySize;
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize(size);
            ImGui::Begin("##area", nullptr, ImGuiWindowFlags_NoDecoration);
            gui::Ui ui;
            draw(ui.painter(), size);
            ImGui::End();
        });
    }

    // What the window shows once `run` has run a frame, read back from it.
    template <typename Run>
    std::optional<win::Image> shot_of(Run&& run) {
        std::optional<win::Image> image;
        window_->request_screenshot([&](win::Image taken) { image = std::move(taken); });
        run();
        return image;
    }

    // A panel with a blue bar across it at `bar`.
    void bar_frame(float bar) {
        frame([&](const gui::Painter& p, ImVec2) {
            p.rect_filled(gui::Rect::from_min_max({20, 20}, {620, 200}), 4.0f, gui::Colour::rgb(30, 34, 40));
            p.line_segment({bar, 20}, {bar, 200}, {2.0f, gui::Colour::rgb(90, 90, 255)});
        });
    }

    ks_test::Xvfb x_;
    gui::Context ctx_;
    double now_ = 0.0;
    std::unique_ptr<win::Window> window_;
};

// Two pictures and a scene over them: panels over panels, the pictures
// (one opaque, shown a texel a pixel and copied; one translucent, scaled and
// drawn), a translucent veil with rounded corners, lines and texts, what
// `step` moves a little further on each step.
struct VeilScene {
    static constexpr int W = 128;
    static constexpr int H = 64;
    gui::TextureId copied = nullptr;
    gui::TextureId drawn = nullptr;

    void make(win::Window& window) {
        std::vector<std::uint8_t> opaque(static_cast<std::size_t>(W) * H * 4);
        std::vector<std::uint8_t> translucent(opaque.size());
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const std::size_t at = (static_cast<std::size_t>(y) * W + x) * 4;
                opaque[at] = static_cast<std::uint8_t>(4 * x);
                opaque[at + 1] = static_cast<std::uint8_t>(8 * y);
                opaque[at + 2] = static_cast<std::uint8_t>((x ^ y) * 5);
                opaque[at + 3] = 255;
                translucent[at] = static_cast<std::uint8_t>(255 - 4 * x);
                translucent[at + 1] = static_cast<std::uint8_t>(3 * (x + y));
                translucent[at + 2] = static_cast<std::uint8_t>(8 * y);
                translucent[at + 3] = static_cast<std::uint8_t>(40 + (x * y) % 200);
            }
        copied = window.make_texture(W, H, opaque);
        drawn = window.make_texture(W, H, translucent);
        ASSERT_NE(copied, nullptr);
        ASSERT_NE(drawn, nullptr);
    }

    void free(win::Window& window) const {
        window.free_texture(copied);
        window.free_texture(drawn);
    }

    void paint(const gui::Painter& p, ImVec2 size, int step) const {
        const float moved = 3.0f * static_cast<float>(step);
        p.rect_filled(gui::Rect::from_min_max({0, 0}, {size.x, 230}), 0.0f,
                      gui::Colour::rgb(24, 26, 30));
        p.rect_filled(gui::Rect::from_min_max({10, 10}, {630, 150}), 5.0f,
                      gui::Colour::rgb(14, 14, 16));
        p.image(copied, gui::Rect::from_min_max({40, 40}, {40 + W, 40 + H}),
                gui::Rect::from_min_max({0.0f, 0.0f}, {1.0f, 1.0f}), gui::Colour::white());
        p.image(copied, gui::Rect::from_min_max({40 + W, 40}, {40 + 2 * W, 40 + H}),
                gui::Rect::from_min_max({0.0f, 0.0f}, {1.0f, 1.0f}), gui::Colour::white());
        p.image(drawn, gui::Rect::from_min_max({330, 30}, {330 + 1.5f * W, 30 + 1.5f * H}),
                gui::Rect::from_min_max({0.0f, 0.0f}, {1.0f, 1.0f}),
                gui::Colour::rgb(200, 230, 255));
        p.rect_filled(gui::Rect::from_min_max({60 + moved, 60}, {300 + moved, 120}), 3.0f,
                      gui::Colour{240, 160, 40, 90});
        p.line_segment({171.5f + moved, 12}, {171.5f + moved, 148},
                       {2.0f, gui::Colour::rgb(90, 90, 255)});
        p.line_segment({20, 140}, {600, 20}, {1.0f, gui::Colour{220, 220, 220, 128}});
        p.rect_filled(gui::Rect::from_min_max({500, 160}, {620, 380}), 0.0f,
                      gui::Colour::rgb(60, 200, 90));
        p.rect_filled(gui::Rect::from_min_max({505, 300 - moved}, {615, 375}), 2.0f,
                      gui::Colour::rgb(230, 120, 40));
        p.text({30, 250}, gui::Align2::left_top(), "Playlist 1 - 0:3" + std::to_string(step) + ".0",
               {gui::PROPORTIONAL, 14.0f}, gui::Colour::rgb(220, 220, 220));
        p.text({520, 170 + moved}, gui::Align2::left_top(), "-12 dB", {gui::PROPORTIONAL, 14.0f},
               gui::Colour::rgb(10, 10, 10));
    }
};

}  // namespace

// A quiet window (no input for a while, on its fake clock) sends a small
// change alone, and its whole picture again a second later: what another
// client painted over the window stays through the change and is gone
// after the whole picture went.
TEST_P(WindowPartsTest, AQuietWindowSendsItsChangesAloneAndTheWholePictureASecondLater) {
    ASSERT_NO_FATAL_FAILURE(open("ks parts test"));
    const auto frame = [&](float bar) { bar_frame(bar); };
    ks_test::XDisplay d(x_.display());
    ASSERT_TRUE(d.ok());
    for (int i = 0; i < 4; ++i) frame(100.0f);  // the window's opening and its first input
    const unsigned long id = d.find_window("ks parts test");
    ASSERT_NE(id, 0u);

    // Another client paints a green square at the bottom, away from the bar.
    Display* other = XOpenDisplay(x_.display().c_str());
    ASSERT_NE(other, nullptr);
    GC gc = XCreateGC(other, id, 0, nullptr);
    XSetForeground(other, gc, 0x00ff00);
    XFillRectangle(other, id, gc, 300, 300, 20, 20);
    XSync(other, False);
    const auto green = [&](const win::Image& shown) {
        const std::uint8_t* px = shown.pixel(310, 310);
        return px[0] < 50 && px[1] > 200 && px[2] < 50;
    };
    ASSERT_TRUE(green(d.picture(id)));

    now_ = 10.0;  // quiet
    frame(171.5f);
    XSync(other, False);
    const win::Image after_parts = d.picture(id);
    EXPECT_GT(after_parts.pixel(171, 100)[2], 200);  // the bar is where it now is
    EXPECT_LT(after_parts.pixel(100, 100)[2], 100);  // and not where it was
    EXPECT_TRUE(green(after_parts));                  // only the change went

    now_ = 10.9;
    frame(171.5f);  // nothing changed, the whole picture is not due yet
    EXPECT_TRUE(green(d.picture(id)));
    now_ = 11.0;
    frame(171.5f);  // nothing changed, but it has been a second
    XSync(other, False);
    const win::Image after_whole = d.picture(id);
    EXPECT_FALSE(green(after_whole));
    EXPECT_GT(after_whole.pixel(171, 100)[2], 200);
    XFreeGC(other, gc);
    XCloseDisplay(other);
}

// A window made larger shows its whole new size, and the changes after it
// alone where they went, with what had been shown elsewhere kept.
TEST_P(WindowPartsTest, AWindowMadeLargerShowsItsNewSizeAndItsChangesAfter) {
    ASSERT_NO_FATAL_FAILURE(open("ks resize test"));
    win::Window& window = *window_;
    const auto frame = [&](float bar) {
        this->frame([&](const gui::Painter& p, ImVec2 size) {
            // A red block against the window's right edge, wherever it is.
            p.rect_filled(gui::Rect::from_min_max({size.x - 40, 250}, {size.x, 290}), 0.0f,
                          gui::Colour::rgb(230, 30, 30));
            p.line_segment({bar, 20}, {bar, 200}, {2.0f, gui::Colour::rgb(90, 90, 255)});
        });
    };
    ks_test::XDisplay d(x_.display());
    ASSERT_TRUE(d.ok());
    for (int i = 0; i < 4; ++i) frame(100.0f);
    const unsigned long id = d.find_window("ks resize test");
    ASSERT_NE(id, 0u);
    const auto red = [](const win::Image& shown, int px, int py) {
        const std::uint8_t* p = shown.pixel(px, py);
        return p[0] > 200 && p[1] < 60 && p[2] < 60;
    };
    ASSERT_TRUE(red(d.picture(id), 620, 270));

    Display* other = XOpenDisplay(x_.display().c_str());
    ASSERT_NE(other, nullptr);
    // What the window shows once it has taken the size and drawn a few frames.
    const auto resized = [&](int w, int h, float bar) {
        XResizeWindow(other, id, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XSync(other, False);
        const bool taken = ks_test::wait_until([&] {
            frame(bar);
            return window.size() == std::pair{w, h};
        });
        EXPECT_TRUE(taken) << w << " x " << h;
        for (int i = 0; i < 3; ++i) frame(bar);
        XSync(other, False);
        return d.picture(id);
    };
    const win::Image grown = resized(900, 500, 100.0f);
    ASSERT_EQ(grown.width, 900);
    EXPECT_TRUE(red(grown, 880, 270));   // the block at the new edge
    EXPECT_FALSE(red(grown, 620, 270));  // and not where the old edge was
    EXPECT_GT(grown.pixel(100, 100)[2], 200);

    now_ = 10.0;  // quiet: the bar's move goes alone
    frame(171.5f);
    XSync(other, False);
    const win::Image moved = d.picture(id);
    EXPECT_GT(moved.pixel(171, 100)[2], 200);
    EXPECT_LT(moved.pixel(100, 100)[2], 100);
    EXPECT_TRUE(red(moved, 880, 270));

    // Smaller again: the block follows the edge in.
    const win::Image shrunk = resized(700, 450, 171.5f);
    ASSERT_EQ(shrunk.width, 700);
    EXPECT_TRUE(red(shrunk, 680, 270));
    EXPECT_GT(shrunk.pixel(171, 100)[2], 200);
    XCloseDisplay(other);
}

// Drawing into its back buffer, the window reads the buffer's size from it
// (which has the driver finish drawing first) only while the driver may
// have made a buffer of another size since it last read it: after a swap,
// or once anything was asked of the X server. Frames that only change
// their picture read nothing. A picture of its own is never read so.
TEST_P(WindowPartsTest, TheBackBuffersSizeIsReadAgainOnlyAfterTheDriverCouldHaveChangedIt) {
    const bool back_buffer = !GetParam();
    ASSERT_NO_FATAL_FAILURE(open("ks back buffer test"));
    const auto frame = [&](float bar) { bar_frame(bar); };
    ks_test::XDisplay d(x_.display());
    ASSERT_TRUE(d.ok());
    const unsigned long id = d.find_window("ks back buffer test");
    ASSERT_NE(id, 0u);
    Display* other = XOpenDisplay(x_.display().c_str());
    ASSERT_NE(other, nullptr);
    // The pointer over the window, where its events put it: the frames ask
    // the server nothing of it.
    XWarpPointer(other, 0, id, 0, 0, 0, 0, 600, 380);
    XSync(other, False);
    for (int i = 0; i < 4; ++i) frame(100.0f + static_cast<float>(i));
    const auto read_while = [&](const auto& between) {
        const int before = window_->back_buffer_reads();
        for (int i = 0; i < 3; ++i) {
            between();
            frame(150.0f + static_cast<float>(i));
        }
        return window_->back_buffer_reads() - before;
    };
    now_ = 10.0;  // quiet: the changes go in parts
    EXPECT_EQ(read_while([] {}), 0);
    // Anything asked of the X server between frames, as the driver asks
    // for the window's size, has the next frame read it again.
    Display* own = glfwGetX11Display();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(read_while([&] { XNoOp(own); }), back_buffer ? 3 : 0);
    EXPECT_EQ(read_while([] {}), 0);

    // A new size swaps the buffers: the frames after it read again until
    // the buffer is of the window's size.
    XResizeWindow(other, id, 700, 450);
    XSync(other, False);
    const int before = window_->back_buffer_reads();
    EXPECT_TRUE(ks_test::wait_until([&] {
        frame(120.0f);
        return window_->size() == std::pair{700, 450};
    }));
    for (int i = 0; i < 3; ++i) frame(130.0f + static_cast<float>(i));
    if (back_buffer)
        EXPECT_GT(window_->back_buffer_reads(), before);
    else
        EXPECT_EQ(window_->back_buffer_reads(), 0);
    now_ = 20.0;
    EXPECT_EQ(read_while([] {}), 0);
    XCloseDisplay(other);
}

// Six places changing at once, each a rounded background, a translucent
// picture, a moving bar and a changing number: the frame drawn in parts
// takes four draws (the backgrounds, the pictures, the bars, all three
// solid colours drawn without reading a texture, and the numbers) where
// ImGui's renderer takes one for each of its pieces' commands, and
// shows, pixel for pixel, what the same frame drawn whole shows.
TEST_P(WindowPartsTest, ManyChangedPlacesGoInAFewDrawsAndShowWhatAWholeFrameShows) {
    const std::vector<std::uint8_t> rgba{230, 40, 40, 160, 40, 230, 40, 90,
                                         40, 40, 230, 200, 230, 230, 40, 120};
    gui::TextureId picture = nullptr;
    const auto frame = [&](int step) {
        this->frame([&](const gui::Painter& p, ImVec2) {
            for (int cell = 0; cell < 6; ++cell) {
                const float x = 10.0f + 105.0f * static_cast<float>(cell % 6);
                const float y = 10.0f + 190.0f * static_cast<float>(cell % 2);
                p.rect_filled(gui::Rect::from_min_max({x, y}, {x + 95, y + 87}), 6.0f,
                              gui::Colour::rgb(30 + 5 * cell, 34, 40));
                p.image(picture, gui::Rect::from_min_max({x + 10, y + 10}, {x + 60, y + 50}),
                        gui::Rect::from_min_max({0.0f, 0.0f}, {1.0f, 1.0f}), gui::Colour::white());
                const float bar = x + 12.5f + static_cast<float>(3 * step + cell % 5);
                p.line_segment({bar, y + 5}, {bar, y + 80}, {1.5f, gui::Colour::rgb(90, 90, 255)});
                p.text({x + 30, y + 55}, gui::Align2::left_top(),
                       std::to_string(100 + step * 37 + cell), {gui::PROPORTIONAL, 14.0f},
                       gui::Colour::rgb(220, 220, 220));
            }
        });
    };
    const auto shot = [&](int step) { return shot_of([&] { frame(step); }); };

    ASSERT_NO_FATAL_FAILURE(open("ks many places"));
    picture = window_->make_texture(2, 2, rgba);
    ASSERT_NE(picture, nullptr);
    for (int step = 0; step < 4; ++step) frame(step);
    const auto partial = shot(4);
    const int draws = window_->part_draws();
    window_->free_texture(picture);

    window_.reset();
    ASSERT_NO_FATAL_FAILURE(open("ks many places whole"));
    picture = window_->make_texture(2, 2, rgba);
    ASSERT_NE(picture, nullptr);
    const auto whole = shot(4);
    window_->free_texture(picture);

    ASSERT_TRUE(partial && whole);
    EXPECT_EQ(partial->rgba, whole->rgba);
    // The cells' few solid pixels are drawn with the text and lines.
    EXPECT_EQ(draws, 3);
}

// Panels over panels, pictures (one opaque, shown a texel a pixel and
// copied; one translucent, scaled and drawn), a translucent veil with
// rounded corners moving over them a little each frame, lines and texts:
// the frames after the first are drawn in parts, and the last shows, pixel
// for pixel, what the same frame drawn whole in a new window shows (the
// software renderer rounds blended pixels apart from one way of drawing to
// another, and a whole frame must be drawn as the parts after it are).
TEST_P(WindowPartsTest, AVeilMovingOverPanelsAndPicturesShowsInPartsWhatAWholeFrameShows) {
    VeilScene scene;
    const auto frame = [&](int step) {
        this->frame([&](const gui::Painter& p, ImVec2 size) { scene.paint(p, size, step); });
    };
    const auto shot = [&](int step) { return shot_of([&] { frame(step); }); };

    ASSERT_NO_FATAL_FAILURE(open("ks veil in parts"));
    ASSERT_NO_FATAL_FAILURE(scene.make(*window_));
    for (int step = 0; step < 4; ++step) frame(step);
    const auto partial = shot(4);
    const int draws = window_->part_draws();
    scene.free(*window_);

    window_.reset();
    ASSERT_NO_FATAL_FAILURE(open("ks veil whole"));
    ASSERT_NO_FATAL_FAILURE(scene.make(*window_));
    const auto whole = shot(4);
    scene.free(*window_);

    ASSERT_TRUE(partial && whole);
    EXPECT_GT(draws, 0);  // drawn in parts
    ASSERT_EQ(partial->rgba.size(), whole->rgba.size());
    int differing = 0;
    for (std::size_t i = 0; i < partial->rgba.size(); ++i)
        differing += partial->rgba[i] != whole->rgba[i] ? 1 : 0;
    EXPECT_EQ(differing, 0);
    // The picture copied and the veil over it.
    EXPECT_EQ(whole->pixel(41, 41)[0], 4);
    EXPECT_GT(whole->pixel(200, 100)[0], 60);
}

// Pictures freed and made again between frames (whose names the driver may
// give again once the freed ones are deleted), also while frames are handed
// over without waiting: one opaque and shown a texel a pixel (copied into the
// window's picture), one translucent, scaled and tinted (drawn), each with
// texels of its own every frame, staying where the freed ones lay for a few
// frames and then moving, over and under other shapes. The frames after the
// first are drawn in parts, not whole, and each shows, pixel for pixel, what the same frame
// drawn whole in a new window shows.
TEST_P(WindowPartsTest, PicturesMadeWhereFreedOnesLayAreDrawnInPartsAsAWholeFrameShowsThem) {
    constexpr int W = 96;
    constexpr int H = 48;
    constexpr int STEPS = 9;
    const auto texels = [](int step, bool opaque) {
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(W) * H * 4);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                std::uint8_t* t = rgba.data() + (static_cast<std::size_t>(y) * W + x) * 4;
                t[0] = static_cast<std::uint8_t>((3 * x + 41 * step) & 0xFF);
                t[1] = static_cast<std::uint8_t>((5 * y + 17 * step) & 0xFF);
                t[2] = static_cast<std::uint8_t>(((x ^ y) + 29 * step) & 0xFF);
                t[3] = opaque ? 255 : static_cast<std::uint8_t>(64 + (x + y + 7 * step) % 160);
            }
        return rgba;
    };
    gui::TextureId copied = nullptr;
    gui::TextureId drawn = nullptr;
    const auto make = [&](int step) {
        copied = window_->make_texture(W, H, texels(step, true));
        drawn = window_->make_texture(W, H, texels(step, false));
        ASSERT_NE(copied, nullptr);
        ASSERT_NE(drawn, nullptr);
    };
    const auto free_both = [&] {
        window_->free_texture(copied);
        window_->free_texture(drawn);
    };
    // Three steps in one place, then three further on.
    const auto paint = [&](const gui::Painter& p, int step) {
        const float x = 40.0f + 53.0f * static_cast<float>(step / 3);
        p.rect_filled(gui::Rect::from_min_max({20, 20}, {620, 380}), 4.0f,
                      gui::Colour::rgb(30, 34, 40));
        p.line_segment({x + 20, 30}, {x + 20, 160}, {2.0f, gui::Colour::rgb(90, 90, 255)});
        p.image(copied, gui::Rect::from_min_max({x, 50}, {x + W, 50 + H}),
                gui::Rect::from_min_max({0.0f, 0.0f}, {1.0f, 1.0f}), gui::Colour::white());
        p.image(drawn, gui::Rect::from_min_max({x + 150, 170}, {x + 150 + 1.5f * W, 170 + 1.5f * H}),
                gui::Rect::from_min_max({0.0f, 0.0f}, {1.0f, 1.0f}),
                gui::Colour::rgb(200, 230, 255));
        p.line_segment({x + 60, 40}, {x + 200, 260}, {1.0f, gui::Colour{220, 220, 220, 128}});
        p.text({30, 330}, gui::Align2::left_top(), std::to_string(1000 + 37 * step),
               {gui::PROPORTIONAL, 14.0f}, gui::Colour::rgb(220, 220, 220));
    };
    const auto shot = [&](int step) {
        return shot_of([&] { frame([&](const gui::Painter& p, ImVec2) { paint(p, step); }); });
    };

    ASSERT_NO_FATAL_FAILURE(open("ks pictures made again"));
    ASSERT_NO_FATAL_FAILURE(make(0));
    frame([](const gui::Painter&, ImVec2) {});
    std::vector<std::optional<win::Image>> partial;
    std::vector<int> draws;
    for (int step = 0; step < STEPS; ++step) {
        if (step > 0) {
            // Before each step's frame, frames handed over without waiting
            // for their drawing, each with pictures of its own: one still
            // waiting is taken over by the next, with what it freed.
            for (int between = 1; between <= 3; ++between) {
                free_both();
                ASSERT_NO_FATAL_FAILURE(make(100 * step + between));
                window_->run_frame([&](gui::Context&) {
                    ImGui::SetNextWindowPos({0, 0});
                    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
                    ImGui::Begin("##area", nullptr, ImGuiWindowFlags_NoDecoration);
                    gui::Ui ui;
                    paint(ui.painter(), step);
                    ImGui::End();
                });
            }
            free_both();
            ASSERT_NO_FATAL_FAILURE(make(step));
        }
        partial.push_back(shot(step));
        draws.push_back(window_->part_draws());
    }
    free_both();

    for (int step = 0; step < STEPS; ++step) {
        SCOPED_TRACE(step);
        window_.reset();
        ASSERT_NO_FATAL_FAILURE(open("ks pictures made again whole"));
        ASSERT_NO_FATAL_FAILURE(make(step));
        const auto whole = shot(step);
        free_both();
        ASSERT_TRUE(partial[static_cast<std::size_t>(step)] && whole);
        if (step > 0) {
            EXPECT_GT(draws[static_cast<std::size_t>(step)], 0);  // drawn in parts
        }
        EXPECT_EQ(partial[static_cast<std::size_t>(step)]->rgba, whole->rgba);
    }
}

// A frame drawn whole and not read back goes as the parts do (its opaque
// quads filled by copies, what they hide left out, the pictures shown a
// texel a pixel copied): what the window shows of it (read from the X
// server) is, pixel for pixel, what the same frame read back shows, drawn
// whole with all its triangles in a new window.
TEST_P(WindowPartsTest, AWholeFrameNotReadBackShowsWhatOneDrawnWithAllItsTrianglesShows) {
    VeilScene scene;
    const auto paint = [&](const gui::Painter& p, ImVec2 size) { scene.paint(p, size, 1); };

    ASSERT_NO_FATAL_FAILURE(open("ks whole frame"));
    ks_test::XDisplay d(x_.display());
    ASSERT_TRUE(d.ok());
    ASSERT_NO_FATAL_FAILURE(scene.make(*window_));
    // A new window's first frame is drawn whole.
    frame(paint);
    const int copies = window_->picture_copies();
    const int filled = window_->filled_pieces();
    const win::Image shown = d.picture(d.find_window("ks whole frame"));
    scene.free(*window_);

    window_.reset();
    ASSERT_NO_FATAL_FAILURE(open("ks whole frame again"));
    ASSERT_NO_FATAL_FAILURE(scene.make(*window_));
    const auto whole = shot_of([&] { frame(paint); });
    EXPECT_EQ(window_->picture_copies(), 0);  // every triangle drawn
    scene.free(*window_);

    ASSERT_TRUE(whole);
    ASSERT_NO_FATAL_FAILURE(expect_shown_as(shown, *whole));
    // The picture copied, the veil over it, the panel's text.
    EXPECT_EQ(whole->pixel(41, 41)[0], 4);
    EXPECT_GT(whole->pixel(200, 100)[0], 60);
    if (!GetParam()) {
        EXPECT_GT(copies, 0);
        EXPECT_GT(filled, 0);
    }
}

// Changes over quads of one colour: ten cells of ten colours (more than
// the window keeps pictures of colours for), a panel whose colour changes,
// larger than such a picture grows to, a tall bar, each with what changes
// on it, and a quad of four colours, which is drawn as it was. The pieces that start at the quads
// of one colour are filled with it, and the frame shows, pixel for pixel, what the same frame drawn
// whole shows.
TEST_P(WindowPartsTest, PiecesOverQuadsOfOneColourAreFilledAndShowWhatAWholeFrameShows) {
    const auto frame = [&](int step) {
        this->frame([&](const gui::Painter& p, ImVec2) {
            const gui::FontId font{gui::PROPORTIONAL, 14.0f};
            const gui::Colour text = gui::Colour::rgb(220, 220, 220);
            for (int cell = 0; cell < 10; ++cell) {
                const float x = 10.0f + 125.0f * static_cast<float>(cell % 5);
                const float y = 10.0f + 60.0f * static_cast<float>(cell / 5);
                p.rect_filled(gui::Rect::from_min_max({x, y}, {x + 115, y + 50}), 0.0f,
                              gui::Colour::rgb(30 + 20 * cell, 200 - 15 * cell, 60 + 17 * cell));
                p.text({x + 20, y + 15}, gui::Align2::left_top(),
                       std::to_string(100 + step * 37 + cell), font, text);
            }
            p.rect_filled(gui::Rect::from_min_max({10, 125}, {630, 245}), 0.0f,
                          gui::Colour::rgb(50 + 10 * step, 60, 70));
            const float at = 40.5f + 130.0f * static_cast<float>(step);
            p.line_segment({at, 127}, {at, 243}, {2.0f, gui::Colour::rgb(90, 90, 255)});
            p.text({560, 150}, gui::Align2::left_top(), std::to_string(step * 7), font, text);
            p.rect_filled(gui::Rect::from_min_max({10, 250}, {40, 395}), 0.0f,
                          gui::Colour::rgb(25, 25, 25));
            p.rect_filled(
                gui::Rect::from_min_max({14, 380.0f - 30.0f * static_cast<float>(step)}, {36, 386}),
                0.0f, gui::Colour::rgb(110, 200, 60));
            ImGui::GetWindowDrawList()->AddRectFilledMultiColor(
                {60, 250}, {400, 300}, IM_COL32(200, 40, 40, 255), IM_COL32(40, 200, 40, 255),
                IM_COL32(40, 40, 200, 255), IM_COL32(200, 200, 40, 255));
            p.text({80, 265}, gui::Align2::left_top(), std::to_string(300 + step * 11), font, text);
        });
    };
    const auto shot = [&](int step) { return shot_of([&] { frame(step); }); };

    ASSERT_NO_FATAL_FAILURE(open("ks one colour"));
    for (int step = 0; step < 4; ++step) frame(step);
    const auto partial = shot(4);
    const int filled = window_->filled_pieces();
    const int draws = window_->part_draws();

    window_.reset();
    ASSERT_NO_FATAL_FAILURE(open("ks one colour whole"));
    const auto whole = shot(4);

    ASSERT_TRUE(partial && whole);
    EXPECT_GT(draws, 0);  // drawn in parts
    EXPECT_EQ(partial->rgba, whole->rgba);
    EXPECT_GE(filled, 10);
    // The four colours stay: the text's piece there is not one colour.
    const std::uint8_t* left = whole->pixel(62, 252);
    const std::uint8_t* right = whole->pixel(398, 252);
    EXPECT_FALSE(std::equal(left, left + 3, right));
}

// Pieces of one colour wider than tall and taller than wide: a line moving
// down a wide panel and a bar shrinking down a narrow column of the same
// colour. Each piece is filled with one copy (the tall piece from a picture
// of the colour as tall as it, not from the few rows the wide pieces need),
// and the frame shows, pixel for pixel, what the same frame drawn whole
// shows.
// Solid shapes over few pixels go in one draw with the text beside them
// (the white texel read, no second program); over many pixels they keep a
// draw of their own. Either way the parts show what a whole frame shows.
TEST_P(WindowPartsTest, SolidShapesOverFewPixelsGoInTheTextsDrawAndShowWhatAWholeFrameShows) {
    struct Case {
        float size;  // of the moving triangle
        int draws;
    };
    for (const Case c : {Case{12.0f, 1}, Case{260.0f, 2}}) {
        SCOPED_TRACE(c.size);
        const auto frame = [&](int step) {
            this->frame([&](const gui::Painter& p, ImVec2) {
                p.rect_filled(gui::Rect::from_min_max({10, 10}, {630, 390}), 0.0f,
                              gui::Colour::rgb(30, 32, 36));
                const float x = 40.0f + 23.0f * static_cast<float>(step);
                const std::array<gui::Pos2, 3> head{gui::Pos2{x, 60.0f},
                                                    gui::Pos2{x + c.size, 60.0f},
                                                    gui::Pos2{x + c.size / 2.0f, 60.0f + c.size}};
                p.convex_polygon(head, gui::Colour::rgb(80, 200, 230));
                p.text({400, 30}, gui::Align2::left_top(), std::to_string(1000 + step * 37),
                       {gui::MONOSPACE, 10.0f}, gui::Colour::rgb(200, 200, 200));
            });
        };
        const auto shot = [&](int step) { return shot_of([&] { frame(step); }); };

        ASSERT_NO_FATAL_FAILURE(open("ks few solid pixels"));
        for (int step = 0; step < 3; ++step) frame(step);
        const auto partial = shot(3);
        const int draws = window_->part_draws();

        window_.reset();
        ASSERT_NO_FATAL_FAILURE(open("ks few solid pixels whole"));
        const auto whole = shot(3);
        window_.reset();

        ASSERT_TRUE(partial && whole);
        EXPECT_EQ(partial->rgba, whole->rgba);
        EXPECT_EQ(draws, c.draws);
    }
}

TEST_P(WindowPartsTest, WideAndTallPiecesOfOneColourAreEachFilledWithOneCopy) {
    const gui::Colour panel = gui::Colour::rgb(25, 25, 25);
    const auto frame = [&](int step) {
        this->frame([&](const gui::Painter& p, ImVec2) {
            p.rect_filled(gui::Rect::from_min_max({10, 250}, {630, 300}), 0.0f, panel);
            const float y = 260.5f + 10.0f * static_cast<float>(step);
            p.line_segment({20, y}, {620, y}, {2.0f, gui::Colour::rgb(90, 90, 255)});
            p.rect_filled(gui::Rect::from_min_max({20, 20}, {30, 240}), 0.0f, panel);
            const float top = 40.0f + 60.0f * static_cast<float>(step);
            p.rect_filled(gui::Rect::from_min_max({22, top}, {26, 238}), 0.0f,
                          gui::Colour::rgb(110, 200, 60));
        });
    };
    const auto shot = [&](int step) { return shot_of([&] { frame(step); }); };

    ASSERT_NO_FATAL_FAILURE(open("ks wide and tall"));
    for (int step = 0; step < 3; ++step) frame(step);
    const auto partial = shot(3);
    const int filled = window_->filled_pieces();
    const int copies = window_->fill_copies();
    const int draws = window_->part_draws();

    window_.reset();
    ASSERT_NO_FATAL_FAILURE(open("ks wide and tall whole"));
    const auto whole = shot(3);

    ASSERT_TRUE(partial && whole);
    EXPECT_GT(draws, 0);  // drawn in parts
    EXPECT_EQ(partial->rgba, whole->rgba);
    EXPECT_GE(filled, 2);
    EXPECT_EQ(copies, filled);
    // The bar's top is where the frame put it, the column's colour above.
    EXPECT_EQ(whole->pixel(24, 215)[1], 25);
    EXPECT_EQ(whole->pixel(24, 225)[1], 200);
}

INSTANTIATE_TEST_SUITE_P(Pictures, WindowPartsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "OwnPicture" : "BackBuffer";
                         });

// Where an opaque quad (a solid rectangle, a picture without transparency)
// covers a changed area, what lies under it is not drawn again, and the
// frame still shows, pixel for pixel, what a frame drawn whole shows.
TEST_F(WindowTest, AFrameDrawnFromItsCoversShowsWhatAWholeFrameShows) {
    // Twice as wide as shown, one texel a pixel.
    constexpr int W = 1120;
    constexpr int H = 140;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(W) * H * 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * W + x) * 4;
            p[0] = static_cast<std::uint8_t>(x & 0xFF);
            p[1] = static_cast<std::uint8_t>((4 * y) & 0xFF);
            p[2] = static_cast<std::uint8_t>((x * 7 + y * 3) & 0xFF);
            p[3] = 255;
        }
    EXPECT_TRUE(win::opaque_picture(W, H, rgba));
    gui::TextureId picture = nullptr;
    const auto frame = [&](float under, float over, float scroll) {
        ks_test::run_drawn(*window_, [&](gui::Context&) {
            area([&](gui::Ui& ui) {
                const gui::Painter p = ui.painter();
                p.rect_filled(gui::Rect::from_min_max({20, 20}, {620, 200}), 4.0f,
                              gui::Colour::rgb(30, 34, 40));
                p.line_segment({under, 20}, {under, 200}, {2.0f, gui::Colour::rgb(90, 90, 255)});
                p.image(picture, gui::Rect::from_min_max({40, 40}, {600, 180}),
                        gui::Rect::from_min_max({scroll, 0.0f}, {scroll + 0.5f, 1.0f}),
                        gui::Colour::white());
                p.rect_filled(gui::Rect::from_min_max({300, 60}, {340, 160}), 0.0f,
                              gui::Colour::rgb(200, 60, 60));
                p.line_segment({over, 20}, {over, 200}, {1.0f, gui::Colour{120, 120, 120, 128}});
                p.text({30, 240}, gui::Align2::left_top(), "0:31.0", {gui::PROPORTIONAL, 14.0f},
                       gui::Colour::rgb(220, 220, 220));
            });
        });
    };
    ks_test::XDisplay d(x_.display());
    ASSERT_TRUE(d.ok());
    picture = window_->make_texture(W, H, rgba);
    ASSERT_NE(picture, nullptr);
    frame(100.0f, 150.0f, 0.0f);
    frame(103.0f, 153.5f, 0.125f);
    const auto partial = shot_of_next_frame([&] { frame(171.5f, 320.0f, 0.25f); });
    const win::Image shown = d.picture(d.find_window("ks window test"));

    window_.reset();
    ASSERT_NO_FATAL_FAILURE(open_window());
    picture = window_->make_texture(W, H, rgba);
    ASSERT_NE(picture, nullptr);
    const auto whole = shot_of_next_frame([&] { frame(171.5f, 320.0f, 0.25f); });

    ASSERT_NO_FATAL_FAILURE(expect_whole(partial, shown, whole));
    // The hidden line shows only outside the picture, the top line over it.
    EXPECT_GT(whole->pixel(171, 30)[2], 200);
    EXPECT_EQ(whole->pixel(171, 100)[0], (280 + 171 - 40) & 0xFF);
    EXPECT_EQ(whole->pixel(171, 100)[1], (4 * 60) & 0xFF);
    EXPECT_GT(whole->pixel(320, 100)[1], 120);
}

// An opaque bar over the middle of a picture shown a texel a pixel cuts it
// into two pieces, both copied from the picture at one offset: they go as
// one copy, which the bar is drawn over after, and the frame still shows,
// pixel for pixel, what a frame drawn whole shows.
TEST_F(WindowTest, APictureCutByABarDrawnOverItGoesAsOneCopy) {
    constexpr int W = 1120;
    constexpr int H = 140;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(W) * H * 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * W + x) * 4;
            p[0] = static_cast<std::uint8_t>((3 * x) & 0xFF);
            p[1] = static_cast<std::uint8_t>((5 * y) & 0xFF);
            p[2] = static_cast<std::uint8_t>((x + 2 * y) & 0xFF);
            p[3] = 255;
        }
    gui::TextureId picture = nullptr;
    const auto frame = [&](float scroll) {
        ks_test::run_drawn(*window_, [&](gui::Context&) {
            area([&](gui::Ui& ui) {
                const gui::Painter p = ui.painter();
                p.image(picture, gui::Rect::from_min_max({40, 40}, {600, 180}),
                        gui::Rect::from_min_max({scroll, 0.0f}, {scroll + 0.5f, 1.0f}),
                        gui::Colour::white());
                p.rect_filled(gui::Rect::from_min_max({300, 40}, {340, 180}), 0.0f,
                              gui::Colour::rgb(200, 60, 60));
                p.line_segment({320, 30}, {320, 190}, {1.0f, gui::Colour{120, 120, 120, 128}});
            });
        });
    };
    ks_test::XDisplay d(x_.display());
    ASSERT_TRUE(d.ok());
    picture = window_->make_texture(W, H, rgba);
    ASSERT_NE(picture, nullptr);
    frame(0.0f);
    frame(0.125f);
    const auto partial = shot_of_next_frame([&] { frame(0.25f); });
    const int copies = window_->picture_copies();
    const win::Image shown = d.picture(d.find_window("ks window test"));

    window_.reset();
    ASSERT_NO_FATAL_FAILURE(open_window());
    picture = window_->make_texture(W, H, rgba);
    ASSERT_NE(picture, nullptr);
    const auto whole = shot_of_next_frame([&] { frame(0.25f); });

    ASSERT_NO_FATAL_FAILURE(expect_whole(partial, shown, whole));
    EXPECT_EQ(copies, 1);
    // The picture on both sides of the bar, the bar between.
    EXPECT_EQ(whole->pixel(100, 100)[0], (3 * (280 + 100 - 40)) & 0xFF);
    EXPECT_EQ(whole->pixel(500, 100)[0], (3 * (280 + 500 - 40)) & 0xFF);
    EXPECT_EQ(whole->pixel(310, 100)[0], 200);
}

// A picture of two texels, red and blue, stretched over 40 pixels: taking
// the nearest texel it changes at once in the middle, filtered linearly it
// blends across.
// A frame whose changes are all picture copies and fills (a strip's
// pictures scrolled beside a bar of one colour) makes no draw at all.
TEST_F(WindowTest, AFrameOfCopiesAndFillsAloneMakesNoDraw) {
    constexpr int W = 1120;
    constexpr int H = 140;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(W) * H * 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * W + x) * 4;
            p[0] = static_cast<std::uint8_t>((7 * x) & 0xFF);
            p[1] = static_cast<std::uint8_t>((3 * y) & 0xFF);
            p[2] = static_cast<std::uint8_t>((x + y) & 0xFF);
            p[3] = 255;
        }
    gui::TextureId picture = nullptr;
    const auto frame = [&](float scroll, float level) {
        ks_test::run_drawn(*window_, [&](gui::Context&) {
            area([&](gui::Ui& ui) {
                const gui::Painter p = ui.painter();
                p.image(picture, gui::Rect::from_min_max({40, 40}, {600, 180}),
                        gui::Rect::from_min_max({scroll, 0.0f}, {scroll + 0.5f, 1.0f}),
                        gui::Colour::white());
                p.rect_filled(gui::Rect::from_min_max({620, 40}, {640, 180}), 0.0f,
                              gui::Colour::rgb(30, 30, 30));
                p.rect_filled(gui::Rect::from_min_max({620, level}, {640, 180}), 0.0f,
                              gui::Colour::rgb(60, 200, 60));
            });
        });
    };
    picture = window_->make_texture(W, H, rgba);
    ASSERT_NE(picture, nullptr);
    frame(0.0f, 150.0f);
    frame(0.125f, 120.0f);
    const auto partial = shot_of_next_frame([&] { frame(0.25f, 90.0f); });
    const int draws = window_->part_draws();
    const int copies = window_->picture_copies();
    const int filled = window_->filled_pieces();

    window_.reset();
    ASSERT_NO_FATAL_FAILURE(open_window());
    picture = window_->make_texture(W, H, rgba);
    ASSERT_NE(picture, nullptr);
    const auto whole = shot_of_next_frame([&] { frame(0.25f, 90.0f); });

    ASSERT_TRUE(partial && whole);
    EXPECT_EQ(partial->rgba, whole->rgba);
    EXPECT_EQ(draws, 0);
    EXPECT_EQ(copies, 1);
    EXPECT_GE(filled, 1);
}

TEST_F(WindowTest, ATextureTakingTheNearestTexelShowsNoBlend) {
    const std::vector<std::uint8_t> rgba{230, 0, 0, 255, 0, 0, 230, 255};
    for (const auto filter : {win::TextureFilter::nearest, win::TextureFilter::linear}) {
        const gui::TextureId picture = window_->make_texture(2, 1, rgba, filter);
        ASSERT_NE(picture, nullptr);
        const auto shot = shot_of_next_frame([&] {
            ks_test::run_drawn(*window_, [&](gui::Context&) {
                area([&](gui::Ui& ui) {
                    ui.painter().image(picture, gui::Rect::from_min_max({100, 50}, {140, 60}),
                                       gui::Rect::from_min_max({0.0f, 0.0f}, {1.0f, 1.0f}),
                                       gui::Colour::white());
                });
            });
        });
        window_->free_texture(picture);
        ASSERT_TRUE(shot);
        const std::uint8_t* left = shot->pixel(119, 55);
        const std::uint8_t* right = shot->pixel(120, 55);
        if (filter == win::TextureFilter::nearest) {
            EXPECT_EQ(left[0], 230);
            EXPECT_EQ(left[2], 0);
            EXPECT_EQ(right[0], 0);
            EXPECT_EQ(right[2], 230);
        } else {
            EXPECT_GT(left[0], 90);
            EXPECT_GT(left[2], 90);
            EXPECT_GT(right[0], 90);
            EXPECT_GT(right[2], 90);
        }
        // The ends are the texels themselves either way.
        EXPECT_EQ(shot->pixel(100, 55)[0], 230);
        EXPECT_EQ(shot->pixel(139, 55)[2], 230);
    }
}

// The drawing thread makes the renderer's code for the frames' states before
// the first frame comes, drawing a few pixels into the window's corner: the
// first frame shown, not read back (so drawn as the frames after it are, in
// pieces, cleared and filled where it draws nothing), shows nothing of that
// and is, pixel for pixel, the same frame drawn again and read back: text, a
// picture with transparency, an opaque one, quads of one colour, one of them
// over the corner.
TEST_F(WindowTest, TheFirstFrameShownIsTheFrameItselfCornerIncluded) {
    constexpr int W = 24;
    constexpr int H = 16;
    std::vector<std::uint8_t> see_through(static_cast<std::size_t>(W) * H * 4);
    std::vector<std::uint8_t> opaque(see_through.size());
    for (std::size_t i = 0; i < see_through.size(); i += 4) {
        see_through[i] = 250;
        see_through[i + 1] = static_cast<std::uint8_t>(i & 0xFF);
        see_through[i + 3] = 128;
        opaque[i + 1] = 180;
        opaque[i + 2] = static_cast<std::uint8_t>((i * 3) & 0xFF);
        opaque[i + 3] = 255;
    }
    const gui::TextureId blended = window_->make_texture(W, H, see_through);
    const gui::TextureId copied = window_->make_texture(W, H, opaque);
    ASSERT_NE(blended, nullptr);
    ASSERT_NE(copied, nullptr);
    const auto frame = [&] {
        ks_test::run_drawn(*window_, [&](gui::Context&) {
            area([&](gui::Ui& ui) {
                const gui::Painter p = ui.painter();
                const float bottom = ImGui::GetIO().DisplaySize.y;
                p.rect_filled(gui::Rect::from_min_max({0, bottom - 6}, {5, bottom}), 0.0f,
                              gui::Colour::rgb(200, 40, 40));
                p.rect_filled(gui::Rect::from_min_max({20, 20}, {300, 120}), 4.0f,
                              gui::Colour::rgb(30, 34, 40));
                p.image(blended, gui::Rect::from_min_max({40, 40}, {40 + W, 40 + H}),
                        gui::Rect::from_min_max({0.0f, 0.0f}, {1.0f, 1.0f}), gui::Colour::white());
                p.image(copied, gui::Rect::from_min_max({100, 40}, {100 + W, 40 + H}),
                        gui::Rect::from_min_max({0.0f, 0.0f}, {1.0f, 1.0f}), gui::Colour::white());
                p.text({30, 140}, gui::Align2::left_top(), "Playlist 1", {gui::PROPORTIONAL, 14.0f},
                       gui::Colour::rgb(220, 220, 220));
            });
        });
    };
    ks_test::XDisplay d(x_.display());
    ASSERT_TRUE(d.ok());
    frame();
    const win::Image shown = d.picture(d.find_window("ks window test"));
    const auto again = shot_of_next_frame(frame);
    ASSERT_TRUE(again);
    ASSERT_NO_FATAL_FAILURE(expect_shown_as(shown, *again));
    // The corner is the quad's (inside the window's border), and beside it
    // the window's background.
    const int bottom = shown.height - 1;
    EXPECT_GT(shown.pixel(2, bottom - 3)[0], 190);
    EXPECT_LT(shown.pixel(2, bottom - 3)[1], 60);
    EXPECT_LT(shown.pixel(10, bottom - 3)[0], 100);
    EXPECT_GT(shown.pixel(40 + W / 2, 40 + H / 2)[0], 120);
    window_->free_texture(blended);
    window_->free_texture(copied);
}

TEST(WindowTexture, OnlyPicturesWithoutTransparencyAreOpaque) {
    std::vector<std::uint8_t> rgba(4 * 3 * 4, 255);
    EXPECT_TRUE(win::opaque_picture(4, 3, rgba));
    rgba[5 * 4 + 3] = 254;
    EXPECT_FALSE(win::opaque_picture(4, 3, rgba));
    EXPECT_FALSE(win::opaque_picture(4, 4, rgba));  // too few pixels
    EXPECT_FALSE(win::opaque_picture(0, 3, rgba));
}

// llvmpipe draws on the window's drawing thread alone, unless the user set
// LP_NUM_THREADS (even to nothing).
TEST(RasterizerThreads, NoneBesideTheDrawingThreadUnlessTheUserSaid) {
    EXPECT_EQ(win::rasterizer_threads(nullptr), std::optional<std::string>("0"));
    EXPECT_EQ(win::rasterizer_threads("8"), std::nullopt);
    EXPECT_EQ(win::rasterizer_threads("1"), std::nullopt);
    EXPECT_EQ(win::rasterizer_threads(""), std::nullopt);
}

// Mesa's linear rasterizer is left out, whatever else the user asked of
// the software renderer.
TEST(SoftwareRenderer, MesasSoftwareRenderersAreKnownByName) {
    const std::pair<const char*, bool> cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navy_flounder, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"", false},
    };
    for (const auto& [renderer, software] : cases)
        EXPECT_EQ(win::software_renderer(renderer), software) << renderer;
}

TEST(RasterizerFlags, TheLinearRasterizerIsOffAndTheUsersFlagsStay) {
    EXPECT_EQ(win::rasterizer_flags(nullptr), "no_rast_linear");
    EXPECT_EQ(win::rasterizer_flags(""), "no_rast_linear");
    EXPECT_EQ(win::rasterizer_flags("no_mipmap"), "no_mipmap,no_rast_linear");
    EXPECT_EQ(win::rasterizer_flags("no_rast_linear"), "no_rast_linear");
    EXPECT_EQ(win::rasterizer_flags("no_tex,no_rast_linear"), "no_tex,no_rast_linear");
    EXPECT_EQ(win::rasterizer_flags("no_rast_linear_x"), "no_rast_linear_x,no_rast_linear");
}

// Frames go to the drawing thread without waiting for it: one still waiting
// is replaced by the newer, a texture freed while frames that draw it wait
// lasts until they are done (each new one takes the place of a freed one's
// name only after that), and a screenshot's callback runs on the window's
// thread with the newest frame's picture. The picture's name freed last is
// what textures made after it may reuse: the last frames show their own.
TEST_F(WindowTest, FramesHandedOverWithoutWaitingShowTheNewestOnTheWindowsThread) {
    const auto solid = [](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        std::vector<std::uint8_t> rgba(8 * 8 * 4);
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = r;
            rgba[i + 1] = g;
            rgba[i + 2] = b;
            rgba[i + 3] = 255;
        }
        return rgba;
    };
    gui::TextureId picture = window_->make_texture(8, 8, solid(0, 0, 230));
    ASSERT_NE(picture, nullptr);
    for (int i = 0; i < 24; ++i) {
        window_->run_frame([&](gui::Context&) {
            area([&](gui::Ui& ui) {
                ui.painter().image(picture, gui::Rect::from_min_max({20, 20}, {60, 60}),
                                   gui::Rect::from_min_max({0.0f, 0.0f}, {1.0f, 1.0f}),
                                   gui::Colour::white());
                ui.painter().rect_filled(
                    gui::Rect::from_min_max({100.0f + 10.0f * static_cast<float>(i), 50.0f},
                                            {300.0f, 150.0f}),
                    0.0f, gui::Colour::rgb(static_cast<std::uint8_t>(10 * i), 200, 40));
            });
        });
        // Freed after the frame that drew it was handed over, a new one
        // drawn from the next frame on.
        if (i % 4 == 1) {
            window_->free_texture(picture);
            picture = window_->make_texture(8, 8, solid(static_cast<std::uint8_t>(8 * i), 230, 0));
            ASSERT_NE(picture, nullptr);
        }
    }
    std::optional<win::Image> shot;
    std::thread::id delivered_on;
    window_->request_screenshot([&](win::Image image) {
        shot = std::move(image);
        delivered_on = std::this_thread::get_id();
    });
    EXPECT_TRUE(window_->frame_seen());
    window_->run_frame([&](gui::Context&) {
        area([&](gui::Ui& ui) {
            ui.painter().image(picture, gui::Rect::from_min_max({20, 20}, {60, 60}),
                               gui::Rect::from_min_max({0.0f, 0.0f}, {1.0f, 1.0f}),
                               gui::Colour::white());
            ui.painter().rect_filled(gui::Rect::from_min_max({100, 50}, {300, 150}), 0.0f,
                                     gui::Colour::rgb(230, 20, 40));
        });
    });
    window_->finish_drawing();
    ASSERT_TRUE(shot);
    EXPECT_EQ(delivered_on, std::this_thread::get_id());
    const std::uint8_t* inside = shot->pixel(120, 100);
    EXPECT_EQ(inside[0], 230);
    EXPECT_EQ(inside[1], 20);
    EXPECT_EQ(inside[2], 40);
    const std::uint8_t* texel = shot->pixel(40, 40);
    EXPECT_EQ(texel[0], 8 * 21);
    EXPECT_EQ(texel[1], 230);
    EXPECT_EQ(texel[2], 0);
    window_->free_texture(picture);
}

// A window that cannot be seen runs frames that keep the windows of the last
// frame built instead of building them (as the program's do while it is
// minimized or in the tray); shown again, its frames draw as before.
TEST_F(WindowTest, FramesKeptUnbuiltWhileHiddenGiveWayToTheFramesShownAfter) {
    const auto draw = [](gui::Context&) {
        area([](gui::Ui& ui) {
            ui.painter().rect_filled(gui::Rect::from_min_max({100, 50}, {300, 150}), 0.0f,
                                     gui::Colour::rgb(230, 20, 40));
        });
    };
    for (int i = 0; i < 2; ++i) ks_test::run_drawn(*window_, draw);
    window_->set_visible(false);
    EXPECT_FALSE(window_->frame_seen());
    for (int i = 0; i < 3; ++i)
        ks_test::run_drawn(*window_, [](gui::Context& ctx) { ctx.keep_last_built_frame(); });
    window_->set_visible(true);
    const auto shot = shot_of_next_frame([&] { ks_test::run_drawn(*window_, draw); });
    ASSERT_TRUE(shot);
    const std::uint8_t* inside = shot->pixel(200, 100);
    EXPECT_EQ(inside[0], 230);
    EXPECT_EQ(inside[1], 20);
    EXPECT_EQ(inside[2], 40);
}

// While the last full frame allowed it, a frame its own timer brought paints
// the live areas alone and hands the rest on as it was; a screenshot (like
// input, or an old full frame) brings a full frame at once. A full frame
// handed over right before a live one, which may never be drawn itself,
// still shows what it changed.
TEST_F(WindowTest, ALiveFramePaintsItsAreasAloneAndKeepsWhatTheFullFrameBefore) {
    // On a fake clock: live frames wait until the rest has stood still.
    double now = 0.0;
    window_.reset();
    win::WindowOptions options;
    options.title = "ks live frames";
    options.width = 640;
    options.height = 400;
    options.clock = [&now] { return now; };
    auto opened = win::Window::open(ctx_, options);
    ASSERT_TRUE(opened) << opened.error();
    window_ = std::move(*opened);

    int full = 0;
    int live = 0;
    float bar = 100.0f;
    gui::Colour panel = gui::Colour::rgb(230, 20, 40);
    const auto frame = [&](gui::Context& ctx) {
        if (ctx.live_frame()) {
            ++live;
            ctx.paint_live_areas();
            return;
        }
        ++full;
        area([&](gui::Ui& ui) {
            ui.painter().rect_filled(gui::Rect::from_min_max({20, 20}, {200, 120}), 0.0f, panel);
            ctx.live_area(gui::Rect::from_min_max({0, 200}, {640, 260}), [&](const gui::Painter& p) {
                p.rect_filled(gui::Rect::from_min_max({bar, 210}, {bar + 40.0f, 250}), 0.0f,
                              gui::Colour::rgb(20, 200, 40));
            });
        });
        ctx.allow_live_frames(true);
    };
    // (The first frames of a new window may ask for another at once.)
    ks_test::run_drawn(*window_, frame);
    ks_test::run_drawn(*window_, frame);
    // Until the rest has stood still for a second, the timer's frames are
    // full ones.
    bar += 50.0f;
    window_->run_timed_frame(frame);
    window_->finish_drawing();
    EXPECT_EQ(live, 0);
    now += 1.05;
    ks_test::run_drawn(*window_, frame);
    full = 1;
    // The timer's frames: live ones, the bar moving.
    for (int i = 0; i < 3; ++i) {
        bar += 50.0f;
        now += 0.03;
        window_->run_timed_frame(frame);
    }
    window_->finish_drawing();
    EXPECT_EQ(full, 1);
    EXPECT_EQ(live, 3);
    // A full frame that changes what lies outside the live areas: the
    // timer's frames after it are full ones again, until it has stood still
    // for a second, and what they show holds the change.
    panel = gui::Colour::rgb(20, 40, 230);
    now += 0.03;
    window_->run_frame(frame);
    bar += 50.0f;
    now += 0.03;
    window_->run_timed_frame(frame);
    window_->finish_drawing();
    EXPECT_EQ(full, 3);
    EXPECT_EQ(live, 3);
    now += 1.05;
    window_->run_timed_frame(frame);
    bar += 50.0f;
    now += 0.03;
    window_->run_timed_frame(frame);
    window_->finish_drawing();
    EXPECT_EQ(full, 4);
    EXPECT_EQ(live, 4);
    // A screenshot waits: the frame is full, though the timer brought it,
    // and it reads back what the live frames drew.
    std::optional<win::Image> shot;
    window_->request_screenshot([&](win::Image image) { shot = std::move(image); });
    now += 0.03;
    window_->run_timed_frame(frame);
    window_->finish_drawing();
    EXPECT_EQ(full, 5);
    ASSERT_TRUE(shot);
    const std::uint8_t* inside = shot->pixel(100, 70);
    EXPECT_EQ(inside[2], 230);
    const std::uint8_t* moved = shot->pixel(static_cast<int>(bar) + 20, 230);
    EXPECT_EQ(moved[1], 200);
    const std::uint8_t* left = shot->pixel(120, 230);
    EXPECT_NE(left[1], 200);
    // Something outside the live areas that moves in every full frame (a
    // lane following the track): every frame stays full, however long.
    float lane = 20.0f;
    const auto moving = [&](gui::Context& ctx) {
        frame(ctx);
        if (ctx.live_frame()) return;
        lane += 1.0f;
        ImGui::GetForegroundDrawList()->AddRectFilled({lane, 300}, {lane + 10.0f, 310}, IM_COL32_WHITE);
    };
    // (A list that comes or goes is a change once: the lane's comes first.)
    ks_test::run_drawn(*window_, moving);
    ks_test::run_drawn(*window_, moving);
    for (int i = 0; i < 60; ++i) {
        now += 0.05;
        window_->run_timed_frame(moving);
    }
    window_->finish_drawing();
    EXPECT_EQ(live, 4);
    EXPECT_EQ(full, 67);
    // A full frame that does not allow live frames: the timer's frame is full.
    const auto closed = [&](gui::Context& ctx) {
        frame(ctx);
        if (!ctx.live_frame()) ctx.allow_live_frames(false);
    };
    ks_test::run_drawn(*window_, closed);
    now += 1.05;
    window_->run_timed_frame(closed);
    window_->finish_drawing();
    EXPECT_EQ(full, 69);
    EXPECT_EQ(live, 4);
}
