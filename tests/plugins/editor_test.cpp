// Plugin editors in windows of the program's own under a private X server:
// our test plugins' editors for the sizing rules, real plugins' editors
// looked at in screenshots (build/tests/plugin_editor_*.png).

#include <gtest/gtest.h>

// Before Xlib, whose macros (Status) its names would meet.
#include "plugins/bridge/server.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <variant>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "plugins/editor.hpp"
#include "plugins/instance.hpp"
#include "plugins/plugin_test_util.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ks_plugins;

class Editors : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new ks_test::Xvfb(1280, 800); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(server_->ok()) << server_->error();
        display_ = XOpenDisplay(server_->display().c_str());
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override {
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    // The program's editor windows on the screen, by their class.
    std::vector<Window> editor_windows() {
        XSync(display_, False);
        std::vector<Window> out;
        Window root_return = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count);
        for (unsigned i = 0; i < count; ++i) {
            XClassHint hint{};
            if (XGetClassHint(display_, children[i], &hint) != 0) {
                if (std::string(hint.res_class) == "KsPluginEditor") out.push_back(children[i]);
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
        if (children != nullptr) XFree(children);
        return out;
    }
    Window the_editor() {
        const auto windows = editor_windows();
        EXPECT_EQ(windows.size(), 1u);
        return windows.empty() ? 0 : windows.front();
    }
    std::pair<int, int> size_of(Window w) {
        XWindowAttributes a{};
        XGetWindowAttributes(display_, w, &a);
        return {a.width, a.height};
    }
    bool viewable(Window w) {
        XWindowAttributes a{};
        XGetWindowAttributes(display_, w, &a);
        return a.map_state == IsViewable;
    }
    // What a window manager sends when the user clicks the close button.
    void close_like_the_user(Window w) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        XSendEvent(display_, w, False, NoEventMask, &ev);
        XSync(display_, False);
    }
    // Services the editors for a while, as the UI loop does once a frame.
    static void frames(int count) {
        for (int i = 0; i < count; ++i) {
            win::service_editors();
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    }
    // Saves the window's picture as a PNG; answers the share of pixels that
    // are not black.
    double screenshot(Window w, const std::string& name) {
        const auto [width, height] = size_of(w);
        XImage* image = XGetImage(display_, w, 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (image == nullptr) return 0.0;
        std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
        std::size_t lit = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                unsigned char* out = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
                out[0] = static_cast<unsigned char>((p >> 16) & 0xFF);
                out[1] = static_cast<unsigned char>((p >> 8) & 0xFF);
                out[2] = static_cast<unsigned char>(p & 0xFF);
                if ((p & 0xFFFFFF) != 0) ++lit;
            }
        XDestroyImage(image);
        stbi_write_png((ks_test::binary_dir() / name).c_str(), width, height, 3, rgb.data(),
                       width * 3);
        return static_cast<double>(lit) / (static_cast<double>(width) * height);
    }

    static ks_test::Xvfb* server_;
    Display* display_ = nullptr;
};
ks_test::Xvfb* Editors::server_ = nullptr;

TEST_F(Editors, AVst2EditorOpensAtItsSizeIdlesClosesAndReopens) {
    ks_test::TestPlugin plugin(KS_TEST_VST2);
    plugin.set("rect_zero_first", 1);
    plugin.set("editor_w", 500);
    plugin.set("editor_h", 300);
    auto inst =
        open_in_process(PluginRef{KS_TEST_VST2, std::nullopt, PluginFormat::Vst2}, 48000.0, false);
    ASSERT_TRUE(inst);
    int closed_calls = 0;
    auto size = (*inst)->open_editor(0, [&] { ++closed_calls; });
    ASSERT_TRUE(size) << size.error().display();
    EXPECT_EQ(size->width, 500);  // 640 x 400 first, then the editor's own size
    EXPECT_EQ(size->height, 300);
    EXPECT_FALSE(size->resizable);
    const Window w = the_editor();
    EXPECT_EQ(size_of(w), (std::pair{500, 300}));
    EXPECT_TRUE(viewable(w));
    frames(4);
    EXPECT_GE(plugin.get("idle_calls"), 1);
    EXPECT_GT(screenshot(w, "plugin_editor_test_vst2.png"), 0.9);  // the editor's orange fills it

    // A size asked by the plugin, never below 80 x 40.
    const auto host =
        plugin.call<intptr_t (*)(int32_t, int32_t, intptr_t, void*, float)>("kstest_host");
    EXPECT_EQ(host(15, 50, 20, nullptr, 0), 1);
    EXPECT_EQ(size_of(w), (std::pair{80, 40}));
    EXPECT_EQ(host(15, 320, 200, nullptr, 0), 1);
    EXPECT_EQ(size_of(w), (std::pair{320, 200}));

    // Closed by the user: hidden at once, closed on the next frame.
    close_like_the_user(w);
    frames(1);
    EXPECT_EQ(closed_calls, 1);
    EXPECT_FALSE(viewable(w));
    EXPECT_TRUE((*inst)->editor_open());
    // Opened again before that frame: the same window shows again.
    ASSERT_TRUE((*inst)->open_editor(0, {}));
    EXPECT_EQ(the_editor(), w);
    EXPECT_TRUE(viewable(w));
    close_like_the_user(w);
    frames(1);
    (*inst)->tick();
    EXPECT_FALSE((*inst)->editor_open());
    EXPECT_TRUE(editor_windows().empty());
    EXPECT_NE(plugin.log().find("editclose"), std::string::npos);
    EXPECT_EQ(host(15, 320, 200, nullptr, 0), 0);  // no window to size
    // And opened anew.
    ASSERT_TRUE((*inst)->open_editor(0, {}));
    EXPECT_TRUE(viewable(the_editor()));
}

TEST_F(Editors, AVst2EditorWithoutASizeGetsTheDefaultAndAChildCountsAsOpen) {
    ks_test::TestPlugin plugin(KS_TEST_VST2);
    plugin.set("editor_w", 0);
    plugin.set("editor_h", 0);
    plugin.set("edit_open_answers_zero", 1);
    auto inst =
        open_in_process(PluginRef{KS_TEST_VST2, std::nullopt, PluginFormat::Vst2}, 48000.0, false);
    ASSERT_TRUE(inst);
    auto size = (*inst)->open_editor(0, {});
    ASSERT_TRUE(size) << size.error().display();
    EXPECT_EQ(size->width, 640);
    EXPECT_EQ(size->height, 400);
    EXPECT_EQ(size_of(the_editor()), (std::pair{640, 400}));
}

TEST(EditorScale, TheDesktopsDpiSetsTheEditorsScale) {
    EXPECT_EQ(win::content_scale_of(nullptr), 1.0f);
    EXPECT_EQ(win::content_scale_of("Xft.antialias:\t1\nXft.dpi:\t144\n"), 1.5f);
    EXPECT_EQ(win::content_scale_of("Xft.dpi: 96"), 1.0f);
    EXPECT_EQ(win::content_scale_of("Xft.dpi:\t0\n"), 1.0f);
    EXPECT_EQ(win::content_scale_of("Xft.dpi:\tlots\n"), 1.0f);
    EXPECT_EQ(win::content_scale_of("Xcursor.size: 24\n"), 1.0f);
}

TEST_F(Editors, AVst2EffectWithoutAnEditorSaysSo) {
    ks_test::TestPlugin plugin(KS_TEST_VST2);
    plugin.set("no_editor", 1);
    auto inst =
        open_in_process(PluginRef{KS_TEST_VST2, std::nullopt, PluginFormat::Vst2}, 48000.0, false);
    ASSERT_TRUE(inst);
    EXPECT_EQ((*inst)->open_editor(0, {}).error().display(), "KsTest Gain has no editor");
    EXPECT_TRUE(editor_windows().empty());
}

TEST_F(Editors, AVst3ViewIsFramedRunsItsTimersAndResizes) {
    ks_test::TestPlugin plugin(KS_TEST_VST3);
    auto inst =
        open_in_process(PluginRef{KS_TEST_VST3, std::nullopt, PluginFormat::Vst3}, 48000.0, false);
    ASSERT_TRUE(inst);
    auto size = (*inst)->open_editor(0, {});
    ASSERT_TRUE(size) << size.error().display();
    EXPECT_EQ(size->width, 400);
    EXPECT_EQ(size->height, 250);
    EXPECT_TRUE(size->resizable);
    const Window w = the_editor();
    frames(4);
    EXPECT_GE(plugin.get("view_timer"), 1);  // the run loop the view asked its frame for
    EXPECT_GT(screenshot(w, "plugin_editor_test_vst3.png"), 0.9);
    const auto resize = plugin.call<int (*)(int, int)>("kstest_request_resize");
    EXPECT_EQ(resize(50, 20), 0);
    EXPECT_EQ(size_of(w), (std::pair{80, 40}));
    EXPECT_EQ(plugin.get("view_on_size_w"), 50);
    // A size the user drags reaches the view.
    XResizeWindow(display_, w, 300, 200);
    XSync(display_, False);
    frames(2);
    EXPECT_EQ(plugin.get("view_on_size_w"), 300);
    EXPECT_EQ(plugin.get("view_on_size_h"), 200);
    (*inst)->close_editor();
    EXPECT_EQ(plugin.get("view_removed"), 1);
    EXPECT_EQ(plugin.get("view_destroyed"), 1);
    EXPECT_TRUE(editor_windows().empty());
    plugin.set("view_fixed", 1);
    auto fixed = (*inst)->open_editor(0, {});
    ASSERT_TRUE(fixed);
    EXPECT_FALSE(fixed->resizable);
}

TEST_F(Editors, RealPluginsEditorsOpenAtTheirSizeAndReopen) {
    const struct {
        const char* path;
        PluginFormat format;
        const char* shot;
    } plugins[] = {
        {"/usr/lib/vst3/ZamComp.vst3", PluginFormat::Vst3, "plugin_editor_zamcomp_vst3.png"},
        {"/usr/lib/vst/ZamDelay-vst.so", PluginFormat::Vst2, "plugin_editor_zamdelay_vst2.png"}};
    for (const auto& p : plugins) {
        SCOPED_TRACE(p.path);
        ASSERT_TRUE(fs::exists(p.path)) << "zam-plugins is not installed (scripts/setup.sh)";
        auto inst = open_in_process(PluginRef{p.path, std::nullopt, p.format}, 48000.0, false);
        ASSERT_TRUE(inst) << inst.error().display();
        auto size = (*inst)->open_editor(0, {});
        ASSERT_TRUE(size) << size.error().display();
        EXPECT_GE(size->width, 80);
        EXPECT_GE(size->height, 40);
        const Window w = the_editor();
        EXPECT_EQ(size_of(w), (std::pair{size->width, size->height}));
        frames(30);  // the plugin draws from its timers
        EXPECT_GT(screenshot(w, p.shot), 0.2);
        close_like_the_user(w);
        frames(1);
        (*inst)->tick();
        EXPECT_FALSE((*inst)->editor_open());
        EXPECT_TRUE(editor_windows().empty());
        auto again = (*inst)->open_editor(0, {});
        ASSERT_TRUE(again) << again.error().display();
        EXPECT_EQ(again->width, size->width);
        EXPECT_EQ(again->height, size->height);
        frames(5);
        (*inst)->close_editor();
        EXPECT_TRUE(editor_windows().empty());
    }
}

// The plug-in host's main loop, run here on a host of this test's own: the
// editor it opens draws from its idle calls (VST2) or its run-loop timer
// (VST3), which the loop's turns run; a size the plugin asks for goes to
// the application as EditorResized, a size the application sets reaches
// the window without one; the window opens centred on the screen, not at
// its corner; and once the user closes it the application is told
// EditorClosed.
TEST_F(Editors, ThePlugInHostsMainLoopDrawsItsEditorAndTellsItsSizesAndItsClosing) {
    using namespace ks_plugins::bridge;
    const struct {
        const char* path;
        PluginFormat format;
        const char* drawn;  // the plugin's count of its editor's idle calls or timer ticks
        std::pair<int, int> size;
    } cases[] = {{KS_TEST_VST2, PluginFormat::Vst2, "idle_calls", {500, 300}},
                 {KS_TEST_VST3, PluginFormat::Vst3, "view_timer", {400, 250}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ks_test::TestPlugin plugin(c.path);
        auto block = SharedBlock::make();
        ASSERT_TRUE(block);
        int answers[2];
        ASSERT_EQ(::pipe2(answers, O_CLOEXEC), 0);
        server::RequestQueue queue;
        auto wake = Event::make();
        ASSERT_TRUE(wake);
        queue.wake = std::move(*wake);
        std::vector<HostMessage> told;
        {
            server::Host host(*block, std::make_shared<server::AudioSlot>(), answers[1]);
            const auto read_told = [&] {
                pollfd p{answers[0], POLLIN, 0};
                std::vector<uint8_t> payload;
                while (::poll(&p, 1, 0) > 0 &&
                       wire::read_frame(answers[0], payload) == wire::FrameStatus::Frame)
                    if (auto message = decode_host_message(payload))
                        told.push_back(std::move(*message));
            };
            // Turns of the loop until `seen`, 400 at most (each sleeps 50 ms at most).
            const auto turns_until = [&](const std::function<bool()>& seen) {
                for (int turn = 0; turn < 400 && !seen(); ++turn) {
                    EXPECT_FALSE(server::main_loop_turn(host, queue));
                    read_told();
                }
                return seen();
            };
            const auto host_told = [&](const HostEvent& event) {
                return std::any_of(told.begin(), told.end(), [&](const HostMessage& m) {
                    const auto* e = std::get_if<HostEvent>(&m);
                    return e != nullptr && *e == event;
                });
            };
            queue.push(1, req::Load{c.path, c.format, std::nullopt, 48000.0, false});
            queue.push(2, req::OpenEditor{0, 0, "editor"});
            ASSERT_TRUE(turns_until([&] { return told.size() >= 2; }));
            const auto* opened = std::get_if<Answer>(&told[1]);
            ASSERT_TRUE(opened);
            ASSERT_TRUE(std::holds_alternative<rep::EditorOpened>(opened->reply));
            const Window w = the_editor();
            EXPECT_EQ(size_of(w), c.size);
            Window child = 0;
            int x = 0;
            int y = 0;
            XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
            EXPECT_EQ(x, (1280 - c.size.first) / 2);
            EXPECT_EQ(y, (800 - c.size.second) / 2);

            EXPECT_TRUE(turns_until([&] { return plugin.get(c.drawn) >= 2; })) << c.drawn;

            // The plugin asks for a size: the window takes it and the application is told.
            if (c.format == PluginFormat::Vst2)
                plugin.call<intptr_t (*)(int32_t, int32_t, intptr_t, void*, float)>("kstest_host")(
                    15, 320, 200, nullptr, 0);
            else
                plugin.call<int (*)(int, int)>("kstest_request_resize")(320, 200);
            EXPECT_TRUE(turns_until([&] { return host_told(ev::EditorResized{320, 200}); }));
            EXPECT_EQ(size_of(w), (std::pair{320, 200}));
            // The application sets a size: at least 80 x 40, and nothing is told back.
            queue.push(3, req::SetEditorSize{30, 10});
            EXPECT_TRUE(turns_until([&] { return size_of(w) == std::pair{80, 40}; }));
            EXPECT_FALSE(host_told(ev::EditorResized{30, 10}));
            EXPECT_FALSE(host_told(ev::EditorResized{80, 40}));

            // Closed by the user through the window manager.
            EXPECT_FALSE(host_told(ev::EditorClosed{}));
            close_like_the_user(w);
            EXPECT_TRUE(turns_until([&] { return host_told(ev::EditorClosed{}); }));
            EXPECT_TRUE(editor_windows().empty());
            queue.push(0, req::Shutdown{});
            EXPECT_TRUE(server::main_loop_turn(host, queue));
        }
        ::close(answers[0]);
        ::close(answers[1]);
    }
}

}  // namespace
