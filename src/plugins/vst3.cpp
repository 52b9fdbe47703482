/*
 * Loads VST3 modules, lists the audio effect classes of their factories and turns a chosen class
 * into an Instance. open() creates the component, finds its controller, asks for stereo main buses
 * and activates the plugin; the backend it fills then owns these objects and serves parameters,
 * state and the editor. The backend hands out a processor that carries audio, notes and transport
 * to the plugin block by block. The two sides share the handler's ring for parameter edits, an
 * output ring that tick() drains into the controller, and a counter of failed blocks. Making a
 * processor or changing the rate is refused while one is running, and teardown goes in the reverse
 * order of setup.
 */
#include "plugins/vst3.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "plugins/editor.hpp"
#include "plugins/folders.hpp"
#include "plugins/vst3_host.hpp"

namespace ks_plugins::vst3 {

namespace fs = std::filesystem;
using namespace abi;

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"ks_plugins::vst3">();
}

// Guards the table returned by cache(). A function-local static is built on first use, so it does
// not depend on the initialization order of other static objects.
std::mutex& cache_lock() {
    static std::mutex lock;
    return lock;
}
// Modules by normalized path. The pointers are weak, so the table does not keep a plugin loaded;
// an expired entry stays until open_module() overwrites it.
std::map<std::string, std::weak_ptr<Module>>& cache() {
    static std::map<std::string, std::weak_ptr<Module>> table;
    return table;
}

// Reads a fixed-size field that need not end in a zero: the search stops at size. With size 4, the
// bytes a, b, 0, c give "ab", and a, b, c, d give all four.
std::string field_text(const char* field, std::size_t size) {
    const void* zero = std::memchr(field, 0, size);
    const std::size_t n = zero != nullptr ? static_cast<const char*>(zero) - field : size;
    const std::string text = ks_core::lossy_utf8(std::string_view(field, n));
    return std::string(ks_core::trim_white_space(text));
}

std::string filled(std::string_view templ, const std::string& plugin) {
    return ks_core::text::tr(templ, {{"plugin", plugin}});
}

template <typename V>
const V* table(void* p) {
    return static_cast<Iface<V>*>(p)->vtbl;
}

// cid must point at 16 readable bytes. They are copied without reordering, so open() can hand the
// id back to the factory as the factory gave it.
ClassId to_class_id(const uint8_t* cid) {
    ClassId id{};
    std::memcpy(id.data(), cid, 16);
    return id;
}

// The negated comparison also catches NaN, for which v >= 0.0 is false. So NaN and -0.2 give 0,
// and 1.7 gives 1.
float clamp01(double v) {
    if (!(v >= 0.0)) return 0.0f;
    return static_cast<float>(std::min(v, 1.0));
}

// -------------------------------------------------------------- processor

struct Bus {
    // 2048 samples per channel, laid end to end: with two channels the second begins at index
    // 2048.
    std::vector<float> samples;
    // Points into samples, which must not be resized after build() has filled this.
    std::vector<float*> channels;
    AudioBusBuffers buffers{};
};

// Runs the plugin's process call for one backend. Its buffers, change lists and event lists are
// made in the constructor and reused for each block. The expected order is queue_midi(),
// process(), then out_events() for the notes that block produced.
class Vst3Processor final : public Processor {
  public:
    Vst3Processor(IAudioProcessor* audio, const std::vector<uint32_t>& ins,
                  const std::vector<uint32_t>& outs, bool event_output, ComponentHandler* handler,
                  std::shared_ptr<EditRing> output_ring,
                  std::shared_ptr<std::atomic<uint32_t>> failures, ProcessorToken token)
        : audio_(audio),
          handler_(handler),
          output_ring_(std::move(output_ring)),
          failures_(std::move(failures)),
          token_(std::move(token)),
          in_changes_(ParameterChanges::create()),
          out_changes_(ParameterChanges::create()),
          in_events_(EventList::create(EVENTS)),
          out_events_(event_output ? EventList::create(EVENTS) : nullptr) {
        // The processor takes references of its own on the audio interface and, below, on the
        // handler. They let it outlive a backend that is dropped while processing; the destructor
        // gives both back.
        add_ref(audio_);
        handler_->refs.fetch_add(1);
        build(ins_, ins);
        build(outs_, outs);
        // The plugin expects the bus descriptors as one contiguous array, so they are copied out
        // of the Bus objects. The copies still point at the channel arrays in ins_ and outs_,
        // which must therefore stay unchanged from here on.
        for (auto& b : ins_) in_buffers_.push_back(b.buffers);
        for (auto& b : outs_) out_buffers_.push_back(b.buffers);
        // Read once here, so latency() can answer later without calling into the plugin.
        latency_ = audio_->vtbl->getLatencySamples(audio_);
    }

    ~Vst3Processor() override {
        release_object(in_changes_);
        release_object(out_changes_);
        release_object(in_events_);
        release_object(out_events_);
        release_object(handler_);
        release(audio_);
    }

