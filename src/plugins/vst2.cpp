/*
 * Hosts VST2 effects: open loads the module, calls its entry point, checks the effect and hands it
 * to a backend, which makes one processor at a time. The plugin calls back through host_callback,
 * which finds the HostContext in the effect's user field and answers some requests differently on
 * a thread that is inside processing. Backend and processor share that context, which carries the
 * timing, the outgoing notes and the queued automation. While a processor holds the token, the
 * backend neither changes the rate nor closes the effect, because the audio thread may be inside
 * it.
 */
#include "plugins/vst2.hpp"

#include <immintrin.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "plugins/editor.hpp"

namespace ks_plugins::vst2 {

namespace fs = std::filesystem;
using namespace abi;

namespace {

// Raised around the calls into the effect made by Vst2Processor::process, on that thread alone;
// host_callback reads it to tell the audio thread from others.
thread_local bool t_processing = false;
// Serves callbacks made inside the entry point, when the effect's user field cannot be filled yet;
// null outside that call.
thread_local HostContext* t_opening = nullptr;
// The plugin receives a pointer to this copy, so it must outlast the callback; being per thread,
// it is not overwritten by a request on another thread.
thread_local VstTimeInfo t_time_copy{};

// Null when the effect names no context and no opening is under way on this thread; host_callback
// has to allow for that.
HostContext* context_of(AEffect* effect) {
    if (effect != nullptr && effect->user != nullptr)
        return static_cast<HostContext*>(effect->user);
    return t_opening;
}

// Relies on a non-null dispatcher; open refuses an effect without one.
intptr_t dispatch(AEffect* e, int32_t op, int32_t index = 0, intptr_t value = 0,
                  void* ptr = nullptr, float opt = 0.0f) {
    return e->dispatcher(e, op, index, value, ptr, opt);
}

// A text the plugin wrote into a zeroed 256-byte buffer: up to the first
// zero byte (none: empty, or all 256 bytes when `whole` is set), invalid
// UTF-8 replaced, trimmed.
std::string read_text(const char (&buf)[256], bool whole = false) {
    const void* zero = std::memchr(buf, 0, sizeof buf);
    std::size_t n =
        zero != nullptr ? static_cast<const char*>(zero) - buf : (whole ? sizeof buf : 0);
    const std::string text = ks_core::lossy_utf8(std::string_view(buf, n));
    return std::string(ks_core::trim_white_space(text));
}

// The buffer starts zeroed, so a request the plugin ignores reads back as an empty text, for which
// callers have their own fallback.
std::string ask_text(AEffect* e, int32_t op, int32_t index = 0, bool whole = false) {
    char buf[256] = {};
    dispatch(e, op, index, 0, buf);
    return read_text(buf, whole);
}

const ks_core::logging::Logger& vlog() {
    return ks_core::logging::module<"ks_plugins::vst2">();
}

// The processor of a VST2 effect.
class Vst2Processor final : public Processor {
  public:
    // Buffers are allocated here so that process need not allocate. At least one input and one
    // output channel exist even for an instrument without inputs, so index 0 is valid in both
    // pointer lists. Channels lie one after another, BLOCK floats each: channel 2 starts at 2 *
    // BLOCK.
    Vst2Processor(AEffect* effect, SharedLibrary library, std::shared_ptr<HostContext> context,
                  ProcessorToken token, bool sends_notes)
        : effect_(effect),
          library_(std::move(library)),
          context_(std::move(context)),
          token_(std::move(token)),
          sends_notes_(sends_notes) {
        const int ins = std::max(effect->numInputs, 1);
        const int outs = std::max(effect->numOutputs, 1);
        in_.assign(static_cast<std::size_t>(ins) * BLOCK, 0.0f);
        out_.assign(static_cast<std::size_t>(outs) * BLOCK, 0.0f);
        for (int i = 0; i < ins; ++i)
            in_ptrs_.push_back(in_.data() + static_cast<std::size_t>(i) * BLOCK);
        for (int i = 0; i < outs; ++i)
            out_ptrs_.push_back(out_.data() + static_cast<std::size_t>(i) * BLOCK);
        // The list is wired once to the fixed slots in midi_, and queue_midi then fills in only
        // the parts that vary. The pointers lead into this object, so it must stay at its address.
        for (std::size_t i = 0; i < MAX_EVENTS; ++i) {
            VstMidiEvent& m = midi_[i];
            m = VstMidiEvent{};
            m.type = kVstMidiType;
            m.byteSize = sizeof(VstMidiEvent);
            m.flags = kVstMidiEventIsRealtime;
            block_.events[i] = reinterpret_cast<VstEvent*>(&m);
        }
        replacing_ =
            (effect->flags & effFlagsCanReplacing) != 0 ? effect->processReplacing : nullptr;
        // Read once, so latency() stays constant for this processor's life; current_latency on the
        // backend asks the effect anew.
        latency_ = static_cast<uint32_t>(std::max(effect->initialDelay, 0));
    }

