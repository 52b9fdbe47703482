// Key lock and key shift: the deck reads its stream (at the track's own
// tempo with key lock, at the deck's speed when only a key shift asks for
// it) and a time-stretcher plays it at the deck's speed; a key shift then
// transposes the stretcher's output with a sinc table, the stretcher making
// up the duration. The deck keeps a short history of which source position
// each run of input came from, so that it can say which position is heard.
//
// Restarting the stretcher at a new place needs a fresh one: resetting the
// library is no work for the audio thread, so a used stretcher goes back to
// the DJ engine front to be reset and a spare (or one the front reset) takes
// its place.

#include "dj/deck/deck.hpp"

#include <algorithm>
#include <cmath>

namespace ks_dj::deck {

namespace {

// The speeds the stretcher plays (those it is made for).
constexpr double MIN_STRETCH = 0.25;
constexpr double MAX_STRETCH = 5.0;

}  // namespace

void Deck::Feed::pull(float* left, float* right, std::size_t count) noexcept {
    Deck& d = deck_;
    if (!d.stream_) {
        std::fill_n(left, count, 0.0f);
        std::fill_n(right, count, 0.0f);
        return;
    }
    d.history_push(d.input_total_, d.head_.position, d.feed_step_);
    // Runs of the plain case first, then frame by frame from where they stop.
    std::size_t i = 0;
    while (i < count) {
        const std::size_t k = std::min(count - i, BLOCK);
        if (!d.read_run(d.feed_step_, d.feed_table_, left + i, right + i, k)) break;
        i += k;
    }
    for (; i < count; ++i) {
        const StereoFrame f = d.read_frame(d.feed_step_, d.feed_table_);
        left[i] = f.left;
        right[i] = f.right;
    }
    d.input_total_ += count;
}

void Deck::history_push(std::uint64_t count, double position, double step) noexcept {
    history_[history_next_] = HistoryEntry{count, position, step};
    history_next_ = (history_next_ + 1) % history_.size();
    history_count_ = std::min(history_count_ + 1, history_.size());
}

bool Deck::take_fresh_stretcher() noexcept {
    // Room on the way back first, so that the used one is never dropped here.
    if (stretcher_ && rings_.used.free_slots() == 0) return false;
    std::unique_ptr<Stretcher> fresh;
    for (auto& spare : spares_) {
        if (spare && spare->fresh()) {
            fresh = std::move(spare);
            break;
        }
    }
    while (!fresh) {
        auto box = rings_.fresh.pop();
        if (!box) break;
        if (box->stretcher && box->rate == rate_ && box->stretcher->fresh()) {
            fresh = std::move(box->stretcher);
            break;
        }
        // Made for another rate: back to be dropped off this thread.
        box->discard = true;
        if (rings_.used.free_slots() == 0) {
            // Cannot happen with the rings' sizes; kept rather than freed here.
            for (auto& spare : spares_) {
                if (!spare) {
                    spare = std::move(box->stretcher);
                    break;
                }
            }
            break;
        }
        (void)rings_.used.push(std::move(*box));
    }
    if (!fresh) return false;
    if (stretcher_) {
        (void)rings_.used.push(StretcherBox{std::move(stretcher_), rate_, false});
    }
    stretcher_ = std::move(fresh);
    return true;
}

// The stretcher's speed for an input read at m times the track's own tempo.
double Deck::stretcher_speed_for(double m) const noexcept {
    const double u = shifting_ ? speed_ / m / shift_factor_ : speed_ / m;
    return std::clamp(u, MIN_STRETCH, MAX_STRETCH);
}

void Deck::prime_stretcher(double x) noexcept {
    prime_waiting_ = false;
    if (!stream_ || !stretcher_) return;
    if (!stretcher_->fresh() && !take_fresh_stretcher()) {
        // Waits silently for a fresh stretcher; the key-lock path tries again.
        prime_waiting_ = true;
        prime_at_ = x;
        primed_ = false;
        return;
    }
    const double r = static_cast<double>(stream_->source_rate) / rate_f_;
    shifting_ = std::fabs(shift_) > 0.01;
    shift_factor_ = std::exp2(shift_ / 12.0);
    const double m = keylock_switch_ ? 1.0 : speed_;
    feed_step_ = m * r;
    feed_table_ = keylock_switch_ ? 0 : table_for_speed(speed_);
    const double u = stretcher_speed_for(m);
    // Transposing reads the stretcher's output `half - 1` frames behind what
    // it gives, so the stretcher starts that much earlier.
    double x0 = x;
    if (shifting_) {
        const auto& t =
            shift_tables_->tables[static_cast<std::size_t>(table_for_speed(shift_factor_))];
        const double lead = static_cast<double>(t.half() - 1);
        x0 = x - lead * u * feed_step_;
        shift_next_ = 0;
        shift_read_ = lead;
    }

    const std::uint64_t capacity = preroll_.size() / 2;
    const std::uint64_t a = std::min(capacity, stretch_latency_);
    const std::uint64_t p = std::min(capacity - a, preroll_need_ > a ? preroll_need_ - a : 0);
    if (stream_->stems > 0) update_stem_gains();
    for (std::uint64_t j = 0; j < p; ++j) {
        const auto f = fetch_at(x0 - static_cast<double>(p - j) * feed_step_, feed_table_);
        preroll_[2 * j] = f ? f->left : 0.0f;
        preroll_[2 * j + 1] = f ? f->right : 0.0f;
    }
    restart_head(x0);
    for (std::uint64_t j = 0; j < a; ++j) {
        const StereoFrame f = read_frame(feed_step_, feed_table_);
        preroll_[2 * (p + j)] = f.left;
        preroll_[2 * (p + j) + 1] = f.right;
    }
    stretch_speed_ = u;
    stretcher_->seek(preroll_.data(), static_cast<std::size_t>(p + a), u);
    history_count_ = 0;
    history_next_ = 0;
    history_push(0, x0 - feed_step_ * static_cast<double>(p), feed_step_);
    history_push(p, x0, feed_step_);
    input_total_ = p + a;
    position_ = x;
    primed_ = true;
}

double Deck::stretch_position() const noexcept {
    if (history_count_ == 0 || !stretcher_ || !stream_) return head_.position;
    double n = stretcher_->heard_input();
    if (shifting_) {
        n -= (static_cast<double>(shift_next_) - shift_read_) * stretch_speed_;
    }
    const std::size_t size = history_.size();
    const HistoryEntry* chosen = nullptr;
    for (std::size_t k = 0; k < history_count_; ++k) {
        const HistoryEntry& e = history_[(history_next_ + size - 1 - k) % size];
        if (static_cast<double>(e.count) <= n) {
            chosen = &e;
            break;
        }
    }
    if (chosen == nullptr) chosen = &history_[(history_next_ + size - history_count_) % size];
    double p = chosen->position + chosen->step * (n - static_cast<double>(chosen->count));
    if (loop_active_ && p >= loop_end_ && loop_end_ > loop_start_) {
        p = loop_start_ + std::fmod(p - loop_end_, loop_end_ - loop_start_);
    }
    return std::max(p, 0.0);
}

void Deck::shift_render(std::size_t n) noexcept {
    const auto& t = shift_tables_->tables[static_cast<std::size_t>(table_for_speed(shift_factor_))];
    const auto half = static_cast<std::int64_t>(t.half());
    const auto taps = static_cast<std::size_t>(t.taps());
    // Everything the block's kernels need, in runs the stretcher can give.
    const double last = shift_read_ + static_cast<double>(n - 1) * shift_factor_;
    const std::int64_t needed = static_cast<std::int64_t>(std::floor(last)) + half + 1;
    while (static_cast<std::int64_t>(shift_next_) < needed) {
        const std::size_t k = static_cast<std::size_t>(
            std::min<std::int64_t>(needed - static_cast<std::int64_t>(shift_next_), 2048));
        stretcher_->process(feed_, pull_buffer_.data(), k);
        for (std::size_t i = 0; i < k; ++i) {
            const std::size_t idx = static_cast<std::size_t>(
                (shift_next_ + i) & static_cast<std::uint64_t>(SHIFT_SPAN - 1));
            shift_left_[idx] = shift_left_[idx + SHIFT_SPAN] = pull_buffer_[2 * i];
            shift_right_[idx] = shift_right_[idx + SHIFT_SPAN] = pull_buffer_[2 * i + 1];
        }
        shift_next_ += k;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const double fl = std::floor(shift_read_);
        const auto first = static_cast<std::int64_t>(fl) - half + 1;
        const std::size_t idx = static_cast<std::size_t>(first & (SHIFT_SPAN - 1));
        const StereoFrame f = t.interpolate(shift_read_ - fl, {shift_left_.data() + idx, taps},
                                            {shift_right_.data() + idx, taps});
        keylock_out_[2 * i] = f.left;
        keylock_out_[2 * i + 1] = f.right;
        shift_read_ += shift_factor_;
    }
}

void Deck::render_keylock(float* left, float* right, std::size_t n) noexcept {
    if (!stream_ || !stretcher_) return;
    if (silent()) {
        // Paused: nothing reads and nothing moves; Play primes again.
        if (primed_) {
            primed_ = false;
            restart_head(position_);
        }
        return;
    }
    if (!primed_) {
        prime_stretcher(prime_waiting_ ? prime_at_ : position_);
        if (!primed_) return;
    }
    // The controls of this block: read at the track's tempo (key lock) or at
    // the speed; a shift's factor may change without starting over.
    const double r = static_cast<double>(stream_->source_rate) / rate_f_;
    const double m = keylock_switch_ ? 1.0 : speed_;
    feed_step_ = m * r;
    feed_table_ = keylock_switch_ ? 0 : table_for_speed(speed_);
    if (shifting_) shift_factor_ = std::exp2(shift_ / 12.0);
    const double u = stretcher_speed_for(m);
    if (u != stretch_speed_) {
        stretch_speed_ = u;
        stretcher_->set_speed(u);
    }
    if (shifting_)
        shift_render(n);
    else
        stretcher_->process(feed_, keylock_out_.data(), n);
    if (levels_settled()) {
        const float g = gain_ * volume_.current * fade_.current;
        for (std::size_t i = 0; i < n; ++i) {
            left[i] = keylock_out_[2 * i] * g;
            right[i] = keylock_out_[2 * i + 1] * g;
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const float vol = volume_.next();
            const float fd = fade_.next();
            gain_ += (gain_target_ - gain_) * gain_coef_;
            const float g = gain_ * vol * fd;
            left[i] = keylock_out_[2 * i] * g;
            right[i] = keylock_out_[2 * i + 1] * g;
        }
    }
    if (fade_action_ == FadeAction::None || fade_action_ == FadeAction::Retune) {
        position_ = stretch_position();
    }
    if (silent()) {
        primed_ = false;
        restart_head(position_);
    }
}

}  // namespace ks_dj::deck
