#include "app/shell/app_window.hpp"
#include "app/shell/frame_cost.hpp"
#include "app/shell/rows_log.hpp"
#include "app/ui/chat/chat_panels.hpp"
#include "app/ui/views.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "app/app/app.hpp"
#include "app/pump/gui_toolkit.hpp"
#include "app/ui/chat/chat_panel.hpp"
#include "app/ui/console/console.hpp"
#include "app/ui/devices/devices_panel.hpp"
#include "app/ui/dj/dj_view.hpp"
#include "app/ui/frame/frame.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/lyrics/lyrics_panel.hpp"
#include "app/ui/player/player_view.hpp"
#include "app/ui/playlist/panel.hpp"
#include "app/ui/rack/rack_view.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/glyph_loader.hpp"
#include "core/ffmpeg_library.hpp"
#include "core/logging.hpp"
#include "platform/gui/boxed_glyphs.hpp"
#include "platform/gui/context.hpp"
#include "platform/process/termination.hpp"
#include "plugins/editor.hpp"

namespace kestruneplayer::shell {

namespace gui = ks_platform::gui;
namespace window = ks_platform::window;

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer">();
}

// The longest the editors of plugins wait between two services.
constexpr int EDITOR_WAKE_MS = 50;

// With the "kestruneplayer::glyphs" log at debug, the count of glyphs the
// first counted frame drew as boxes (characters its fonts lack), then each
// change of it, a frame at least every quarter of a second while it is
// above 0.
void note_boxed_glyphs(gui::Context& ctx) {
    static const auto& glyphs = ks_core::logging::module<"kestruneplayer::glyphs">();
    // Frames counted so far (1: the last frame was the first), the last count logged.
    static int counted = 0;
    static std::size_t last = 0;
    const bool on = glyphs.enabled(ks_core::logging::Level::debug);
    if (on && counted > 0 && (counted == 1 || gui::boxed_glyphs() != last)) {
        last = gui::boxed_glyphs();
        glyphs.debug("frame {}: the last frame drew {} glyphs as boxes", ctx.frame_number(), last);
    }
    if (on) counted = std::min(counted + 1, 2);
    gui::count_boxed_glyphs(on);
    // While boxes show, frames keep coming, so that the log follows them.
    if (on && gui::boxed_glyphs() > 0) ctx.request_repaint_after(0.25);
}

// One frame of the application: the per-frame logic (the pump and the
// repaint rule), then the drawing, whose size and full-screen requests the
// window carries out.
void app_frame(App& application, gui::Context& ctx, window::Window& win,
               ui::theme::GlyphLoader& glyphs) {
    note_boxed_glyphs(ctx);
    app::GuiToolkit toolkit(ctx, &win);
    application.logic(toolkit);
    // A frame that only the player's movement brought paints its moving
    // areas alone; once anything else moves, the next frame is whole, at
    // once.
    if (ctx.live_frame()) {
        ctx.paint_live_areas();
        if (!application.only_player_moves) ctx.request_repaint_after(0.0);
        if (std::exchange(application.close_requested, false)) win.request_close();
        glyphs.after_frame(ctx);
        return;
    }
    // A window that cannot be seen (minimized, or hidden in the tray) builds
    // no interface: only the program's work goes on.
    if (!win.frame_seen()) {
        ctx.keep_last_built_frame();
        if (std::exchange(application.close_requested, false)) win.request_close();
        glyphs.after_frame(ctx);
        return;
    }
    const auto [width, height] = win.size();
    const bool full_screen = win.full_screen();
    const ui::frame::FrameInput input{
        .viewport = {.inner = {static_cast<float>(width), static_cast<float>(height)},
                     .maximized_or_full_screen = full_screen || win.maximized()},
        .full_screen = full_screen,
        .dropped = win.take_dropped_paths(),
    };
    // The views and panels join the frame's contents as they are built.
    ui::frame::FrameContents contents;
    contents.dock.lyrics = ui::lyrics::show_panel;
    contents.dock.chat = [](App& app, gui::Ui& area) { ui::chat::chat_panel(app, area); };
    contents.player = [](App& app, gui::Ui& area) { ui::show_player_view(app, area); };
    contents.dj = [](App& app, gui::Ui& area) { ui::dj::show_dj_view(app, area); };
    contents.dock.playlist = ui::playlist::show_tab_bar;
    contents.dock.devices = ui::devices::show;
    contents.dock.mixer = ui::console::show_output;
    contents.dock.rack = ui::rack::show_rack;
    contents.dock.machine = ui::rack::show_machine;
    const ui::frame::FrameOutput out = ui::frame::draw_frame(application, ctx, input, contents);
    // Live frames may follow while only the player moves and nothing is in
    // the user's hands.
    ctx.allow_live_frames(application.only_player_moves && input.dropped.empty() &&
                          !out.toggle_full_screen && !out.size.inner_size);
    if (out.size.min_size) win.set_min_size(out.size.min_size->x, out.size.min_size->y);
    // A minimised window has no inner area to keep the width of.
    if (out.size.inner_size && out.size.inner_size->x >= 1.0f)
        win.set_inner_size(out.size.inner_size->x, out.size.inner_size->y);
    if (out.toggle_full_screen) win.set_full_screen(!full_screen);
    if (std::exchange(application.close_requested, false)) win.request_close();
    // A language chosen this frame brings its fonts (the atlas is rebuilt
    // between frames).
    if (auto fonts = std::exchange(ui::views(application).language_fonts, std::nullopt)) {
        ui::theme::install_fonts(ctx, *fonts, false);
        ctx.request_repaint_after(0.0);
    }
    // Characters the atlas lacked get their glyphs, drawn once they are ready.
    glyphs.after_frame(ctx);
}

