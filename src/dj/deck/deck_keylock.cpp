// Key lock: the deck reads its stream at the track's own tempo and a
// time-stretcher plays it at the deck's speed (and transposes it by the key
// shift). The deck keeps a short history of which source position each run
// of input came from, so that it can say which position is heard.
//
// Restarting the stretcher at a new place needs a fresh one: resetting the
// library is no work for the audio thread, so a used stretcher goes back to
// the DJ engine front to be reset and a spare (or one the front reset) takes
// its place.

#include "dj/deck/deck.hpp"

#include <algorithm>
#include <cmath>

namespace ks_dj::deck {

void Deck::Feed::pull(float* left, float* right, std::size_t count) noexcept {
    Deck& d = deck_;
    if (!d.stream_) {
        std::fill_n(left, count, 0.0f);
        std::fill_n(right, count, 0.0f);
        return;
    }
    const double r = static_cast<double>(d.stream_->source_rate) / d.rate_f_;
    d.history_push(d.input_total_, d.head_.position);
    for (std::size_t i = 0; i < count; ++i) {
        const StereoFrame f = d.read_frame(r, 0);
        left[i] = f.left;
        right[i] = f.right;
    }
    d.input_total_ += count;
}

void Deck::history_push(std::uint64_t count, double position) noexcept {
    history_[history_next_] = HistoryEntry{count, position};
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
            // Cannot happen with the rings' sizes; keep it rather than free it here.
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
    const std::uint64_t capacity = preroll_.size() / 2;
    const std::uint64_t a = std::min(capacity, stretch_latency_);
    const std::uint64_t p = std::min(capacity - a, preroll_need_ > a ? preroll_need_ - a : 0);
    if (stream_->stems > 0) update_stem_gains();
    for (std::uint64_t j = 0; j < p; ++j) {
        const auto f = fetch_at(x - static_cast<double>(p - j) * r, 0);
        preroll_[2 * j] = f ? f->left : 0.0f;
        preroll_[2 * j + 1] = f ? f->right : 0.0f;
    }
    restart_head(x);
    for (std::uint64_t j = 0; j < a; ++j) {
        const StereoFrame f = read_frame(r, 0);
        preroll_[2 * (p + j)] = f.left;
        preroll_[2 * (p + j) + 1] = f.right;
    }
    stretcher_->set_transpose(transpose_);
    stretch_speed_ = speed_;
    stretcher_->seek(preroll_.data(), static_cast<std::size_t>(p + a), speed_);
    history_count_ = 0;
    history_next_ = 0;
    history_push(0, x - r * static_cast<double>(p));
    history_push(p, x);
    input_total_ = p + a;
    position_ = x;
    primed_ = true;
}

double Deck::stretch_position() const noexcept {
    if (history_count_ == 0 || !stretcher_ || !stream_) return head_.position;
    const double n = stretcher_->heard_input();
    const double r = static_cast<double>(stream_->source_rate) / rate_f_;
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
    double p = chosen->position + r * (n - static_cast<double>(chosen->count));
    if (loop_active_ && p >= loop_end_ && loop_end_ > loop_start_) {
        p = loop_start_ + std::fmod(p - loop_end_, loop_end_ - loop_start_);
    }
    return std::max(p, 0.0);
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
    if (speed_ != stretch_speed_) {
        stretch_speed_ = speed_;
        stretcher_->set_speed(speed_);
    }
    stretcher_->process(feed_, keylock_out_.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
        const float vol = volume_.next();
        const float fd = fade_.next();
        gain_ += (gain_target_ - gain_) * gain_coef_;
        const float g = gain_ * vol * fd;
        left[i] = keylock_out_[2 * i] * g;
        right[i] = keylock_out_[2 * i + 1] * g;
    }
    if (fade_action_ == FadeAction::None) position_ = stretch_position();
    if (silent()) {
        primed_ = false;
        restart_head(position_);
    }
}

}  // namespace ks_dj::deck
