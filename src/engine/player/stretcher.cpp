#include "engine/player/stretcher.hpp"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace ks_engine::keylock {

namespace {

constexpr std::size_t MAX_FRAMES = 2048;
// The speeds the stretcher plays. Beyond them the library changes its
// window (and allocates); slower ones need buffers so large that their
// cache misses slow down every speed.
constexpr double MIN_SPEED = 0.25;
constexpr double MAX_SPEED = 5.0;
// The library rounds every step's output to whole frames and makes up for
// it over the following steps, but starts afresh at every change of ratio:
// a speed that moves a little every block (the phase lock of a synced deck)
// played up to 0.17 % off. A change smaller than this waits while the speed
// asked for keeps moving, and is taken up once it holds still or has moved
// this far.
constexpr double SPEED_STEP = 1e-4;

double clamp_speed(double speed) {
    if (!(speed == speed)) return 1.0;
    return std::clamp(speed, MIN_SPEED, MAX_SPEED);
}

// Rubber Band in real-time mode with a time ratio of 1 / speed and no pitch
// change, so it never resamples. Input is pulled on demand: every call
// feeds the library what its next step needs; what it gives beyond the
// frames wanted waits in a small fifo.
//
// Which input frame an output frame plays is read from the library's own
// steps, not worked out from the speeds asked for. The library steps once
// it holds a whole window of input: it reads the window, moves on by its
// hop (which depends on the ratio) and adds the step's output where the
// output so far ends. The adapter keeps count of the input the library
// holds, and feeds just enough to fill the window: fed what the library
// asks for, a hop that grows with the ratio left the surplus of a smaller
// hop waiting in front of every later window, so that the output came that
// much later than any count of input could tell (2 to 5 ms after a change
// of tempo, and never back).
//
// A step plays the window's new input, the last hop of it: a transient
// there comes out at the same place in the step's output window, unstretched
// (the step then gives out a whole hop), and the steps after it make up the
// difference. So the place W - hop / 2 of a step's output window plays the
// same place of its input window, with a kick anywhere in the hop at most
// hop × (1 - 1 / speed) / 2 frames off; the window's centre was up to 40
// frames off at a 6 % change, and kicks are what a synced deck lines up.
// The adapter keeps that pair (output frame, input frame, both counted from
// the seek) as a mark for every step. Until the speed changes after a seek
// the heard input follows the line the marks lie about at that speed; from
// then on it is read between the marks.
//
// Transients are kept sharp only outside the range of musical fundamentals:
// with sharp transients everywhere a steady tone comes out a few hertz off,
// and with none its level depends on its phase at the seek.
class RubberBandStretcher final : public TimeStretcher {
  public:
    // `latency`: the one measured by a stretcher at the same rate; 0
    // measures it.
    explicit RubberBandStretcher(std::uint32_t rate, std::uint64_t latency = 0)
        : rate_(rate),
          rb_(rate, 2,
              RubberBand::RubberBandStretcher::OptionProcessRealTime |
                  RubberBand::RubberBandStretcher::OptionEngineFaster |
                  RubberBand::RubberBandStretcher::OptionPitchHighSpeed |
                  RubberBand::RubberBandStretcher::OptionChannelsTogether |
                  RubberBand::RubberBandStretcher::OptionTransientsMixed,
              1.0, 1.0) {
        rb_.setMaxProcessSize(MAX_FRAMES);
        // The library sizes its buffers for the extreme speeds here, so
        // that it never grows them on the audio thread.
        rb_.setTimeRatio(1.0 / MIN_SPEED);
        rb_.setTimeRatio(1.0 / MAX_SPEED);
        rb_.setTimeRatio(1.0);
        pad_ = rb_.getPreferredStartPad();
        delay_ = rb_.getStartDelay();
        // What a fresh library asks for first is its window.
        window_ = std::max<std::size_t>(rb_.getSamplesRequired(), 1);
        fifo_.assign(2 * FIFO_FRAMES, 0.0f);
        planar_.assign(2 * MAX_FRAMES, 0.0f);
        retrieve_.assign(4 * MAX_FRAMES, 0.0f);
        if (latency != 0) {
            latency_ = latency;
            clear();
        } else {
            calibrate();
        }
    }