    // Works in place: left and right are the input and receive the output. When the plugin reports
    // a failure they are left as they were, so the sound passes through.
    void process(std::span<float> left, std::span<float> right,
                 const Transport& t) noexcept override {
        // The shorter span counts, capped at 2048, the length of each channel buffer and the block
        // size announced in activate(). Spans of 4096 and 512 samples give 512 frames.
        const std::size_t frames = std::min({left.size(), right.size(), std::size_t{2048}});
        in_changes_->used = 0;
        out_changes_->used = 0;
        uint32_t id;
        double value;
        // An edit is peeked first and leaves the ring only after it has been stored. If there is
        // no queue for it or the queue is full, it stays in the ring for the next block.
        while (handler_->ring.peek(id, value)) {
            ParamValueQueue* q = in_changes_->queue_for(id, nullptr);
            if (q == nullptr) break;
            // Edits are all placed at sample offset 0, so a later one for the same parameter
            // replaces the earlier. For parameter 7, the values 0.2 and then 0.5 leave the single
            // point {0, 0.5}.
            if (q->count > 0 && q->points[q->count - 1].first == 0) {
                q->points[q->count - 1].second = value;
            } else {
                if (q->count >= POINTS) break;
                q->points[q->count++] = {0, value};
            }
            // Removes the entry just peeked, which holds as long as nothing else pops this ring in
            // between.
            handler_->ring.pop(id, value);
        }
        // The sound goes to the first input bus; the buffers of further buses are not written
        // here. A bus with more than two channels gets the sound in its first two.
        if (!ins_.empty()) {
            float** ch = ins_[0].channels.data();
            if (ins_[0].channels.size() >= 2) {
                std::copy_n(left.data(), frames, ch[0]);
                std::copy_n(right.data(), frames, ch[1]);
            } else {
                // A mono input gets the mean of both sides: 0.8 and 0.4 give 0.6.
                for (std::size_t i = 0; i < frames; ++i) ch[0][i] = (left[i] + right[i]) * 0.5f;
            }
        }
        // A set bit marks a channel as silent. The input is declared not silent, and flags the
        // plugin set on its outputs in the block before are wiped.
        for (auto& b : in_buffers_) b.silenceFlags = 0;
        for (auto& b : out_buffers_) b.silenceFlags = 0;

        context_.sampleRate = t.sample_rate;
        context_.projectTimeSamples = t.position;
        context_.continousTimeSamples = static_cast<int64_t>(t.frame_counter);
        // The state is built anew for each block. When the tempo is not positive, the musical
        // fields keep values from an earlier block, but their valid bits are off, which tells the
        // plugin to ignore them.
        context_.state = kContTimeValid | (t.playing ? kPlaying : 0u);
        if (t.tempo > 0.0) {
            context_.tempo = t.tempo;
            context_.projectTimeMusic = t.beat;
            // Zero beats per bar counts as one, which avoids a division by zero. The bar start is
            // the beat rounded down to a whole bar: beat 9.5 with 4 beats per bar gives
            // floor(2.375) * 4 = 8.
            const double n = t.beats_per_bar == 0 ? 1.0 : static_cast<double>(t.beats_per_bar);
            context_.barPositionMusic = std::floor(t.beat / n) * n;
            context_.timeSigNumerator = t.beats_per_bar;
            context_.timeSigDenominator = t.note_value;
            context_.state |=
                kProjectTimeMusicValid | kTempoValid | kBarPositionValid | kTimeSigValid;
        }
        // The plugin appends to this list, so the notes of the previous block have to go first.
        if (out_events_ != nullptr) out_events_->count = 0;

        ProcessData data{};
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = static_cast<int32_t>(frames);
        data.numInputs = static_cast<int32_t>(in_buffers_.size());
        data.numOutputs = static_cast<int32_t>(out_buffers_.size());
        data.inputs = in_buffers_.empty() ? nullptr : in_buffers_.data();
        data.outputs = out_buffers_.data();
        data.inputParameterChanges = as_iface(in_changes_);
        data.outputParameterChanges = as_iface(out_changes_);
        data.inputEvents = as_iface(in_events_);
        data.outputEvents = out_events_ != nullptr ? as_iface(out_events_) : nullptr;
        data.processContext = &context_;
        const tresult result = audio_->vtbl->process(audio_, &data);
        // The queued notes are used up. Without this, a block that had no queue_midi() call before
        // it would play them again.
        in_events_->count = 0;

        // Outgoing events are converted before the result is checked, so out_events() reflects
        // this block even when the plugin reported a failure.
        produced_count_ = 0;
        if (out_events_ != nullptr)
            for (std::size_t i = 0; i < out_events_->count && produced_count_ < EVENTS; ++i) {
                const Event& e = out_events_->events[i];
                NoteEvent n{};
                // A negative offset is moved to the start of the block.
                n.frame = static_cast<uint32_t>(std::max(e.sampleOffset, 0));
                if (e.type == kNoteOnEvent) {
                    n.channel = static_cast<uint8_t>(std::clamp<int>(e.noteOn.channel, 0, 15));
                    n.note = static_cast<uint8_t>(std::clamp<int>(e.noteOn.pitch, 0, 127));
                    // Scales 0..1 to the MIDI range: 0.5 * 127 = 63.5 rounds to 64. The clamp
                    // holds back values a plugin sends outside that range.
                    n.velocity = static_cast<uint8_t>(std::clamp<long>(
                        std::lround(static_cast<double>(e.noteOn.velocity) * 127.0), 0, 127));
                } else if (e.type == kNoteOffEvent) {
                    n.channel = static_cast<uint8_t>(std::clamp<int>(e.noteOff.channel, 0, 15));
                    n.note = static_cast<uint8_t>(std::clamp<int>(e.noteOff.pitch, 0, 127));
                    // Velocity 0 is how a NoteEvent marks a note off; queue_midi() reads it the
                    // same way.
                    n.velocity = 0;
                } else {
                    // Other event types are skipped and take no slot in produced_.
                    continue;
                }
                produced_[produced_count_++] = n;
            }

        // Returning before the copy keeps the input in left and right. The plugin's parameter
        // output for this block is dropped as well. tick() reports the failure, since this call
        // only counts it.
        if (result != kResultOk) {
            failures_->fetch_add(1);
            return;
        }
        // The first output bus is the one that is heard. It exists because open() refuses a plugin
        // without an audio output, and build() gives it at least one channel.
        const Bus& out = outs_[0];
        std::copy_n(out.channels[0], frames, left.data());
        // Picks the right channel: index 1 for two or more channels, index 0 for a mono bus, whose
        // signal then goes to both sides.
        std::copy_n(out.channels[std::min<std::size_t>(out.channels.size(), 2) - 1], frames,
                    right.data());
        // The last point of a queue is the value the parameter has at the end of the block, so the
        // earlier points are not passed on. A push that fails is not tried again.
        for (std::size_t i = 0; i < out_changes_->used; ++i) {
            const ParamValueQueue& q = out_changes_->queues[i];
            if (q.count > 0) (void)output_ring_->push(q.id, q.points[q.count - 1].second);
        }
    }

    // Sets the notes for the next process() call and replaces any still queued. Events beyond
    // EVENTS are dropped.
    void queue_midi(std::span<const NoteEvent> events) noexcept override {
        in_events_->count = 0;
        const std::size_t n = std::min(events.size(), EVENTS);
        for (std::size_t i = 0; i < n; ++i) {
            const NoteEvent& ne = events[i];
            Event& e = in_events_->events[i];
            // The slots are reused from block to block, so fields left by an earlier event are
            // cleared before the new ones are set.
            e = Event{};
            e.busIndex = 0;
            e.sampleOffset = static_cast<int32_t>(ne.frame);
            e.ppqPosition = 0.0;
            e.flags = kIsLive;
            // A velocity above 0 is a note on, scaled to 0..1: 100 becomes about 0.787. The -1 is
            // the note id and means none is given, so the plugin has to go by channel and pitch.
            if (ne.velocity > 0) {
                e.type = kNoteOnEvent;
                e.noteOn = NoteOnEvent{static_cast<int16_t>(ne.channel),
                                       static_cast<int16_t>(ne.note),
                                       0.0f,
                                       static_cast<float>(ne.velocity) / 127.0f,
                                       0,
                                       -1};
            } else {
                e.type = kNoteOffEvent;
                e.noteOff = NoteOffEvent{static_cast<int16_t>(ne.channel),
                                         static_cast<int16_t>(ne.note), 0.0f, -1, 0.0f};
            }
        }
        in_events_->count = n;
    }

    uint32_t latency() const noexcept override { return latency_; }

    // Without an event output the answer is an empty span, not nullopt. Otherwise the span points
    // into produced_ and holds until the next process() call rewrites it.
    std::optional<std::span<const NoteEvent>> out_events() const noexcept override {
        if (out_events_ == nullptr) return std::span<const NoteEvent>();
        return std::span<const NoteEvent>(produced_.data(), produced_count_);
    }

  private:
    // Gives each bus its sample storage and channel pointers. The list is resized first, so the
    // Bus objects stay in place while pointers into them are taken. A count of 0 is raised to 1,
    // which is why process() can use channel 0 without asking.
    static void build(std::vector<Bus>& buses, const std::vector<uint32_t>& counts) {
        buses.resize(counts.size());
        for (std::size_t b = 0; b < counts.size(); ++b) {
            Bus& bus = buses[b];
            const std::size_t n = std::max<uint32_t>(counts[b], 1);
            bus.samples.assign(n * 2048, 0.0f);
            for (std::size_t c = 0; c < n; ++c)
                bus.channels.push_back(bus.samples.data() + c * 2048);
            bus.buffers.numChannels = static_cast<int32_t>(n);
            bus.buffers.silenceFlags = 0;
            // Set after the loop, because push_back can move the pointer array while it grows.
            bus.buffers.channelBuffers32 = bus.channels.data();
        }
    }

