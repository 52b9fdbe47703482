#include "stream/sink/sink.hpp"

#include <algorithm>
#include <cmath>

namespace ks_stream::sink {

namespace {

// The frames of silence that put the ring one or two frames short of
// `start` after a first block of `first` frames and whole blocks of `block`
// (a fraction: blocks of it come out a frame longer or shorter) after it.
std::size_t lead_in(double start, double first, double block) {
    const double room = start - 2 - first;
    if (block <= 0 || room <= 0) return 0;
    return static_cast<std::size_t>(room - std::floor(room / block) * block);
}

}  // namespace

double Sink::Fit::add(double duration, double level, double factor_now) {
    seconds += duration;
    count += 1;
    t += seconds;
    tt += seconds * seconds;
    h += level;
    th += seconds * level;
    factor += factor_now;
    return h / count + slope() * (seconds - t / count);
}

double Sink::Fit::slope() const {
    const double det = count * tt - t * t;
    return count > 2 && det > 0 ? (count * th - t * h) / det : 0;
}

Sink::Sink(ks_core::SampleProducer ring, RateHolder out_rate)
    : ring_(std::move(ring)), out_rate_(std::move(out_rate)) {}

void Sink::push(std::span<const float> block) {
    const std::uint32_t r = out_rate_->load(std::memory_order_relaxed);
    if (r < LOWEST_RATE || r > HIGHEST_RATE) return;
    if (!resampler_ || r != rate_) {
        rate_ = r;
        resampler_.emplace(48000, r, STATION_BAND_HZ);
        have_level_ = false;
        speed_ = 1.0;
        factor_ = 1.0;
        dropping_ = false;
        playing_ = false;
        written_ = 0;
        lead_in_due_ = true;
        fitting_ = false;
    }

    const std::size_t n = block.size() & ~std::size_t{1};
    const std::size_t fill = ring_.len();
    const double h = static_cast<double>(fill) / (2.0 * r);
    const double d = static_cast<double>(n / 2) / 48000.0;
    const double w = std::min(d, 1.0);

    // The engine starts playing the ring once it holds the target and stops
    // when it runs dry. Until it is seen taking from it, what the ring holds
    // is the level and the control waits: the filling says nothing of the
    // sound card's speed.
    bool started = false;
    if (fill < 2) {
        playing_ = false;
    } else if (!playing_ && fill < written_) {
        playing_ = true;
        started = true;
    }

    bool restarted = false;
    if (h > OVERFLOW_SECONDS) dropping_ = true;
    if (dropping_) {
        if (h > RESUME_SECONDS) {
            written_ = fill;
            added_ = 0;
            previous_duration_ = d;
            return;
        }
        dropping_ = false;
        restarted = true;
    }
    // For the engine's first second the level is a straight line fitted to
    // what the ring held before each block: the card's callbacks fall
    // against the blocks, so one look can be up to a callback off the
    // level's mean, and a callback longer than a block swings it through a
    // whole callback every few blocks.
    if (started || restarted) {
        fitting_ = started;
        fit_ = {};
    }
    double aim = 0;
    if (playing_ && fitting_) {
        const double now = fit_.add(previous_duration_, h, factor_);
        if (fit_.seconds >= FIT_SECONDS) {
            // Once: the speed from the line's slope, and the ring put on the
            // target by silence or by leaving out the start of this block.
            fitting_ = false;
            speed_ = std::clamp(fit_.factor / fit_.count - fit_.slope(), 1.0 - 2 * LARGEST_CHANGE,
                                1.0 + 2 * LARGEST_CHANGE);
            if (std::abs(TARGET_SECONDS - now) > AIM_WITHIN_SECONDS)
                aim = std::clamp(TARGET_SECONDS - now, -LARGEST_AIM_SECONDS, LARGEST_AIM_SECONDS);
            aimed_ = aim;
        }
        level_ = now;
    } else if (!playing_ || started || restarted || !have_level_) {
        level_ = h;
        have_level_ = true;
    } else {
        // Where the last block and the engine's estimated speed should have
        // left the ring; what it holds beyond that moves the level a little
        // and the speed estimate by less.
        const double expected = level_ + added_ - speed_ * previous_duration_;
        const double surprise = h - expected;
        level_ = expected + w * surprise;
        if (h > SPEED_FROM_SECONDS)
            speed_ = std::clamp(speed_ - SPEED_GAIN * d * surprise, 1.0 - 2 * LARGEST_CHANGE,
                                1.0 + 2 * LARGEST_CHANGE);
    }

    if (playing_) {
        const double e = TARGET_SECONDS - (level_ + aim);
        const double target =
            std::clamp(speed_ + 0.2 * e, 1.0 - LARGEST_CHANGE, 1.0 + LARGEST_CHANGE);
        factor_ += std::clamp(target - factor_, -SLEW_PER_SECOND * d, SLEW_PER_SECOND * d);
    }
    if (factor_ > 0 && !resampler_->passthrough)
        resampler_->step = resampler_->nominal_step / factor_;

    scratch_.clear();
    resampler_->process(block.first(n), scratch_);

    // Into an empty ring, at the start and once the engine can have played
    // and run it dry, silence first: as much as leaves the ring a frame or
    // two short of the engine's start after this block and a whole number of
    // blocks of its length, so that the block that starts the engine brings
    // the ring a block above the start and the next block finds the target.
    // Without it the level would start up to a block under the target,
    // which at the factor's limit it never makes up.
    const auto start = std::floor(r * 3.0 / 20.0);
    if (fill < 2 && lead_in_due_) {
        lead_in_due_ = false;
        const auto frames = static_cast<double>(n / 2);
        const double block_out = resampler_->passthrough ? frames : frames / resampler_->step;
        const std::size_t silence =
            lead_in(start, static_cast<double>(scratch_.size() / 2), block_out);
        scratch_.insert(scratch_.begin(), 2 * silence, 0.0f);
    }

    if (aim > 0) {
        scratch_.insert(scratch_.begin(), 2 * static_cast<std::size_t>(aim * r), 0.0f);
    } else if (aim < 0) {
        const std::size_t cut = std::min(scratch_.size() / 2, static_cast<std::size_t>(-aim * r));
        scratch_.erase(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(2 * cut));
    }

    const std::size_t before = ring_.len();
    std::size_t k = std::min(scratch_.size(), ring_.capacity() - before);
    k &= ~std::size_t{1};
    ring_.push_some(std::span<const float>(scratch_).first(k));
    written_ = before + k;
    if (static_cast<double>(written_) >= 2 * start) lead_in_due_ = true;
    added_ = static_cast<double>(k) / (2.0 * r);
    previous_duration_ = d;
}

}  // namespace ks_stream::sink