    std::uint64_t input_latency() const noexcept override { return latency_ - delay_; }
    std::uint64_t output_latency() const noexcept override { return delay_; }
    std::uint64_t dropouts() const noexcept override { return dropouts_; }

    void reset() noexcept override {
        rb_.reset();
        clear();
        fresh_ = true;
    }

    bool fresh() const noexcept override { return fresh_; }

    std::unique_ptr<TimeStretcher> another() const override {
        try {
            return std::make_unique<RubberBandStretcher>(rate_, latency_);
        } catch (...) {
            return nullptr;
        }
    }

    void set_speed(double speed) noexcept override { asked_ = clamp_speed(speed); }

    void begin_seek(std::size_t count, double speed) noexcept override {
        // The library was reset off the audio thread; setting the ratio
        // after its reset gives the same output as before it.
        speed = clamp_speed(speed);
        asked_ = last_asked_ = speed;
        if (speed != speed_) {
            speed_ = speed;
            rb_.setTimeRatio(1.0 / speed);
        }
        clear();
        fresh_ = false;
        // The first output frame wanted plays input count - latency: at a
        // steady speed the steps' marks lie on the line through (lead, lead)
        // with the speed's slope.
        seek_lead_ = step_lead();
        const double first =
            seek_lead_ +
            (static_cast<double>(count) - static_cast<double>(latency_) - seek_lead_) / speed_;
        std::int64_t skip = std::llround(first);
        if (skip < 0) {
            // Not enough history: silence stands in for the library's
            // output before its first frame.
            push_silence(static_cast<std::size_t>(-skip));
            skip = 0;
        }
        skip_ = static_cast<std::uint64_t>(skip);
    }

    void load_history(const float* frames, std::size_t count) noexcept override {
        fresh_ = false;
        std::size_t done = 0;
        while (done < count) {
            // One step at a time, so that each leaves its mark.
            const std::size_t n = std::min({count - done, MAX_FRAMES, room()});
            float* l = planar_.data();
            float* r = planar_.data() + MAX_FRAMES;
            for (std::size_t i = 0; i < n; ++i) {
                l[i] = frames[2 * (done + i)];
                r[i] = frames[2 * (done + i) + 1];
            }
            feed(n);
            done += n;
        }
    }

    void process(StretchSource& source, float* out, std::size_t count) noexcept override {
        fresh_ = false;
        count = std::min(count, MAX_FRAMES);
        if (asked_ != speed_ &&
            (asked_ == last_asked_ || std::fabs(asked_ - speed_) >= SPEED_STEP * speed_)) {
            speed_ = asked_;
            rb_.setTimeRatio(1.0 / speed_);
            // The steps at the new ratio play as they go.
            if (on_seek_line_) line_ends_ = true;
        }
        last_asked_ = asked_;
        // A few library steps make a block; the bound only guards against a
        // library that stops giving output.
        for (int guard = 0; fifo_count_ < count && guard < 64; ++guard) {
            const std::size_t n = std::min(room(), MAX_FRAMES);
            source.pull(planar_.data(), planar_.data() + MAX_FRAMES, n);
            feed(n);
        }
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
            fifo_read_ = (fifo_read_ + 1) % FIFO_FRAMES;
            --fifo_count_;
        }
    }