    IAudioProcessor* audio_;
    ComponentHandler* handler_;
    std::shared_ptr<EditRing> output_ring_;
    std::shared_ptr<std::atomic<uint32_t>> failures_;
    ProcessorToken token_;
    ParameterChanges* in_changes_;
    ParameterChanges* out_changes_;
    EventList* in_events_;
    // Null when the plugin has no active event output; the plugin then gets a null outputEvents.
    EventList* out_events_;
    std::vector<Bus> ins_, outs_;
    std::vector<AudioBusBuffers> in_buffers_, out_buffers_;
    ProcessContext context_{};
    uint32_t latency_ = 0;
    // A fixed array, so converting events in process() allocates nothing.
    std::array<NoteEvent, EVENTS> produced_{};
    std::size_t produced_count_ = 0;
};

// ------------------------------------------------------------- plug frame

// The frame of an editor view, and the run loop a Linux view asks it for.
struct PlugFrame {
    // Has to stay the first member: the address of this field is the frame interface, and
    // of_frame() casts it straight back to the PlugFrame.
    const IPlugFrameVtbl* frame_vtbl;
    // The address of this field is the run loop interface the plugin receives.
    const IRunLoopVtbl* loop_vtbl;
    // Starts at 1, the reference of whoever called new_plug_frame().
    std::atomic<uint32_t> refs{1};
    // Weak, so a plugin that keeps the frame does not keep the window open.
    std::weak_ptr<win::EditorWindow> window;
    // Each entry holds one reference on its handler, so a handler registered twice is held twice.
    std::vector<std::pair<void*, uint64_t>> watches;  // (handler, watch id)

    static PlugFrame* of_frame(void* self) { return static_cast<PlugFrame*>(self); }
    // Steps back from the loop_vtbl field to the start of the object. With 8-byte pointers the
    // field lies at offset 8, so the frame begins 8 bytes before self.
    static PlugFrame* of_loop(void* self) {
        return reinterpret_cast<PlugFrame*>(static_cast<char*>(self) -
                                            offsetof(PlugFrame, loop_vtbl));
    }
    // Each watch ends before its handler is released, since the callback uses the handler.
    // Emptying the list makes a second call do nothing, which matters because close_editor() and
    // frame_release() both call this.
    void drop_watches() {
        for (auto& [handler, id] : watches) {
            win::remove_watch(id);
            release(static_cast<FUnknown*>(handler));
        }
        watches.clear();
    }
};

// Both interfaces belong to one object and share one reference count. Asking either of them for
// FUnknown gives the frame interface, so the object keeps a single identity. Success adds a
// reference the caller must release; an unknown id sets *obj to null.
tresult frame_query(PlugFrame* f, const uint8_t* iid, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    if (same_uid(iid, IID_FUnknown) || same_uid(iid, IID_IPlugFrame)) {
        *obj = &f->frame_vtbl;
    } else if (same_uid(iid, IID_IRunLoop)) {
        *obj = &f->loop_vtbl;
    } else {
        *obj = nullptr;
        return kNoInterface;
    }
    f->refs.fetch_add(1);
    return kResultOk;
}
// fetch_add() returns the count before the change, hence the + 1 for the new one.
uint32_t frame_add(PlugFrame* f) {
    return f->refs.fetch_add(1) + 1;
}
// The last release ends watches the plugin never unregistered, so no callback is left behind for
// them, and then frees the frame.
uint32_t frame_release(PlugFrame* f) {
    const uint32_t left = f->refs.fetch_sub(1) - 1;
    if (left == 0) {
        f->drop_watches();
        delete f;
    }
    return left;
}

// The entries must follow the order of the interface's methods, because the plugin calls them by
// position. The lambdas first turn the interface pointer back into the PlugFrame.
const IPlugFrameVtbl PLUG_FRAME_VTBL{
    FUnknownVtbl{[](void* s, const uint8_t* iid, void** obj) {
                     return frame_query(PlugFrame::of_frame(s), iid, obj);
                 },
                 [](void* s) { return frame_add(PlugFrame::of_frame(s)); },
                 [](void* s) { return frame_release(PlugFrame::of_frame(s)); }},
    [](void* s, IPlugView* view, ViewRect* size) -> tresult {
        // Answers a resize the plugin asks for: the window changes first, then the view is told
        // its new size. If the window is already gone, the view still gets its onSize call.
        if (view == nullptr || size == nullptr) return kInvalidArgument;
        if (auto w = PlugFrame::of_frame(s)->window.lock())
            w->resize_client(size->right - size->left, size->bottom - size->top);
        view->vtbl->onSize(view, size);
        return kResultOk;
    }};

// Ends every watch a handler registered with the run loop and lets go of
// the handler once for each.
template <typename Handler>
tresult unregister_watches(void* loop, Handler* handler) {
    // The handler is compared by address alone, so one that was never registered matches nothing
    // and still gives kResultOk. erase() returns the next entry, so the iterator moves on by
    // itself only past entries that stay.
    auto& w = PlugFrame::of_loop(loop)->watches;
    for (auto it = w.begin(); it != w.end();)
        if (it->first == handler) {
            win::remove_watch(it->second);
            release(handler);
            it = w.erase(it);
        } else {
            ++it;
        }
    return kResultOk;
}

// The run loop side of the same object: these entries recover the frame with of_loop(), because
// the pointer they get is the address of loop_vtbl.
const IRunLoopVtbl RUN_LOOP_VTBL{
    FUnknownVtbl{[](void* s, const uint8_t* iid, void** obj) {
                     return frame_query(PlugFrame::of_loop(s), iid, obj);
                 },
                 [](void* s) { return frame_add(PlugFrame::of_loop(s)); },
                 [](void* s) { return frame_release(PlugFrame::of_loop(s)); }},
    [](void* s, IEventHandler* handler, int fd) -> tresult {
        if (handler == nullptr) return kInvalidArgument;
        // Taken before the watch exists. The callback captures the bare pointer and relies on this
        // reference until the watch is removed.
        add_ref(handler);
        const uint64_t id =
            win::add_fd_watch(fd, [handler, fd] { handler->vtbl->onFDIsSet(handler, fd); });
        PlugFrame::of_loop(s)->watches.emplace_back(handler, id);
        return kResultOk;
    },
    [](void* s, IEventHandler* handler) -> tresult {
        return unregister_watches(s, handler);
    },
    [](void* s, ITimerHandler* handler, uint64_t ms) -> tresult {
        // An interval of 0 is refused, so such a timer is never created.
        if (handler == nullptr || ms == 0) return kInvalidArgument;
        add_ref(handler);
        const uint64_t id = win::add_timer(ms, [handler] { handler->vtbl->onTimer(handler); });
        PlugFrame::of_loop(s)->watches.emplace_back(handler, id);
        return kResultOk;
    },
    [](void* s, ITimerHandler* handler) -> tresult {
        return unregister_watches(s, handler);
    }};

