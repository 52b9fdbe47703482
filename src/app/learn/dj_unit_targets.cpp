/*
 * Builds one flat list, unit after unit, so a target's place follows from its unit and control.
 */
#include "app/learn/dj_unit_targets.hpp"

namespace kestruneplayer::learn {

std::vector<ks_core::settings::MidiTarget> dj_unit_targets(std::uint8_t units) {
    using ks_core::settings::FxCtl;
    using ks_core::settings::FxCtlKind;
    using ks_core::settings::MidiTarget;
    constexpr std::uint8_t INSERTS = 5;
    constexpr std::uint8_t KNOBS = 8;
    std::vector<MidiTarget> out;
    // The cast widens the product to size_t. The reservation is exact, 4 units giving 68 places,
    // and 0 units return an empty list.
    out.reserve(std::size_t{units} * (4 + INSERTS + KNOBS));
    for (std::uint8_t u = 0; u < units; ++u) {
        // These four carry index 0. Insert 2 of unit 1 lands at 17 + 4 + 2 = 23.
        for (const FxCtlKind kind :
             {FxCtlKind::On, FxCtlKind::Learn, FxCtlKind::Mix, FxCtlKind::Send})
            out.push_back(MidiTarget::dj_fx(u, FxCtl{kind, 0}));
        for (std::uint8_t k = 0; k < INSERTS; ++k)
            out.push_back(MidiTarget::dj_fx(u, FxCtl{FxCtlKind::Insert, k}));
        for (std::uint8_t k = 0; k < KNOBS; ++k)
            out.push_back(MidiTarget::dj_fx(u, FxCtl{FxCtlKind::Knob, k}));
    }
    return out;
}

}  // namespace kestruneplayer::learn