    double heard_input() const noexcept override {
        const double j = next_output();
        if (on_seek_line_ || marks_count_ == 0) return seek_line(j);
        // The newest mark at or before the frame, and the one after it.
        const Mark* after = nullptr;
        for (std::size_t k = 0; k < marks_count_; ++k) {
            const Mark& m = mark(k);
            if (m.out <= j) {
                const double slope =
                    after == nullptr ? speed_ : (after->in - m.in) / (after->out - m.out);
                return m.in + (j - m.out) * slope;
            }
            after = &m;
        }
        // Before the oldest mark: back along the seek's speed.
        const Mark& oldest = mark(marks_count_ - 1);
        return oldest.in + (j - oldest.out) * seek_speed_;
    }

  private:
    static constexpr std::size_t FIFO_FRAMES = 8 * MAX_FRAMES;
    // Marks for the output between the library's newest step and the frame
    // heard: the fifo full at the fastest speed, with room to spare.
    static constexpr std::size_t MAX_MARKS = 512;

    // Where one step of the library plays: an output frame (counted as
    // `next_output` counts) and the input frame it plays (counted from the
    // first history frame).
    struct Mark {
        double out = 0.0;
        double in = 0.0;
    };

    // The adapter's own part of a reset: its fifo, counts and marks.
    void clear() {
        fifo_read_ = fifo_write_ = fifo_count_ = 0;
        skip_ = 0;
        retrieved_ = 0;
        taken_ = 0;
        held_ = 0;
        marks_count_ = 0;
        marks_next_ = 0;
        seek_speed_ = speed_;
        on_seek_line_ = true;
        line_ends_ = false;
    }

    // The input heard at output frame j by the steps at the seek's speed, on
    // average: a step now and then plays its hop unstretched and the next
    // ones make up for it, which at a steady speed only makes the marks
    // wobble by up to hop × (1 - 1 / speed) about the line.
    double seek_line(double j) const { return seek_lead_ + (j - seek_lead_) * seek_speed_; }

    // The k-th newest mark.
    const Mark& mark(std::size_t k) const {
        return marks_[(marks_next_ + MAX_MARKS - 1 - k) % MAX_MARKS];
    }

    // Where in its window a step at the present speed plays the middle of
    // its new input.
    double step_lead() const {
        const std::size_t hop = std::min(rb_.getInputIncrement(), window_);
        return static_cast<double>(window_) - 0.5 * static_cast<double>(hop);
    }

    // The input the library lacks for its next step.
    std::size_t room() const { return held_ < window_ ? window_ - held_ : 1; }

    // A step whose output began at output frame `start` and whose window
    // began at input frame `first`.
    void add_mark(std::uint64_t start, std::uint64_t first) {
        const double lead = step_lead();
        const double out = static_cast<double>(start) + lead;
        const double in = static_cast<double>(first) + lead;
        if (marks_count_ > 0 && out <= mark(0).out) return;
        marks_[marks_next_] = Mark{out, in};
        marks_next_ = (marks_next_ + 1) % MAX_MARKS;
        marks_count_ = std::min(marks_count_ + 1, MAX_MARKS);
    }

    // The library output frame that the next frame given out comes from.
    double next_output() const {
        return static_cast<double>(retrieved_) - static_cast<double>(fifo_count_) +
               static_cast<double>(skip_);
    }

