#pragma once
// The heaviest synth sound the machines play: both wavetable oscillators at
// seven unison voices, grains, two ladder
// filters, routings to voice and effect parameters, every effect on and
// QUALITY HIGH.

#include <vector>

#include "engine/machines/sound/layout.hpp"

namespace ks_test {

inline std::vector<float> heaviest_synth_sound() {
    using ks_engine::machines::sound::layout::param;
    auto v = ks_engine::machines::sound::layout::default_params(false);
    v[param("A UNI")] = 7;
    v[param("B UNI")] = 7;
    v[param("B LEVEL")] = 0.5f;
    v[param("C MODE")] = 2;
    v[param("C SIZE")] = 1;
    v[param("C DENSITY")] = 1;
    v[param("F1 TYPE")] = 6;
    v[param("F2")] = 1;
    v[param("F2 TYPE")] = 6;
    v[param("QUALITY")] = 1;
    for (const std::size_t i :
         {param("DIST"), param("OTT"), param("CHORUS"), param("PHASER"), param("FLANGER"),
          param("DELAY"), param("REVERB"), param("EQ"), param("COMP")})
        v[i] = 1;
    // LFO 1 -> F1 CUT, LFO 3 -> A POS, ENV 2 -> F2 CUT, LFO 2 -> DLY MIX.
    const float routes[4][3] = {{4, static_cast<float>(param("F1 CUT")), 0.3f},
                                {6, static_cast<float>(param("A POS")), 0.5f},
                                {2, static_cast<float>(param("F2 CUT")), 0.4f},
                                {5, static_cast<float>(param("DLY MIX")), 0.3f}};
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 3; ++j) v[188 + 5 * k + j] = routes[k][j];
    return v;
}

}  // namespace ks_test
