/*
 * Once per frame, carries the settings, the deck records and the held controls into the values
 * shared with the engine, and reads each deck's rate back into its tempo fader. dj_frame first
 * decides whether the mixer must render, then tends the effect units, then writes the clock and
 * deck values, and last saves effect state when due. Plain values are stored directly, while a new
 * effect processor is handed over as a command.
 */
#include "app/dj/dj_frame.hpp"

#include <algorithm>
#include <cmath>

#include "core/audio_wake.hpp"
#include "core/logging.hpp"
#include "core/settings/settings.hpp"

namespace kestruneplayer::dj {

namespace {

const ks_core::logging::Logger& log() { return ks_core::logging::module<"kestruneplayer::dj">(); }

int sign(int x) { return (x > 0) - (x < 0); }

// The deck that leads the clock when the clock follows one (AUTO or DECK).
std::optional<std::size_t> master_deck(const ks_dj::DjShared& sh) {
    const float master = sh.clock_master.load();
    float mode = std::round(sh.clock_mode.load());
    // The comparisons are negated so that NaN fails them too: a NaN mode reads as 0 and a NaN
    // master as no deck. The cap of 1e9 below keeps the conversion to an integer defined for huge
    // values, which then match no deck.
    if (!(mode >= 0.0f && mode <= 3.0f)) mode = 0.0f;
    if (!(master >= 0.0f) || (mode != 0.0f && mode != 2.0f)) return std::nullopt;
    return static_cast<std::size_t>(std::min(master, 1e9f));
}

}  // namespace

// Packs both numbers into one float: 6/8 becomes 608.
float time_sig_code(const ks_core::TimeSig& sig) {
    return static_cast<float>(sig.beats) * 100.0f + static_cast<float>(sig.unit);
}

void keep_fx_units(DjContext& c) {
    FxUnits& units = c.units;
    if (units.output_rate) {
        for (std::size_t u = 0; u < UNITS; ++u) {
            UnitSlot& slot = units.slots[u];
            if (!slot.effect) continue;
            slot.effect->tick();
            // The rate changes only when none of the effect's processors runs. Until then, or when
            // no processor could be made, needs_install stays set and the next frame tries again.
            if (!slot.needs_install || slot.effect->any_running()) continue;
            if (auto rate = slot.effect->set_rate(*units.output_rate); !rate)
                log().warn("{}: {}", slot.effect->name(), rate.error());
            auto processor = slot.effect->make_processor();
            if (!processor) continue;
            c.engine.push(ks_dj::DjCommand::fx_unit(u, std::move(processor)));
            slot.needs_install = false;
        }
    }
    // Erasing destroys the effect, so a retired one is kept until nothing runs it any more.
    std::erase_if(units.retired, [](const std::unique_ptr<UnitEffect>& e) {
        return !e->any_running();
    });
    for (std::size_t u = 0; u < UNITS; ++u) {
        UnitEffect* effect = units.slots[u].effect.get();
        if (!effect) continue;
        // Changes are taken from every unit before the learn check, so moves made while a unit is
        // not learning are dropped instead of turning into knobs later.
        const auto changes = effect->take_param_changes();
        if (units.learn != u || changes.empty()) continue;
        std::vector<std::pair<std::string, std::uint32_t>> named;
        for (const auto& [index, value] : changes) named.emplace_back(effect->param_name(index), index);
        auto& saved = c.settings.dj.units;
        if (saved.size() <= u) saved.resize(u + 1);
        auto& knobs = saved[u].knobs;
        for (auto& [name, index] : named) {
            if (std::any_of(knobs.begin(), knobs.end(), [&](const auto& k) { return k.id == index; }))
                continue;
            knobs.push_back(ks_core::settings::DjKnob{index, std::move(name)});
            c.services.settings_changed();
        }
    }
}

void save_fx_units_when_due(DjContext& c, std::chrono::steady_clock::time_point now) {
    const auto since = c.units.saved_at;
    // A time earlier than the last save does not count as recent, so the check goes ahead.
    if (since && now >= *since && now - *since < std::chrono::seconds(30)) return;
    for (const UnitSlot& slot : c.units.slots) {
        if (!slot.effect || !slot.effect->state_changed()) continue;
        save_fx_units(c, false, now);
        return;
    }
    // Nothing changed: asked again in 30 s, so that a plug-in host is not
    // asked on every frame.
    c.units.saved_at = now;
}

void dj_frame(DjContext& c, const FrameInputs& in) {
    auto& sh = c.engine.shared();
    const auto& dj = c.settings.dj;
    // The mixer renders while the DJ mode is on or a deck can be heard, so
    // that switching the mode off lets a fade or a brake finish.
    bool heard = dj.on;
    for (std::size_t d = 0; d < DECKS && !heard; ++d) heard = deck_audible(c, d);
    const float dj_on = heard ? 1.0f : 0.0f;
    // The exchange returns the old value, so the audio side is woken only when the state flips,
    // not on every frame.
    if (sh.dj_on.exchange(dj_on) != dj_on) ks_core::audio_wake::wake();

    keep_fx_units(c);

    // Taking the sign of the sum lets opposite holds cancel and keeps two equal ones at 4 %, not 8
    // %.
    const int s = sign(static_cast<std::int8_t>(in.clock_bend[0] + in.clock_bend[1]));
    sh.bend.store(1.0f + 0.04f * static_cast<float>(s));
    const auto master = master_deck(sh);
    sh.xfader_on.store(dj.show.crossfader ? 1.0f : 0.0f);
    const float default_sig = time_sig_code(c.settings.playback.time_sig);
    sh.default_time_sig.store(default_sig);

    for (std::size_t d = 0; d < DECKS; ++d) {
        DeckState& deck = c.decks[d];
        auto& controls = sh.decks[d];
        // Call take once per frame only: it clears the drawn mark, so a second call would end a
        // hold that is still drawn.
        const int held = deck.nudge_ui.take();
        // The leading deck also follows the clock's bend, under the same rule: a clock bend of +1
        // and a deck nudge of -1 cancel.
        const int n = sign(static_cast<std::int8_t>((master == d ? s : 0) + held + deck.nudge_midi));
        const double bend = in.bend_factor ? in.bend_factor(d) : 1.0;
        const double nudge = bend * (1.0 + 0.04 * n);
        if (std::isfinite(nudge)) controls.nudge.store(static_cast<float>(nudge));
        float sig = default_sig;
        if (deck.track)
            if (const auto* track = c.tracks.get(*deck.track); track && track->time_sig)
                sig = time_sig_code(*track->time_sig);
        controls.time_sig.store(sig);
        sh.channels[d].repeat.store(
            deck.repeat_held || deck.repeat_latched || deck.repeat_midi ? 1.0f : 0.0f);
        // Held on the view: the button says so again if still held and drawn.
        deck.repeat_held = false;
        // The fader follows the rate, whoever set it: rate 1.04 at range 0.08 gives 0.5. A rate
        // beyond the range pins it at the end, and a range of 0, which cannot be divided by,
        // leaves it as it was.
        if (dj.tempo_range > 0.0f) {
            const float fader = (controls.rate.load() - 1.0f) / dj.tempo_range;
            if (std::isfinite(fader)) deck.tempo_fader = std::clamp(fader, -1.0f, 1.0f);
        }
    }

    save_fx_units_when_due(c, in.now);
}

}  // namespace kestruneplayer::dj
