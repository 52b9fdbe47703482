/*
 * Turns requests, replies and host events into little-endian payloads and back, and moves those
 * payloads as length-prefixed frames over a descriptor or a caller's function. The encoders append
 * through Out and the decoders read through In, field by field, so both sides of a message must
 * name the same fields in the same order. In remembers its first failed read, which lets a decoder
 * read a whole message and check once at the end. On the receiving path read_host_messages takes
 * frames from read_frame, decodes each, and sends answers to a channel and host events to a
 * mutex-guarded list. A payload that does not decode costs only that message, while a broken frame
 * ends the reading, because the next frame's start is then unknown.
 */
#include "plugins/bridge/wire.hpp"

#include "platform/process/broken_pipes.hpp"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "core/utf8.hpp"
#include "core/overloaded.hpp"

namespace ks_plugins::bridge {

namespace {

// ---- writing ----

struct Out {
    // The caller's vector, appended to and never cleared here, so whatever it already holds stays
    // in front of the new payload.
    std::vector<uint8_t>& b;
    void u8(uint8_t v) { b.push_back(v); }
    void boolean(bool v) { b.push_back(v ? 1 : 0); }
    // Lowest byte first, by shifts, so the result does not depend on the machine's byte order: 258
    // (0x0102) goes out as 02 01 00 00.
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    // The bit pattern travels, not a converted number, so every value, NaN and negative zero
    // included, keeps its bits in the coding.
    void f32(float v) { u32(std::bit_cast<uint32_t>(v)); }
    void f64(double v) { u64(std::bit_cast<uint64_t>(v)); }
    // A u32 length, then the raw bytes; In::bytes and In::text both expect this form, so an empty
    // value still takes four bytes.
    void bytes(std::span<const uint8_t> v) {
        u32(static_cast<uint32_t>(v.size()));
        b.insert(b.end(), v.begin(), v.end());
    }
    void text(std::string_view v) {
        bytes({reinterpret_cast<const uint8_t*>(v.data()), v.size()});
    }
    // Text that may hold what is not UTF-8 goes out with U+FFFD in its place.
    void lossy_text(std::string_view v) {
        // In::text fails the whole message on text that is not UTF-8, so one bad plugin or
        // parameter name sent raw would lose the entire answer.
        if (ks_core::valid_utf8(v)) {
            text(v);
        } else {
            text(ks_core::lossy_utf8(v));
        }
    }
    // One byte, 0 or 1, tells whether an id follows; the 16 id bytes then come without a length,
    // since their number is fixed.
    void class_id(const std::optional<ClassId>& id) {
        if (!id) {
            u8(0);
            return;
        }
        u8(1);
        b.insert(b.end(), id->begin(), id->end());
    }
};

// ---- reading: every read checks the bytes left first ----

struct In {
    std::span<const uint8_t> d;
    std::size_t at = 0;
    bool ok = true;

