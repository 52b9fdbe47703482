#pragma once
// The plug-in host's wire protocol: the requests this program sends over the
// request pipe, the answers and messages the host sends back over the answer
// pipe, their coding, and the framing both ends share. Each frame is a u32
// little-endian payload length (1 to 256 MiB) and the payload. Everything read
// is checked against the bytes actually there: a damaged frame is dropped.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "plugins/plugin_ref.hpp"

namespace ks_plugins::bridge {

// The longest payload a frame may announce.
inline constexpr uint32_t MAX_FRAME = 0x10000000;
// Reads and writes go in pieces of at most this many bytes.
inline constexpr std::size_t IO_PIECE = 1u << 20;

namespace req {
struct Load {
    std::string path;  // UTF-8
    PluginFormat format = PluginFormat::Vst2;
    std::optional<ClassId> class_id;
    double sample_rate = 48000.0;
    bool instrument = false;
    bool operator==(const Load&) const = default;
};
struct SetRate {
    double sample_rate = 48000.0;
    bool operator==(const SetRate&) const = default;
};
struct Start {
    bool operator==(const Start&) const = default;
};
struct ParamList {
    bool operator==(const ParamList&) const = default;
};
struct ParamName {
    uint32_t number = 0;
    bool operator==(const ParamName&) const = default;
};
struct ParamValue {
    uint32_t number = 0;
    bool operator==(const ParamValue&) const = default;
};
struct ParamText {
    uint32_t number = 0;
    bool operator==(const ParamText&) const = default;
};
struct SetParam {
    uint32_t number = 0;
    float value = 0.0f;
    bool operator==(const SetParam&) const = default;
};
struct SetParamAutomated {
    uint32_t number = 0;
    float value = 0.0f;
    bool operator==(const SetParamAutomated&) const = default;
};
struct TakeParamChanges {
    bool operator==(const TakeParamChanges&) const = default;
};
struct GetState {
    bool operator==(const GetState&) const = default;
};
struct PeekState {
    bool operator==(const PeekState&) const = default;
};
struct SetState {
    std::vector<uint8_t> blob;
    bool operator==(const SetState&) const = default;
};
struct GetStatus {
    bool operator==(const GetStatus&) const = default;
};
struct OpenEditor {
    uint64_t parent = 0;  // an X11 window of this program, 0 for none
    uint64_t owner = 0;
    std::string title;
    bool operator==(const OpenEditor&) const = default;
};
struct SetEditorSize {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const SetEditorSize&) const = default;
};
struct CloseEditor {
    bool operator==(const CloseEditor&) const = default;
};
struct Shutdown {
    bool operator==(const Shutdown&) const = default;
};
struct Ping {
    bool operator==(const Ping&) const = default;
};
}  // namespace req

// A request; its index in the variant is its tag on the wire.
using Request = std::variant<req::Load, req::SetRate, req::Start, req::ParamList, req::ParamName,
                             req::ParamValue, req::ParamText, req::SetParam,
                             req::SetParamAutomated, req::TakeParamChanges, req::GetState,
                             req::PeekState, req::SetState, req::GetStatus, req::OpenEditor,
                             req::SetEditorSize, req::CloseEditor, req::Shutdown, req::Ping>;

// Whether the host answers the request with an answer frame of its id.
bool expects_answer(const Request& request) noexcept;

namespace rep {
struct Done {
    bool operator==(const Done&) const = default;
};
struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
};
struct Loaded {
    std::string name;
    std::string vendor;
    bool instrument = false;
    std::optional<ClassId> class_id;
    bool has_editor = false;
    int32_t latency = 0;
    bool operator==(const Loaded&) const = default;
};
struct Started {
    int32_t latency = 0;
    bool produces_events = false;
    bool operator==(const Started&) const = default;
};
struct Params {
    std::vector<std::pair<uint32_t, std::string>> params;
    bool operator==(const Params&) const = default;
};
struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
};
struct Value {
    float value = 0.0f;
    bool operator==(const Value&) const = default;
};
struct ParamChanges {
    std::vector<std::pair<uint32_t, float>> changes;
    bool operator==(const ParamChanges&) const = default;
};
struct State {
    std::vector<uint8_t> blob;
    bool operator==(const State&) const = default;
};
struct Status {
    bool changed = false;
    int32_t failed_blocks = 0;
    bool editor_open = false;
    int32_t latency = 0;
    bool operator==(const Status&) const = default;
};
struct EditorOpened {
    bool embedded = false;
    int32_t width = 0;
    int32_t height = 0;
    bool resizable = false;
    bool operator==(const EditorOpened&) const = default;
};
}  // namespace rep