    void push_frame(float l, float r) {
        if (fifo_count_ == FIFO_FRAMES) {  // never expected: drop the oldest
            fifo_read_ = (fifo_read_ + 1) % FIFO_FRAMES;
            --fifo_count_;
        }
        fifo_[2 * fifo_write_] = l;
        fifo_[2 * fifo_write_ + 1] = r;
        fifo_write_ = (fifo_write_ + 1) % FIFO_FRAMES;
        ++fifo_count_;
    }
    void push_silence(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) push_frame(0.0f, 0.0f);
    }

    // Hands the first `n` frames of the planar buffer to the library and
    // takes out all it has ready. The library steps once it holds a window
    // and then keeps all but its hop; a step leaves its mark.
    void feed(std::size_t n) {
        const std::uint64_t start = retrieved_;
        const float* channels[2] = {planar_.data(), planar_.data() + MAX_FRAMES};
        rb_.process(channels, n, false);
        taken_ += n;
        held_ += n;
        for (;;) {
            const int available = rb_.available();
            if (available <= 0) break;
            const std::size_t take =
                std::min<std::size_t>(static_cast<std::size_t>(available), 2 * MAX_FRAMES);
            float* outs[2] = {retrieve_.data(), retrieve_.data() + 2 * MAX_FRAMES};
            const std::size_t got = rb_.retrieve(outs, take);
            if (got == 0) break;
            retrieved_ += got;
            for (std::size_t i = 0; i < got; ++i) {
                if (skip_ > 0) {
                    --skip_;
                    continue;
                }
                push_frame(outs[0][i], outs[1][i]);
            }
        }
        // Output without a full window would mean the count went wrong:
        // the library has just stepped, so it held a window.
        if (retrieved_ > start && held_ < window_) held_ = window_;
        if (held_ >= window_) {
            if (line_ends_) on_seek_line_ = false;
            add_mark(start, taken_ - std::min(held_, taken_));
            held_ -= std::min(rb_.getInputIncrement(), held_);
        }
    }

    // The latency: how far ahead of the heard frame the input runs after a
    // seek when the library is fed on demand at speed 1 (the least it is
    // just before a block is asked for; a block that needs more pulls it).
    void calibrate() {
        // A quiet tone: the library treats silence differently.
        struct Tone final : StretchSource {
            double phase = 0.0;
            void pull(float* l, float* r, std::size_t n) noexcept override {
                for (std::size_t i = 0; i < n; ++i) {
                    l[i] = r[i] = static_cast<float>(0.1 * std::sin(phase));
                    phase += 0.0576;  // about 440 Hz at 48 kHz
                }
            }
        } tone;
        constexpr std::size_t HISTORY = 4 * MAX_FRAMES;
        std::vector<float> history(2 * HISTORY);
        for (std::size_t i = 0; i < HISTORY; ++i) {
            history[2 * i] = history[2 * i + 1] = static_cast<float>(0.1 * std::sin(tone.phase));
            tone.phase += 0.0576;
        }
        latency_ = delay_ + 1;
        seek(history.data(), HISTORY, 1.0);
        std::vector<float> out(2 * 256);
        double taken = static_cast<double>(HISTORY);
        double least = 1e300;
        for (int b = 0; b < 80; ++b) {
            if (b >= 20) least = std::min(least, taken - heard_input());
            const std::uint64_t before = taken_;
            process(tone, out.data(), 256);
            taken += static_cast<double>(taken_ - before);
        }
        latency_ = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::ceil(least)), delay_ + 1);
        dropouts_ = 0;
        reset();
    }

    std::uint32_t rate_;
    RubberBand::RubberBandStretcher rb_;
    bool fresh_ = true;
    std::size_t pad_ = 0;
    std::size_t delay_ = 0;
    std::uint64_t latency_ = 0;
    double speed_ = 1.0;       // the library's
    double asked_ = 1.0;       // the speed asked for
    double last_asked_ = 1.0;  // by the previous block
    std::vector<float> fifo_;
    std::size_t fifo_read_ = 0, fifo_write_ = 0, fifo_count_ = 0;
    std::uint64_t skip_ = 0;
    std::uint64_t retrieved_ = 0;
    std::uint64_t taken_ = 0;
    std::uint64_t dropouts_ = 0;
    std::size_t window_ = 1;
    std::uint64_t held_ = 0;  // input the library holds
    std::array<Mark, MAX_MARKS> marks_{};
    std::size_t marks_count_ = 0;
    std::size_t marks_next_ = 0;
    double seek_speed_ = 1.0;
    double seek_lead_ = 0.0;
    bool on_seek_line_ = true;  // the seek's line tells the heard input
    bool line_ends_ = false;    // at the next step
    std::vector<float> planar_;
    std::vector<float> retrieve_;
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