// The caller owns the one reference the new frame starts with and gives it back with
// frame_release().
PlugFrame* new_plug_frame(std::weak_ptr<win::EditorWindow> window) {
    auto* f = new PlugFrame{&PLUG_FRAME_VTBL, &RUN_LOOP_VTBL, {1}, {}, {}};
    f->window = std::move(window);
    return f;
}

// ---------------------------------------------------------------- backend

class Vst3Backend final : public InstanceBackend {
  public:
    // Members are destroyed after the destructor body, so the plugin's code is still held here
    // while the body calls into it.
    SharedModule module;
    HostApplication* host = nullptr;
    IComponent* component = nullptr;
    IAudioProcessor* audio = nullptr;
    IEditController* controller = nullptr;
    // True when the controller is a class of its own. It was then initialized by itself and needs
    // its own terminate(); otherwise it is another interface of the component and ends with it.
    bool separate = false;
    // The two connection points are set together or both stay null.
    IConnectionPoint* component_point = nullptr;
    IConnectionPoint* controller_point = nullptr;
    ComponentHandler* handler = nullptr;
    // Channel count of each audio bus, as the plugin reported it after the stereo request. The
    // processor sizes its buffers from these.
    std::vector<uint32_t> ins, outs;
    bool event_output = false;
    double rate = 48000.0;
    bool active = false;
    // Shared with the processor, which adds to it from process() while tick() and failed_blocks()
    // read it.
    std::shared_ptr<std::atomic<uint32_t>> failures = std::make_shared<std::atomic<uint32_t>>(0);
    // Makes tick() warn once and not again for later failures.
    bool failure_reported = false;
    // Null until the first processor is made, which is why tick() tests it.
    std::shared_ptr<EditRing> output_ring;
    std::string name;
    fs::path folder;
    // The open editor.
    IPlugView* view = nullptr;
    // Set and cleared together with view and window.
    PlugFrame* frame = nullptr;
    std::shared_ptr<win::EditorWindow> window;

    // Any of these pointers can still be null, because open() also drops backends it has only
    // partly filled. The handler and the host go last, as the plugin may call them until it has
    // been terminated.
    ~Vst3Backend() override {
        close_editor();
        if (running()) {
            log().warn("{} dropped while processing", name);
            // The processor holds the audio processor and the handler; the rest stays alive.
            return;
        }
        // active is true only after setActive() succeeded, so component and audio exist here.
        // Processing stops before the component is deactivated, the reverse of activate().
        if (active) {
            audio->vtbl->setProcessing(audio, 0);
            component->vtbl->setActive(component, 0);
        }
        disconnect();
        if (controller != nullptr) {
            // Takes the handler away first, so the controller no longer refers to it when the
            // handler is released below.
            controller->vtbl->setComponentHandler(controller, nullptr);
            if (separate) controller->vtbl->base.terminate(controller);
            release(controller);
        }
        // An interface of the component with a reference of its own, given back before the
        // component is terminated.
        if (audio != nullptr) release(audio);
        if (component != nullptr) {
            component->vtbl->base.terminate(component);
            release(component);
        }
        release_object(handler);
        release_object(host);
    }

    // Undoes both directions that open() connected, then drops the references. The pointers end up
    // null, so another call does nothing.
    void disconnect() {
        if (component_point != nullptr && controller_point != nullptr) {
            component_point->vtbl->disconnect(component_point, controller_point);
            controller_point->vtbl->disconnect(controller_point, component_point);
        }
        if (component_point != nullptr) release(component_point);
        if (controller_point != nullptr) release(controller_point);
        component_point = controller_point = nullptr;
    }

    // The order is fixed by VST3: the sample size and setup are settled while the component is
    // inactive, then it is activated, then processing starts. Any refusal before activation
    // returns an error and leaves active false.
    std::expected<void, PluginError> activate(double new_rate) {
        rate = new_rate;
        if (audio->vtbl->canProcessSampleSize(audio, kSample32) != kResultOk)
            return std::unexpected(
                PluginError{filled("{plugin} cannot process 32-bit audio", name)});
        // 2048 is the largest block the plugin has to expect; process() never passes more frames.
        ProcessSetup setup{kRealtime, kSample32, 2048, new_rate};
        if (audio->vtbl->setupProcessing(audio, &setup) != kResultOk)
            return std::unexpected(PluginError{ks_core::text::tr(
                "{plugin} does not support {rate} Hz", {{"plugin", name}, {"rate", new_rate}})});
        if (component->vtbl->setActive(component, 1) != kResultOk)
            return std::unexpected(PluginError{filled("{plugin} could not be activated", name)});
        // Set before setProcessing(), whose result is not looked at: a plugin that does not answer
        // kResultOk there still counts as active.
        active = true;
        (void)audio->vtbl->setProcessing(audio, 1);
        return {};
    }

    // Returns null while a processor is running, so two never drive the same plugin. Each
    // processor gets a new output ring, so values left over from the one before are not applied
    // later.
    std::unique_ptr<Processor> make_processor() override {
        if (running()) return nullptr;
        output_ring = std::make_shared<EditRing>(OUTPUT_RING);
        return std::make_unique<Vst3Processor>(audio, ins, outs, event_output, handler, output_ring,
                                               failures, token_);
    }

    // Needs a stopped plugin, because the setup can change only while the component is inactive.
    // The rate already in use costs nothing: the plugin is not restarted.
    std::expected<void, PluginError> set_rate(double new_rate) override {
        if (running())
            return std::unexpected(PluginError{ks_core::text::tr("the plugin is still running")});
        if (new_rate == rate) return {};
        audio->vtbl->setProcessing(audio, 0);
        component->vtbl->setActive(component, 0);
        // Cleared before activate(), so that if the new rate is refused the destructor does not
        // deactivate the component a second time.
        active = false;
        return activate(new_rate);
    }

    // number is the plugin's own parameter id, not an index into its list.
    float param_value(uint32_t number) override {
        if (controller == nullptr) return 0.0f;
        return static_cast<float>(controller->vtbl->getParamNormalized(controller, number));
    }
    // Caps the unsigned counter at INT32_MAX, so 3000000000 gives 2147483647 and not a negative
    // number.
    int32_t failed_blocks() const override {
        return static_cast<int32_t>(std::min<uint64_t>(failures->load(), INT32_MAX));
    }
    bool has_editor() const override { return controller != nullptr; }
    // Asks the plugin each time, while the processor's latency() keeps the value from its
    // construction. The two differ once the plugin changes its latency.
    int32_t current_latency() override {
        if (audio == nullptr) return 0;
        return static_cast<int32_t>(std::min<uint32_t>(audio->vtbl->getLatencySamples(audio), INT32_MAX));
    }

    void tick() override {
        if (failures->load() > 0 && !failure_reported) {
            failure_reported = true;
            log().warn("{}: process failed; the sound passes through it unprocessed", name);
        }
        if (output_ring && controller != nullptr) {
            uint32_t id;
            double value;
            // Values the plugin produced while processing are passed to the controller here, which
            // keeps param_value() and the plugin's editor in step with them.
            while (output_ring->pop(id, value))
                controller->vtbl->setParamNormalized(controller, id, value);
        }
        // Closing the window only marks it as closed; the view is detached and released here.
        if (window && window->closed()) close_editor();
    }

