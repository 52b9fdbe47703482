/*
 * Fetches a picture from the X11 selection by two conversions on one short-lived connection: first
 * the list of offered targets, then the bytes of the preferred one. Both go through the same path:
 * the request, a wait for the notify event, then the property read and deleted, repeated piece by
 * piece when the answer comes incrementally. Both share one deadline, one window and one property,
 * so they must run one after the other. A BMP answer finally gets its file header if it lacks one,
 * while PNG bytes are returned as they came.
 */
#include "platform/window/clipboard_picture.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
// The display record whole, for the connection's resource mask (from the
// server's set-up), which Xlib has no function for.
#include <X11/Xlibint.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ks_platform::window {

namespace {

using Clock = std::chrono::steady_clock;

// Little-endian, as BMP fields are, whatever the machine's own order. There is no bounds check:
// the caller must know that `at + 3` lies inside `b`, which `bmp_file` ensures by turning away
// anything under 40 bytes.
std::uint32_t read_u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint16_t read_u16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

void put_u32(std::uint8_t* to, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) to[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Errors of our own requests (a property gone while it is read) are not
// the end of the program, as Xlib's own handler would make them.
int ignore_error(Display*, XErrorEvent*) {
    return 0;
}

// Holds the connection for as long as one fetch takes, with a tiny window that is never mapped and
// exists to be the requestor of the selection and the holder of its property. When `ok()` is
// false, no other method may be called.
class Connection {
  public:
    Connection() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        // Xlib has one error handler for the whole process, so the former one is kept and put back
        // by the destructor.
        previous_handler_ = XSetErrorHandler(ignore_error);
        const Window root = DefaultRootWindow(display_);
        window_ = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
        // The pieces of an incremental answer are announced by property events, which arrive only
        // if selected here. SelectionNotify needs no mask.
        XSelectInput(display_, window_, PropertyChangeMask);
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
        targets_ = XInternAtom(display_, "TARGETS", False);
        incr_ = XInternAtom(display_, "INCR", False);
        property_ = XInternAtom(display_, "KS_CLIPBOARD_PICTURE", False);
    }
    ~Connection() {
        if (!display_) return;
        XDestroyWindow(display_, window_);
        // Waits until the server has handled every request, so that late errors still meet
        // `ignore_error` and not the restored handler.
        XSync(display_, False);
        XSetErrorHandler(previous_handler_);
        XCloseDisplay(display_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return display_ != nullptr; }
    Display* display() const { return display_; }
    Atom atom(const char* name) const { return XInternAtom(display_, name, False); }
    Atom clipboard() const { return clipboard_; }
    Atom targets() const { return targets_; }

    // The owner's answer for `target`: its type and bytes; none when it
    // refuses, does not answer before `deadline` or sends too much.
    struct Answer {
        Atom type = None;
        int format = 0;
        // Items of format 32 lie here as `long`s, 8 bytes each where a `long` has 64 bits, not as
        // the 4 bytes the protocol sends.
        std::vector<std::uint8_t> bytes;
    };
    std::optional<Answer> convert(Atom target, Clock::time_point deadline) {
        // Clears what an earlier conversion may have left, so that what is read later belongs to
        // this request.
        XDeleteProperty(display_, window_, property_);
        XConvertSelection(display_, clipboard_, target, property_, window_, CurrentTime);
        XFlush(display_);
        XEvent event;
        if (!wait_for(deadline, event, [&](const XEvent& e) {
                return e.type == SelectionNotify && e.xselection.requestor == window_;
            }))
            return std::nullopt;
        if (event.xselection.property == None) return std::nullopt;
        auto first = take_property();
        if (!first) return std::nullopt;
        if (first->type != incr_) return first;
        // The owner sends a large answer in pieces: each one put into the
        // property after we deleted the last, an empty one at the end.
        Answer whole;
        // Reading the INCR property also deleted it, which tells the owner to begin. The event for
        // that first property came before SelectionNotify and was dropped by the wait above, so
        // the next new value is a real piece. Pieces of 200000, 100000 and 0 bytes give an answer
        // of 300000.
        while (true) {
            if (!wait_for(deadline, event, [&](const XEvent& e) {
                    return e.type == PropertyNotify && e.xproperty.window == window_ &&
                           e.xproperty.atom == property_ && e.xproperty.state == PropertyNewValue;
                }))
                return std::nullopt;
            auto piece = take_property();
            if (!piece) return std::nullopt;
            if (piece->bytes.empty()) return whole;
            whole.type = piece->type;
            whole.format = piece->format;
            if (whole.bytes.size() + piece->bytes.size() > CLIPBOARD_PICTURE_LIMIT)
                return std::nullopt;
            whole.bytes.insert(whole.bytes.end(), piece->bytes.begin(), piece->bytes.end());
        }
    }

  private:
    // Events that don't match are taken off the queue and lost, and `out` is overwritten by them,
    // so it means something only after true.
    template <typename Match>
    bool wait_for(Clock::time_point deadline, XEvent& out, Match match) {
        while (true) {
            // Xlib's own queue is emptied before polling: an event already read from the socket
            // would not wake `poll`.
            while (XPending(display_) > 0) {
                XNextEvent(display_, &out);
                if (match(out)) return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd p{ConnectionNumber(display_), POLLIN, 0};
            // A signal merely starts another round, with the time left worked out anew from the
            // deadline.
            if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
        }
    }

    // Reads and deletes our property, in slices of the server's size.
    std::optional<Answer> take_property() {
        Answer answer;
        long offset = 0;  // in 32-bit units, as the protocol counts
        while (true) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            // Asks for up to 65536 units, 256 KiB, at a time, without deleting, so that the rest
            // stays readable at the next offset.
            if (XGetWindowProperty(display_, window_, property_, offset, 1 << 16, False,
                                   AnyPropertyType, &type, &format, &items, &after,
                                   &data) != Success) {
                return std::nullopt;
            }
            answer.type = type;
            answer.format = format;
            // Xlib hands 32-bit items over as longs.
            const std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? 2 : 1;
            const std::size_t size = items * unit;
            if (answer.bytes.size() + size > CLIPBOARD_PICTURE_LIMIT) {
                if (data) XFree(data);
                XDeleteProperty(display_, window_, property_);
                return std::nullopt;
            }
            if (data) {
                answer.bytes.insert(answer.bytes.end(), data, data + size);
                XFree(data);
            }
            if (after == 0 || type == None) break;
            // For example, 262144 items of format 8 advance the offset by 262144 * 8 / 32 = 65536
            // units. The protocol's item size counts here, not `unit`.
            offset += static_cast<long>(format == 0 ? 0 : items * format / 32);
        }
        // Deleted once all slices are read; in an incremental transfer this is also the signal for
        // the owner's next piece.
        XDeleteProperty(display_, window_, property_);
        XFlush(display_);
        return answer;
    }

    Display* display_ = nullptr;
    XErrorHandler previous_handler_ = nullptr;
    Window window_ = 0;
    Atom clipboard_ = None;
    Atom targets_ = None;
    Atom incr_ = None;
    Atom property_ = None;
};

}  // namespace

// Our preference decides, not the owner's order: a list with image/bmp before image/png still
// gives png.
std::optional<PictureTarget> pick_picture_target(std::span<const std::string> targets) {
    const auto has = [&](std::string_view name) {
        return std::find(targets.begin(), targets.end(), name) != targets.end();
    };
    if (has("image/png")) return PictureTarget::png;
    if (has("image/bmp")) return PictureTarget::bmp;
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> bmp_file(std::vector<std::uint8_t> bytes) {
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return bytes;
    if (bytes.size() <= 39) return std::nullopt;
    const std::uint32_t header = read_u32(bytes, 0);
    std::size_t masks = 0;
    std::size_t palette = 0;
    if (header == 12) {  // the old core header: 3-byte palette entries
        const std::uint16_t bits = read_u16(bytes, 10);
        // A core header with 8 bits per pixel has 256 * 3 = 768 palette bytes, so its pixels start
        // at 14 + 12 + 768 = 794.
        palette = bits <= 8 ? (std::size_t{1} << bits) * 3 : 0;
    } else if (header == 40 || header == 52 || header == 56 || header == 64 || header == 108 ||
               header == 124) {
        const std::uint16_t bits = read_u16(bytes, 14);
        const std::uint32_t compression = read_u32(bytes, 16);
        const std::uint32_t used = read_u32(bytes, 32);
        // Only the plain info header keeps its colour masks after itself.
        if (header == 40 && compression == 3) masks = 12;
        if (header == 40 && compression == 6) masks = 16;
        // A count of zero means the full palette for the depth, and none above 8 bits. An 8-bit
        // picture with a 40-byte header thus has 1024 palette bytes and pixels at 1078; a 24-bit
        // one has them at 54.
        const std::size_t colours = used != 0 ? used : bits <= 8 ? (std::size_t{1} << bits) : 0;
        if (colours > 256) return std::nullopt;
        palette = colours * 4;
    } else {
        return std::nullopt;
    }
    const std::size_t pixels = 14 + header + masks + palette;
    const std::size_t size = 14 + bytes.size();
    // The pixel offset must not pass the end of the file, and the size must fit the header's
    // 32-bit field.
    if (pixels > size || size > 0xFFFFFFFFu) return std::nullopt;
    std::vector<std::uint8_t> file(14);
    file[0] = 'B';
    file[1] = 'M';
    put_u32(file.data() + 2, static_cast<std::uint32_t>(size));
    put_u32(file.data() + 10, static_cast<std::uint32_t>(pixels));
    file.insert(file.end(), bytes.begin(), bytes.end());
    return file;
}

std::optional<std::vector<std::uint8_t>> clipboard_picture(unsigned long own_window,
                                                           std::chrono::milliseconds wait) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return std::nullopt;
    Connection x;
    if (!x.ok()) return std::nullopt;
    const Window owner = XGetSelectionOwner(x.display(), x.clipboard());
    // Our own windows offer only text, and would answer on the very thread
    // that waits here. The toolkit may own the clipboard through a window of
    // its own beside `own_window`: every window of one client shares the
    // bits of its id above the server's resource mask.
    const XID client_bits =
        ~static_cast<XID>(reinterpret_cast<const _XDisplay*>(x.display())->resource_mask);
    // With a resource mask of 0x1fffff, windows 0x2a00003 and 0x2a00010 both reduce to 0x2a00000
    // and so belong to one client.
    if (owner == None || (own_window != 0 && (owner & client_bits) == (own_window & client_bits)))
        return std::nullopt;
    // A point in time, not a length: if the list takes 400 ms of 1500, the picture has 1100 left.
    const auto deadline = Clock::now() + wait;

    const auto offered = x.convert(x.targets(), deadline);
    if (!offered || offered->format != 32) return std::nullopt;
    std::vector<std::string> names;
    // Counts in `long`s because that is how `take_property` stores format 32.
    const std::size_t count = offered->bytes.size() / sizeof(long);
    for (std::size_t i = 0; i < count; ++i) {
        long atom = 0;
        std::memcpy(&atom, offered->bytes.data() + i * sizeof(long), sizeof(long));
        if (atom == 0) continue;
        // Gives null for an atom the server doesn't know, as the error itself is ignored; that
        // entry is skipped.
        if (char* name = XGetAtomName(x.display(), static_cast<Atom>(atom))) {
            names.emplace_back(name);
            XFree(name);
        }
    }
    const auto target = pick_picture_target(names);
    if (!target) return std::nullopt;
    auto answer =
        x.convert(x.atom(*target == PictureTarget::png ? "image/png" : "image/bmp"), deadline);
    if (!answer || answer->format != 8 || answer->bytes.empty()) return std::nullopt;
    if (*target == PictureTarget::bmp) return bmp_file(std::move(answer->bytes));
    return std::move(answer->bytes);
}

}  // namespace ks_platform::window
