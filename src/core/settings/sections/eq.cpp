// The `eq` section: the player's equalizer and its eight bands.
#include "core/settings/sections/sections.hpp"

namespace ks_core::settings {

// Every key of a band is required: a band has no default of its own.
template <>
const RecordDesc<EqBand>& record_desc<EqBand>() {
    static const RecordDesc<EqBand> d{"EqBand",
                                      {
                                          field("on", &EqBand::on).must(),
                                          field("kind", &EqBand::kind).must(),
                                          field("freq", &EqBand::freq).must(),
                                          field("gain_db", &EqBand::gain_db).must(),
                                          field("q", &EqBand::q).must(),
                                      }};
    return d;
}

template <>
const RecordDesc<EqSettings>& record_desc<EqSettings>() {
    static const RecordDesc<EqSettings> d{"EqSettings",
                                          {
                                              field("on", &EqSettings::on),
                                              field("bands", &EqSettings::bands),
                                          }};
    return d;
}

}  // namespace ks_core::settings
