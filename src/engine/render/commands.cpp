/*
 * Takes the commands queued for the renderer and turns them into changes of its state.
 * drain_commands pops them in order and hands each to apply, which picks a branch by the type the
 * variant holds. Few branches act on the sound at once: they store a target, a request or a
 * waiting voice, which pending_steps, current_moved and the per-frame smoothing act on later.
 * Commands meant for one track carry its id, so one that arrives after its track has gone changes
 * nothing.
 */
#include "engine/render/state.hpp"

namespace ks_engine::render {

// Peeks before popping, so a command that can't be taken yet stays at the head of the queue and is
// tried again on the next call, with the order kept.
void Renderer::State::drain_commands() {
    if (!commands) return;
    while (RtCommand* next_command = commands.peek()) {
        // A chain slot waits (and everything behind it) until the way back
        // for the processor it replaces has room.
        if (std::holds_alternative<RtCommand::ChainSlot>(next_command->value) &&
            chain.return_places() < 10) {
            return;
        }
        std::optional<RtCommand> c = commands.pop();
        if (!c) return;
        apply(*c);
    }
}

void Renderer::State::apply(RtCommand& c) {
    std::visit(
        [this](auto& cmd) {
            using T = std::decay_t<decltype(cmd)>;
            if constexpr (std::is_same_v<T, RtCommand::Track>) {
                // The new voice only waits here; the current one stays until pending_steps finds
                // the blocks at pending_start ready. A waiting seek and the loop are dropped
                // because their positions belong to the old track.
                pending = voice_of(std::move(cmd.voice), rate);
                pending_start = std::isfinite(cmd.start) ? std::max(cmd.start, 0.0) : 0.0;
                pending_seek.reset();
                loop_on = false;
            } else if constexpr (std::is_same_v<T, RtCommand::Next>) {
                // An empty voice clears the queued track, and current_moved then stops at the end
                // of the current one.
                if (cmd.voice)
                    next = voice_of(std::move(*cmd.voice), rate);
                else
                    next.reset();
            } else if constexpr (std::is_same_v<T, RtCommand::Seek>) {
                // A single target is kept, so of two seeks in one drain, to 1000 and then 5000,
                // just the second is carried out.
                pending_seek = std::isfinite(cmd.target) ? std::max(cmd.target, 0.0) : 0.0;
            } else if constexpr (std::is_same_v<T, RtCommand::Play>) {
                playing = true;
                brake_request = false;
                // With a track waiting, the old voice is not turned up; pending_steps raises
                // play_target once the new one starts, because playing is set.
                if (!pending) play_target = 1.0f;
            } else if constexpr (std::is_same_v<T, RtCommand::Pause>) {
                const float brake = shared->jog.brake.load(std::memory_order_relaxed);
                // This test needs the old values of playing and play_target, so it must come
                // before both are cleared below.
                if (brake > 0.0f && playing && (play_level > 0.0f || play_target > 0.0f) &&
                    current && !scratching) {
                    brake_request = true;
                }
                playing = false;
                play_target = 0.0f;
            } else if constexpr (std::is_same_v<T, RtCommand::Stop>) {
                playing = false;
                play_target = 0.0f;
                brake_request = false;
                // Without key lock, pending_steps holds this seek back until play_level has faded
                // to zero, so the jump to the start is not heard.
                pending_seek = 0.0;
                loop_on = false;
            } else if constexpr (std::is_same_v<T, RtCommand::MasterGain>) {
                master_t = std::isfinite(cmd.gain) ? std::max(cmd.gain, 0.0f) : 0.0f;
            } else if constexpr (std::is_same_v<T, RtCommand::LevelGain>) {
                level_t = std::isfinite(cmd.gain) ? std::max(cmd.gain, 0.0f) : 0.0f;
            } else if constexpr (std::is_same_v<T, RtCommand::SourceGain>) {
                const float g = std::isfinite(cmd.gain) ? std::max(cmd.gain, 0.0f) : 0.0f;
                // The sounding track glides to its new gain with a 0.5 second coefficient.
                if (current && current->id == cmd.track_id) {
                    current->gain = g;
                    track_coef = static_cast<float>(one_pole(0.5, rate_f));
                }
                // The same track may sit in several of these places, so the loop doesn't stop at
                // the first match.
                for (auto* v : {&fade_out, &next, &pending}) {
                    if (*v && (*v)->id == cmd.track_id) (*v)->gain = g;
                }
            } else if constexpr (std::is_same_v<T, RtCommand::Filter>) {
                // The engine thread checked the settings before sending them;
                // a refusal here leaves the channel as it was.
                (void)channel.filter.set(cmd);
            } else if constexpr (std::is_same_v<T, RtCommand::Dynamics>) {
                (void)channel.compressor.set(cmd);
                // The ceiling is linear and never above 1.0: -6 dB gives 10^(-0.3), about 0.5,
                // while +3 dB, a non-finite value or a limiter switched off gives 1.0.
                float ceiling = 1.0f;
                if (cmd.limit_on && std::isfinite(cmd.ceiling_db))
                    ceiling = std::pow(10.0f, std::min(cmd.ceiling_db, 0.0f) / 20.0f);
                const float rel_ms = std::isfinite(cmd.limit_release_ms)
                                         ? std::max(cmd.limit_release_ms, 1.0f)
                                         : 80.0f;
                // one_pole takes seconds, so 80 ms is passed as 0.08.
                const float release =
                    static_cast<float>(one_pole(static_cast<double>(rel_ms) * 0.001, rate_f));
                for (auto& lim : limiters) {
                    lim.ceiling = ceiling;
                    lim.release = release;
                }
            } else if constexpr (std::is_same_v<T, RtCommand::Equalizer>) {
                channel.equalizer.set_on(cmd.on);
                for (std::size_t i = 0; i < cmd.bands.size(); ++i)
                    (void)channel.equalizer.set_band(i, cmd.bands[i]);
            } else if constexpr (std::is_same_v<T, RtCommand::StopAtEnd>) {
                // current_moved reads this at the track's end; when set, playback stops there even
                // if a next track is queued.
                stop_at_end = cmd.flag != 0;
            } else if constexpr (std::is_same_v<T, RtCommand::SetLoop>) {
                if (current && current->id == cmd.track_id && cmd.end > cmd.start &&
                    std::isfinite(cmd.start) && std::isfinite(cmd.end)) {
                    loop_on = true;
                    loop_start = std::max(cmd.start, 0.0);
                    loop_end = cmd.end;
                    // Clamping the start can leave an empty loop: -5 to -2 passes the test above,
                    // then becomes 0 to -2. current_moved divides by the length with fmod, so the
                    // loop must be longer than zero.
                    if (loop_end <= loop_start) loop_on = false;
                }
            } else if constexpr (std::is_same_v<T, RtCommand::LoopFromPlayhead>) {
                if (current && current->id == cmd.track_id && cmd.length > 0.0 &&
                    std::isfinite(cmd.length)) {
                    // The loop starts at what is heard, not at the voice's read position, which
                    // under key lock runs ahead by the input the stretcher holds.
                    loop_start = heard_position();
                    loop_end = loop_start + cmd.length;
                    loop_on = true;
                }
            } else if constexpr (std::is_same_v<T, RtCommand::MoveLoop>) {
                // A move that would take the start below zero is refused whole, since clamping one
                // end would change the loop's length.
                if (current && current->id == cmd.track_id && loop_on && std::isfinite(cmd.delta) &&
                    loop_start + cmd.delta >= 0.0) {
                    loop_start += cmd.delta;
                    loop_end += cmd.delta;
                    // Building on a waiting seek lets moves add up: heard at 1000, two moves of
                    // 500 in one drain give 1500, then 2000. The loop has moved by the same
                    // amount, so pending_steps finds a target that was inside it still inside and
                    // keeps it on.
                    const double base = pending_seek ? *pending_seek : heard_position();
                    pending_seek = std::max(base + cmd.delta, 0.0);
                }
            } else if constexpr (std::is_same_v<T, RtCommand::ExitLoop>) {
                loop_on = false;
            } else if constexpr (std::is_same_v<T, RtCommand::ChainSlot>) {
                chain.set_slot(cmd.slot, std::move(cmd.processor));
            } else if constexpr (std::is_same_v<T, RtCommand::ChainBypass>) {
                if (cmd.slot <= 7) chain.set_bypass(cmd.slot, cmd.bypass != 0);
            } else if constexpr (std::is_same_v<T, RtCommand::ChainOrder>) {
                chain.set_order(std::span<const std::uint8_t, 8>(cmd.order));
            } else if constexpr (std::is_same_v<T, RtCommand::TempoGrid>) {
                tempo = std::isfinite(cmd.tempo) ? std::max(cmd.tempo, 0.0) : 0.0;
                // Unlike the tempo, the first beat may be negative; just non-finite values are
                // replaced.
                first_beat = std::isfinite(cmd.first_beat) ? cmd.first_beat : 0.0;
            } else if constexpr (std::is_same_v<T, RtCommand::TimeSignature>) {
                beats_per_bar = cmd.beats_per_bar;
                note_value = cmd.note_value;
            } else if constexpr (std::is_same_v<T, RtCommand::StemGains>) {
                // These are targets; read_frame moves stem_value towards them a little each frame,
                // which avoids a jump in level.
                for (std::size_t i = 0; i < 6; ++i)
                    stem_target[i] = finite_clamp(cmd.gains[i], 0.0f, 4.0f, 0.0f);
            } else if constexpr (std::is_same_v<T, RtCommand::Rate>) {
                // speed glides towards rate_cmd times bend, and a NaN let in here would stay in it
                // for good. A rate of 8 becomes 4, and an infinite one 1.
                rate_cmd = std::isfinite(cmd.rate) ? std::clamp(cmd.rate, 0.25, 4.0) : 1.0;
            } else if constexpr (std::is_same_v<T, RtCommand::KeyLockParts>) {
                take_key_lock_parts(cmd.kit);
            } else if constexpr (std::is_same_v<T, RtCommand::KeyLock>) {
                // A request that comes while there is no stretcher is stored as off, not
                // remembered for later.
                key_switch = cmd.flag != 0 && stretcher != nullptr;
            } else if constexpr (std::is_same_v<T, RtCommand::RadioGain>) {
                air_t = finite_clamp(cmd.gain, 0.0f, 4.0f, 1.0f);
            } else if constexpr (std::is_same_v<T, RtCommand::Headphones>) {
                phones_t = finite_clamp(cmd.gain, 0.0f, 4.0f, 1.0f);
                cue_t = finite_clamp(cmd.cue_mix, 0.0f, 1.0f, 0.0f);
            } else if constexpr (std::is_same_v<T, RtCommand::Preview>) {
                preview.command(cmd);
            } else if constexpr (std::is_same_v<T, RtCommand::ScratchBank>) {
                if (!cmd.bank) return;
                // Seeks, loop jumps and priming copy voices, so one load can live in several
                // places, and each copy needs the bank. A voice that already has one keeps it.
                auto give = [&](std::optional<Voice>& v) {
                    if (v && v->id == cmd.load_id && !v->sv.scratch_bank)
                        v->sv.scratch_bank = cmd.bank;
                };
                for (auto* v : {&current, &fade_out, &next, &pending}) give(*v);
                if (priming) give(priming->copy);
                if (pending_switch) give(pending_switch->voice);
            }
        },
        c.value);
}

}  // namespace ks_engine::render
