/*
 * Keeps one X connection, a list of open windows and a map of run-loop watches for the whole
 * process, without locks. create() registers a window and its destructor takes it out again.
 * service_editors() carries X events to handle_event(), runs the windows' timers, polls the
 * watched descriptors and then fires the run loop's own timers. editor_wake() reads the same state
 * to tell the caller what to sleep on until the next service. A callback can change the list or
 * the map, so the service loops go over copies and look each entry up again before using it.
 */
#include "plugins/editor.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string_view>
#include <vector>

#include "core/text.hpp"

namespace ks_plugins::win {

namespace {

Display* g_display = nullptr;
// Set by the first display() call whatever its outcome, so a failed connection is not tried again
// and null stays the answer.
bool g_display_tried = false;
// Not owning: create() adds a window and the destructor removes it.
std::vector<EditorWindow*> g_windows;
bool g_closed_by_user = false;  // since the last service

// One entry of the run loop. A timer uses interval_ms and next_ms (steady milliseconds), a
// descriptor watch uses fd.
struct Watch {
    bool timer = false;
    int fd = -1;
    uint64_t interval_ms = 0;
    uint64_t next_ms = 0;
    RunLoopCallback callback;
};
std::map<uint64_t, Watch> g_watches;
// Ids start at 1 and only count up, so the id of a removed watch does not come to mean a newer
// one. service_editors() relies on this when it looks ids up again after a callback.
uint64_t g_next_watch = 1;

// Taken from the steady clock, so a change of the system time neither fires timers early nor holds
// them back.
uint64_t now_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

Atom atom(const char* name) {
    return XInternAtom(g_display, name, False);
}

void fix_size_hints(Window w, int width, int height, bool resizable,
                    std::optional<std::pair<int, int>> at = std::nullopt) {
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr) return;
    hints->flags = PMinSize;
    if (at) {
        hints->flags |= PPosition;
        hints->x = at->first;
        hints->y = at->second;
    }
    hints->min_width = MIN_WIDTH;
    hints->min_height = MIN_HEIGHT;
    // An equal minimum and maximum tell the window manager that the size is fixed; they replace
    // the general minimum set above.
    if (!resizable) {
        hints->flags |= PMaxSize;
        hints->min_width = hints->max_width = width;
        hints->min_height = hints->max_height = height;
    }
    XSetWMNormalHints(g_display, w, hints);
    XFree(hints);
}

// An X error while the owner window is asked for (it may be gone) is
// noted instead of ending the process, as Xlib's own handler would.
bool g_x_error = false;
int note_x_error(Display*, XErrorEvent*) {
    g_x_error = true;
    return 0;
}

// Where a new window of `w` x `h` opens: centred over the owner window when
// it is given and still there, else centred on the screen; never off it.
std::pair<int, int> placement(Window owner, int w, int h) {
    const int screen = DefaultScreen(g_display);
    const int screen_w = DisplayWidth(g_display, screen);
    const int screen_h = DisplayHeight(g_display, screen);
    int x = (screen_w - w) / 2;
    int y = (screen_h - h) / 2;
    if (owner != 0) {
        // The error handler is process-wide and X errors arrive late. This XSync lets errors of
        // earlier requests reach the previous handler, and the one below brings in errors of the
        // owner queries before that handler is put back.
        XSync(g_display, False);
        g_x_error = false;
        auto* previous = XSetErrorHandler(note_x_error);
        XWindowAttributes attrs;
        Window child = 0;
        int ox = 0;
        int oy = 0;
        const bool found = XGetWindowAttributes(g_display, owner, &attrs) != 0 &&
                           XTranslateCoordinates(g_display, owner, RootWindow(g_display, screen), 0,
                                                 0, &ox, &oy, &child) != 0;
        XSync(g_display, False);
        XSetErrorHandler(previous);
        // With the owner at x 200 and 1000 wide, a window 400 wide opens at 200 + (1000 - 400) / 2
        // = 500. If the owner could not be read, the screen-centred values stay.
        if (found && !g_x_error) {
            x = ox + (attrs.width - w) / 2;
            y = oy + (attrs.height - h) / 2;
        }
    }
    // std::clamp needs an upper bound not below the lower one, hence the inner max: a window 2000
    // wide on a screen 1920 wide gets the range 0 to 0 and opens at 0.
    x = std::clamp(x, 0, std::max(screen_w - w, 0));
    y = std::clamp(y, 0, std::max(screen_h - h, 0));
    return {x, y};
}

}  // namespace

