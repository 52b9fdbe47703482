/*
 * Fills device buffers from rendered blocks and reports what goes wrong. A data_callback call
 * updates the playback time, floating point mode, call counter and, where the times allow, the
 * latency estimate, then pulls blocks from the source until the buffer is full, mixing stereo
 * pairs by the slot map and converting them to the device's format. CallbackState carries what
 * must last between calls: the latest playback time, the dither seed and the failed flag, which is
 * never cleared here. Faults leave through FaultQueue, which works on atomics instead of a lock.
 */
#include "engine/output/callback.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define KS_HAVE_MXCSR 1
#endif

namespace ks_engine::output {

// Claims the first empty slot by swapping 0 for the fault's value + 1, so two producers cannot
// take the same one. Scanning starts at the front, hence arrival order is not kept: with A in slot
// 0 and B in slot 1, a pop takes A, a new C lands in slot 0 and comes out before B.
bool FaultQueue::push(OutputFault fault) noexcept {
    for (auto& slot : slots_) {
        // A failed exchange overwrites this with the slot's content, so it has to be 0 again for
        // the next slot.
        std::uint8_t expected = 0;
        if (slot.compare_exchange_strong(expected, static_cast<std::uint8_t>(static_cast<std::uint8_t>(fault) + 1),
                                         std::memory_order_acq_rel))
            return true;
    }
    return false;
}

std::optional<OutputFault> FaultQueue::pop() noexcept {
    for (auto& slot : slots_) {
        // Reading and emptying are one step; a load followed by a store of 0 could wipe a fault
        // pushed in between.
        const std::uint8_t v = slot.exchange(0, std::memory_order_acq_rel);
        if (v != 0) return static_cast<OutputFault>(v - 1);
    }
    return std::nullopt;
}

// Pops until a scan finds nothing, so the count can include faults pushed while it runs.
std::size_t FaultQueue::drain() noexcept {
    std::size_t n = 0;
    while (pop()) ++n;
    return n;
}

float to_f32(float x) noexcept { return std::clamp(x, -1.0f, 1.0f); }

std::int16_t to_i16(float x) noexcept {
    if (std::isnan(x)) return 0;
    // The positive side is one step short: 1.0 scales to 32768 and is held to 32767, while -1.0
    // gives -32768 exactly. A value from dither16 is already a whole number of steps, so trunc
    // hands it back unchanged.
    const double v = std::clamp(static_cast<double>(std::clamp(x, -1.0f, 1.0f)) * 32768.0,
                                -32768.0, 32767.0);
    return static_cast<std::int16_t>(std::trunc(v));
}

std::int32_t to_i24(float x) noexcept {
    if (std::isnan(x)) return 0;
    // The result is not shifted up in its 32 bits: 0.5 becomes 4194304 and 1.0 is held to 8388607.
    const double v = std::clamp(static_cast<double>(std::clamp(x, -1.0f, 1.0f)) * 8388608.0,
                                -8388608.0, 8388607.0);
    return static_cast<std::int32_t>(std::trunc(v));
}

std::int32_t to_i32(float x) noexcept {
    if (std::isnan(x)) return 0;
    const double v = static_cast<double>(std::clamp(x, -1.0f, 1.0f)) * 2147483648.0;
    // The largest float below 1.0 scales to 2147483520, so only 1.0 gets past this test; its
    // 2147483648 does not fit and casting it would be undefined.
    if (v > 2147483520.0) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::trunc(v));
}

