#include "engine/stretcher.hpp"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <vector>

namespace ks_engine::keylock {

namespace {

constexpr std::size_t MAX_FRAMES = 2048;

// Rubber Band in real-time mode produces its output in uneven bursts. This
// adapter puts a fixed cushion of `cushion_` frames in front of its output
// so that every call can give back exactly as many frames as it took, and
// keeps the library's own alignment (start pad in, start delay out) so the
// total latency is a fixed number of frames.
class RubberBandStretcher final : public TimeStretcher {
  public:
    explicit RubberBandStretcher(std::uint32_t rate)
        : rb_(rate, 2,
              RubberBand::RubberBandStretcher::OptionProcessRealTime |
                  RubberBand::RubberBandStretcher::OptionEngineFaster |
                  RubberBand::RubberBandStretcher::OptionPitchHighSpeed |
                  RubberBand::RubberBandStretcher::OptionChannelsTogether,
              1.0, 1.0) {
        rb_.setMaxProcessSize(MAX_FRAMES);
        pad_ = rb_.getPreferredStartPad();
        delay_ = rb_.getStartDelay();
        // The library asks for at most this many frames before it must give
        // output; twice that covers the unevenness of its bursts.
        cushion_ = 2 * std::max<std::size_t>(rb_.getSamplesRequired(), MAX_FRAMES);
        fifo_.assign(2 * (cushion_ * 4 + 4 * MAX_FRAMES), 0.0f);
        planar_.assign(4 * MAX_FRAMES, 0.0f);
        retrieve_.assign(4 * MAX_FRAMES, 0.0f);
        silence_.assign(2 * MAX_FRAMES, 0.0f);
    }

    // The input side is the library's look-ahead (its preferred start pad),
    // the output side the cushion that smooths its bursts.
    std::uint64_t input_latency() const noexcept override { return pad_; }
    std::uint64_t output_latency() const noexcept override { return cushion_; }
    std::uint64_t dropouts() const noexcept override { return dropouts_; }

    void reset() noexcept override {
        rb_.reset();
        fifo_read_ = fifo_write_ = fifo_count_ = 0;
        skip_ = 0;
    }

    void set_transpose(double factor) noexcept override {
        if (factor > 0.0 && factor == factor) rb_.setPitchScale(factor);
    }

    void seek(const float* frames, std::size_t count, double /*playback_rate*/) noexcept override {
        reset();
        // The output frame q after the seek must be the input frame
        // count + q - total latency. The library's output j matches input
        // j - (delay - pad); the fifo adds `cushion_` frames in front.
        const std::uint64_t total = input_latency() + output_latency();
        // Library output index wanted first: count - total + (delay - pad).
        const std::int64_t lib_lag =
            static_cast<std::int64_t>(delay_) - static_cast<std::int64_t>(pad_);
        std::int64_t first =
            static_cast<std::int64_t>(count) - static_cast<std::int64_t>(total) + lib_lag;
        if (first < 0) {
            push_silence(static_cast<std::size_t>(-first));
            first = 0;
        }
        skip_ = static_cast<std::uint64_t>(first);
        std::size_t done = 0;
        while (done < count) {
            const std::size_t n = std::min(count - done, MAX_FRAMES);
            feed(frames + 2 * done, n);
            done += n;
        }
    }

    void process(const float* in, float* out, std::size_t count) noexcept override {
        count = std::min(count, MAX_FRAMES);
        feed(in, count);
        for (std::size_t i = 0; i < count; ++i) {
            if (fifo_count_ == 0) {
                // Ran dry: give silence now and drop as much later so the
                // alignment holds.
                out[2 * i] = out[2 * i + 1] = 0.0f;
                ++skip_;
                ++dropouts_;
                continue;
            }
            out[2 * i] = fifo_[2 * fifo_read_];
            out[2 * i + 1] = fifo_[2 * fifo_read_ + 1];
            fifo_read_ = (fifo_read_ + 1) % capacity();
            --fifo_count_;
        }
    }

  private:
    std::size_t capacity() const { return fifo_.size() / 2; }

    void push_frame(float l, float r) {
        if (fifo_count_ == capacity()) {  // never expected: drop the oldest
            fifo_read_ = (fifo_read_ + 1) % capacity();
            --fifo_count_;
        }
        fifo_[2 * fifo_write_] = l;
        fifo_[2 * fifo_write_ + 1] = r;
        fifo_write_ = (fifo_write_ + 1) % capacity();
        ++fifo_count_;
    }
    void push_silence(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) push_frame(0.0f, 0.0f);
    }

    void feed(const float* in, std::size_t n) {
        float* l = planar_.data();
        float* r = planar_.data() + MAX_FRAMES;
        for (std::size_t i = 0; i < n; ++i) {
            l[i] = in[2 * i];
            r[i] = in[2 * i + 1];
        }
        const float* channels[2] = {l, r};
        rb_.process(channels, n, false);
        for (;;) {
            const int available = rb_.available();
            if (available <= 0) break;
            const std::size_t take =
                std::min<std::size_t>(static_cast<std::size_t>(available), 2 * MAX_FRAMES);
            float* outs[2] = {retrieve_.data(), retrieve_.data() + 2 * MAX_FRAMES};
            const std::size_t got = rb_.retrieve(outs, take);
            if (got == 0) break;
            for (std::size_t i = 0; i < got; ++i) {
                if (skip_ > 0) {
                    --skip_;
                    continue;
                }
                push_frame(outs[0][i], outs[1][i]);
            }
        }
    }

    RubberBand::RubberBandStretcher rb_;
    std::size_t pad_ = 0;
    std::size_t delay_ = 0;
    std::size_t cushion_ = 0;
    std::vector<float> fifo_;
    std::size_t fifo_read_ = 0, fifo_write_ = 0, fifo_count_ = 0;
    std::uint64_t skip_ = 0;
    std::uint64_t dropouts_ = 0;
    std::vector<float> planar_;
    std::vector<float> retrieve_;
    std::vector<float> silence_;
};

}  // namespace

std::unique_ptr<TimeStretcher> make_stretcher(std::uint32_t sample_rate) {
    try {
        return std::make_unique<RubberBandStretcher>(sample_rate == 0 ? 48000 : sample_rate);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace ks_engine::keylock