// What the start-up made: the application, or why there is none.
struct Started {
    std::unique_ptr<App> app;
    std::string error = "the start-up did not run";
};

// Out of line: GCC 12 warns falsely about the expected's destruction when
// it is inlined into the lambda that calls it.
[[gnu::noinline]] void start_app_into(Started& out, gui::Context& ctx, app::LaunchRecord launch) {
    auto made = app::create_app(ctx, std::move(launch));
    if (made)
        out.app = std::move(*made);
    else
        out.error = made.error().display();
}

}  // namespace

std::expected<ExitWarnings, std::string> run_app_window(app::LaunchRecord launch,
                                                window::WindowOptions options) {
    // The UI context outlives the window, and the window the application.
    // The window is mapped once the application can draw into it: the
    // desktop never shows it black while the program starts.
    gui::Context ctx;
    ui::theme::GlyphLoader glyphs;
    ui::use_language_line_breaking_in_hover_texts();
    const bool visible = options.visible;
    options.visible = false;

    // A signal that asks the program to end closes the window at the next
    // frame (start-up finishes first), so that the on-exit step runs.
    auto ending = std::make_shared<std::atomic<int>>(0);
    ks_platform::process::TerminationSignals* termination = launch.termination;
    if (termination)
        termination->set_handler([ending, wake = ctx.repaint_callback()](int signal) {
            ending->store(signal);
            wake();
        });

    // The application starts while the window and its GL context are made
    // (loading a software GL driver takes a good part of a second), so that
    // the first frame comes as early as both allow.
    Started started;
    std::function<void()> first_frame_shown = std::move(launch.first_frame_shown);
    auto opened = window::Window::open(ctx, std::move(options),
                                       [&] { start_app_into(started, ctx, std::move(launch)); });
    if (!opened) return std::unexpected(opened.error());
    std::unique_ptr<window::Window> win = std::move(*opened);
    if (!started.app) return std::unexpected(started.error);
    std::unique_ptr<App> application = std::move(started.app);
    // Made on the window's start-up thread, which has ended: the thread
    // that runs it from now on is the UI thread.
    application->ui_thread.move_here();
    if (visible) win->set_visible(true);
    // The player's pictures become textures of this window.
    window::Window* w = win.get();
    ui::views(*application).player_view.pictures.textures = {
        [w](std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
            return w->make_texture(width, height, rgba);
        },
        [w](gui::TextureId texture) { w->free_texture(texture); },
        [w](std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
            return w->make_texture(width, height, rgba, window::TextureFilter::nearest);
        }};
    // Plugin editors open over this window.
    application->window_id = w->x11_id();
    // A picture pasted into the chat comes from this window's clipboard.
    ui::chat::chat_view_state(*application).clipboard = w->clipboard_reader();

    // The plugins' editor windows between frames: their idle timers, run-loop
    // timers and descriptors, and their X events (a close button), at most
    // 50 ms apart while one is open; a window the user closed brings a frame.
    win->set_between_frames([repaint = ctx.repaint_callback()]() -> std::optional<double> {
        if (!ks_plugins::win::editors_open()) return std::nullopt;
        if (ks_plugins::win::service_editors()) repaint();
        return ks_plugins::win::editor_wake(EDITOR_WAKE_MS).timeout_ms / 1000.0;
    });
    FrameCostLog frame_costs = FrameCostLog::from_environment();
    RowsLog rows_log = RowsLog::from_environment();
    // FFmpeg's libraries are opened once the first frame is shown: the
    // loader's lock, held while they load, would hold the drawing thread
    // (its shader compiler looks symbols up) and the first frame with it. A
    // file decoded before then (the last session's track) opens them itself,
    // and this thread waits for that load.
    win->on_first_frame_shown([&threads = application->tasks.threads,
                               then = std::move(first_frame_shown)] {
        if (then) then();
        auto spawned = threads.spawn("ks-ffmpeg-load", [] { (void)ks_core::ffmpeg::load(); });
        if (!spawned) log().warn("FFmpeg is opened at the first decode: {}", spawned.error().what());
    });
    win->run([&](gui::Context& frame_ctx) {
        frame_costs.frame_starts();
        if (const int signal = ending->exchange(0)) {
            log().info("{} received: ending as when the window is closed", ::strsignal(signal));
            win->request_close();
        }
        app_frame(*application, frame_ctx, *win, glyphs);
        rows_log.frame_ended(*application);
    });
    win->on_first_frame_shown({});
    on_exit(*application);
    ExitWarnings warnings = std::move(application->exit_warnings);
    application.reset();
    // The program is ending anyway: a later signal waits for it.
    if (termination) termination->set_handler([](int) {});
    return warnings;
}

}  // namespace kestruneplayer::shell