void* display() {
    if (!g_display_tried) {
        g_display_tried = true;
        g_display = XOpenDisplay(nullptr);
    }
    return g_display;
}

// The first Xft.dpi line decides, even when its value is unusable. A line "Xft.dpi: 144" gives 144
// / 96 = 1.5.
float content_scale_of(const char* resources) {
    if (resources == nullptr) return 1.0f;
    const std::string_view text(resources);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with("Xft.dpi:")) continue;
        line.remove_prefix(8);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        // strtod needs a terminated string and the view has no end mark of its own, hence the
        // copy. Text without a number reads as 0, and the range test below turns that, NaN and
        // infinity into a scale of 1.
        const double dpi = std::strtod(std::string(line).c_str(), nullptr);
        if (dpi > 0.0 && dpi < 10000.0) return static_cast<float>(dpi / 96.0);
        return 1.0f;
    }
    return 1.0f;
}

float content_scale() {
    if (display() == nullptr) return 1.0f;
    return content_scale_of(XResourceManagerString(g_display));
}

std::expected<std::shared_ptr<EditorWindow>, PluginError> EditorWindow::create(
    const std::string& title, unsigned long owner, int width, int height, bool resizable,
    std::function<void()> on_close, std::filesystem::path plugin_folder) {
    if (display() == nullptr)
        return std::unexpected(
            PluginError{ks_core::text::tr("could not create the editor window")});
    const int w = std::max(width, MIN_WIDTH);
    const int h = std::max(height, MIN_HEIGHT);
    const int screen = DefaultScreen(g_display);
    const auto [x, y] = placement(static_cast<Window>(owner), w, h);
    const Window window = XCreateSimpleWindow(
        g_display, RootWindow(g_display, screen), x, y, static_cast<unsigned>(w),
        static_cast<unsigned>(h), 0, BlackPixel(g_display, screen), BlackPixel(g_display, screen));
    if (window == 0)
        return std::unexpected(
            PluginError{ks_core::text::tr("could not create the editor window")});
    XStoreName(g_display, window, title.c_str());
    // XStoreName sets the older WM_NAME property; this one carries the title marked as UTF-8, and
    // current window managers prefer it.
    XChangeProperty(g_display, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XClassHint class_hint;
    char res_name[] = "kestruneplayer";
    char res_class[] = "KsPluginEditor";
    class_hint.res_name = res_name;
    class_hint.res_class = res_class;
    XSetClassHint(g_display, window, &class_hint);
    Atom delete_window = atom("WM_DELETE_WINDOW");
    // With this protocol set, the window manager asks for a close through a ClientMessage, which
    // handle_event() answers by hiding the window. Without it, closing the window could cut the
    // whole X connection.
    XSetWMProtocols(g_display, window, &delete_window, 1);
    if (owner != 0) XSetTransientForHint(g_display, window, owner);
    fix_size_hints(window, w, h, resizable, std::pair{x, y});
    // These masks bring ConfigureNotify and FocusIn to handle_event(); the close message needs
    // none.
    XSelectInput(g_display, window, StructureNotifyMask | FocusChangeMask);
    XFlush(g_display);

    // The constructor is private, so std::make_shared cannot reach it. The returned pointer is the
    // owner: the window is destroyed when its last copy goes.
    std::shared_ptr<EditorWindow> out(new EditorWindow());
    out->window_ = window;
    out->resizable_ = resizable;
    out->width_ = w;
    out->height_ = h;
    out->folder_ = std::move(plugin_folder);
    out->on_close_ = std::move(on_close);
    g_windows.push_back(out.get());
    return out;
}

EditorWindow::~EditorWindow() {
    // Once out of the list, the window gets no more events, even those still queued for it.
    // Destroying the X window also destroys child windows that are still inside it.
    std::erase(g_windows, this);
    if (g_display != nullptr && window_ != 0) {
        XDestroyWindow(g_display, window_);
        XSync(g_display, False);
    }
}

void EditorWindow::resize_client(int width, int height) {
    const int w = std::max(width, MIN_WIDTH);
    const int h = std::max(height, MIN_HEIGHT);
    busy_ = true;
    // The hints go first: on a window of fixed size, the old ones would still pin it to the former
    // size when the resize request arrives.
    fix_size_hints(window_, w, h, resizable_);
    XResizeWindow(g_display, window_, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XSync(g_display, False);
    // Stored at once, so that the ConfigureNotify answering this request finds the same size in
    // handle_event() and is not passed on as a user's resize.
    width_ = w;
    height_ = h;
    busy_ = false;
    // The callback may call resize_client() again: the window takes that size, but the callback is
    // not entered a second time.
    if (on_size_changed_ && !in_size_changed_) {
        in_size_changed_ = true;
        on_size_changed_(width, height);
        in_size_changed_ = false;
    }
}

void EditorWindow::set_client_size(int width, int height) {
    const int w = std::max(width, MIN_WIDTH);
    const int h = std::max(height, MIN_HEIGHT);
    // width_ and height_ keep the old size here, so the ConfigureNotify that follows differs from
    // them and reaches on_user_resize_.
    fix_size_hints(window_, w, h, resizable_);
    XResizeWindow(g_display, window_, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XFlush(g_display);
}

void EditorWindow::set_resizable(bool on) {
    busy_ = true;
    resizable_ = on;
    // A window turned fixed is pinned to the last recorded size; the server is not asked for the
    // current one.
    fix_size_hints(window_, std::max(width_, MIN_WIDTH), std::max(height_, MIN_HEIGHT), on);
    XFlush(g_display);
    busy_ = false;
}

void EditorWindow::show() {
    busy_ = true;
    XMapRaised(g_display, window_);
    XSync(g_display, False);
    busy_ = false;
}

std::pair<int, int> EditorWindow::client_size() const {
    XWindowAttributes attrs;
    if (XGetWindowAttributes(g_display, window_, &attrs) == 0) return {width_, height_};
    return {attrs.width, attrs.height};
}

bool EditorWindow::has_child() const {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(g_display, window_, &root, &parent, &children, &count) == 0) return false;
    // Xlib allocates the child list, so it has to be freed although only the count is used.
    if (children != nullptr) XFree(children);
    return count > 0;
}

void EditorWindow::set_on_timer(std::function<void()> tick, int interval_ms) {
    on_timer_ = std::move(tick);
    timer_ms_ = interval_ms;
    // The first tick comes a full interval from now. An interval of 0 or less leaves the timer
    // off, which run_timer() and timer_due() both check.
    next_timer_ms_ = now_ms() + static_cast<uint64_t>(interval_ms);
}

void EditorWindow::set_on_user_resize(std::function<void(int, int)> resized) {
    on_user_resize_ = std::move(resized);
}

void EditorWindow::set_on_size_changed(std::function<void(int, int)> changed) {
    on_size_changed_ = std::move(changed);
}

void EditorWindow::handle_event(const void* raw) {
    const auto& ev = *static_cast<const XEvent*>(raw);
    switch (ev.type) {
        case ClientMessage:
            if (static_cast<Atom>(ev.xclient.data.l[0]) == atom("WM_DELETE_WINDOW")) {
                // The window is only unmapped, so show() can bring it back. closed_ is set before
                // on_close_ runs, so the callback already sees closed() as true; the global flag
                // becomes the result of service_editors().
                closed_ = true;
                g_closed_by_user = true;
                XUnmapWindow(g_display, window_);
                XFlush(g_display);
                if (on_close_) on_close_();
            }
            break;
        case ConfigureNotify:
            if (busy_) break;
            // ConfigureNotify also comes when a window only moves, so an unchanged size goes no
            // further.
            if (ev.xconfigure.width != width_ || ev.xconfigure.height != height_) {
                width_ = ev.xconfigure.width;
                height_ = ev.xconfigure.height;
                if (on_user_resize_ && !in_user_resize_) {
                    in_user_resize_ = true;
                    on_user_resize_(width_, height_);
                    in_user_resize_ = false;
                }
            }
            break;
        case FocusIn:
            editor_activated(folder_);
            break;
        default:
            break;
    }
}

void EditorWindow::run_timer(uint64_t now) {
    if (!on_timer_ || timer_ms_ <= 0 || in_timer_ || now < next_timer_ms_) return;
    // Counted from now and not from the missed due time, so late ticks are dropped instead of made
    // up: due at 100 with interval 30 but run at 175, it ticks once and is next due at 205.
    next_timer_ms_ = now + static_cast<uint64_t>(timer_ms_);
    in_timer_ = true;
    on_timer_();
    in_timer_ = false;
}

std::optional<uint64_t> EditorWindow::timer_due() const {
    if (!on_timer_ || timer_ms_ <= 0) return std::nullopt;
    return next_timer_ms_;
}

bool editors_open() {
    return !g_windows.empty() || !g_watches.empty();
}

bool service_editors() {
    if (g_display != nullptr) {
        // XPending sends buffered requests and counts the events that can be read without
        // blocking, so XNextEvent has one to return.
        while (XPending(g_display) > 0) {
            XEvent ev;
            XNextEvent(g_display, &ev);
            // The search compares pointer values only, so a window destroyed by an earlier handler
            // is passed over before handle() would read it.
            for (EditorWindow* w : std::vector<EditorWindow*>(g_windows))
                if (std::find(g_windows.begin(), g_windows.end(), w) != g_windows.end() &&
                    w->handle() == ev.xany.window)
                    w->handle_event(&ev);
        }
        const uint64_t now = now_ms();
        for (EditorWindow* w : std::vector<EditorWindow*>(g_windows))
            if (std::find(g_windows.begin(), g_windows.end(), w) != g_windows.end())
                w->run_timer(now);
        XFlush(g_display);
    }
    // The run loop's descriptors and timers, as they were before the first
    // callback: a callback may add or remove watches, and one removed
    // meanwhile is passed over.
    std::vector<std::pair<uint64_t, std::size_t>> fd_watches;  // (watch, index in fds)
    std::vector<pollfd> fds;
    std::vector<uint64_t> timers;
    for (const auto& [id, w] : g_watches) {
        if (w.timer) {
            timers.push_back(id);
        } else {
            fd_watches.emplace_back(id, fds.size());
            fds.push_back(pollfd{w.fd, POLLIN, 0});
        }
    }
    // A timeout of 0 only samples the descriptors. If poll fails, revents keeps its initial 0 and
    // no handler runs in this pass.
    if (!fds.empty()) (void)poll(fds.data(), fds.size(), 0);
    for (const auto& [id, index] : fd_watches) {
        const auto it = g_watches.find(id);
        if (it == g_watches.end() || (fds[index].revents & (POLLIN | POLLHUP)) == 0) continue;
        // Copied, because the callback may remove its own watch, which would destroy the stored
        // function while it runs.
        RunLoopCallback cb = it->second.callback;
        cb();
    }
    const uint64_t now = now_ms();
    for (const uint64_t id : timers) {
        const auto it = g_watches.find(id);
        if (it == g_watches.end() || now < it->second.next_ms) continue;
        // Set before the call, since the iterator may no longer be valid after it. A timer with
        // interval 0 runs once in each service, not in a loop, because the ids were collected
        // beforehand.
        it->second.next_ms = now + it->second.interval_ms;
        RunLoopCallback cb = it->second.callback;
        cb();
    }
    // Reads and clears the flag together, so a close is reported by one service only.
    return std::exchange(g_closed_by_user, false);
}

EditorWake editor_wake(int limit_ms) {
    EditorWake wake;
    std::optional<uint64_t> due;
    const auto sooner = [&](uint64_t at) { due = due ? std::min(*due, at) : at; };
    if (g_display != nullptr) {
        wake.fds.push_back(ConnectionNumber(g_display));
        for (const EditorWindow* w : g_windows)
            if (const auto at = w->timer_due()) sooner(*at);
    }
    for (const auto& [id, w] : g_watches) {
        if (w.timer)
            sooner(w.next_ms);
        else
            wake.fds.push_back(w.fd);
    }
    wake.timeout_ms = std::max(limit_ms, 0);
    // Events already read from the connection wake nothing: served at once.
    if (g_display != nullptr && XEventsQueued(g_display, QueuedAlready) > 0) wake.timeout_ms = 0;
    // With a limit of 16 at time 1000, a timer due at 1005 gives 5, one due at 1040 gives 16 and
    // one overdue since 990 gives 0. The comparison before the subtraction keeps the unsigned
    // difference from wrapping.
    if (due) {
        const uint64_t now = now_ms();
        const uint64_t until = *due > now ? *due - now : 0;
        wake.timeout_ms =
            static_cast<int>(std::min<uint64_t>(until, static_cast<uint64_t>(wake.timeout_ms)));
    }
    return wake;
}

uint64_t add_timer(uint64_t interval_ms, RunLoopCallback tick) {
    const uint64_t id = g_next_watch++;
    g_watches[id] = Watch{true, -1, interval_ms, now_ms() + interval_ms, std::move(tick)};
    return id;
}

uint64_t add_fd_watch(int fd, RunLoopCallback ready) {
    const uint64_t id = g_next_watch++;
    g_watches[id] = Watch{false, fd, 0, 0, std::move(ready)};
    return id;
}

// An unknown or already removed id does nothing. A callback may remove its own watch or another
// one.
void remove_watch(uint64_t id) {
    g_watches.erase(id);
}

}  // namespace ks_plugins::win
