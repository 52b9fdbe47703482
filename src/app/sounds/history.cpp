/*
 * Turns the sound seen at each frame into undo steps. record_sound compares it with the baseline
 * and, on a difference, moves the old baseline onto the undo list. undo_sound and redo_sound share
 * step, which moves an entry between the two lists and resets the baseline, so the next
 * record_sound finds nothing new.
 */
#include "app/sounds/history.hpp"

#include <algorithm>
#include <utility>

#include "app/machines/note_patterns.hpp"
#include "app/machines/sounds.hpp"
#include "core/settings/settings.hpp"

namespace kestruneplayer::sounds {

bool same_sound(const SoundSnapshot& a, const SoundSnapshot& b) {
    if (a.values.size() != b.values.size()) return false;
    for (std::size_t i = 0; i < a.values.size(); ++i)
        if (!(a.values[i] == b.values[i])) return false;
    return a.meta == b.meta;
}

void record_sound(SoundHistory& h, NoteMachineKey m, SoundSnapshot now, bool pointer_down) {
    if (h.machine != m) {
        h.machine = m;
        h.baseline = std::move(now);
        h.undo.clear();
        h.redo.clear();
        return;
    }
    // The baseline stays as it was before the drag, so the first frame after the release compares
    // against that and yields a single step.
    if (pointer_down) return;
    if (!h.baseline) {
        h.baseline = std::move(now);
        return;
    }
    if (same_sound(*h.baseline, now)) return;
    h.undo.push_back(std::move(*h.baseline));
    // A call adds at most one entry, so dropping one from the front is enough to hold the limit.
    if (h.undo.size() > HISTORY_STEPS) h.undo.erase(h.undo.begin());
    h.baseline = std::move(now);
    h.redo.clear();
}

SoundSnapshot snapshot(const machines::RackContext& ctx, NoteMachineKey m) {
    const auto& s = note_machines::machine_settings(ctx.settings.rack, m);
    return {s.knobs, s.meta};
}

namespace {

void step(machines::RackContext& ctx, SoundHistory& h, NoteMachineKey m,
          std::vector<SoundSnapshot>& from, std::vector<SoundSnapshot>& to) {
    if (from.empty()) return;
    SoundSnapshot taken = std::move(from.back());
    from.pop_back();
    // Taken before apply_sound replaces the current sound, which could not be restored otherwise.
    to.push_back(snapshot(ctx, m));
    // A copy, since the next line moves the parts of taken away.
    h.baseline = taken;
    apply_sound(ctx, m, std::move(taken.values), std::move(taken.meta));
    // The sound as put in (completed to its full length) is what a later
    // frame compares with.
    h.baseline = snapshot(ctx, m);
}

}  // namespace

void undo_sound(machines::RackContext& ctx, SoundHistory& h, NoteMachineKey m) {
    step(ctx, h, m, h.undo, h.redo);
}

void redo_sound(machines::RackContext& ctx, SoundHistory& h, NoteMachineKey m) {
    step(ctx, h, m, h.redo, h.undo);
}

}  // namespace kestruneplayer::sounds
