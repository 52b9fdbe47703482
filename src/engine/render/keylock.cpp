#include "engine/render/state.hpp"

namespace ks_engine::render {

double Renderer::State::key_locked_held() const {
    return stretcher ? static_cast<double>(ks_fed) - stretcher->heard_input() : 0.0;
}

// The position heard `behind` output frames before the stretcher's next
// output frame: the voice's position less the input the stretcher holds,
// read at the track's own pitch, wrapped into the loop.
double Renderer::State::key_locked_position(double held, double behind) const {
    double p = current->sv.position - (held + behind * speed) * native_step(*current);
    if (loop_on && p < loop_start && current->sv.position >= loop_start) {
        const double length = loop_end - loop_start;
        p = loop_end - std::fmod(loop_start - p, length);
    }
    return std::max(p, 0.0);
}

void Renderer::State::set_key_lock_active(bool wanted) {
    if (wanted == ks_active) return;
    if (!wanted && ks_primed && current) {
        const double at = heard_position();
        Voice v = *current;
        restart_voice(std::move(v), at);
    }
    priming.reset();
    ks_active = wanted;
    ks_primed = false;
}

int Renderer::State::prime(std::size_t n) {
    if (!stretcher || !current) return 2;
    const std::size_t E = preroll;
    if (!priming) {
        if (!stretcher->fresh()) {
            // Resetting the library is no work for the audio thread: a
            // fresh stretcher takes over, and the used one goes back to be
            // reset. Should none be ready yet, priming waits for one.
            auto next = fresh_stretchers ? fresh_stretchers.pop() : std::nullopt;
            if (!next || !*next) return 0;
            // The way back has a place for every stretcher there is.
            (void)used_stretchers.push(std::move(stretcher));
            stretcher = std::move(*next);
        }
        speed = rate_cmd * bend;
        const double m = native_step(*current) * speed;
        Priming p;
        p.start = current->sv.position;
        p.step = m;
        const std::uint64_t blocks = (2 * E + 4095) / 4096;
        current->sv.position += static_cast<double>(blocks - 1) * static_cast<double>(n) * m;
        // At the output rate the voice then reads whole frames, which
        // needs no interpolation; half a frame of position is not heard.
        if (native_step(*current) == 1.0) current->sv.position = std::round(current->sv.position);
        // The pre-roll is read at the track's own pitch; the stretcher
        // makes the speed.
        const double u = native_step(*current);
        const std::uint64_t L = std::min<std::uint64_t>(E, total_latency);
        Voice copy = *current;
        copy.sv.position = current->sv.position - static_cast<double>(E - L) * u;
        copy.sv.step = u;
        copy.sv.fade = Fade::Steady;
        copy.sv.waiting = false;
        p.copy = std::move(copy);
        p.copy_left = E - L;
        p.current_left = L;
        fade_out.reset();
        priming = std::move(p);
        // The stretcher takes the pre-roll piece by piece as it is read, so
        // its work is spread over the priming blocks too.
        ks_speed = speed;
        stretcher->begin_seek(E, ks_speed);
    }
    Priming& p = *priming;
    const std::uint64_t first = p.filled;
    std::size_t budget = 2048;
    while (budget > 0 && p.copy_left > 0) {
        const Frame f =
            p.copy ? stream_frame(pools, p.copy->sv, fade_length, misses, stem_value) : Frame{};
        preroll_buf[2 * p.filled] = f.left;
        preroll_buf[2 * p.filled + 1] = f.right;
        ++p.filled;
        --p.copy_left;
        --budget;
    }
    ks_feeding = true;
    while (budget > 0 && p.current_left > 0 && current) {
        const Frame f = read_frame();
        preroll_buf[2 * p.filled] = f.left;
        preroll_buf[2 * p.filled + 1] = f.right;
        ++p.filled;
        --p.current_left;
        --budget;
    }
    ks_feeding = false;
    if (!current) {
        priming.reset();
        return 2;
    }
    stretcher->load_history(preroll_buf.data() + 2 * first, p.filled - first);
    if (p.copy_left > 0 || p.current_left > 0) return 0;
    ks_fed = E;
    ks_primed = true;
    priming.reset();
    return 1;
}

void Renderer::State::render_key_locked(std::size_t n, std::uint64_t id0) {
    if (!ks_primed && play_target > 0.0f) {
        const int r = prime(n);
        if (r == 0) {
            std::fill_n(pl.data(), n, 0.0f);
            std::fill_n(pr.data(), n, 0.0f);
            std::fill_n(positions.data(), n, NAN_F64);
            if (priming) priming->elapsed += n;
            return;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        play_level = ramp(play_level, play_target, play_step);
        switch_level = ramp(switch_level, switch_target, switch_step);
        env[i] = play_level * switch_level;
        if (ks_primed && (play_level > 0.0f || play_target > 0.0f))
            speed += (rate_cmd * bend - speed) * speed_coef;
    }
    if (stretcher && ks_primed) {
        if (std::fabs(speed - ks_speed) > 1e-6) {
            ks_speed = speed;
            stretcher->set_speed(speed);
        }
        stretcher->process(ks_feed, ks_out.data(), n);
    } else {
        std::fill_n(ks_out.data(), 2 * n, 0.0f);
    }
    const bool valid = frame_position_valid(id0) && ks_primed;
    const double held = valid ? key_locked_held() : 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        positions[i] = valid ? key_locked_position(held, static_cast<double>(n - i)) /
                                   static_cast<double>(current->source_rate)
                             : NAN_F64;
        const float g = env[i] * next_track_gain();
        pl[i] = ks_out[2 * i] * g;
        pr[i] = ks_out[2 * i + 1] * g;
    }
    if (ks_primed && play_level <= 0.0f && play_target <= 0.0f && current) {
        const double at = heard_position();
        Voice v = *current;
        restart_voice(std::move(v), at);
    }
}

// The stretcher's input: the voice at the track's own pitch while playing,
// silence once faded out (the voice then stands still).
void Renderer::State::feed_stretcher(float* left, float* right, std::size_t count) {
    ks_feeding = true;
    for (std::size_t i = 0; i < count; ++i) {
        Frame f{};
        if (ks_primed && current && (play_level > 0.0f || play_target > 0.0f)) {
            f = read_frame();
            ++ks_fed;
        }
        left[i] = f.left;
        right[i] = f.right;
    }
    ks_feeding = false;
}

}  // namespace ks_engine::render