    void process(std::span<float> left, std::span<float> right,
                 const Transport& t) noexcept override {
        HostContext& ctx = *context_;
        // Cleared before the queued events go out, because the plugin may already send notes while
        // it handles them.
        ctx.outgoing_count = 0;
        if (pending_ > 0) {
            block_.numEvents = static_cast<int32_t>(pending_);
            // Queued events are delivered once; a block without a new queue_midi call sends none.
            pending_ = 0;
            t_processing = true;
            dispatch(effect_, effProcessEvents, 0, 0, &block_);
            t_processing = false;
        }
        const std::size_t frames =
            std::min({left.size(), right.size(), static_cast<std::size_t>(BLOCK)});
        // Inputs past the second are not written here. A single input gets the mean of both sides:
        // 0.8 and 0.4 give 0.6.
        if (in_ptrs_.size() >= 2) {
            std::copy_n(left.data(), frames, in_ptrs_[0]);
            std::copy_n(right.data(), frames, in_ptrs_[1]);
        } else {
            for (std::size_t i = 0; i < frames; ++i) in_ptrs_[0][i] = (left[i] + right[i]) * 0.5f;
        }
        update_time(t, frames);
        t_processing = true;
        if (replacing_ != nullptr) {
            replacing_(effect_, in_ptrs_.data(), out_ptrs_.data(), static_cast<int32_t>(frames));
        } else if (effect_->process != nullptr) {
            // This older call adds to what the output buffers hold, so without clearing them each
            // block would pile up on the last.
            for (float* o : out_ptrs_) std::fill_n(o, frames, 0.0f);
            effect_->process(effect_, in_ptrs_.data(), out_ptrs_.data(),
                             static_cast<int32_t>(frames));
        }
        t_processing = false;
        if (sends_notes_) {
            // Copied into the processor's own array, so the span from out_events does not depend
            // on the shared context.
            produced_count_ = ctx.outgoing_count;
            std::copy_n(ctx.outgoing.begin(), produced_count_, produced_.begin());
        }
        const std::size_t outs = out_ptrs_.size();
        std::copy_n(out_ptrs_[0], frames, left.data());
        // With one output the index is 0 and both sides get the same signal; with two or more it
        // is 1, and further outputs are dropped.
        std::copy_n(out_ptrs_[std::min<std::size_t>(outs, 2) - 1], frames, right.data());
    }

    // Fills from slot 0, so a second call before process replaces the events of the first, and an
    // empty span withdraws them. Events past MAX_EVENTS are dropped.
    void queue_midi(std::span<const NoteEvent> events) noexcept override {
        const std::size_t n = std::min(events.size(), MAX_EVENTS);
        for (std::size_t i = 0; i < n; ++i) {
            const NoteEvent& e = events[i];
            VstMidiEvent& m = midi_[i];
            m.deltaFrames = static_cast<int32_t>(e.frame);
            const uint8_t ch = e.channel & 0x0F;
            // Channel 2 with velocity 100 gives 0x92, a note on; with velocity 0 it gives 0x82, a
            // note off. The masks keep the data bytes within 0 to 127.
            m.midiData[0] = static_cast<char>((e.velocity > 0 ? 0x90 : 0x80) + ch);
            m.midiData[1] = static_cast<char>(e.note & 0x7F);
            m.midiData[2] = static_cast<char>(e.velocity & 0x7F);
            m.midiData[3] = 0;
        }
        pending_ = n;
    }

    uint32_t latency() const noexcept override { return latency_; }

    std::optional<std::span<const NoteEvent>> out_events() const noexcept override {
        if (!sends_notes_) return std::nullopt;
        return std::span<const NoteEvent>(produced_.data(), produced_count_);
    }

