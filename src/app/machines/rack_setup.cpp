#include "app/machines/rack_setup.hpp"

#include <algorithm>

#include "app/machines/note_patterns.hpp"
#include "app/machines/rack_state.hpp"

namespace kestruneplayer::machines {

namespace st = ks_core::settings;

namespace {

constexpr float COLUMN_LEVEL = 0.8f;

st::PatternSettings empty_pattern() {
    st::PatternSettings p;
    p.rows.assign(DRUM_CHANNELS, std::string(ROW_STEPS, '0'));
    return p;
}

}  // namespace

std::string pattern_row(std::initializer_list<std::pair<std::size_t, std::uint8_t>> hits) {
    std::string row(ROW_STEPS, '0');
    for (const auto& [step, level] : hits)
        if (step < ROW_STEPS) row[step] = static_cast<char>('0' + std::min<std::uint8_t>(level, 9));
    return row;
}

std::string clean_row(const std::string& row) {
    std::string out;
    out.reserve(ROW_STEPS);
    for (const char c : row) {
        if (out.size() == ROW_STEPS) break;
        if (c >= '0' && c <= '9') out.push_back(c);
    }
    out.resize(ROW_STEPS, '0');
    return out;
}

std::vector<st::PatternSettings> factory_patterns() {
    std::vector<st::PatternSettings> list(PATTERNS, empty_pattern());
    auto& first = list[0].rows;
    first[0] = pattern_row({{0, 3}, {4, 3}, {8, 3}, {12, 3}});  // KICK
    first[1] = pattern_row({{4, 3}, {12, 3}});                  // SNARE
    first[7] = pattern_row({{2, 2}, {6, 2}, {10, 2}, {14, 2}});  // HAT CL
    auto& second = list[1].rows;
    second = first;
    second[2] = pattern_row({{4, 2}, {12, 3}});  // CLAP
    second[7] = pattern_row({{0, 1}, {1, 2}, {2, 1}, {3, 2}, {4, 1}, {5, 2}, {6, 1}, {7, 2},
                             {8, 1}, {9, 2}, {10, 1}, {11, 2}, {12, 1}, {13, 2}, {14, 1}, {15, 2}});
    second[8] = pattern_row({{14, 2}});                                   // HAT OP
    second[0] = pattern_row({{0, 3}, {4, 3}, {8, 3}, {10, 1}, {12, 3}});  // KICK
    return list;
}

std::vector<st::LoopSlotSettings> relayout_slots(std::uint64_t cols,
                                                 std::vector<st::LoopSlotSettings> slots) {
    return st::looper_grid(std::move(slots), cols);
}

void normalize_rack(st::RackSettings& rack, std::vector<st::MidiMapping>& mappings) {
    // 1. Ten drum channels.
    auto& drum = rack.drum;
    drum.channels.resize(DRUM_CHANNELS);
    // 2 and 3. Forty patterns of ten rows of 128 digits.
    if (drum.patterns.empty()) drum.patterns = factory_patterns();
    drum.patterns.resize(PATTERNS);
    for (auto& p : drum.patterns) {
        p.rows.resize(DRUM_CHANNELS);
        for (auto& row : p.rows) row = clean_row(row);
    }
    // 4.
    drum.pattern = std::min<std::uint64_t>(drum.pattern, PATTERNS - 1);

    // 5. The looper laid out in rows of eight, its presets and the mappings
    // of its slots with it.
    auto& looper = rack.looper;
    if (looper.cols != LOOP_COLUMNS) {
        const std::uint64_t c = std::max<std::uint64_t>(looper.cols, 1);
        const auto places = st::looper_grid_places(looper.slots, c);
        for (auto& m : mappings) {
            if (m.target.kind != st::MidiTargetKind::Rack ||
                m.target.rack_ctl.kind != st::RackCtlKind::Slot)
                continue;
            const std::uint64_t n = m.target.rack_ctl.value;
            std::uint64_t moved = 8 * (n / c) + (n % c);
            if (n < places.size() && places[n] && *places[n] < LOOP_SLOTS) moved = *places[n];
            m.target.rack_ctl.value = static_cast<std::uint8_t>(std::min<std::uint64_t>(moved, 31));
        }
        looper.slots = relayout_slots(c, std::move(looper.slots));
        for (auto& [name, preset] : looper.presets)
            preset.slots = relayout_slots(c, std::move(preset.slots));
        looper.cols = LOOP_COLUMNS;
    } else if (looper.slots.size() > LOOP_SLOTS) {
        // 6. Loops past the 32 slots move to free places.
        looper.slots = relayout_slots(LOOP_COLUMNS, std::move(looper.slots));
    }
    // 6. At least 32 slots (loops kept after them, when every place holds
    // one, stay in the file unplayed).
    if (looper.slots.size() < LOOP_SLOTS) looper.slots.resize(LOOP_SLOTS);
    // 7. Eight column values.
    looper.col_level.resize(LOOP_COLUMNS, COLUMN_LEVEL);
    looper.col_mute.resize(LOOP_COLUMNS, false);
    looper.col_solo.resize(LOOP_COLUMNS, false);
}

void compact_drums(st::DrumSettings& drum) {
    // clean_row fills a row with "0" to its 128 steps and a row missing
    // with 128 "0"; the patterns missing at the end are empty ones.
    if (drum.patterns == factory_patterns()) {
        drum.patterns.clear();
        return;
    }
    if (drum.patterns.empty()) return;
    for (auto& p : drum.patterns) {
        for (auto& row : p.rows)
            while (!row.empty() && row.back() == '0') row.pop_back();
        while (!p.rows.empty() && p.rows.back().empty()) p.rows.pop_back();
    }
    while (drum.patterns.size() > 1 && drum.patterns.back() == st::PatternSettings{})
        drum.patterns.pop_back();
}

namespace {

// The values at the end of a list that equal what normalize_rack fills it
// with, left out.
template <class T>
void drop_filled_end(std::vector<T>& list, std::size_t filled_to, const T& fill) {
    if (list.size() > filled_to) return;
    while (!list.empty() && list.back() == fill) list.pop_back();
}

}  // namespace

void compact_looper(st::LooperSettings& looper) {
    // A looper not yet laid out in rows of eight stays as it was read:
    // its slots move when it is.
    if (looper.cols != LOOP_COLUMNS) return;
    drop_filled_end(looper.slots, LOOP_SLOTS, st::LoopSlotSettings{});
    drop_filled_end(looper.col_level, LOOP_COLUMNS, COLUMN_LEVEL);
    drop_filled_end(looper.col_mute, LOOP_COLUMNS, false);
    drop_filled_end(looper.col_solo, LOOP_COLUMNS, false);
}

void compact_rack_for_file(st::Settings& settings) {
    auto& rack = settings.rack;
    compact_drums(rack.drum);
    drop_filled_end(rack.drum.channels, DRUM_CHANNELS, st::DrumChannelSettings{});
    compact_looper(rack.looper);
    using note_machines::NoteMachineKey;
    for (const NoteMachineKey m :
         {NoteMachineKey::Bass, NoteMachineKey::Synth, NoteMachineKey::Seq})
        note_machines::compact_machine(note_machines::machine_settings(rack, m), m);
}

}  // namespace kestruneplayer::machines