namespace {

// The master pair alone on a stereo float device: its two planes
// interleaved, each sample clamped as to_f32 clamps it (not-a-number passes
// as it is), four frames at a time.
void interleave_clamped(const float* left, const float* right, float* out,
                        std::size_t frames) noexcept {
    using v4 = float __attribute__((vector_size(16)));
    const v4 low = {-1.0f, -1.0f, -1.0f, -1.0f};
    const v4 high = {1.0f, 1.0f, 1.0f, 1.0f};
    const v4 zero = {};
    std::size_t f = 0;
    for (; f + 4 <= frames; f += 4) {
        v4 l, r;
        // Copied with memcpy because the planes need not be aligned to 16 bytes.
        std::memcpy(&l, left + f, sizeof l);
        std::memcpy(&r, right + f, sizeof r);
        // As the pairs are summed below: from +0, so that -0 becomes +0.
        l = zero + l;
        r = zero + r;
        // Chosen lane by lane; a not-a-number fails both comparisons and falls through to l.
        l = l < low ? low : (high < l ? high : l);
        r = r < low ? low : (high < r ? high : r);
        // Indices 0 to 3 pick from l and 4 to 7 from r: l0 r0 l1 r1 here, l2 r2 l3 r3 next.
        const v4 first = __builtin_shufflevector(l, r, 0, 4, 1, 5);
        const v4 second = __builtin_shufflevector(l, r, 2, 6, 3, 7);
        std::memcpy(out + 2 * f, &first, sizeof first);
        std::memcpy(out + 2 * f + 4, &second, sizeof second);
    }
    // Up to three frames are left over: of 10, eight go above and two here.
    for (; f < frames; ++f) {
        out[2 * f] = to_f32(0.0f + left[f]);
        out[2 * f + 1] = to_f32(0.0f + right[f]);
    }
}

// One xorshift32 step; its top 24 bits over 2^24 give a value from 0 up to, not including, 1,
// exact in a float. A state of 0 would stay 0 for good, so the seed must not be 0.
float draw(std::uint32_t& state) noexcept {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<float>(static_cast<double>(state >> 8) * (1.0 / 16777216.0));
}

// The mode belongs to the thread, so data_callback sets it on every call. The register is written
// only when a bit is missing.
void set_flush_to_zero() noexcept {
#ifdef KS_HAVE_MXCSR
    constexpr unsigned bits = 0x8040;  // FTZ | DAZ
    const unsigned csr = _mm_getcsr();
    if ((csr & bits) != bits) _mm_setcsr(csr | bits);
#endif
}

// The index counts samples, not bytes. A format without a case is written as 32-bit float; F64
// would land there too, but open_device_output refuses it before a stream exists.
void store(CallbackState& s, void* buffer, std::size_t index, float x) noexcept {
    switch (s.format) {
        case SampleFormat::I16: static_cast<std::int16_t*>(buffer)[index] = to_i16(x); break;
        case SampleFormat::I24: static_cast<std::int32_t*>(buffer)[index] = to_i24(x); break;
        case SampleFormat::I32: static_cast<std::int32_t*>(buffer)[index] = to_i32(x); break;
        default: static_cast<float*>(buffer)[index] = to_f32(x); break;
    }
}

std::size_t sample_bytes(SampleFormat format) noexcept {
    return format == SampleFormat::I16 ? 2 : 4;
}

}  // namespace

float dither16(float x, std::uint32_t& seed) noexcept {
    const double a = draw(seed);
    const double b = draw(seed);
    // The difference of two draws lies within one step either way. With x = 0, a = 0.8 and b = 0.1
    // the sum is 0.7 steps, rounded to 1, so 1/32768 comes back. Near full scale the result can
    // pass 1.0, which to_i16 clamps.
    const double scaled = (static_cast<double>(x) + (a - b) / 32768.0) * 32768.0;
    const double n = std::round(scaled);  // halves away from zero
    return static_cast<float>(n / 32768.0);
}

CallbackState::CallbackState(std::unique_ptr<BlockSource> src, const ChannelMap& map,
                             std::shared_ptr<FaultQueue> queue, SampleFormat fmt,
                             double sample_rate, unsigned device_channels, bool join_pro_audio)
    : source(std::move(src)), slots(map.slots), faults(std::move(queue)), format(fmt),
      dither(fmt == SampleFormat::I16), rate(sample_rate), channels(device_channels),
      pro_audio(join_pro_audio) {}