  private:
    // Positions are compared in beats when there is a tempo and in frames otherwise. The changed
    // flag is raised on the first block, on a start or stop, and when a playing position is more
    // than 0.001 away from where the last block should have ended. At tempo 120 and 48000 Hz, 480
    // frames advance 480 * 120 / 60 / 48000 = 0.02 beats.
    void update_time(const Transport& t, std::size_t frames) noexcept {
        HostContext& ctx = *context_;
        const bool has_tempo = t.tempo > 0.0;
        const double position = has_tempo ? t.beat : static_cast<double>(t.position);
        const bool changed = last_playing_ == 2 || (t.playing ? 1 : 0) != last_playing_ ||
                             (last_playing_ == 1 && std::fabs(position - expected_) > 0.001);
        last_playing_ = t.playing ? 1 : 0;
        expected_ =
            position + static_cast<double>(frames) *
                           (has_tempo ? t.tempo / 60.0 / std::max(t.sample_rate, 1.0) : 1.0);
        VstTimeInfo& live = ctx.live;
        live.samplePos = static_cast<double>(t.position);
        live.sampleRate = t.sample_rate;
        live.flags = (t.playing ? kVstTransportPlaying : 0) | (changed ? kVstTransportChanged : 0);
        // Without a tempo the musical fields keep their old values; the flags, set afresh above,
        // then leave them marked as not valid.
        if (has_tempo) {
            live.ppqPos = t.beat;
            live.tempo = t.tempo;
            const double n = t.beats_per_bar == 0 ? 1.0 : static_cast<double>(t.beats_per_bar);
            // Beat 9.5 with 4 beats per bar gives floor(2.375) * 4 = 8. A bar of 0 beats is
            // divided as 1, which avoids a division by zero.
            live.barStartPos = std::floor(live.ppqPos / n) * n;
            live.timeSigNumerator = t.beats_per_bar;
            live.timeSigDenominator = t.note_value;
            live.flags |= kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid;
        }
        // Threads outside processing read the published copy, so it has to follow each change of
        // `live`.
        ctx.publish();
    }

    // Stands in for a VstEvents with room for MAX_EVENTS pointers. The plugin reads it through
    // that type, so the assertion below holds the array at the same offset.
    struct EventBlock {
        int32_t numEvents = 0;
        intptr_t reserved = 0;
        VstEvent* events[MAX_EVENTS] = {};
    };
    static_assert(offsetof(EventBlock, events) == offsetof(VstEvents, events));

    AEffect* effect_;
    // Shared ownership keeps the plugin's code loaded and its callback context alive when the
    // backend is dropped before the processor.
    SharedLibrary library_;
    std::shared_ptr<HostContext> context_;
    ProcessorToken token_;
    bool sends_notes_;
    ProcessProc replacing_ = nullptr;
    uint32_t latency_ = 0;
    std::vector<float> in_, out_;
    std::vector<float*> in_ptrs_, out_ptrs_;
    std::array<VstMidiEvent, MAX_EVENTS> midi_{};
    EventBlock block_;
    std::size_t pending_ = 0;
    // 0 for stopped, 1 for playing, 2 before the first block, which makes that block count as a
    // change.
    int last_playing_ = 2;
    double expected_ = 0.0;
    std::array<NoteEvent, MAX_EVENTS> produced_{};
    std::size_t produced_count_ = 0;
};

// The VST2 half of an instance.
class Vst2Backend final : public InstanceBackend {
  public:
    // Expects an effect that open has already opened and resumed at `rate`; set_rate compares
    // against that value.
    Vst2Backend(AEffect* effect, SharedLibrary library, std::shared_ptr<HostContext> context,
                std::string name, fs::path folder, bool sends_notes, double rate)
        : effect_(effect),
          library_(std::move(library)),
          context_(std::move(context)),
          name_(std::move(name)),
          folder_(std::move(folder)),
          sends_notes_(sends_notes),
          rate_(rate) {}

    ~Vst2Backend() override {
        close_editor();
        if (running()) {
            vlog().warn("{} dropped while processing", name_);
            // The processor keeps the library and the context; the effect stays open.
            return;
        }
        // Undoes resume in reverse, stopping before switching off, and then closes. effClose lets
        // the plugin free the effect, so effect_ must not be used after it.
        dispatch(effect_, effStopProcess);
        dispatch(effect_, effMainsChanged, 0, 0);
        dispatch(effect_, effClose);
    }

    // The processor's copy of the token raises its use count to two, which is what running()
    // tests, until the processor is dropped.
    std::unique_ptr<Processor> make_processor() override {
        if (running()) return nullptr;
        return std::make_unique<Vst2Processor>(effect_, library_, context_, token_, sends_notes_);
    }