    // Layout of the result: a four-byte tag, the length of the component's state, that state, the
    // length of the controller's state, and that state. Three component bytes and an empty
    // controller part make 4 + 4 + 3 + 4 = 15 bytes.
    std::vector<uint8_t> save_state() override {
        MemoryStream* first = MemoryStream::create();
        MemoryStream* second = MemoryStream::create();
        const tresult a = component->vtbl->getState(component, as_iface(first));
        // A plugin without a controller counts as a success with an empty second part.
        tresult b = controller != nullptr ? controller->vtbl->getState(controller, as_iface(second))
                                          : kResultOk;
        // The bytes are copied out before the streams are released.
        std::vector<uint8_t> one = first->copy_out();
        std::vector<uint8_t> two = second->copy_out();
        release_object(first);
        release_object(second);
        // A controller without a state of its own (DPF's plugins, many
        // others) is no failure: its part stays empty.
        if (b == kNotImplemented) {
            b = kResultOk;
            two.clear();
        }
        if (a != kResultOk || b != kResultOk) {
            // Keep what was saved or given before rather than replace it
            // with what a failed save left behind; without one there is
            // nothing to give.
            log().warn("{}: saving its state failed; the state saved before is kept", name);
            return last_saved;
        }
        // Reached only after a successful save. A failed one returns earlier, so state_changed()
        // keeps its answer.
        handler->changed.store(false);
        std::vector<uint8_t> blob = {'K', 'S', 'V', '3'};
        // Writes a length in four bytes, lowest first, whatever the byte order of the machine: 258
        // becomes 2, 1, 0, 0.
        const auto put32 = [&](std::size_t v) {
            const auto u = static_cast<uint32_t>(v);
            for (int i = 0; i < 4; ++i) blob.push_back(static_cast<uint8_t>(u >> (8 * i)));
        };
        put32(one.size());
        blob.insert(blob.end(), one.begin(), one.end());
        put32(two.size());
        blob.insert(blob.end(), two.begin(), two.end());
        if (a == kResultOk && b == kResultOk) last_saved = blob;
        return blob;
    }

    // Takes apart what save_state() wrote. The lengths are checked against the size of the blob
    // before anything reaches the plugin, so a damaged blob leaves it as it was.
    std::expected<void, PluginError> load_state(std::span<const uint8_t> blob) override {
        const auto damaged = [] {
            return std::unexpected(
                PluginError{ks_core::text::tr("the saved plugin state is damaged")});
        };
        // 8 bytes cover the tag and the first length, which are read next.
        if (blob.size() < 8) return damaged();
        // Two tags are accepted for the same layout; save_state() writes the first of them.
        if (std::memcmp(blob.data(), "KSV3", 4) != 0 && std::memcmp(blob.data(), "ZRV3", 4) != 0)
            return damaged();
        // The caller must have checked that four bytes exist at this offset. The result is 64 bits
        // wide, so sums such as a + b + 12 cannot wrap around.
        const auto u32 = [&](uint64_t at) {
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(blob[at + i]) << (8 * i);
            return static_cast<uint64_t>(v);
        };
        const uint64_t size = blob.size();
        const uint64_t a = u32(4);
        // 12 is the tag and the two lengths. With a = 3 the blob needs 15 bytes, and the second
        // length starts at offset 8 + 3 = 11.
        if (size < a + 12) return damaged();
        const uint64_t b = u32(8 + a);
        // Bytes after the controller's part are tolerated.
        if (size < a + b + 12) return damaged();
        with_plugin_folder(folder, [&] {
            MemoryStream* first = MemoryStream::holding(blob.subspan(8, a));
            component->vtbl->setState(component, as_iface(first));
            if (controller != nullptr) {
                // The component has moved the read position, and the controller needs the same
                // state from its beginning.
                first->rewind();
                controller->vtbl->setComponentState(controller, as_iface(first));
            }
            release_object(first);
            // Comes after setComponentState(), so the controller's own state has the last word. An
            // empty part is skipped and not passed on as an empty state.
            if (b > 0 && controller != nullptr) {
                MemoryStream* second = MemoryStream::holding(blob.subspan(12 + a, b));
                controller->vtbl->setState(controller, as_iface(second));
                release_object(second);
            }
        });
        // What the plugin was given is its last good state until it saves one.
        last_saved.assign(blob.begin(), blob.end());
        return {};
    }

    // Needs a controller; the callers check for one. The struct is zeroed first, so fields the
    // plugin does not fill read as 0 or empty text.
    bool param_info(int32_t index, ParameterInfo& info) {
        std::memset(&info, 0, sizeof info);
        return controller->vtbl->getParameterInfo(controller, index, &info) == kResultOk;
    }

    // Gives title and id of the parameters meant for the user. Read-only, hidden, program change
    // and bypass parameters are left out.
    std::vector<std::pair<std::string, uint32_t>> params() override {
        std::vector<std::pair<std::string, uint32_t>> out;
        if (controller == nullptr) return out;
        const int32_t n = controller->vtbl->getParameterCount(controller);
        for (int32_t i = 0; i < n; ++i) {
            ParameterInfo info;
            if (!param_info(i, info)) continue;
            if ((info.flags & (kIsReadOnly | kIsHidden | kIsProgramChange | kIsBypass)) != 0)
                continue;
            out.emplace_back(utf16_text(info.title, 128), info.id);
        }
        return out;
    }

    // Ids need not be consecutive or match positions, so the list is searched: with ids 100 and
    // 205, id 205 is found at index 1. Unlike params(), this finds hidden and read-only parameters
    // too.
    std::optional<ParameterInfo> info_of(uint32_t id) {
        if (controller == nullptr) return std::nullopt;
        const int32_t n = controller->vtbl->getParameterCount(controller);
        for (int32_t i = 0; i < n; ++i) {
            ParameterInfo info;
            if (param_info(i, info) && info.id == id) return info;
        }
        return std::nullopt;
    }

    // An unknown id or an empty title falls back to the number, such as "#205".
    std::string param_name(uint32_t number) override {
        if (const auto info = info_of(number)) {
            std::string title = utf16_text(info->title, 128);
            if (!title.empty()) return title;
        }
        return "#" + std::to_string(number);
    }

    std::string param_text(uint32_t number) override {
        if (controller == nullptr) return {};
        const double v = controller->vtbl->getParamNormalized(controller, number);
        // When the plugin has no text for the value, it is shown as a percentage: 0.256 gives
        // "26%".
        String128 text{};
        if (controller->vtbl->getParamStringByValue(controller, number, v, text) != kResultOk)
            return fmt::format("{:.0f}%", v * 100.0);
        std::string out = utf16_text(text, 128);
        if (const auto info = info_of(number)) {
            const std::string units = utf16_text(info->units, 128);
            // The unit follows after a space, as in "-6.0 dB", and is left off when the plugin
            // names none.
            if (!units.empty()) out += " " + units;
        }
        return out;
    }