void data_callback(CallbackState& s, void* buffer, std::size_t frames,
                   ks_platform::audio::CallbackTimes times) noexcept {
    const std::size_t samples = frames * s.channels;
    // 1. Playback time, never going back.
    const double ns = times.playback * 1e9;
    // Negative and not-a-number times stay 0, and times beyond 64 bits are held at the maximum,
    // since casting a double out of range is undefined.
    std::uint64_t playback = 0;
    if (ns >= 18446744073709551615.0)
        playback = std::numeric_limits<std::uint64_t>::max();
    else if (ns > 0.0)
        playback = static_cast<std::uint64_t>(ns);
    s.latest_playback = std::max(s.latest_playback, playback);
    // 2. Floating point modes.
    set_flush_to_zero();
    // 3. Scheduling class: the stream asked for real-time scheduling when it
    // was opened (StreamParams::realtime); nothing to join here.
    s.pro_audio_pending = false;
    // 4.
    CALLBACK_COUNT.fetch_add(1, std::memory_order_relaxed);
    // 5.
    if (s.failed || !s.source) {
        // The counter has already moved, so an output that failed still counts its callbacks.
        std::memset(buffer, 0, samples * sample_bytes(s.format));
        return;
    }
    // 6. Latency.
    const double cb_ns = times.callback * 1e9;
    const double callback_ns = cb_ns > 0.0 ? cb_ns : 0.0;
    if (static_cast<double>(s.latest_playback) >= callback_ns) {
        const double d = static_cast<double>(s.latest_playback) - callback_ns;
        if (d > 0.0) {
            // The limiter's look-ahead and the source's own delay come on top of the device's.
            // With playback 20 ms ahead at 48000 Hz, 72 frames of look-ahead and no extra, that is
            // 20000 + 1500 = 21500 us.
            const double look_ahead = std::max(1.0, std::round(0.0015 * s.rate));
            const double extra = look_ahead + static_cast<double>(s.source->extra_latency_frames());
            const double us = d / 1000.0 + extra / s.rate * 1e6;
            OUTPUT_LATENCY_US.store(
                static_cast<std::uint32_t>(std::clamp(us, 0.0, 4294967295.0)),
                std::memory_order_relaxed);
        }
    }
    // 7. Blocks.
    const unsigned channels = s.channels;
    const unsigned usable = std::min<unsigned>(channels, MAX_DEVICE_CHANNELS);
    std::size_t done = 0;
    while (done < frames) {
        // A request for 5000 frames is rendered as 2048, 2048 and 904.
        const std::size_t n = std::min(frames - done, MAX_BLOCK_FRAMES);
        const auto rendered = s.source->render(n);
        if (!rendered) {
            // 10. The graph failed: silence from now on and one report.
            s.failed = true;
            // Clears the whole buffer, blocks already written included.
            std::memset(buffer, 0, samples * sample_bytes(s.format));
            if (s.faults) s.faults->push(OutputFault::Panicked);
            return;
        }
        const render::OutputView& view = *rendered;
        if (view.may_sleep && s.rest) s.rest->ask(view.wake_count);
        if (view.silent && !s.dither) {
            // A resting mix: zeros in every format but dithered 16 bits.
            auto* bytes = static_cast<unsigned char*>(buffer);
            const std::size_t frame_bytes = channels * sample_bytes(s.format);
            std::memset(bytes + done * frame_bytes, 0, n * frame_bytes);
            done += n;
            continue;
        }
        if (channels == 2 && s.format == SampleFormat::F32) {
            // A stereo float device, the shared output's usual form: only
            // pairs on the first two channels can sound, so they are summed
            // plane by plane, in slot order as below, with no scratch frame.
            std::array<std::span<const float>, SLOT_COUNT * 2> planes{};
            std::size_t count = 0;
            for (std::size_t k = 0; k < SLOT_COUNT; ++k) {
                // A pair starting at channel 1 would lack its right channel, so only 0 counts,
                // matching the usable test below.
                if (!s.slots[k] || *s.slots[k] != 0) continue;
                planes[count++] = view.pair(k, 0);
                planes[count++] = view.pair(k, 1);
            }
            float* out = static_cast<float*>(buffer) + done * 2;
            if (count == 2) {
                interleave_clamped(planes[0].data(), planes[1].data(), out, n);
                done += n;
                continue;
            }
            // With no pair mapped this writes zeros. Clamping waits for the full sum: 0.7 + 0.7 -
            // 0.5 gives 0.9, where clamping on the way would give 0.5.
            for (std::size_t f = 0; f < n; ++f) {
                float l = 0.0f;
                float r = 0.0f;
                for (std::size_t p = 0; p < count; p += 2) {
                    l += planes[p][f];
                    r += planes[p + 1][f];
                }
                out[2 * f] = to_f32(l);
                out[2 * f + 1] = to_f32(r);
            }
            done += n;
            continue;
        }
        for (std::size_t f = 0; f < n; ++f) {
            // 8. One frame.
            std::array<float, MAX_DEVICE_CHANNELS> scratch{};
            if (channels == 1) {
                // Mono carries pair 0 alone, without asking the slot map; halving keeps two
                // full-scale sides within 1.0.
                scratch[0] = (view.pair(0, 0)[f] + view.pair(0, 1)[f]) * 0.5f;
            } else {
                for (std::size_t k = 0; k < SLOT_COUNT; ++k) {
                    if (!s.slots[k]) continue;
                    const unsigned p = *s.slots[k];
                    // Both channels of a pair must fit: with 6 usable, 4 is taken and 5 skipped.
                    if (p + 1 >= usable) continue;
                    scratch[p] += view.pair(k, 0)[f];
                    scratch[p + 1] += view.pair(k, 1)[f];
                }
            }
            const std::size_t base = (done + f) * channels;
            for (unsigned c = 0; c < channels; ++c) {
                // Channels from 64 up have no place in scratch and start from 0.
                float x = c < MAX_DEVICE_CHANNELS ? scratch[c] : 0.0f;
                if (s.dither) x = dither16(x, s.seed);
                store(s, buffer, base + c, x);
            }
        }
        done += n;
    }
}

std::optional<OutputFault> fault_for(ks_platform::audio::ErrorKind kind) noexcept {
    using K = ks_platform::audio::ErrorKind;
    switch (kind) {
        case K::DeviceBusy: return OutputFault::Busy;
        case K::RouteChanged:
        case K::DeviceNotAvailable:
        case K::ConfigInvalidated: return OutputFault::Lost;
        case K::BufferXrun: return std::nullopt;
        default: return OutputFault::Other;
    }
}

void error_callback(FaultQueue& faults, ks_platform::audio::ErrorKind kind) noexcept {
    // The result of push is ignored, so a fault that meets a full queue is lost here.
    if (auto f = fault_for(kind)) faults.push(*f);
}

}  // namespace ks_engine::output