    std::expected<void, PluginError> set_rate(double rate) override {
        if (running())
            return std::unexpected(PluginError{ks_core::text::tr("the plugin is still running")});
        // An unchanged rate returns early, which spares the plugin a needless stop and restart.
        if (rate == rate_) return {};
        // The effect is switched off first, because resume sets the rate and block size before
        // switching it on.
        dispatch(effect_, effStopProcess);
        dispatch(effect_, effMainsChanged, 0, 0);
        resume(effect_, *context_, rate);
        rate_ = rate;
        return {};
    }

    void tick() override {
        // Until this runs, a closed window still leaves editor_ set and the plugin's own editor
        // open.
        if (editor_ && editor_->closed()) close_editor();
    }

    float param_value(uint32_t number) override {
        // A negative count is taken as 0 before the cast; -1 would otherwise become 4294967295 and
        // let nearly every number through.
        if (number >= static_cast<uint32_t>(std::max(effect_->numParams, 0)) ||
            effect_->getParameter == nullptr)
            return 0.0f;
        return effect_->getParameter(effect_, static_cast<int32_t>(number));
    }
    int32_t current_latency() override { return std::max(effect_->initialDelay, 0); }
    bool has_editor() const override { return (effect_->flags & effFlagsHasEditor) != 0; }

    // Writes four tag bytes, a form byte and the data: 'C' with the plugin's own chunk, or 'P'
    // with one 4-byte float per parameter, so three parameters make 4 + 1 + 12 = 17 bytes. An
    // effect that offers chunks but returns none falls through to 'P'. The changed mark is cleared
    // first, so a change reported during the saving raises it again.
    std::vector<uint8_t> save_state() override {
        context_->changed.store(false);
        std::vector<uint8_t> blob = {'K', 'S', 'V', '2'};
        if ((effect_->flags & effFlagsProgramChunks) != 0) {
            void* chunk = nullptr;
            const intptr_t size = dispatch(effect_, effGetChunk, 0, 0, &chunk);
            if (size > 0 && chunk != nullptr) {
                blob.push_back('C');
                const auto* p = static_cast<const uint8_t*>(chunk);
                // The chunk is the plugin's memory, so its bytes are copied out before anything
                // else is asked of the effect.
                blob.insert(blob.end(), p, p + size);
                return blob;
            }
        }
        blob.push_back('P');
        if (effect_->getParameter != nullptr)
            for (int32_t i = 0; i < effect_->numParams; ++i) {
                const float v = effect_->getParameter(effect_, i);
                uint8_t b[4];
                std::memcpy(b, &v, 4);
                blob.insert(blob.end(), b, b + 4);
            }
        return blob;
    }

    std::expected<void, PluginError> load_state(std::span<const uint8_t> blob) override {
        const auto damaged = [] {
            return std::unexpected(
                PluginError{ks_core::text::tr("the saved plugin state is damaged")});
        };
        // Four tag bytes and the form byte are the least a blob can have. The checks up to the
        // form come before the first call into the plugin, so a refused blob changes nothing.
        if (blob.size() < 5) return damaged();
        // Both tags are read in the same way; save_state writes the first.
        if (std::memcmp(blob.data(), "KSV2", 4) != 0 && std::memcmp(blob.data(), "ZRV2", 4) != 0)
            return damaged();
        const uint8_t form = blob[4];
        if (form != 'C' && form != 'P') return damaged();
        // Takes the working-folder lock, so load_state must not be called from a step that already
        // holds it.
        with_plugin_folder(folder_, [&] {
            if (form == 'C') {
                // The plugin is given a writable pointer, so it gets a copy and not the caller's
                // bytes.
                std::vector<uint8_t> chunk(blob.begin() + 5, blob.end());
                dispatch(effect_, effSetChunk, 0, static_cast<intptr_t>(chunk.size()),
                         chunk.data());
                return;
            }
            if (effect_->setParameter == nullptr || effect_->numParams <= 0) return;
            // Whole floats only: 19 bytes hold (19 - 5) / 4 = 3 values and the last two bytes are
            // ignored. Values beyond the effect's parameters are skipped, and parameters without a
            // value stay as they are.
            const std::size_t values = (blob.size() - 5) / 4;
            for (std::size_t i = 0; i < values && i < static_cast<std::size_t>(effect_->numParams);
                 ++i) {
                float v;
                std::memcpy(&v, blob.data() + 5 + 4 * i, 4);
                effect_->setParameter(effect_, static_cast<int32_t>(i), v);
            }
        });
        return {};
    }

