// The plug-in host's wire protocol: what the host sends runs third-party
// code, so every frame it sends is outside input. Messages are written
// byte-exact, read back whole, and any damaged or cut message is dropped.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "plugins/bridge/wire.hpp"

namespace {

using namespace ks_plugins;
using namespace ks_plugins::bridge;

// Runs the real frame writer over a sink that collects its bytes, so the result is the four-byte
// little-endian length followed by the payload. The byte-exact tests compare it directly, and the
// reader tests write it into a pipe.
std::vector<uint8_t> framed(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(wire::write_frame(
        [&](std::span<const uint8_t> piece) {
            out.insert(out.end(), piece.begin(), piece.end());
            // Reporting the whole piece as taken means the writer never has to offer a byte twice
            // here. Short and failing writes are tried in the large state test.
            return static_cast<long>(piece.size());
        },
        payload));
    return out;
}

// A request starts with its id and then its tag, with no kind byte in front, because only requests
// travel in this direction.
std::vector<uint8_t> request_payload(uint32_t id, const Request& r) {
    std::vector<uint8_t> out;
    encode_wire_message(out, id, r);
    return out;
}
// A reply starts with kind byte 0, then the id of the request it answers, then the reply's own
// tag. The kind byte is what tells an answer from an event on the same pipe.
std::vector<uint8_t> reply_payload(uint32_t id, const Reply& r) {
    std::vector<uint8_t> out;
    encode_reply(out, id, r);
    return out;
}
// An event's kind byte is followed directly by its fields. It carries no id, since no request is
// being answered.
std::vector<uint8_t> event_payload(const HostEvent& e) {
    std::vector<uint8_t> out;
    encode_host_event(out, e);
    return out;
}

TEST(BridgeWire, ExampleFramesAreByteExact) {
    // Length 13 is id 4, tag 1, parameter 4 and value 4. The float goes out as its bits in
    // little-endian order: 0.5f is 0x3f000000, so 0x3f comes last.
    EXPECT_EQ(framed(request_payload(7, req::SetParam{3, 0.5f})),
              (std::vector<uint8_t>{0x0d, 0, 0, 0, 7, 0, 0, 0, 7, 3, 0, 0, 0, 0, 0, 0, 0x3f}));
    // Length 10 is kind 1, id 4, tag 1 and value 4; 0.25f is 0x3e800000.
    EXPECT_EQ(framed(reply_payload(9, rep::Value{0.25f})),
              (std::vector<uint8_t>{0x0a, 0, 0, 0, 0, 9, 0, 0, 0, 6, 0, 0, 0x80, 0x3e}));
    // Kind 0x64 is 100, and the sizes are four bytes each: 800 is 0x320, sent as 20 03 00 00, and
    // 600 is 0x258.
    EXPECT_EQ(framed(event_payload(ev::EditorResized{800, 600})),
              (std::vector<uint8_t>{9, 0, 0, 0, 0x64, 0x20, 3, 0, 0, 0x58, 2, 0, 0}));
    // A request without fields is just id and tag, five bytes, the shortest request there is.
    EXPECT_EQ(framed(request_payload(0, req::Shutdown{})),
              (std::vector<uint8_t>{5, 0, 0, 0, 0, 0, 0, 0, 0x11}));
}

// Sixteen different bytes, 0xa0 to 0xaf, so a class id read from the wrong offset or in another
// order cannot compare equal.
ClassId some_class() {
    ClassId id{};
    for (int i = 0; i < 16; ++i) id[i] = static_cast<uint8_t>(0xa0 + i);
    return id;
}

// The round trip covers just what is listed here, so a new request needs an entry. The values sit
// at the edges: an id with all bits set, a negative width, a handle wider than 32 bits, an empty
// state, text beyond ASCII, and Load with and without a class.
std::vector<Request> every_request() {
    return {req::Load{"/usr/lib/vst/ä.so", PluginFormat::Vst2, std::nullopt, 44100.0, false},
            req::Load{"/x.vst3", PluginFormat::Vst3, some_class(), 48000.0, true},
            req::SetRate{96000.0},
            req::Start{},
            req::ParamList{},
            req::ParamName{5},
            req::ParamValue{0xffffffffu},
            req::ParamText{2},
            req::SetParam{1, 0.25f},
            req::SetParamAutomated{9, 1.0f},
            req::TakeParamChanges{},
            req::GetState{},
            req::PeekState{},
            req::SetState{{1, 2, 3}},
            req::SetState{{}},
            req::GetStatus{},
            req::OpenEditor{0x1234567890ull, 7, "Gain — editor"},
            req::SetEditorSize{-1, 480},
            req::CloseEditor{},
            req::Shutdown{},
            req::Ping{}};
}

// Both forms of each optional or repeated part appear: a class id present and absent, a parameter
// list filled and empty. The 300-byte state has a length that does not fit in one byte.
std::vector<Reply> every_reply() {
    return {rep::Done{},
            rep::Error{"the plugin could not be opened"},
            rep::Loaded{"Gain", "Kestrune", false, std::nullopt, true, 0},
            rep::Loaded{"Synth", "", true, some_class(), false, 128},
            rep::Started{64, true},
            rep::Params{{{0, "Gain"}, {7, "Mix"}}},
            rep::Params{},
            rep::Text{"-6.0 dB"},
            rep::Value{0.75f},
            rep::ParamChanges{{{1, 0.5f}, {3, 1.0f}}},
            rep::State{std::vector<uint8_t>(300, 0x5a)},
            rep::Status{true, 3, false, 12},
            rep::EditorOpened{true, 640, 400, false}};
}

std::vector<HostEvent> every_event() {
    return {ev::EditorResized{800, 600}, ev::EditorClosed{}, ev::Pong{true, 2, 256}};
}

// Encodes each sample, decodes it and compares, then tries every shorter prefix. Because no prefix
// decodes, a decoder that filled missing fields with defaults would fail here.
TEST(BridgeWire, EveryMessageReadsBackAndNoCutOfItDoes) {
    for (const auto& r : every_request()) {
        const auto payload = request_payload(41, r);
        auto back = decode_request(payload);
        ASSERT_TRUE(back) << "tag " << r.index();
        EXPECT_EQ(back->first, 41u);
        EXPECT_EQ(back->second, r);
        // Bytes after the last field are ignored.
        auto longer = payload;
        longer.push_back(0xee);
        EXPECT_EQ(decode_request(longer)->second, r);
        // Starts at no bytes at all and stops one short of the full payload, so each field
        // boundary and each place inside a field is cut once.
        for (std::size_t n = 0; n < payload.size(); ++n)
            EXPECT_FALSE(decode_request(std::span(payload).first(n)))
                << "tag " << r.index() << " cut to " << n;
    }
    for (const auto& r : every_reply()) {
        const auto payload = reply_payload(77, r);
        auto back = decode_host_message(payload);
        ASSERT_TRUE(back) << "kind " << r.index();
        EXPECT_EQ(std::get<Answer>(*back), (Answer{77, r}));
        auto longer = payload;
        longer.insert(longer.end(), {1, 2, 3});
        EXPECT_EQ(std::get<Answer>(*decode_host_message(longer)), (Answer{77, r}));
        for (std::size_t n = 0; n < payload.size(); ++n)
            EXPECT_FALSE(decode_host_message(std::span(payload).first(n)))
                << "kind " << r.index() << " cut to " << n;
    }
    for (const auto& e : every_event()) {
        const auto payload = event_payload(e);
        auto back = decode_host_message(payload);
        ASSERT_TRUE(back);
        EXPECT_EQ(std::get<HostEvent>(*back), e);
        // EditorClosed has nothing to cut but its kind.
        for (std::size_t n = 0; n < payload.size(); ++n)
            EXPECT_FALSE(decode_host_message(std::span(payload).first(n)));
    }
}

TEST(BridgeWire, LoadCarriesItsClassAndAPathThatIsNotUtf8) {
    auto none = request_payload(1, req::Load{"/a", PluginFormat::Vst2, std::nullopt, 1.0, false});
    // id, tag, text "/a", format, class byte 0, rate, instrument
    ASSERT_EQ(none.size(), 4u + 1 + 4 + 2 + 1 + 1 + 8 + 1);
    // Offset 12 is id 4, tag 1, text length 4, the two characters and the format byte; the 16
    // class bytes follow only when this byte is not zero.
    EXPECT_EQ(none[12], 0);
    auto some = request_payload(1, req::Load{"/a", PluginFormat::Vst3, some_class(), 1.0, false});
    ASSERT_EQ(some.size(), none.size() + 16);
    EXPECT_EQ(some[12], 1);
    EXPECT_EQ(some[13], 0xa0);
    // Any non-zero presence byte means present.
    some[12] = 7;
    EXPECT_EQ(std::get<req::Load>(decode_request(some)->second).class_id, some_class());

    // The literal is split because a hex escape takes every hex digit after it, and "b" is one.
    auto bad = request_payload(1, req::Load{"/a\xff" "b", PluginFormat::Vst2, {}, 1.0, false});
    // The encoder puts U+FFFD, three bytes in UTF-8, in place of 0xff. The path that arrives
    // therefore differs from the one sent.
    EXPECT_EQ(std::get<req::Load>(decode_request(bad)->second).path, "/a\xef\xbf\xbd" "b");

    // An empty state still sends its length, four zero bytes after the tag 12.
    auto empty_state = request_payload(3, req::SetState{});
    EXPECT_EQ(empty_state, (std::vector<uint8_t>{3, 0, 0, 0, 12, 0, 0, 0, 0}));
}

// A valid payload changed in one place, and whether either end must drop it.
TEST(BridgeWire, DamagedMessagesAreDropped) {
    // Host side.
    auto load = request_payload(1, req::Load{"/a", PluginFormat::Native, {}, 1.0, false});
    load[11] = 3;  // format byte past the last format
    EXPECT_FALSE(decode_request(load));
    // Tags run from 0 to 18, so 19 is the first one with no request behind it.
    EXPECT_FALSE(decode_request(std::vector<uint8_t>{1, 0, 0, 0, 19}));  // tag 19
    // The title is the last field, so changing the last byte damages the text while its length
    // stays right.
    auto text = request_payload(1, req::OpenEditor{0, 0, "ab"});
    text.back() = 0xc3;  // a lead byte with nothing after it
    EXPECT_FALSE(decode_request(text));
    auto blob = request_payload(1, req::SetState{{1, 2}});
    // Bytes 5 to 8 hold the blob's length, right after id and tag. Only two bytes follow, so the
    // length has to be checked against what is left.
    blob[5] = 0xff, blob[6] = 0xff, blob[7] = 0xff, blob[8] = 0xff;  // 4 GiB announced
    EXPECT_FALSE(decode_request(blob));

    // Application side.
    EXPECT_FALSE(decode_host_message(std::vector<uint8_t>{0, 1, 0, 0, 0, 11}));  // kind 11
    // Sixteen bytes are kind 1, id 4, tag 1, then two flags of one byte and two numbers of four.
    auto status = reply_payload(1, rep::Status{});
    ASSERT_EQ(status.size(), 16u);
    EXPECT_FALSE(decode_host_message(std::span(status).first(15)));
    EXPECT_FALSE(decode_host_message(std::vector<uint8_t>{103}));
    auto params = reply_payload(1, rep::Params{{{1, "x"}}});
    // The count sits at 6 to 9, after kind, id and tag, and becomes 0x7fffffff with a single entry
    // behind it.
    params[6] = 0xff, params[7] = 0xff, params[8] = 0xff, params[9] = 0x7f;  // a count nothing backs
    EXPECT_FALSE(decode_host_message(params));
    // The bytes c0 80 are an overlong form of zero, which is not valid UTF-8.
    auto name = reply_payload(1, rep::Loaded{"ok", "\xc0\x80", false, {}, false, 0});
    EXPECT_TRUE(decode_host_message(name));  // written with U+FFFD in place of the bad bytes
    // Damaging the payload after encoding goes round the encoder's replacement, so here the
    // decoder itself meets the bad text and must refuse it.
    auto raw = reply_payload(1, rep::Text{"ab"});
    raw.back() = 0x80;  // a stray continuation byte
    EXPECT_FALSE(decode_host_message(raw));
}

TEST(BridgeWire, FrameLengthsAreBounded) {
    // Makes a pipe out of a byte list: each call hands over as much as fits and is counted, and
    // once the list is used up it returns 0, the end of the pipe. The counter is held by reference
    // and must outlive the reader.
    const auto reader_of = [](std::vector<uint8_t> bytes, int& calls) {
        return [bytes = std::move(bytes), at = std::size_t{0}, &calls](std::span<uint8_t> into) mutable {
            ++calls;
            const std::size_t n = std::min(into.size(), bytes.size() - at);
            std::memcpy(into.data(), bytes.data() + at, n);
            at += n;
            return static_cast<long>(n);
        };
    };
    std::vector<uint8_t> payload;
    int calls = 0;
    // A zero length has its own status, apart from End, though the pipe is not at its end.
    EXPECT_EQ(wire::read_frame(reader_of({0, 0, 0, 0}, calls), payload), wire::FrameStatus::Empty);
    // The length is 0x10000001, one more than the limit of 0x10000000 bytes, 256 MiB.
    calls = 0;
    // One past the limit: nothing more is read.
    EXPECT_EQ(wire::read_frame(reader_of({0x01, 0, 0, 0x10}, calls), payload),
              wire::FrameStatus::End);
    // The single call read the length, so the refusal came before any payload was asked for.
    EXPECT_EQ(calls, 1);
    calls = 0;
    // Exactly the limit: the payload is read (here the pipe ends first), and
    // only what arrived is held.
    EXPECT_EQ(wire::read_frame(reader_of({0, 0, 0, 0x10, 1, 2, 3}, calls), payload),
              wire::FrameStatus::End);
    EXPECT_GE(calls, 2);
    EXPECT_TRUE(payload.empty());
    // A frame read in the pieces the pipe gives.
    EXPECT_EQ(wire::read_frame(reader_of({3, 0, 0, 0, 9, 8, 7, 6}, calls), payload),
              wire::FrameStatus::Frame);
    // The length of 3 decides where the frame stops; the 6 is left for the next read.
    EXPECT_EQ(payload, (std::vector<uint8_t>{9, 8, 7}));
    // The writer refuses what no reader takes.
    EXPECT_FALSE(wire::write_frame([](std::span<const uint8_t> p) { return long(p.size()); },
                                   std::span<const uint8_t>{}));
}

// Checks both ends on a payload of several pieces: how the writer cuts it, how it copes with short
// and failing writes, and how much the reader asks for at once.
TEST(BridgeWire, ALargeStateGoesInPiecesOfOneMebibyte) {
    const std::vector<uint8_t> blob(3u << 20, 0x42);
    const auto payload = request_payload(5, req::SetState{blob});
    std::vector<std::size_t> writes;
    std::vector<uint8_t> sent;
    ASSERT_TRUE(wire::write_frame(
        [&](std::span<const uint8_t> piece) {
            writes.push_back(piece.size());
            sent.insert(sent.end(), piece.begin(), piece.end());
            return static_cast<long>(piece.size());
        },
        payload));
    // 3 MiB is 3145728 bytes; id, tag and blob length add 9, and the frame length 4 more.
    EXPECT_EQ(sent.size(), 3145741u);
    // The frame length shares the first piece with the payload, so the 13 bytes of headers push
    // the end of the blob into a fourth piece.
    EXPECT_EQ(writes, (std::vector<std::size_t>{1u << 20, 1u << 20, 1u << 20, 13}));

    // A writer that takes a little each time still gets everything out; one
    // that fails part-way reports it.
    std::size_t total = 0;
    EXPECT_TRUE(wire::write_frame([&](std::span<const uint8_t> p) {
        const std::size_t n = std::min<std::size_t>(p.size(), 1000);
        total += n;
        return static_cast<long>(n);
    }, payload));
    EXPECT_EQ(total, 3145741u);
    // Two pieces are accepted and the third call fails, with the frame half sent.
    int left = 2;
    EXPECT_FALSE(wire::write_frame(
        [&](std::span<const uint8_t> p) { return left-- > 0 ? long(p.size()) : -1L; }, payload));

    std::vector<std::size_t> reads;
    std::size_t at = 0;
    std::vector<uint8_t> back;
    ASSERT_EQ(wire::read_frame(
                  [&](std::span<uint8_t> into) {
                      reads.push_back(into.size());
                      const std::size_t n = std::min(into.size(), sent.size() - at);
                      std::memcpy(into.data(), sent.data() + at, n);
                      at += n;
                      return static_cast<long>(n);
                  },
                  back),
              wire::FrameStatus::Frame);
    EXPECT_EQ(back, payload);
    // The reader, too, must ask for at most 1 MiB at a time, whatever length the frame announces.
    for (std::size_t r : reads) EXPECT_LE(r, 1u << 20);
}

// Returns nothing because ASSERT_EQ needs a void function; a failure here leaves this helper but
// not the calling test.
void put(int fd, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Runs the reader on its own thread against a real pipe, mixing answers, events and two damaged
// frames. Answers come out of the channel and events out of the shared list, each in the order
// sent.
TEST(BridgeWire, TheReaderDeliversAnswersInOrderAndEndsOnAnEmptyFrame) {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    auto [tx, rx] = ks_core::make_channel<Answer>();
    auto events = std::make_shared<EventList>();
    std::thread reader(
        [fd = p[0], tx = std::move(tx), events]() mutable {
            // The sender moves into the reader, so it is gone when the reader returns, and that
            // closes the channel.
            wire::read_host_messages(fd, std::move(tx), events);
        });
    put(p[1], framed(reply_payload(1, rep::Done{})));
    put(p[1], framed(event_payload(ev::Pong{true, 4, 32})));
    put(p[1], framed({0, 1, 0, 0, 0, 11}));     // kind 11: dropped
    put(p[1], framed({0x55, 1, 2}));            // unknown frame kind: dropped
    // This answer arriving shows that the two dropped frames before it did not end the reader.
    put(p[1], framed(reply_payload(2, rep::Text{"x"})));
    put(p[1], framed(event_payload(ev::EditorResized{10, 20})));
    // The empty frame ends the reader, which closes its end: the frame after
    // it goes in the same write, made before the reader can have closed.
    std::vector<std::uint8_t> last{0, 0, 0, 0};
    const auto after = framed(reply_payload(3, rep::Done{}));  // never read
    last.insert(last.end(), after.begin(), after.end());
    put(p[1], last);
    // Joining first makes the checks below certain: everything has been delivered and the sender
    // is gone, so try_recv cannot come too early.
    reader.join();
    ::close(p[1]);

    std::optional<Answer> a;
    ASSERT_EQ(rx.try_recv(a), ks_core::RecvStatus::Message);
    EXPECT_EQ(*a, (Answer{1, rep::Done{}}));
    ASSERT_EQ(rx.try_recv(a), ks_core::RecvStatus::Message);
    EXPECT_EQ(*a, (Answer{2, rep::Text{"x"}}));
    // Closed, with no third message, shows that the answer behind the empty frame was not
    // delivered.
    EXPECT_EQ(rx.try_recv(a), ks_core::RecvStatus::Closed);
    EXPECT_EQ(events->drain(),
              (std::vector<EventRecord>{{EventRecord::Kind::Pong, true, 4, 32},
                                        {EventRecord::Kind::EditorResized, false, 10, 20}}));
}

TEST(BridgeWire, TheReaderEndsWhenNobodyTakesAnswers) {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    auto [tx, rx] = ks_core::make_channel<Answer>();
    { auto gone = std::move(rx); }
    // Written before the reader is called, because it runs on this same thread and would otherwise
    // wait on an empty pipe. It is an answer because only answers go through the channel.
    put(p[1], framed(reply_payload(1, rep::Done{})));
    // The pipe stays open: only the lost receiver can end the reader.
    wire::read_host_messages(p[0], std::move(tx), nullptr);
    ::close(p[1]);
}

}  // namespace