    std::size_t left() const { return ok ? d.size() - at : 0; }
    bool need(uint64_t n) {
        // Comparing with the bytes left, rather than adding n to `at`, cannot overflow. With 10
        // bytes and `at` at 8, need(4) compares 4 with 2 and fails, leaving `at` where it was.
        if (!ok || n > d.size() - at) ok = false;
        return ok;
    }
    uint8_t u8() {
        if (!need(1)) return 0;
        return d[at++];
    }
    // Any byte other than 0 reads as true, though Out writes only 0 and 1.
    bool boolean() { return u8() != 0; }
    uint32_t u32() {
        if (!need(4)) return 0;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(d[at + i]) << (8 * i);
        at += 4;
        return v;
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    uint64_t u64() {
        if (!need(8)) return 0;
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(d[at + i]) << (8 * i);
        at += 8;
        return v;
    }
    float f32() { return std::bit_cast<float>(u32()); }
    double f64() { return std::bit_cast<double>(u64()); }
    std::vector<uint8_t> bytes() {
        const uint64_t n = u32();
        // The announced length is checked before the vector is made, so a false length cannot
        // cause a large allocation.
        if (!need(n)) return {};
        std::vector<uint8_t> v(d.begin() + static_cast<std::ptrdiff_t>(at),
                               d.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        return v;
    }
    std::string text() {
        const uint64_t n = u32();
        if (!need(n)) return {};
        std::string v(reinterpret_cast<const char*>(d.data() + at), n);
        at += n;
        // Bad UTF-8 fails the message just as missing bytes do; the string is still returned, but
        // the decoders drop it once they see `ok`.
        if (!ks_core::valid_utf8(v)) ok = false;
        return v;
    }
    std::optional<ClassId> class_id() {
        // An absent id and a cut-off payload both give nullopt here; only `ok` tells them apart.
        if (u8() == 0) return std::nullopt;
        if (!need(16)) return std::nullopt;
        ClassId id{};
        std::copy_n(d.begin() + static_cast<std::ptrdiff_t>(at), 16, id.begin());
        at += 16;
        return id;
    }
    // A list count whose items take at least `item_min` bytes each: a count
    // the bytes left cannot hold fails before anything is reserved.
    std::size_t count(uint64_t item_min) {
        const uint64_t n = u32();
        // The product is taken in 64 bits, so a u32 count times the 8 the callers pass cannot
        // wrap. Three items of 8 bytes need 24: with 20 bytes left the count fails and 0 is
        // returned.
        if (ok && n * item_min > left()) ok = false;
        return ok ? static_cast<std::size_t>(n) : 0;
    }
};

using ks_core::Overloaded;

}  // namespace

bool expects_answer(const Request& request) noexcept {
    const auto tag = request.index();
    // The tags are positions in the Request variant: SetParam, SetParamAutomated, SetEditorSize,
    // Shutdown and Ping. Inserting or reordering a request there shifts these numbers, and this
    // line and the cases of decode_request must follow. Pong is no answer in this sense: it
    // travels as a host event without an id.
    return tag != 7 && tag != 8 && tag != 15 && tag != 17 && tag != 18;
}

// Flattens the three event types into one record. The initializers are positional (kind, flag, a,
// b), so the order of EventRecord's fields matters here; EditorClosed leaves the last three at
// their defaults.
EventRecord event_record(const HostEvent& event) noexcept {
    return std::visit(
        Overloaded{
            [](const ev::EditorResized& e) {
                return EventRecord{EventRecord::Kind::EditorResized, false, e.width, e.height};
            },
            [](const ev::EditorClosed&) { return EventRecord{EventRecord::Kind::EditorClosed}; },
            [](const ev::Pong& e) {
                return EventRecord{EventRecord::Kind::Pong, e.changed, e.failed_blocks, e.latency};
            },
        },
        event);
}

// Swapping with an empty vector keeps the lock short however long the list is, and leaves
// `records` empty for the reader to fill again. The mutex is not recursive, so the caller must not
// hold it already.
std::vector<EventRecord> EventList::drain() {
    std::lock_guard lock(mutex);
    std::vector<EventRecord> out;
    out.swap(records);
    return out;
}

// A request payload is id, tag, fields. SetParam{3, 0.5f} with id 1 becomes 01 00 00 00, 07, 03 00
// 00 00, 00 00 00 3F: 13 bytes.
void encode_wire_message(std::vector<uint8_t>& out, uint32_t id, const Request& request) {
    Out o{out};
    o.u32(id);
    o.u8(static_cast<uint8_t>(request.index()));
    // The generic handler at the end takes the requests without fields. It also accepts any
    // request type added later, so one with fields but no handler of its own compiles and goes out
    // as id and tag alone.
    std::visit(Overloaded{
                   [&](const req::Load& r) {
                       o.lossy_text(r.path);
                       o.u8(static_cast<uint8_t>(r.format));
                       o.class_id(r.class_id);
                       o.f64(r.sample_rate);
                       o.boolean(r.instrument);
                   },
                   [&](const req::SetRate& r) { o.f64(r.sample_rate); },
                   [&](const req::ParamName& r) { o.u32(r.number); },
                   [&](const req::ParamValue& r) { o.u32(r.number); },
                   [&](const req::ParamText& r) { o.u32(r.number); },
                   [&](const req::SetParam& r) {
                       o.u32(r.number);
                       o.f32(r.value);
                   },
                   [&](const req::SetParamAutomated& r) {
                       o.u32(r.number);
                       o.f32(r.value);
                   },
                   [&](const req::SetState& r) { o.bytes(r.blob); },
                   [&](const req::OpenEditor& r) {
                       o.u64(r.parent);
                       o.u64(r.owner);
                       o.lossy_text(r.title);
                   },
                   [&](const req::SetEditorSize& r) {
                       o.i32(r.width);
                       o.i32(r.height);
                   },
                   [](const auto&) {},
               },
               request);
}

void encode_reply(std::vector<uint8_t>& out, uint32_t id, const Reply& reply) {
    Out o{out};
    // The frame kind comes before the id here, unlike in a request: 0 marks an answer, and host
    // events start at 100, so one pipe can carry both.
    o.u8(0);
    o.u32(id);
    o.u8(static_cast<uint8_t>(reply.index()));
    // No generic handler here, so a reply type added to the variant without its own handler fails
    // to compile.
    std::visit(Overloaded{
                   [&](const rep::Error& r) { o.lossy_text(r.message); },
                   [&](const rep::Loaded& r) {
                       o.lossy_text(r.name);
                       o.lossy_text(r.vendor);
                       o.boolean(r.instrument);
                       o.class_id(r.class_id);
                       o.boolean(r.has_editor);
                       o.i32(r.latency);
                   },
                   [&](const rep::Started& r) {
                       o.i32(r.latency);
                       o.boolean(r.produces_events);
                   },
                   [&](const rep::Params& r) {
                       o.u32(static_cast<uint32_t>(r.params.size()));
                       for (const auto& [number, name] : r.params) {
                           o.u32(number);
                           o.lossy_text(name);
                       }
                   },
                   [&](const rep::Text& r) { o.lossy_text(r.text); },
                   [&](const rep::Value& r) { o.f32(r.value); },
                   [&](const rep::ParamChanges& r) {
                       o.u32(static_cast<uint32_t>(r.changes.size()));
                       for (const auto& [number, value] : r.changes) {
                           o.u32(number);
                           o.f32(value);
                       }
                   },
                   [&](const rep::State& r) { o.bytes(r.blob); },
                   [&](const rep::Status& r) {
                       o.boolean(r.changed);
                       o.i32(r.failed_blocks);
                       o.boolean(r.editor_open);
                       o.i32(r.latency);
                   },
                   [&](const rep::EditorOpened& r) {
                       o.boolean(r.embedded);
                       o.i32(r.width);
                       o.i32(r.height);
                       o.boolean(r.resizable);
                   },
                   [](const rep::Done&) {},
               },
               reply);
}

void encode_host_event(std::vector<uint8_t>& out, const HostEvent& event) {
    Out o{out};
    // Gives 100 for EditorResized, 101 for EditorClosed and 102 for Pong, the kinds
    // decode_host_message switches on.
    o.u8(static_cast<uint8_t>(100 + event.index()));
    std::visit(Overloaded{
                   [&](const ev::EditorResized& e) {
                       o.i32(e.width);
                       o.i32(e.height);
                   },
                   [](const ev::EditorClosed&) {},
                   [&](const ev::Pong& e) {
                       o.boolean(e.changed);
                       o.i32(e.failed_blocks);
                       o.i32(e.latency);
                   },
               },
               event);
}

// The inverse of encode_wire_message. The result owns its strings and blobs, so the payload buffer
// may be reused afterwards.
std::optional<std::pair<uint32_t, Request>> decode_request(std::span<const uint8_t> payload) {
    In in{payload};
    const uint32_t id = in.u32();
    const uint8_t tag = in.u8();
    if (!in.ok) return std::nullopt;
    Request r;
    switch (tag) {
    case 0: {
        req::Load l;
        l.path = in.text();
        const uint8_t format = in.u8();
        // Checked before the cast, so no number outside 0 to 2 becomes a PluginFormat. A missing
        // byte reads as 0 and passes here, but the check after the switch still rejects the
        // message.
        if (format > 2) return std::nullopt;
        l.format = static_cast<PluginFormat>(format);
        l.class_id = in.class_id();
        l.sample_rate = in.f64();
        l.instrument = in.boolean();
        r = std::move(l);
        break;
    }
    case 1: r = req::SetRate{in.f64()}; break;
    case 2: r = req::Start{}; break;
    case 3: r = req::ParamList{}; break;
    case 4: r = req::ParamName{in.u32()}; break;
    case 5: r = req::ParamValue{in.u32()}; break;
    case 6: r = req::ParamText{in.u32()}; break;
    case 7: {
        const uint32_t n = in.u32();
        r = req::SetParam{n, in.f32()};
        break;
    }
    case 8: {
        const uint32_t n = in.u32();
        r = req::SetParamAutomated{n, in.f32()};
        break;
    }
    case 9: r = req::TakeParamChanges{}; break;
    case 10: r = req::GetState{}; break;
    case 11: r = req::PeekState{}; break;
    case 12: r = req::SetState{in.bytes()}; break;
    case 13: r = req::GetStatus{}; break;
    case 14: {
        req::OpenEditor e;
        e.parent = in.u64();
        e.owner = in.u64();
        e.title = in.text();
        r = std::move(e);
        break;
    }
    case 15: {
        const int32_t w = in.i32();
        r = req::SetEditorSize{w, in.i32()};
        break;
    }
    case 16: r = req::CloseEditor{}; break;
    case 17: r = req::Shutdown{}; break;
    case 18: r = req::Ping{}; break;
    default: return std::nullopt;
    }
    // One check covers every field read above, because a failure in In is never undone.
    if (!in.ok) return std::nullopt;
    return std::pair{id, std::move(r)};
}

std::optional<HostMessage> decode_host_message(std::span<const uint8_t> payload) {
    In in{payload};
    const uint8_t kind = in.u8();
    if (!in.ok) return std::nullopt;
    switch (kind) {
    case 0: {
        const uint32_t id = in.u32();
        const uint8_t reply_kind = in.u8();
        if (!in.ok) return std::nullopt;
        Reply r;
        switch (reply_kind) {
        case 0: r = rep::Done{}; break;
        case 1: r = rep::Error{in.text()}; break;
        case 2: {
            rep::Loaded l;
            l.name = in.text();
            l.vendor = in.text();
            l.instrument = in.boolean();
            l.class_id = in.class_id();
            l.has_editor = in.boolean();
            l.latency = in.i32();
            r = std::move(l);
            break;
        }
        case 3: {
            const int32_t latency = in.i32();
            r = rep::Started{latency, in.boolean()};
            break;
        }
        case 4: {
            rep::Params p;
            // Eight bytes is the smallest item: a u32 number and the u32 length of an empty name.
            // Longer names can still run out of bytes, so the loop checks `ok` as well.
            const std::size_t n = in.count(8);  // number and a text length
            p.params.reserve(n);
            for (std::size_t i = 0; i < n && in.ok; ++i) {
                // The number is read in its own statement because the order in which function
                // arguments are evaluated is unspecified; reading both inside the emplace_back
                // call could take the name first.
                const uint32_t number = in.u32();
                p.params.emplace_back(number, in.text());
            }
            r = std::move(p);
            break;
        }
        case 5: r = rep::Text{in.text()}; break;
        case 6: r = rep::Value{in.f32()}; break;
        case 7: {
            rep::ParamChanges c;
            const std::size_t n = in.count(8);
            c.changes.reserve(n);
            for (std::size_t i = 0; i < n && in.ok; ++i) {
                const uint32_t number = in.u32();
                c.changes.emplace_back(number, in.f32());
            }
            r = std::move(c);
            break;
        }
        case 8: r = rep::State{in.bytes()}; break;
        case 9: {
            rep::Status s;
            s.changed = in.boolean();
            s.failed_blocks = in.i32();
            s.editor_open = in.boolean();
            s.latency = in.i32();
            r = s;
            break;
        }
        case 10: {
            rep::EditorOpened e;
            e.embedded = in.boolean();
            e.width = in.i32();
            e.height = in.i32();
            e.resizable = in.boolean();
            r = e;
            break;
        }
        default: return std::nullopt;
        }
        if (!in.ok) return std::nullopt;
        return HostMessage{Answer{id, std::move(r)}};
    }
    case 100: {
        const int32_t w = in.i32();
        const int32_t h = in.i32();
        if (!in.ok) return std::nullopt;
        return HostMessage{HostEvent{ev::EditorResized{w, h}}};
    }
    // No fields follow the kind byte, which was already checked, so there is nothing left that
    // could fail.
    case 101: return HostMessage{HostEvent{ev::EditorClosed{}}};
    case 102: {
        ev::Pong p;
        p.changed = in.boolean();
        p.failed_blocks = in.i32();
        p.latency = in.i32();
        if (!in.ok) return std::nullopt;
        return HostMessage{HostEvent{p}};
    }
    default: return std::nullopt;
    }
}

namespace wire {

bool write_frame(const WriteFn& write, std::span<const uint8_t> payload) {
    // An empty payload is refused because a length of 0 makes the other end's read_host_messages
    // stop.
    if (payload.empty() || payload.size() > MAX_FRAME) return false;
    std::vector<uint8_t> buffer;
    buffer.reserve(payload.size() + 4);
    Out{buffer}.u32(static_cast<uint32_t>(payload.size()));
    buffer.insert(buffer.end(), payload.begin(), payload.end());
    std::span<const uint8_t> rest(buffer);
    // A write may take fewer bytes than offered, so the rest is offered again. A payload of 3 MiB
    // plus its 4 length bytes needs at least four calls. After a false return part of the frame
    // may already be out, so the pipe cannot carry another frame in step.
    while (!rest.empty()) {
        const long n = write(rest.first(std::min(rest.size(), IO_PIECE)));
        if (n <= 0) return false;
        // The min keeps subspan in range should a write function report more than it was offered.
        rest = rest.subspan(std::min(static_cast<std::size_t>(n), rest.size()));
    }
    return true;
}

namespace {
// Only an interrupted call is repeated. Any other error returns negative and fails the frame,
// including a full pipe on a non-blocking descriptor.
long fd_write(int fd, std::span<const uint8_t> piece) {
    for (;;) {
        const ssize_t n = ::write(fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}
long fd_read(int fd, std::span<uint8_t> piece) {
    for (;;) {
        const ssize_t n = ::read(fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

// Fills `into` whole; false when a read failed or ended first.
bool read_all(const ReadFn& read, std::span<uint8_t> into) {
    while (!into.empty()) {
        const long n = read(into.first(std::min(into.size(), IO_PIECE)));
        // 0 means the pipe ended. Bytes that came before it are not reported, so a cut-off header
        // looks the same as a clean end.
        if (n <= 0) return false;
        into = into.subspan(std::min(static_cast<std::size_t>(n), into.size()));
    }
    return true;
}
}  // namespace

bool write_frame(int fd, std::span<const uint8_t> payload) {
    // Has to precede the write: SIGPIPE, raised when the pipe's reader is gone, ends the process
    // by default. With it ignored, write fails with EPIPE and the result is false.
    ks_platform::process::ignore_broken_pipes();
    return write_frame([fd](std::span<const uint8_t> piece) { return fd_write(fd, piece); },
                       payload);
}

FrameStatus read_frame(const ReadFn& read, std::vector<uint8_t>& payload) {
    payload.clear();
    uint8_t head[4];
    if (!read_all(read, head)) return FrameStatus::End;
    // Each byte is widened to uint32_t before its shift, since a byte of 128 or more shifted by 24
    // would not fit a signed int.
    const uint32_t n = static_cast<uint32_t>(head[0]) | static_cast<uint32_t>(head[1]) << 8 |
                       static_cast<uint32_t>(head[2]) << 16 | static_cast<uint32_t>(head[3]) << 24;
    if (n == 0) return FrameStatus::Empty;
    if (n > MAX_FRAME) return FrameStatus::End;
    std::size_t have = 0;
    // The buffer grows one piece ahead of the data: a length of 2.5 MiB resizes it to 1, 2 and
    // then 2.5 MiB. The span is made anew in each round because resize may move the storage.
    while (have < n) {
        const std::size_t piece = std::min<std::size_t>(n - have, IO_PIECE);
        payload.resize(have + piece);
        if (!read_all(read, std::span(payload).subspan(have, piece))) {
            payload.clear();
            return FrameStatus::End;
        }
        have += piece;
    }
    return FrameStatus::Frame;
}

FrameStatus read_frame(int fd, std::vector<uint8_t>& payload) {
    return read_frame([fd](std::span<uint8_t> piece) { return fd_read(fd, piece); }, payload);
}

void read_host_messages(const ReadFn& read, ks_core::Sender<Answer> answers,
                        std::shared_ptr<EventList> events) {
    std::vector<uint8_t> payload;
    while (read_frame(read, payload) == FrameStatus::Frame) {
        auto message = decode_host_message(payload);
        // The frame was read whole, so the pipe stands at the next length and reading can go on.
        // An answer dropped here never reaches the channel, so nothing is delivered for its id.
        if (!message) continue;
        if (auto* answer = std::get_if<Answer>(&*message)) {
            if (!answers.send(std::move(*answer))) break;
        } else if (events) {
            const auto record = event_record(std::get<HostEvent>(*message));
            // The lock covers only the append and is released before the next read, which may
            // block for long; holding it there would stall drain().
            std::lock_guard lock(events->mutex);
            events->records.push_back(record);
        }
    }
}

void read_host_messages(int fd, ks_core::Sender<Answer> answers,
                        std::shared_ptr<EventList> events) {
    // The loop returns only when reading is over, so the descriptor stays open for as long as the
    // lambda uses it. It belongs to this call, and the caller must not close it as well.
    read_host_messages([fd](std::span<uint8_t> piece) { return fd_read(fd, piece); },
                       std::move(answers), std::move(events));
    ::close(fd);
}

}  // namespace wire

}  // namespace ks_plugins::bridge