// An answer's body; its index in the variant is its kind on the wire.
using Reply = std::variant<rep::Done, rep::Error, rep::Loaded, rep::Started, rep::Params,
                           rep::Text, rep::Value, rep::ParamChanges, rep::State, rep::Status,
                           rep::EditorOpened>;

namespace ev {
struct EditorResized {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const EditorResized&) const = default;
};
struct EditorClosed {
    bool operator==(const EditorClosed&) const = default;
};
struct Pong {
    bool changed = false;
    int32_t failed_blocks = 0;
    int32_t latency = 0;
    bool operator==(const Pong&) const = default;
};
}  // namespace ev

// A message the host sends on its own; frame kind 100 + its index.
using HostEvent = std::variant<ev::EditorResized, ev::EditorClosed, ev::Pong>;

// An answer as the reader delivers it.
struct Answer {
    uint32_t id = 0;
    Reply reply;
    bool operator==(const Answer&) const = default;
};
using HostMessage = std::variant<Answer, HostEvent>;

// The reader's record of a host message, kept for the plugin's owner to drain.
struct EventRecord {
    enum class Kind : uint8_t { EditorResized = 0, EditorClosed = 1, Pong = 2 };
    Kind kind = Kind::EditorClosed;
    bool flag = false;  // changed (Pong)
    int32_t a = 0;      // width (EditorResized), failed blocks (Pong)
    int32_t b = 0;      // height (EditorResized), latency (Pong)
    bool operator==(const EventRecord&) const = default;
};
EventRecord event_record(const HostEvent& event) noexcept;

// The list the reader appends host messages to.
struct EventList {
    std::mutex mutex;
    std::vector<EventRecord> records;
    std::vector<EventRecord> drain();
};

// Coders. Each appends one payload (no frame length) to `out`.
void encode_wire_message(std::vector<uint8_t>& out, uint32_t id, const Request& request);
void encode_reply(std::vector<uint8_t>& out, uint32_t id, const Reply& reply);
void encode_host_event(std::vector<uint8_t>& out, const HostEvent& event);

// Decoders: none for a payload that breaks any rule of its kind. Bytes after
// the last field are ignored.
std::optional<std::pair<uint32_t, Request>> decode_request(std::span<const uint8_t> payload);
std::optional<HostMessage> decode_host_message(std::span<const uint8_t> payload);

namespace wire {

// What moves bytes: the count moved, or 0 or less when the call failed or
// the other end is gone. Never asked for more than IO_PIECE bytes.
using WriteFn = std::function<long(std::span<const uint8_t>)>;
using ReadFn = std::function<long(std::span<uint8_t>)>;

// Writes one frame (length and payload from one buffer) in pieces of at
// most IO_PIECE: true when every byte went out.
bool write_frame(const WriteFn& write, std::span<const uint8_t> payload);
bool write_frame(int fd, std::span<const uint8_t> payload);

enum class FrameStatus { Frame, Empty, End };
// Reads one frame into `payload`: Empty for an announced length of 0, End
// when the pipe failed or ended, or the length is above MAX_FRAME. The
// payload grows as its bytes arrive, so a length announced but never sent
// costs no more than what came.
FrameStatus read_frame(const ReadFn& read, std::vector<uint8_t>& payload);
FrameStatus read_frame(int fd, std::vector<uint8_t>& payload);

// The reader of the answer pipe (the "plughost-reader" thread's body):
// answers go to `answers` in order, host messages to `events`. Returns when
// the pipe ends or fails, on a frame length of 0 or above the limit, or when
// the answers' receiver is gone; then it closes `fd` and drops the sender.
void read_host_messages(int fd, ks_core::Sender<Answer> answers,
                        std::shared_ptr<EventList> events);
// The same over any reader (the descriptor is not closed).
void read_host_messages(const ReadFn& read, ks_core::Sender<Answer> answers,
                        std::shared_ptr<EventList> events);

}  // namespace wire

}  // namespace ks_plugins::bridge
