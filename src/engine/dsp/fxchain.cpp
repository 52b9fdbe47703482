/*
 * Passes audio and note events through a row of processor slots without freeing a processor on the
 * audio thread. set_slot(), set_bypass() and set_order() store what is wanted, and process() ramps
 * the levels toward it; activate() exchanges a processor only at slot level 0, and rearrange()
 * runs only at chain level 0. Processors that leave go through hand_back() to the return ring or
 * wait for flush_returns(). A slot with latency delays its dry signal by the same amount, so fades
 * line up and bypassing does not shift the audio in time.
 */
#include "engine/dsp/fxchain.hpp"

#include <algorithm>
#include <cstring>

namespace ks_engine::fxchain {

namespace {

// Lands exactly on the target instead of passing it; activate() and rearrange() depend on that, as
// they wait for a level equal to 0.
inline float toward(float value, float target, float step) noexcept {
    if (value < target) return value + step < target ? value + step : target;
    if (value > target) return value - step > target ? value - step : target;
    return value;
}

}  // namespace

std::unique_ptr<float[]> make_delay_lines() {
    // A left and a right ring per slot, and one more pair, at index SLOTS, for the dry signal of
    // the whole chain.
    return std::make_unique<float[]>((SLOTS + 1) * 2 * DELAY_FRAMES);
}

// Attaches the memory beforehand, so that activate() can take it over without allocating.
ProcessorPtr with_delay_lines(ProcessorPtr processor) {
    if (processor && processor->latency() != 0 && !processor->carries())
        processor->carry(make_delay_lines());
    return processor;
}

FxChain::FxChain(float sample_rate, GarbageProducer returns)
    : events_(std::make_unique<ks_plugins::NoteEvent[]>(MAX_EVENTS)),
      work_(std::make_unique<float[]>(2 * MAX_FRAMES)),
      dry_(std::make_unique<float[]>(2 * MAX_FRAMES)),
      returns_(std::move(returns)) {
    set_rate(sample_rate);
}

void FxChain::set_rate(float sample_rate) noexcept {
    // A full fade lasts 30 ms: 1440 frames at 48000 Hz. The lower bound of one frame keeps the
    // division valid for tiny rates.
    step_ = 1.0f / std::max(0.03f * sample_rate, 1.0f);
}

std::vector<ProcessorPtr> FxChain::reset(float sample_rate) {
    std::vector<ProcessorPtr> out;
    for (Slot& s : slots_) {
        // Both processors are moved out before the slot is overwritten, which would destroy what
        // it still owned.
        if (s.pending_processor) out.push_back(std::move(s.pending_processor));
        if (s.active) out.push_back(std::move(s.active));
        s = Slot{};
    }
    for (std::size_t i = 0; i < overflow_count_; ++i) out.push_back(std::move(overflow_[i]));
    for (std::size_t i = 0; i < held_count_; ++i) out.push_back(std::move(held_[i]));
    overflow_count_ = held_count_ = 0;
    delay_.reset();
    chain_delay_pos_ = 0;
    events_len_ = 0;
    set_rate(sample_rate);
    chain_gain_ = chain_target_ = 1.0f;
    order_pending_ = false;
    total_latency_ = 0;
    idle_ = true;
    return out;
}

// Returns the chain as last requested: a pending order is applied, and a pending processor wins
// over the active one, even an empty one that stands for a removal. Replaced processors are
// destroyed here with the discarded result of reset(), so this does not belong on the audio
// thread.
std::array<FxChain::HeldSlot, SLOTS> FxChain::take_slots(float sample_rate) {
    std::array<HeldSlot, SLOTS> held;
    for (std::size_t p = 0; p < SLOTS; ++p) {
        Slot& s = slots_[order_pending_ ? order_[p] : p];
        held[p].bypass = s.bypass;
        held[p].processor = s.pending ? std::move(s.pending_processor) : std::move(s.active);
    }
    // The lines go with the first processor that needs them.
    for (HeldSlot& h : held) {
        // This must precede reset(), which drops the delay lines.
        if (delay_ && h.processor && h.processor->latency() != 0 && !h.processor->carries())
            h.processor->carry(std::move(delay_));
    }
    (void)reset(sample_rate);
    return held;
}

void FxChain::hand_back(ProcessorPtr processor) noexcept {
    if (!processor) return;
    // The ring is used directly only when nothing waits; otherwise the processor joins the lists
    // that flush_returns() empties.
    if (overflow_count_ == 0 && held_count_ == 0 && returns_ && returns_.free_slots() > 0) {
        (void)returns_.push(Garbage(std::move(processor)));
        return;
    }
    if (overflow_count_ < OVERFLOW_PLACES) {
        overflow_[overflow_count_++] = std::move(processor);
    } else if (held_count_ < held_.size()) {
        held_[held_count_++] = std::move(processor);
    } else {
        // Only an owner that ignores the full return ring for dozens of
        // commands gets here. Freeing on the audio thread is not allowed, so
        // the processor is let go without being dropped.
        (void)processor.release();
    }
}

// Moves waiting processors into the return ring while it has room: the held
// ones first (they wait longest beyond the list), then the list, last first.
void FxChain::flush_returns() noexcept {
    if ((overflow_count_ == 0 && held_count_ == 0) || !returns_) return;
    uint64_t room = returns_.free_slots();
    while (room > 0 && held_count_ > 0) {
        (void)returns_.push(Garbage(std::move(held_[--held_count_])));
        --room;
    }
    while (room > 0 && overflow_count_ > 0) {
        (void)returns_.push(Garbage(std::move(overflow_[--overflow_count_])));
        --room;
    }
}

void FxChain::update_latency() noexcept {
    uint64_t total = 0;
    // Bypassed slots count too, because their audio is still delayed.
    for (const Slot& s : slots_)
        if (s.active) total += s.latency;
    total_latency_ = total;
}

void FxChain::clear_delay(std::size_t index) noexcept {
    std::fill_n(delay_line(index), 2 * DELAY_FRAMES, 0.0f);
}

void FxChain::activate(std::size_t index) noexcept {
    Slot& s = slots_[index];
    // While the old processor is still audible the exchange waits; process() tries again around
    // each slot's turn.
    if (!s.pending || s.mix != 0.0f) return;
    ProcessorPtr old = std::move(s.active);
    s.active = std::move(s.pending_processor);
    s.pending = false;
    if (s.active) {
        uint64_t latency = std::min<uint64_t>(s.active->latency(), MAX_LATENCY);
        // The first processor with latency brings the lines for the whole chain. Without them the
        // latency is taken as 0, since run_delay() would have no memory to work on.
        if (latency != 0 && !delay_) delay_ = s.active->take_carried();
        if (!delay_) latency = 0;
        // A slot that already had latency holds recent input in its line; one that had none would
        // play back old audio.
        if (s.latency == 0 && latency != 0) clear_delay(index);
        s.latency = latency;
        s.mix_target = s.bypass ? 0.0f : 1.0f;
    } else {
        s.latency = 0;
        s.mix_target = 0.0f;
    }
    hand_back(std::move(old));
    update_latency();
}

void FxChain::set_slot(uint64_t position, ProcessorPtr processor) noexcept {
    if (position >= SLOTS) {
        hand_back(std::move(processor));
        return;
    }
    // Positions refer to the order last asked for. If order_[0] is 3, position 0 still means slot
    // 3 until rearrange() moves it.
    const std::size_t index = order_pending_ ? order_[position] : position;
    Slot& s = slots_[index];
    if (s.pending) hand_back(std::move(s.pending_processor));
    s.pending_processor = std::move(processor);
    s.pending = true;
    // Set before activate(), which raises the target again if the exchange can happen at once.
    s.mix_target = 0.0f;
    activate(index);
    idle_ = slots_idle();
}

void FxChain::set_bypass(uint64_t position, bool bypass) noexcept {
    if (position >= SLOTS) return;
    Slot& s = slots_[order_pending_ ? order_[position] : position];
    s.bypass = bypass;
    // An empty or waiting slot stays at 0; activate() later reads the stored bypass.
    s.mix_target = bypass || !s.active || s.pending ? 0.0f : 1.0f;
    idle_ = slots_idle();
}

void FxChain::set_order(std::span<const uint8_t, SLOTS> order) noexcept {
    bool seen[SLOTS] = {};
    for (uint8_t index : order) {
        // Anything but a permutation is ignored, as a repeated index would make rearrange() move
        // the same slot twice.
        if (index >= SLOTS || seen[index]) return;
        seen[index] = true;
    }
    std::array<uint8_t, SLOTS> composed;
    // A second order applies on top of one still waiting: {1, 0, 2, ...} followed by {2, 0, 1,
    // ...} gives {2, 1, 0, ...}.
    for (std::size_t i = 0; i < SLOTS; ++i)
        composed[i] = order_pending_ ? order_[order[i]] : order[i];
    order_ = composed;
    order_pending_ = true;
    chain_target_ = 0.0f;
    idle_ = false;
}

void FxChain::rearrange() noexcept {
    std::array<Slot, SLOTS> old;
    for (std::size_t i = 0; i < SLOTS; ++i) old[i] = std::move(slots_[i]);
    for (std::size_t i = 0; i < SLOTS; ++i) {
        slots_[i] = std::move(old[order_[i]]);
        // Delay lines belong to the index and do not move with the slot, so this one may hold
        // another processor's audio.
        if (slots_[i].latency != 0) clear_delay(i);
    }
    order_ = {0, 1, 2, 3, 4, 5, 6, 7};
    order_pending_ = false;
    chain_target_ = 1.0f;
}

bool FxChain::slots_idle() const noexcept {
    if (order_pending_) return false;
    for (const Slot& s : slots_) {
        // A bypassed slot with latency is not idle, because its delay has to keep running.
        if (s.active && (s.mix != 0.0f || s.mix_target != 0.0f || s.latency != 0)) return false;
    }
    return true;
}

void FxChain::run_delay(std::size_t line, uint64_t& pos, uint64_t delay, const float* in_l,
                        const float* in_r, float* out_l, float* out_r, std::size_t n) noexcept {
    float* dl = delay_line(line);
    float* dr = dl + DELAY_FRAMES;
    // Wrapping with a mask requires DELAY_FRAMES to be a power of two and the delay to be below
    // it. With p = 0 and a delay of 1, q is the last place of the ring.
    constexpr uint64_t MASK = DELAY_FRAMES - 1;
    uint64_t p = pos;
    for (std::size_t i = 0; i < n; ++i) {
        dl[p] = in_l[i];
        dr[p] = in_r[i];
        const uint64_t q = (p - delay) & MASK;
        out_l[i] = dl[q];
        out_r[i] = dr[q];
        p = (p + 1) & MASK;
    }
    pos = p;
}

void FxChain::process(std::span<float> left, std::span<float> right,
                      const ks_plugins::Transport& transport,
                      std::span<const ks_plugins::NoteEvent> events) noexcept {
    const std::size_t n = std::min({left.size(), right.size(), MAX_FRAMES});
    float* l = left.data();
    float* r = right.data();

    flush_returns();
    // The chain faded to its dry signal in earlier blocks, so the new order takes effect unheard
    // and fades in from here.
    if (order_pending_ && chain_gain_ == 0.0f) {
        rearrange();
        idle_ = slots_idle();
    }
    if (idle_) return;

    // The chain's dry signal, aligned with the output by the total latency.
    float* dry_l = dry_.get();
    float* dry_r = dry_l + MAX_FRAMES;
    const bool keep_dry = chain_gain_ != 1.0f || chain_target_ != 1.0f;
    // Runs even when no chain fade is active, so the line already holds the past audio when a new
    // order needs it.
    if (total_latency_ > 0) {
        run_delay(SLOTS, chain_delay_pos_, total_latency_, l, r, dry_l, dry_r, n);
    } else if (keep_dry) {
        std::memcpy(dry_l, l, n * sizeof(float));
        std::memcpy(dry_r, r, n * sizeof(float));
    }

    float* work_l = work_.get();
    float* work_r = work_l + MAX_FRAMES;
    std::span<const ks_plugins::NoteEvent> current = events;
    for (std::size_t i = 0; i < SLOTS; ++i) {
        activate(i);
        Slot& s = slots_[i];
        if (!s.active) continue;
        // Has to come before the processor, which overwrites l and r in place.
        if (s.latency != 0) run_delay(i, s.delay_pos, s.latency, l, r, work_l, work_r, n);

        bool called = false;
        // Bypassed: the processor is not called, and only its delay remains.
        if (s.mix == 0.0f && s.mix_target == 0.0f) {
            if (s.latency != 0) {
                std::memcpy(l, work_l, n * sizeof(float));
                std::memcpy(r, work_r, n * sizeof(float));
            }
        } else if (s.mix == 1.0f && s.mix_target == 1.0f) {
            if (!current.empty()) s.active->queue_midi(current);
            s.active->process(std::span<float>(l, n), std::span<float>(r, n), transport);
            called = true;
        } else {
            if (s.latency == 0) {
                std::memcpy(work_l, l, n * sizeof(float));
                std::memcpy(work_r, r, n * sizeof(float));
            }
            if (!current.empty()) s.active->queue_midi(current);
            s.active->process(std::span<float>(l, n), std::span<float>(r, n), transport);
            called = true;
            float mix = s.mix;
            for (std::size_t k = 0; k < n; ++k) {
                mix = toward(mix, s.mix_target, step_);
                l[k] = work_l[k] + (l[k] - work_l[k]) * mix;
                r[k] = work_r[k] + (r[k] - work_r[k]) * mix;
            }
            s.mix = mix;
        }
        // Only a processor that ran this block has events of this block.
        if (called) {
            if (auto produced = s.active->out_events()) {
                // The slots that follow receive these events instead of the block's own, cut at
                // MAX_EVENTS. An empty list also replaces them, while no value at all leaves
                // current as it is.
                events_len_ = std::min(produced->size(), MAX_EVENTS);
                std::copy_n(produced->data(), events_len_, events_.get());
                current = std::span<const ks_plugins::NoteEvent>(events_.get(), events_len_);
            }
        }
        // A fade-out that ended in this block lets the waiting processor in now; it first runs in
        // the next block.
        activate(i);
    }

    if (keep_dry) {
        float gain = chain_gain_;
        for (std::size_t k = 0; k < n; ++k) {
            gain = toward(gain, chain_target_, step_);
            l[k] = dry_l[k] + (l[k] - dry_l[k]) * gain;
            r[k] = dry_r[k] + (r[k] - dry_r[k]) * gain;
        }
        chain_gain_ = gain;
    }
    // Evaluated after the ramps, so a chain that has just faded out is skipped from the next block
    // on.
    idle_ = slots_idle();
}

}  // namespace ks_engine::fxchain