    // The value takes two ways: to the controller, which shows it, and through the handler's ring
    // to the processor, which gives it to the plugin with the next block. 1.3 is sent as 1.
    void set_param(uint32_t number, float value) override {
        // A value that is not a number is dropped, not taken as 0.
        if (std::isnan(value)) return;
        const float c = clamp01(value);
        if (controller != nullptr) controller->vtbl->setParamNormalized(controller, number, c);
        (void)handler->ring.push(number, c);
        handler->changed.store(true);
    }

    void set_param_automated(uint32_t number, float value) override {
        // A value outside 0..1 breaks the interface's contract: clamp it,
        // and drop a value that is not a number.
        if (std::isnan(value)) return;
        const float c = clamp01(value);
        if (controller != nullptr) controller->vtbl->setParamNormalized(controller, number, c);
        // The same three calls a plugin's editor makes for a change by hand, so the handler
        // receives this value like any edit from the editor.
        handler->vtbl->beginEdit(handler, number);
        handler->vtbl->performEdit(handler, number, c);
        handler->vtbl->endEdit(handler, number);
    }

    std::vector<ParamChange> take_raw_param_changes() override {
        std::vector<ParamChange> out;
        for (const auto& [id, v] : handler->take_list())
            out.emplace_back(id, static_cast<float>(v));
        return out;
    }

    bool state_changed() const override { return handler->changed.load(); }

    std::expected<EditorSize, PluginError> open_editor(unsigned long owner,
                                                       std::function<void()> on_close) override {
        // A placeholder, as the result needs some value before the callback runs; the callback
        // replaces it.
        std::expected<EditorSize, PluginError> answer = std::unexpected(PluginError{});
        with_plugin_folder(folder,
                           [&] { answer = open_editor_locked(owner, std::move(on_close)); });
        return answer;
    }

    // Called through open_editor(), which sets the plugin folder around it. The members view,
    // frame and window are assigned only when all steps have succeeded, so a failed attempt leaves
    // no half-open editor for close_editor() to find.
    std::expected<EditorSize, PluginError> open_editor_locked(unsigned long owner,
                                                              std::function<void()> on_close) {
        // An editor that is already open is shown again, and the new on_close is not used. The
        // closed mark is cleared, since tick() would otherwise close the editor just shown.
        if (window) {
            window->show();
            window->clear_closed();
            const auto [w, h] = window->client_size();
            return EditorSize{w, h, view->vtbl->canResize(view) == kResultTrue};
        }
        const auto no_editor = [&] {
            return std::unexpected(PluginError{filled("{plugin} has no editor", name)});
        };
        if (controller == nullptr) return no_editor();
        // The view comes with a reference that belongs to this code, so each error path below
        // releases it.
        IPlugView* v = controller->vtbl->createView(controller, "editor");
        if (v == nullptr) return no_editor();
        if (v->vtbl->isPlatformTypeSupported(v, kPlatformTypeX11EmbedWindowID) != kResultOk) {
            release(v);
            return std::unexpected(
                PluginError{filled("{plugin}'s editor does not support X11", name)});
        }
        // The default size stands if getSize() does not fill the rectangle.
        ViewRect rect{0, 0, win::DEFAULT_WIDTH, win::DEFAULT_HEIGHT};
        v->vtbl->getSize(v, &rect);
        const bool resizable = v->vtbl->canResize(v) == kResultTrue;
        auto created =
            win::EditorWindow::create(name, owner, rect.right - rect.left, rect.bottom - rect.top,
                                      resizable, std::move(on_close), folder);
        if (!created) {
            release(v);
            return std::unexpected(created.error());
        }
        std::shared_ptr<win::EditorWindow> w = std::move(*created);
        PlugFrame* f = new_plug_frame(w);
        // The frame is set before attached(), because a Linux view may look for the run loop, or
        // ask for another size, while it attaches.
        v->vtbl->setFrame(v, &f->frame_vtbl);
        // An optional interface: a view without it is not told the scale. query() adds a
        // reference, hence the release.
        if (auto* scale =
                query<IPlugViewContentScaleSupportVtbl>(v, IID_IPlugViewContentScaleSupport)) {
            scale->vtbl->setContentScaleFactor(scale, win::content_scale());
            release(scale);
        }
        if (v->vtbl->attached(v, reinterpret_cast<void*>(static_cast<uintptr_t>(w->handle())),
                              kPlatformTypeX11EmbedWindowID) != kResultOk) {
            // Takes the frame away from the view before this code's reference to it goes.
            v->vtbl->setFrame(v, nullptr);
            frame_release(f);
            release(v);
            return std::unexpected(
                PluginError{filled("{plugin}'s editor could not be opened", name)});
        }
        // The view may settle its size while attaching, so it is asked again and the window
        // follows.
        ViewRect now{0, 0, 0, 0};
        if (v->vtbl->getSize(v, &now) == kResultOk)
            w->resize_client(now.right - now.left, now.bottom - now.top);
        if (resizable) {
            // This second reference belongs to the resize callback, which captures the bare
            // pointer. resize_ref records it for close_editor().
            add_ref(v);
            w->set_on_user_resize([v](int width, int height) {
                ViewRect r{0, 0, width, height};
                // The view may adjust the size the user chose. An empty answer is ignored: if 800
                // by 600 comes back as 0 by 0, the view still gets 800 by 600.
                v->vtbl->checkSizeConstraint(v, &r);
                if (r.right - r.left <= 0 || r.bottom - r.top <= 0)
                    r = ViewRect{0, 0, width, height};
                v->vtbl->onSize(v, &r);
            });
            resize_ref = true;
        }
        w->show();
        view = v;
        frame = f;
        window = std::move(w);
        const auto [cw, ch] = window->client_size();
        return EditorSize{cw, ch, resizable};
    }

    // The view is detached while its window still exists, and the resize callback goes before the
    // references it relies on. Without an open editor this does nothing, so the destructor and
    // tick() can call it freely.
    void close_editor() override {
        if (view == nullptr) return;
        view->vtbl->removed(view);
        view->vtbl->setFrame(view, nullptr);
        if (window) window->set_on_user_resize({});
        if (resize_ref) release(view);
        resize_ref = false;
        release(view);
        view = nullptr;
        // Done here and not left to frame_release(), which ends the watches only with the last
        // reference; the plugin may still hold one.
        frame->drop_watches();
        frame_release(frame);
        frame = nullptr;
        window.reset();
    }

    bool editor_open() const override { return view != nullptr; }
    win::EditorWindow* editor_window() override { return view != nullptr ? window.get() : nullptr; }

    // The last state that was saved successfully or loaded. save_state() returns it when a save
    // fails; it is empty if there has been none.
    std::vector<uint8_t> last_saved;
    bool resize_ref = false;
};

// One bit stands for one speaker, so the stereo arrangement gives 2. An empty arrangement, also
// what remains when the plugin does not fill it in, counts as one channel, and 32 is the upper
// limit.
uint32_t bus_channels(SpeakerArrangement arr) {
    const int bits = std::popcount(arr);
    return bits == 0 ? 1u : static_cast<uint32_t>(std::min(bits, 32));
}

}  // namespace

