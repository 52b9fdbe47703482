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

void Sink::Follow::first() {
    cut();
    w = 1;
    count = 1;
}

void Sink::Follow::cut() {
    if (count > 1) {
        pool_ss += ss - s * s / w;
        pool_sc += sc - s * c / w;
        pooled += count - 1;
    }
    w = s = c = ss = sc = count = 0;
}

void Sink::Follow::add(double du, double dc, double keep) {
    // The origin moves to the new look: u and c are counted back from it.
    ss += -2 * du * s + du * du * w;
    sc += -dc * s - du * c + du * dc * w;
    s -= du * w;
    c -= dc * w;
    w = w * keep + 1;
    s *= keep;
    c *= keep;
    ss *= keep;
    sc *= keep;
    pool_ss *= keep;
    pool_sc *= keep;
    seconds += du;
    count += 1;
}

double Sink::Follow::slope() const {
    double xx = pool_ss;
    double xy = pool_sc;
    if (count > 1) {
        xx += ss - s * s / w;
        xy += sc - s * c / w;
    }
    return pooled + count > 2 && xx > 0 ? xy / xx : 1.0;
}

double Sink::Follow::now() const {
    return count > 2 ? (c - slope() * s) / w : 0.0;
}

Sink::Sink(ks_core::SampleProducer ring, RateHolder out_rate)
    : ring_(std::move(ring)), out_rate_(std::move(out_rate)) {}

double Sink::late_by(const Arrival& arrival) {
    station_step_ = 0;
    clock_jumped_ = false;
    if (have_clock_) {
        const auto step = static_cast<std::int32_t>(arrival.station_time - last_station_time_);
        station_samples_ += step;
        station_step_ = std::max(0.0, static_cast<double>(step) / STATION_RATE);
        // The station's sound jumped against the time that passed here (its
        // clock started again): what was measured before says nothing now.
        if (step < 0 || std::abs(station_step_ - (arrival.at - last_arrival_)) > REBASE_SECONDS)
            clock_jumped_ = true;
    }
    last_station_time_ = arrival.station_time;
    last_arrival_ = arrival.at;
    const double offset = arrival.at - static_cast<double>(station_samples_) / STATION_RATE;
    if (!have_clock_ || clock_jumped_) {
        have_clock_ = true;
        on_time_ = offset;
    } else {
        on_time_ = std::min(offset, on_time_ + LATE_LEAK * station_step_);
    }
    double late = offset - on_time_;
    if (late > REBASE_SECONDS) {
        on_time_ = offset;
        late = 0;
        clock_jumped_ = true;
    }
    if (clock_jumped_) lateness_before_ = late;
    return late;
}

void Sink::push(std::span<const float> block, std::optional<Arrival> arrival) {
    const std::uint32_t r = out_rate_->load(std::memory_order_relaxed);
    if (r < LOWEST_RATE || r > HIGHEST_RATE) return;
    if (!resampler_ || r != rate_) {
        rate_ = r;
        resampler_.emplace(48000, r, STATION_BAND_HZ);
        speed_ = 1.0;
        factor_ = 1.0;
        dropping_ = false;
        playing_ = false;
        written_ = 0;
        lead_in_due_ = true;
        aim_due_ = false;
        follow_ = {};
        have_clock_ = false;
    }
    const double d = static_cast<double>((block.size() / 2)) / STATION_RATE;
    if (arrival) {
        lateness_ = late_by(*arrival);
    } else {
        lateness_ = 0;
        station_step_ = previous_duration_;
        clock_jumped_ = false;
    }

    const std::size_t n = block.size() & ~std::size_t{1};
    const std::size_t fill = ring_.len();
    // A dry ring was not being taken from while the blocks were late: the
    // block that finds it so is on time for what follows.
    if (fill < 2 && lateness_ > 0) {
        on_time_ += lateness_;
        lateness_ = 0;
        lateness_before_ = 0;
    }
    const double h = static_cast<double>(fill) / (2.0 * r);
    // What the ring would hold had this block come on time: the card went
    // on taking from it while the block was late.
    const double on_time_level = h + std::min(lateness_, OVERFLOW_SECONDS);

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
            lateness_before_ = lateness_;
            return;
        }
        dropping_ = false;
        restarted = true;
    }

    // The card's taking from the ring against the station's sound, from the
    // start of its playing: a line fitted to the looks, the newest weighing
    // most. The card's callbacks fall against the blocks, so one look can be
    // a whole callback off; the line's slope is the card's speed against the
    // station's clock, and where it stands now says what the ring holds.
    const double taken = static_cast<double>(written_ - std::min(written_, fill)) / (2.0 * r) -
                         (lateness_ - lateness_before_);
    lateness_before_ = lateness_;
    if (!playing_) {
        follow_.cut();
    } else if (started || restarted || clock_jumped_) {
        follow_.first();
    } else {
        follow_.add(station_step_, taken, std::exp(-station_step_ / FOLLOW_SECONDS));
    }
    if (started) aim_due_ = true;
    double aim = 0;
    if (playing_ && follow_.seconds >= FIT_SECONDS)
        speed_ = std::clamp(follow_.slope(), 1.0 - 2 * LARGEST_CHANGE, 1.0 + 2 * LARGEST_CHANGE);
    if (playing_ && follow_.count > 2) {
        level_ = on_time_level - follow_.now();
        if (aim_due_ && follow_.seconds >= FIT_SECONDS) {
            // Once a start: the ring put on the target by silence or by
            // leaving out the start of this block.
            aim_due_ = false;
            if (std::abs(TARGET_SECONDS - level_) > AIM_WITHIN_SECONDS)
                aim =
                    std::clamp(TARGET_SECONDS - level_, -LARGEST_AIM_SECONDS, LARGEST_AIM_SECONDS);
            aimed_ = aim;
        }
    } else {
        level_ = on_time_level;
    }

    if (playing_) {
        const double e = TARGET_SECONDS - (level_ + aim);
        const double target = std::clamp(speed_ + std::clamp(0.2 * e, -LEVEL_PULL, LEVEL_PULL),
                                         1.0 - LARGEST_CHANGE, 1.0 + LARGEST_CHANGE);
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
    previous_duration_ = d;
}

}  // namespace ks_stream::sink