    std::vector<std::pair<std::string, uint32_t>> params() override {
        std::vector<std::pair<std::string, uint32_t>> out;
        for (int32_t k = 0; k < effect_->numParams; ++k) {
            std::string name = ask_text(effect_, effGetParamName, k, true);
            // Unnamed parameters are counted from one: index 0 becomes "#1".
            if (name.empty()) name = "#" + std::to_string(k + 1);
            out.emplace_back(std::move(name), static_cast<uint32_t>(k));
        }
        return out;
    }

    std::string param_name(uint32_t number) override {
        std::string name = ask_text(effect_, effGetParamName, static_cast<int32_t>(number));
        // Widened before adding, so the largest number gives "#4294967296" and does not wrap to
        // "#0".
        if (name.empty()) name = "#" + std::to_string(static_cast<uint64_t>(number) + 1);
        return name;
    }

    // "-6.0" with the label "dB" gives "-6.0 dB". When the plugin has no display text, the value
    // is shown as a percentage without its label: 0.5 gives "50%".
    std::string param_text(uint32_t number) override {
        const auto index = static_cast<int32_t>(number);
        const std::string display = ask_text(effect_, effGetParamDisplay, index);
        const std::string label = ask_text(effect_, effGetParamLabel, index);
        if (!display.empty()) return label.empty() ? display : display + " " + label;
        const float v =
            effect_->getParameter != nullptr ? effect_->getParameter(effect_, index) : 0.0f;
        return fmt::format("{:.0f}%", static_cast<double>(v) * 100.0);
    }

    void set_param(uint32_t number, float value) override {
        if (effect_->setParameter != nullptr)
            effect_->setParameter(effect_, static_cast<int32_t>(number), clamp01(value));
        context_->changed.store(true);
    }

    // Goes through the same callback as the plugin's own automation, so the change also comes out
    // of take_param_changes.
    void set_param_automated(uint32_t number, float value) override {
        set_param(number, value);
        host_callback(effect_, audioMasterAutomate, static_cast<int32_t>(number), 0, nullptr,
                      value);
    }

    // Empties the queue in order and may return a number several times; Instance folds the
    // repeats.
    std::vector<ParamChange> take_raw_param_changes() override {
        std::vector<ParamChange> out;
        uint32_t index = 0;
        double value = 0.0;
        while (context_->automation.pop(index, value))
            out.emplace_back(index, static_cast<float>(value));
        return out;
    }

    bool state_changed() const override { return context_->changed.load(); }

    std::expected<EditorSize, PluginError> open_editor(unsigned long owner,
                                                       std::function<void()> on_close) override {
        std::expected<EditorSize, PluginError> answer = std::unexpected(PluginError{});
        // The whole opening runs under the working-folder lock, which is why the work sits in
        // open_editor_locked.
        with_plugin_folder(folder_,
                           [&] { answer = open_editor_locked(owner, std::move(on_close)); });
        return answer;
    }

    // The plugin leaves the window before this holder lets go of it. The context's pointer is
    // cleared in between, so a later size request finds no window instead of a stale one.
    void close_editor() override {
        if (!editor_) return;
        dispatch(effect_, effEditClose);
        context_->editor = nullptr;
        editor_.reset();
    }

    bool editor_open() const override { return editor_ != nullptr; }
    win::EditorWindow* editor_window() override { return editor_.get(); }

  private:
    static float clamp01(float v) {
        if (!(v >= 0.0f)) return 0.0f;  // NaN too
        return std::min(v, 1.0f);
    }

    std::expected<EditorSize, PluginError> open_editor_locked(unsigned long owner,
                                                              std::function<void()> on_close) {
        // An editor that is already open is shown again. Clearing its closed mark keeps the next
        // tick from closing it.
        if (editor_) {
            editor_->show();
            editor_->clear_closed();
            const auto [w, h] = editor_->client_size();
            return EditorSize{w, h, false};
        }
        if ((effect_->flags & effFlagsHasEditor) == 0)
            return std::unexpected(
                PluginError{ks_core::text::tr("{plugin} has no editor", {{"plugin", name_}})});
        int width = win::DEFAULT_WIDTH;
        int height = win::DEFAULT_HEIGHT;
        // Asked before opening for the first size and again afterwards, since the plugin's answer
        // may change once its editor exists; without an answer the defaults stand.
        if (const auto rect = editor_rect()) std::tie(width, height) = *rect;
        auto window = win::EditorWindow::create(name_, owner, width, height, false,
                                                std::move(on_close), folder_);
        if (!window) return std::unexpected(window.error());
        // Set before effEditOpen, because the plugin may ask for a new window size from inside
        // that call.
        context_->editor = window->get();
        const intptr_t opened =
            dispatch(effect_, effEditOpen, 0, 0,
                     reinterpret_cast<void*>(static_cast<uintptr_t>((*window)->handle())));
        // A zero answer alone is not a failure: if the plugin has put a child window in place, the
        // editor counts as open. On failure the context's pointer is cleared before the window
        // goes away on return.
        if (opened == 0 && !(*window)->has_child()) {
            context_->editor = nullptr;
            return std::unexpected(PluginError{
                ks_core::text::tr("{plugin}'s editor could not be opened", {{"plugin", name_}})});
        }
        if (const auto rect = editor_rect()) (*window)->resize_client(rect->first, rect->second);
        // The timer captures the effect and not the backend. The destructor closes the editor
        // before effClose, so idle calls belong to the time the effect is open.
        AEffect* effect = effect_;
        (*window)->set_on_timer([effect] { dispatch(effect, effEditIdle); }, 30);
        (*window)->show();
        editor_ = std::move(*window);
        const auto [w, h] = editor_->client_size();
        return EditorSize{w, h, false};
    }

