/*
 * Looks at other programs' windows through one Xlib connection, which the constructor opens and
 * the destructor closes. A caller turns a title into a window id with find_window and passes that
 * id to the other methods. Each of those asks the server afresh, so an id whose window has since
 * closed gives an empty or default result. The two methods that act on a window send their
 * request, flush it and wait for no answer. The methods use the connection without testing it, so
 * ok() has to be true before they are called.
 */
#include "x_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ks_test {

namespace {

Display* as_display(void* d) {
    return static_cast<Display*>(d);
}

// Xlib allocates the name, so it is copied into a string and given back with XFree. A window
// without a name gives nullopt, which never equals a title, not even an empty one.
std::optional<std::string> window_name(Display* d, Window w) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) == 0 || name == nullptr) return std::nullopt;
    std::string out = name;
    XFree(name);
    return out;
}

// A window may go away while it is looked at (a plugin's window closing):
// Xlib's own handler would end the test's process for it.
int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

XDisplay::XDisplay(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    // The handler belongs to the whole process, not to this connection, and stays set after the
    // object is gone. With it in place, a request on a vanished window just returns its failure
    // value.
    XSetErrorHandler(ignore_x_error);
}

XDisplay::~XDisplay() {
    if (display_ != nullptr) XCloseDisplay(as_display(display_));
}

namespace {

// The viewable window titled `title` among `parent`'s children, looking
// `depth` levels down (a window manager's frame holds the window it frames).
Window find_below(Display* d, Window parent_window, const std::string& title, int depth) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, parent_window, &root, &parent, &children, &count) == 0) return 0;
    Window found = 0;
    // All direct children are tried before any of them is searched deeper, so a match nearer the
    // parent wins.
    for (unsigned i = 0; i < count && found == 0; ++i) {
        XWindowAttributes a;
        if (window_name(d, children[i]) == title && XGetWindowAttributes(d, children[i], &a) &&
            a.map_state == IsViewable)
            found = children[i];
    }
    for (unsigned i = 0; i < count && found == 0 && depth > 0; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable)
            found = find_below(d, children[i], title, depth - 1);
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

std::optional<std::pair<int, int>> XDisplay::screen_position(unsigned long window) const {
    Display* d = as_display(display_);
    int x = 0, y = 0;
    Window child = 0;
    if (XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child) == 0)
        return std::nullopt;
    return std::pair{x, y};
}

std::optional<int> XDisplay::title_bar_height(unsigned long window) const {
    Display* d = as_display(display_);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The call can succeed on a window without the property; data is then null, hence the second
    // test.
    if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                           XA_CARDINAL, &type, &format, &items, &after, &data) != Success ||
        data == nullptr)
        return std::nullopt;
    std::optional<int> top;
    // The extents come in the order left, right, top, bottom, so {1, 1, 24, 1} gives 24. Xlib
    // hands format-32 items over as longs, even where a long is 64 bits.
    if (format == 32 && items == 4) top = static_cast<int>(reinterpret_cast<const long*>(data)[2]);
    XFree(data);
    return top;
}

bool XDisplay::window_manager_running() const {
    Display* d = as_display(display_);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d),
                           XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &items, &after, &data) != Success)
        return false;
    const bool running = data != nullptr && items == 1;
    if (data) XFree(data);
    return running;
}

unsigned long XDisplay::find_window(const std::string& title) const {
    Display* d = as_display(display_);
    // Depth 2 covers three levels below the root: its children, their children and one level more.
    return find_below(d, DefaultRootWindow(d), title, 2);
}

std::optional<XWindowFacts> XDisplay::facts(unsigned long window) const {
    Display* d = as_display(display_);
    XWindowFacts out;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, window, &a)) return std::nullopt;
    out.width = a.width;
    out.height = a.height;
    XClassHint hint{};
    if (XGetClassHint(d, window, &hint)) {
        out.class_name = hint.res_class ? hint.res_class : "";
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    XSizeHints sizes{};
    long supplied = 0;
    // Without PMinSize the window has set no minimum, and both fields stay 0.
    if (XGetWMNormalHints(d, window, &sizes, &supplied) && (sizes.flags & PMinSize)) {
        out.min_width = sizes.min_width;
        out.min_height = sizes.min_height;
    }
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* icon = nullptr;
    // Only the first two items, width and height, are fetched. For a 64 by 64 icon the 4096 pixels
    // stay behind as 16384 bytes, which gives icon_pixels 4096.
    if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_ICON", False), 0, 2, False,
                           XA_CARDINAL, &type, &format, &items, &left, &icon) == Success &&
        items == 2) {
        // Format-32 items are longs here; what is left is counted in bytes
        // of the server's 32-bit items.
        out.icon_width = static_cast<int>(reinterpret_cast<long*>(icon)[0]);
        out.icon_height = static_cast<int>(reinterpret_cast<long*>(icon)[1]);
        out.icon_pixels = left / 4;
    }
    if (icon) XFree(icon);
    return out;
}

ks_platform::window::Image XDisplay::picture(unsigned long window) const {
    Display* d = as_display(display_);
    ks_platform::window::Image image;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, window, &a)) return image;
    // Xlib gives null here when the window can't be read, for instance because it is not mapped;
    // the image is then returned empty.
    XImage* x = XGetImage(d, window, 0, 0, static_cast<unsigned>(a.width),
                          static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (x == nullptr) return image;
    image.width = a.width;
    image.height = a.height;
    image.rgba.resize(static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height) * 4);
    for (int y = 0; y < a.height; ++y)
        for (int xx = 0; xx < a.width; ++xx) {
            const unsigned long p = XGetPixel(x, xx, y);
            // Rows are packed without padding: in a window 10 wide, the pixel at x 3, y 2 starts
            // at byte (2 * 10 + 3) * 4 = 92.
            std::uint8_t* out =
                image.rgba.data() +
                (static_cast<std::size_t>(y) * static_cast<std::size_t>(a.width) +
                 static_cast<std::size_t>(xx)) *
                    4;
            // Red is taken from the high byte of the low 24 bits, so 0x336699 becomes 0x33, 0x66,
            // 0x99. Alpha is always written as opaque.
            out[0] = static_cast<std::uint8_t>((p >> 16) & 0xff);
            out[1] = static_cast<std::uint8_t>((p >> 8) & 0xff);
            out[2] = static_cast<std::uint8_t>(p & 0xff);
            out[3] = 255;
        }
    XDestroyImage(x);
    return image;
}

void XDisplay::ask_to_close(unsigned long window) const {
    Display* d = as_display(display_);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, which itself decides whether to close.
    XSendEvent(d, window, False, NoEventMask, &e);
    XFlush(d);
}

void XDisplay::set_minimized(unsigned long window, bool minimized) const {
    Display* d = as_display(display_);
    const Atom wm_state = XInternAtom(d, "WM_STATE", False);
    // Format 32 data must be passed as an array of longs. The second item is the icon window, 0
    // for none.
    const long value[2] = {minimized ? IconicState : NormalState, 0};
    XChangeProperty(d, window, wm_state, wm_state, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value), 2);
    // Xlib buffers requests, and no reply is read here that would push this one out.
    XFlush(d);
}

}  // namespace ks_test