// Reads at most max units and stops at a zero, so a field without a terminator is fine.
std::string utf16_text(const char16_t* text, std::size_t max) {
    std::string out;
    for (std::size_t i = 0; i < max && text[i] != 0; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            // The range check comes first, so a high surrogate in the last place does not read
            // past the field. A pair joins into one character: D83D DE00 gives 10000 + F400 + 200
            // = 1F600, all in hex.
            if (i + 1 < max && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else {
                // Half a pair becomes the replacement character, and the unit after it is read on
                // its own.
                c = 0xFFFD;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        ks_core::append_utf8(out, c);
    }
    return out;
}

// The order matters: the factory is code and data of the library, the exit function must run while
// the library is loaded, and the library goes last.
Module::~Module() {
    if (factory != nullptr) release(factory);
    if (exit != nullptr) exit();
    library.reset();
}

// Returns the live module for a path or loads it. The lock is held through the whole load, so two
// threads asking for one path cannot both run its entry function. Normalizing makes "a/./b" and
// "a/b" share an entry, but links are not resolved.
std::expected<SharedModule, PluginError> open_module(const fs::path& path) {
    std::lock_guard hold(cache_lock());
    const std::string key = path.lexically_normal().string();
    auto& table = cache();
    if (auto it = table.find(key); it != table.end())
        if (auto live = it->second.lock()) return live;
    const fs::path file = bundle_module_path(path);
    auto library = load_library(file);
    if (!library) return std::unexpected(library.error());
    const std::string shown = path.string();
    // A module without this function is accepted; one whose function reports failure is not.
    if (auto entry = reinterpret_cast<ModuleEntryProc>(find_symbol(**library, "ModuleEntry")))
        if (!entry((*library)->handle()))
            return std::unexpected(PluginError{filled("{plugin} failed to initialize", shown)});
    auto exit = reinterpret_cast<ModuleExitProc>(find_symbol(**library, "ModuleExit"));
    auto get = reinterpret_cast<GetPluginFactoryProc>(find_symbol(**library, "GetPluginFactory"));
    if (get == nullptr) {
        // The entry function may have run by now, so its counterpart is called before the library
        // is let go.
        if (exit != nullptr) exit();
        return std::unexpected(PluginError{filled("{plugin} is not a VST3 plugin", shown)});
    }
    IPluginFactory* factory = get();
    if (factory == nullptr) {
        if (exit != nullptr) exit();
        return std::unexpected(PluginError{filled("{plugin} has no plugin factory", shown)});
    }
    std::error_code ec;
    auto module = std::make_shared<Module>();
    module->folder = fs::absolute(file, ec).parent_path();
    module->factory = factory;
    module->exit = exit;
    // The module takes over the library here, and from now on its destructor does the cleanup.
    module->library = std::move(*library);
    table[key] = module;
    return module;
}

// Lists the factory's audio effect classes in its own order, instruments included. The texts are
// copied, so the result stays valid after the module is unloaded.
std::vector<PluginClass> factory_classes(const Module& module) {
    IPluginFactory* f = module.factory;
    PFactoryInfo finfo{};
    std::string default_vendor;
    if (f->vtbl->getFactoryInfo(f, &finfo) == kResultOk)
        default_vendor = field_text(finfo.vendor, 64);
    // An optional extension that adds the subcategories and a vendor per class. Without it,
    // categories stays empty and the factory's vendor is used.
    auto* f2 = query<IPluginFactory2Vtbl>(f, IID_IPluginFactory2);
    std::vector<PluginClass> out;
    const int32_t n = f->vtbl->countClasses(f);
    for (int32_t i = 0; i < n; ++i) {
        PClassInfo info{};
        if (f->vtbl->getClassInfo(f, i, &info) != kResultOk) continue;
        // A factory also lists other kinds of classes, such as separate edit controllers.
        if (field_text(info.category, 32) != kVstAudioEffectClass) continue;
        PluginClass cls;
        cls.name = field_text(info.name, 64);
        cls.class_id = to_class_id(info.cid);
        cls.vendor = default_vendor;
        PClassInfo2 info2{};
        if (f2 != nullptr && f2->vtbl->getClassInfo2(f2, i, &info2) == kResultOk) {
            cls.categories = field_text(info2.subCategories, 128);
            const std::string v = field_text(info2.vendor, 64);
            // An empty vendor in the class keeps the factory's.
            if (!v.empty()) cls.vendor = v;
        }
        out.push_back(std::move(cls));
    }
    if (f2 != nullptr) release(f2);
    return out;
}

std::vector<PluginClass> factory_effect_classes(const Module& module) {
    auto all = factory_classes(module);
    std::erase_if(all, [](const PluginClass& c) { return is_instrument_category(c); });
    return all;
}

namespace {
// The folder is worked out before the module is opened, because loading has to run inside
// with_plugin_folder() too. The module is held only within the callback, so a plugin nobody else
// uses is unloaded again once it has been listed.
std::expected<std::vector<PluginClass>, PluginError> classes_of(const fs::path& given,
                                                                bool effects_only) {
    const fs::path path = absolute_plugin_path(given);
    const fs::path file = bundle_module_path(path);
    std::error_code ec;
    const fs::path folder = fs::absolute(file, ec).parent_path();
    std::expected<std::vector<PluginClass>, PluginError> out = std::vector<PluginClass>{};
    with_plugin_folder(folder, [&] {
        auto module = open_module(path);
        if (!module) {
            out = std::unexpected(module.error());
            return;
        }
        out = effects_only ? factory_effect_classes(**module) : factory_classes(**module);
    });
    return out;
}
// Keeps the order within both groups: effect A, instrument B, effect C, instrument D become B, D,
// A, C.
void instruments_first(std::vector<PluginClass>& classes) {
    std::stable_partition(classes.begin(), classes.end(),
                          [](const PluginClass& c) { return is_instrument_category(c); });
}
}  // namespace

std::expected<std::vector<PluginClass>, PluginError> list_classes(const fs::path& path) {
    auto classes = classes_of(path, false);
    if (classes) instruments_first(*classes);
    return classes;
}

std::expected<std::vector<PluginClass>, PluginError> effect_classes(const fs::path& path) {
    return classes_of(path, true);
}

// Builds an instance step by step. With instrument set, effects are accepted as well; without it,
// instruments are left out. Errors after the backend has taken over component and audio can simply
// return, as its destructor undoes what was done.
std::expected<std::unique_ptr<Instance>, PluginError> open(const PluginRef& ref, double rate,
                                                           bool instrument) {
    const std::string shown = ref.path.string();
    auto module = open_module(ref.path);
    if (!module) return std::unexpected(module.error());
    auto classes = instrument ? factory_classes(**module) : factory_effect_classes(**module);
    instruments_first(classes);
    // Points into classes, which must not change from here on. Without a class id in ref the first
    // class is taken, an instrument if there is one.
    const PluginClass* chosen = nullptr;
    for (const auto& c : classes)
        if (!ref.class_id || c.class_id == *ref.class_id) {
            chosen = &c;
            break;
        }
    if (chosen == nullptr)
        return std::unexpected(
            PluginError{filled(instrument ? "{plugin} contains no instrument or effect"
                                          : "{plugin} contains no audio effect",
                               shown)});

    auto b = std::make_unique<Vst3Backend>();
    b->module = *module;
    b->name = chosen->name;
    b->folder = (*module)->folder;
    IPluginFactory* factory = (*module)->factory;
    b->host = HostApplication::create();
    void* obj = nullptr;
    if (factory->vtbl->createInstance(
            factory, reinterpret_cast<const char*>(chosen->class_id.data()),
            reinterpret_cast<const char*>(IID_IComponent.bytes), &obj) != kResultOk ||
        obj == nullptr)
        return std::unexpected(PluginError{filled("{plugin} could not be created", shown)});
    auto* component = static_cast<IComponent*>(obj);
    // After a failed initialize() the component is released without terminate(). The backend does
    // not know it yet, so its destructor leaves it alone.
    if (component->vtbl->base.initialize(component, reinterpret_cast<FUnknown*>(b->host)) !=
        kResultOk) {
        release(component);
        return std::unexpected(PluginError{filled("{plugin} failed to initialize", b->name)});
    }
    b->handler = ComponentHandler::create();
    auto* audio = query<IAudioProcessorVtbl>(component, IID_IAudioProcessor);
    if (audio == nullptr) {
        // The component is initialized but not yet owned by the backend, so it is terminated and
        // released by hand.
        component->vtbl->base.terminate(component);
        release(component);
        return std::unexpected(PluginError{filled("{plugin} has no audio processor", b->name)});
    }
    b->component = component;
    b->audio = audio;

    // The controller: the component itself, or a class of its own.
    IEditController* controller = query<IEditControllerVtbl>(component, IID_IEditController);
    // Every failure in this block leaves controller null, and the plugin opens without one: it
    // then lists no parameters and has no editor.
    if (controller == nullptr) {
        uint8_t cid[16] = {};
        if (component->vtbl->getControllerClassId(component, cid) == kResultOk) {
            void* made = nullptr;
            if (factory->vtbl->createInstance(
                    factory, reinterpret_cast<const char*>(cid),
                    reinterpret_cast<const char*>(IID_IEditController.bytes), &made) == kResultOk &&
                made != nullptr) {
                auto* c = static_cast<IEditController*>(made);
                if (c->vtbl->base.initialize(c, reinterpret_cast<FUnknown*>(b->host)) !=
                    kResultOk) {
                    release(c);
                } else {
                    controller = c;
                    b->separate = true;
                    auto* p1 = query<IConnectionPointVtbl>(component, IID_IConnectionPoint);
                    auto* p2 = query<IConnectionPointVtbl>(c, IID_IConnectionPoint);
                    // Connected in both directions or not at all. If one side lacks the interface,
                    // the other's reference is given back.
                    if (p1 != nullptr && p2 != nullptr) {
                        p1->vtbl->connect(p1, p2);
                        p2->vtbl->connect(p2, p1);
                        b->component_point = p1;
                        b->controller_point = p2;
                    } else {
                        if (p1 != nullptr) release(p1);
                        if (p2 != nullptr) release(p2);
                    }
                }
            }
        }
    }
    if (controller != nullptr) {
        MemoryStream* s = MemoryStream::create();
        // Brings the controller to the values the component starts with. The stream is rewound
        // because writing moved its position to the end.
        if (component->vtbl->getState(component, as_iface(s)) == kResultOk) {
            s->rewind();
            controller->vtbl->setComponentState(controller, as_iface(s));
        }
        release_object(s);
        controller->vtbl->setComponentHandler(controller, as_iface(b->handler));
        b->controller = controller;
    }

    // Buses.
    const int32_t n_in = component->vtbl->getBusCount(component, kAudio, kInput);
    const int32_t n_out = component->vtbl->getBusCount(component, kAudio, kOutput);
    if (n_in <= 0 && !instrument)
        return std::unexpected(
            PluginError{filled("{plugin} is an instrument, not an effect", b->name)});
    if (n_out <= 0)
        return std::unexpected(PluginError{filled("{plugin} has no audio output", b->name)});
    // The current arrangements are read first, so the request below changes the first input and
    // output bus and repeats the others as they are.
    std::vector<SpeakerArrangement> in_arr(static_cast<std::size_t>(std::max(n_in, 0)), 0);
    std::vector<SpeakerArrangement> out_arr(static_cast<std::size_t>(n_out), 0);
    for (int32_t i = 0; i < n_in; ++i)
        audio->vtbl->getBusArrangement(audio, kInput, i, &in_arr[static_cast<std::size_t>(i)]);
    for (int32_t i = 0; i < n_out; ++i)
        audio->vtbl->getBusArrangement(audio, kOutput, i, &out_arr[static_cast<std::size_t>(i)]);
    if (!in_arr.empty()) in_arr[0] = kStereo;
    out_arr[0] = kStereo;
    (void)audio->vtbl->setBusArrangements(audio, in_arr.data(), n_in > 0 ? n_in : 0, out_arr.data(),
                                          n_out);
    // The plugin may refuse the stereo request, so it is asked what now applies. If its main input
    // stays mono, ins[0] becomes 1 and process() mixes the two sides.
    for (int32_t i = 0; i < n_in; ++i) {
        SpeakerArrangement a = 0;
        audio->vtbl->getBusArrangement(audio, kInput, i, &a);
        b->ins.push_back(bus_channels(a));
    }
    for (int32_t i = 0; i < n_out; ++i) {
        SpeakerArrangement a = 0;
        audio->vtbl->getBusArrangement(audio, kOutput, i, &a);
        b->outs.push_back(bus_channels(a));
    }
    // Of each kind and direction, the first bus is the one activated. This comes before
    // activate(), since buses are set up while the component is inactive.
    if (n_in > 0) component->vtbl->activateBus(component, kAudio, kInput, 0, 1);
    component->vtbl->activateBus(component, kAudio, kOutput, 0, 1);
    if (component->vtbl->getBusCount(component, kEvent, kInput) > 0)
        component->vtbl->activateBus(component, kEvent, kInput, 0, 1);
    if (component->vtbl->getBusCount(component, kEvent, kOutput) > 0)
        b->event_output =
            component->vtbl->activateBus(component, kEvent, kOutput, 0, 1) == kResultOk;

    // On failure the backend is destroyed with active still false, so the plugin is terminated
    // without being deactivated.
    if (auto done = b->activate(rate); !done) return std::unexpected(done.error());

    Instance::Info info;
    // Holds the class actually chosen, so the reference names one class even when the caller gave
    // no id.
    info.ref = PluginRef{ref.path, chosen->class_id, PluginFormat::Vst3};
    info.name = chosen->name;
    info.vendor = chosen->vendor;
    info.folder = (*module)->folder;
    // A plugin without an audio input counts as an instrument, whatever its categories say.
    info.instrument = is_instrument_category(*chosen) || n_in <= 0;
    return std::make_unique<Instance>(std::move(info), std::move(b));
}

// A snapshot of the backend's state; an instance with another kind of backend gives default
// values.
Vst3Figures figures(Instance& instance) {
    auto* b = dynamic_cast<Vst3Backend*>(&instance.backend());
    if (b == nullptr) return {};
    return Vst3Figures{b->failures->load(),
                       b->failure_reported,
                       b->separate,
                       b->component_point != nullptr,
                       b->ins,
                       b->outs,
                       b->event_output};
}

}  // namespace ks_plugins::vst3