    // Edges 10 and 650 give a width of 640. An empty or inverted rectangle counts as no answer.
    std::optional<std::pair<int, int>> editor_rect() {
        ERect* rect = nullptr;
        dispatch(effect_, effEditGetRect, 0, 0, &rect);
        if (rect == nullptr) return std::nullopt;
        const int w = rect->right - rect->left;
        const int h = rect->bottom - rect->top;
        if (w <= 0 || h <= 0) return std::nullopt;
        return std::pair{w, h};
    }

    AEffect* effect_;
    SharedLibrary library_;
    std::shared_ptr<HostContext> context_;
    std::string name_;
    fs::path folder_;
    bool sends_notes_;
    double rate_;
    std::shared_ptr<win::EditorWindow> editor_;
};

}  // namespace

// Publishes at once, so a time request before the first block finds the rate and a 4/4 signature.
HostContext::HostContext(std::string folder_text, double rate)
    : folder(std::move(folder_text)), sample_rate(rate) {
    live.sampleRate = rate;
    live.timeSigNumerator = 4;
    live.timeSigDenominator = 4;
    publish();
}

// A sequence lock over atomic words: the sequence is odd while a copy is
// being written; every word is stored with release and loaded with acquire,
// so a reader that saw any word of a newer copy sees the sequence moved on.
void HostContext::publish() noexcept {
    // There must be one writer at a time, which is why a relaxed load is enough: the audio thread
    // writes while a processor runs, the owning thread through resume when none does. A sequence
    // of 6 goes to 7 during the copy and to 8 after it.
    const uint32_t s = sequence.load(std::memory_order_relaxed);
    sequence.store(s + 1, std::memory_order_relaxed);
    std::array<std::uint64_t, PUBLISHED_WORDS> words{};
    std::memcpy(words.data(), &live, sizeof live);
    for (std::size_t i = 0; i < PUBLISHED_WORDS; ++i)
        published[i].store(words[i], std::memory_order_release);
    sequence.store(s + 2, std::memory_order_release);
}

// The tries are bounded, so a reader cannot spin without end against a busy writer; after 64 it
// returns the fallback, which in host_callback is the thread's previous copy.
VstTimeInfo HostContext::read_published(const VstTimeInfo& fallback) const noexcept {
    for (int attempt = 0; attempt < 64; ++attempt) {
        const uint32_t before = sequence.load(std::memory_order_acquire);
        std::array<std::uint64_t, PUBLISHED_WORDS> words{};
        for (std::size_t i = 0; i < PUBLISHED_WORDS; ++i)
            words[i] = published[i].load(std::memory_order_acquire);
        const uint32_t after = sequence.load(std::memory_order_relaxed);
        // 8 before and after means an undisturbed copy; 7 means a write was under way, and 8 then
        // 10 means one passed in between, so both are tried again.
        if (before == after && (before & 1u) == 0) {
            VstTimeInfo copy;
            std::memcpy(&copy, words.data(), sizeof copy);
            return copy;
        }
        _mm_pause();
    }
    return fallback;
}

bool on_audio_thread() noexcept {
    return t_processing;
}

// Runs on whatever thread the plugin calls from. Cases that need the context test it for null
// first, and requests not handled here answer 0.
intptr_t host_callback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                       float opt) {
    HostContext* ctx = context_of(effect);
    switch (opcode) {
        case audioMasterAutomate: {
            if (ctx == nullptr) return 0;
            // Marked before the push, whose answer is ignored, so the state counts as changed
            // whatever becomes of the queued value.
            ctx->changed.store(true);
            if (index >= 0) (void)ctx->automation.push(static_cast<uint32_t>(index), opt);
            return 0;
        }
        case audioMasterVersion:
            return 2400;
        case audioMasterGetTime:
            if (ctx == nullptr) return 0;
            // During processing `live` is written by this same thread between calls into the
            // effect, so its address can be given directly. Other threads get a consistent copy.
            if (t_processing) return reinterpret_cast<intptr_t>(&ctx->live);
            t_time_copy = ctx->read_published(t_time_copy);
            return reinterpret_cast<intptr_t>(&t_time_copy);
        case audioMasterProcessEvents: {
            // The outgoing list has no lock and belongs to the audio thread, so notes sent from
            // elsewhere are turned away.
            if (!t_processing || ctx == nullptr || ptr == nullptr) return 0;
            const auto* list = static_cast<const VstEvents*>(ptr);
            const int32_t n =
                std::clamp<int32_t>(list->numEvents, 0, static_cast<int32_t>(MAX_EVENTS));
            for (int32_t i = 0; i < n; ++i) {
                const VstEvent* ev = list->events[i];
                if (ev == nullptr || ev->type != kVstMidiType) continue;
                const auto* m = reinterpret_cast<const VstMidiEvent*>(ev);
                const auto status = static_cast<uint8_t>(m->midiData[0]);
                uint8_t velocity;
                // Status 0x93 gives channel 3 and keeps its velocity; a note on with velocity 0
                // thus reads as a note off, as NoteEvent defines it. Messages other than notes are
                // skipped.
                if ((status & 0xF0) == 0x80)
                    velocity = 0;
                else if ((status & 0xF0) == 0x90)
                    velocity = static_cast<uint8_t>(m->midiData[2]) & 0x7F;
                else
                    continue;
                // Needed besides the limit on `n`, which bounds one list, because the plugin may
                // send several lists in a block.
                if (ctx->outgoing_count >= MAX_EVENTS) break;
                ctx->outgoing[ctx->outgoing_count++] = NoteEvent{
                    static_cast<uint32_t>(std::max(m->deltaFrames, 0)),
                    static_cast<uint8_t>(status & 0x0F),
                    static_cast<uint8_t>(static_cast<uint8_t>(m->midiData[1]) & 0x7F), velocity};
            }
            return 1;
        }
        case audioMasterSizeWindow:
            if (ctx == nullptr || ctx->editor == nullptr) return 0;
            ctx->editor->resize_client(index, static_cast<int>(value));
            return 1;
        case audioMasterGetSampleRate: {
            if (ctx == nullptr) return 48000;
            const double r = ctx->sample_rate;
            // Converting a NaN or a value beyond the integer's range is undefined behaviour, so
            // those cases are settled before the cast; 44100.0 passes through as 44100.
            if (std::isnan(r)) return 0;
            if (r >= static_cast<double>(std::numeric_limits<intptr_t>::max()))
                return std::numeric_limits<intptr_t>::max();
            if (r <= static_cast<double>(std::numeric_limits<intptr_t>::min()))
                return std::numeric_limits<intptr_t>::min();
            return static_cast<intptr_t>(r);
        }
        case audioMasterGetBlockSize:
            return BLOCK;
        case audioMasterGetCurrentProcessLevel:
            return t_processing ? kVstProcessLevelRealtime : kVstProcessLevelUser;
        case audioMasterGetAutomationState:
            return 1;
        case audioMasterGetVendorString:
        case audioMasterGetProductString:
            // sizeof counts the closing zero, so 15 bytes are written, terminator included.
            if (ptr != nullptr) std::memcpy(ptr, "KestrunePlayer", sizeof "KestrunePlayer");
            return 1;
        case audioMasterGetVendorVersion:
            return 1000;
        case audioMasterCanDo: {
            if (ptr == nullptr) return 0;
            const std::string_view what(static_cast<const char*>(ptr));
            for (const char* yes : {"supplyIdle", "sizeWindow", "sendVstEvents", "sendVstTimeInfo",
                                    "sendVstMidiEvent", "startStopProcess"})
                if (what == yes) return 1;
            return 0;
        }
        case audioMasterGetLanguage:
            return 1;
        case audioMasterGetDirectory:
            if (ctx == nullptr) return 0;
            // Points into the context's own string, which outlives this call.
            return reinterpret_cast<intptr_t>(ctx->folder.c_str());
        case audioMasterUpdateDisplay:
        case audioMasterBeginEdit:
        case audioMasterEndEdit:
            if (ctx != nullptr) ctx->changed.store(true);
            return 0;
        default:
            return 0;
    }
}

// The context is updated first, so a plugin that asks for the rate during these calls gets the new
// one. Rate and block size are set before the effect is switched on, and processing starts last.
// No processor may be running, as this writes `live` and publishes it.
void resume(AEffect* effect, HostContext& context, double rate) {
    context.sample_rate = rate;
    context.live.sampleRate = rate;
    context.publish();
    dispatch(effect, effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    dispatch(effect, effSetBlockSize, 0, BLOCK);
    dispatch(effect, effMainsChanged, 0, 1);
    dispatch(effect, effStartProcess);
}

// Runs plugin code from load_library onward, so open_in_process calls it with the plugin's folder
// current. Once effOpen is sent, each refusal sends effClose before returning, because the return
// also lets go of the library.
std::expected<std::unique_ptr<Instance>, PluginError> open(const PluginRef& ref, double rate,
                                                           bool instrument) {
    const std::string shown = ref.path.string();
    const auto fail = [&](std::string_view templ) {
        return std::unexpected(PluginError{ks_core::text::tr(templ, {{"plugin", shown}})});
    };
    auto library = load_library(ref.path);
    if (!library) return std::unexpected(library.error());
    auto entry = reinterpret_cast<EntryProc>(find_symbol(**library, "VSTPluginMain"));
    // A module may export its entry point under either name; this one is tried when the first is
    // absent.
    if (entry == nullptr) entry = reinterpret_cast<EntryProc>(find_symbol(**library, "main"));
    if (entry == nullptr) return fail("{plugin} is not a VST plugin");

    std::error_code ec;
    const fs::path folder = fs::absolute(ref.path, ec).parent_path();
    auto context = std::make_shared<HostContext>(folder.string(), rate);
    t_opening = context.get();
    AEffect* effect = entry(&host_callback);
    t_opening = nullptr;
    if (effect == nullptr || effect->magic != EFFECT_MAGIC || effect->dispatcher == nullptr)
        return fail("{plugin} did not start");
    // A raw pointer that stays valid because the backend and its processor share ownership of the
    // context; moving the shared_ptr below does not move the object.
    effect->user = context.get();
    std::string name = ref.path.stem().string();
    const std::string stem = name;
    std::string vendor;

    dispatch(effect, effOpen);
    // Any one sign is enough: no inputs, the synth flag or the synth category. The category is
    // asked only when the first two say no.
    const bool is_instrument = effect->numInputs < 1 || (effect->flags & effFlagsIsSynth) != 0 ||
                               dispatch(effect, effGetPlugCategory) == kPlugCategSynth;
    if (is_instrument && !instrument) {
        dispatch(effect, effClose);
        return fail("{plugin} is an instrument, not an effect");
    }
    // Without the replacing flag the effect must at least offer the accumulating `process`.
    if (effect->numOutputs <= 0 ||
        ((effect->flags & effFlagsCanReplacing) == 0 && effect->process == nullptr)) {
        dispatch(effect, effClose);
        return fail("{plugin} has no audio output");
    }
    bool sends_notes = false;
    // Instruments are not asked, so out_events gives nothing for them. The questions are writable
    // arrays because the dispatcher takes a non-const pointer.
    if (!is_instrument) {
        char yes1[] = "sendVstMidiEvent";
        char yes2[] = "sendVstEvents";
        sends_notes = dispatch(effect, effCanDo, 0, 0, yes1) > 0 ||
                      dispatch(effect, effCanDo, 0, 0, yes2) > 0;
    }
    const std::string effect_name = ask_text(effect, effGetEffectName);
    const std::string product = ask_text(effect, effGetProductString);
    vendor = ask_text(effect, effGetVendorString);
    // The effect's own name comes first, then the product string, then the file stem. With the
    // stem "dly2", no effect name and the product "Warm Delay", the result is "Warm Delay"; an
    // effect name equal to the stem also gives way to the product.
    if (!effect_name.empty()) name = effect_name;
    if (!product.empty() && name == stem) name = product;

    // Comes after the checks, so a refused plugin is closed without having been switched on.
    resume(effect, *context, rate);

    Instance::Info info{PluginRef{ref.path, ref.class_id, PluginFormat::Vst2}, name, vendor, folder,
                        is_instrument};
    auto backend = std::make_unique<Vst2Backend>(effect, std::move(*library), std::move(context),
                                                 name, folder, sends_notes, rate);
    return std::make_unique<Instance>(std::move(info), std::move(backend));
}

}  // namespace ks_plugins::vst2
