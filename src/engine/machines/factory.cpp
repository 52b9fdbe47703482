/*
 * Holds the factory sounds of the synthesizer and the bass as tables of differences, and turns
 * each row into a complete set of sound values on first use. A row passes from a table maker
 * through make_rows to build_presets, which lays it over the machine's defaults, and the result is
 * kept for the rest of the process. Each kept table sits behind a null pointer and a once flag, so
 * the accessors can be called in any order and from any thread. The first call pays for the
 * building and may wait; build_tables gets that over with in advance.
 */
#include "engine/machines/factory.hpp"

#include <algorithm>
#include <mutex>

#include "devices/dsp.hpp"
#include "engine/machines/wavetable.hpp"

namespace ks_engine::machines::factory {

namespace {

using sound::layout::param;
using S = sound::ModSource;

// Turns a knob's name into its index in the sound's values while compiling. Being consteval, it
// needs a constant name and leaves only a number in the tables, so no lookup by string happens
// when the rows are built. The rows therefore follow the layout by name: if a parameter moves to
// another index there, a rebuild moves the override and the routing destination with it. A raw
// index such as ENV_CURVES + 1 follows only its base constant.
consteval std::size_t P(std::string_view name) {
    return param(name);
}

// clang-format off
// The synthesizer's sounds. Values as the sound's knobs hold them; times and
// frequencies follow the layout's maps (a cutoff of 0.5 is about 630 Hz, an
// attack of 0.5 about 70 ms, a decay or release of 0.5 about 0.22 s).
std::vector<Row> make_synth_rows() {
    // Each row reads name, category, overrides, routings, volume. An override is an index and the
    // value that replaces the default; a routing is destination, source, amount, which is not the
    // order they are stored in. Whatever a row leaves out comes from the synthesizer's defaults,
    // so changing a default changes the sounds that don't override it. A zero is a real setting:
    // KALIMBA sets B LEVEL to 0 and then routes Env2 to it at 0.45. Row order becomes the order of
    // the sounds and of their categories, so a row put in the middle shifts the position of those
    // after it.
    return {
        // LEAD
        {"SUPERSAW", "LEAD",
         {{P("A UNI"), 7}, {P("A DET"), 0.4f}, {P("A BLEND"), 0.7f}, {P("A WIDTH"), 1},
          {P("B POS"), 0.6666667f}, {P("B OCT"), 0}, {P("B UNI"), 3}, {P("B DET"), 0.3f},
          {P("B LEVEL"), 0.4f}, {P("F1 CUT"), 0.8f}, {P("F1 RES"), 0.1f}, {P("E1 ATTACK"), 0.1f},
          {P("E1 SUSTAIN"), 0.85f}, {P("E1 RELEASE"), 0.4f}, {P("DELAY"), 1}, {P("DLY MIX"), 0.2f},
          {P("DLY TIME"), 3}, {P("DLY FDBK"), 0.35f}, {P("REV MIX"), 0.25f}},
         {{P("A DET"), S::ModWheel, 0.3f}, {P("F1 CUT"), S::Macro1, 0.3f}, {P("F1 CUT"), S::Velo, 0.1f}},
         -3.0f},
        {"TRANCE LEAD", "LEAD",
         {{P("A UNI"), 5}, {P("A DET"), 0.3f}, {P("B POS"), 0.6666667f}, {P("B OCT"), 1},
          {P("B UNI"), 3}, {P("B DET"), 0.2f}, {P("B LEVEL"), 0.35f}, {P("F1 CUT"), 0.75f},
          {P("F1 RES"), 0.2f}, {P("E1 ATTACK"), 0.05f}, {P("E1 SUSTAIN"), 0.8f},
          {P("E1 RELEASE"), 0.35f}, {P("GLIDE"), 0.15f}, {P("L1 SYNC"), 0}, {P("L1 RATE"), 0.55f},
          {P("DELAY"), 1}, {P("DLY MIX"), 0.25f}, {P("REV MIX"), 0.25f}},
         {{P("A FINE"), S::Lfo1, 0.05f}, {P("F1 CUT"), S::ModWheel, 0.2f}, {P("F1 CUT"), S::Env2, 0.15f}},
         -0.5f},
        {"SYNC LEAD", "LEAD",
         {{P("A WT"), 2}, {P("A POS"), 0.5f}, {P("A UNI"), 1}, {P("A WARP"), 1}, {P("A AMT"), 0.3f},
          {P("B POS"), 0.6666667f}, {P("B OCT"), 0}, {P("B FINE"), 7}, {P("B LEVEL"), 0.4f},
          {P("F1 CUT"), 0.8f}, {P("F1 RES"), 0.1f}, {P("E1 ATTACK"), 0.02f}, {P("E1 SUSTAIN"), 0.8f},
          {P("E3 DECAY"), 0.5f}, {P("CHORUS"), 0}},
         {{P("A AMT"), S::Env3, 0.4f}, {P("A POS"), S::Lfo2, 0.2f}, {P("A AMT"), S::ModWheel, 0.3f}},
         3.0f},
        {"SQUARE LEAD", "LEAD",
         {{P("A POS"), 1}, {P("A UNI"), 1}, {P("B POS"), 1}, {P("B OCT"), 0}, {P("B FINE"), 10},
          {P("B LEVEL"), 0.4f}, {P("F1 CUT"), 0.65f}, {P("F1 RES"), 0.25f}, {P("E1 ATTACK"), 0.03f},
          {P("E1 SUSTAIN"), 0.9f}, {P("L1 SYNC"), 0}, {P("L1 RATE"), 0.55f}, {P("CHORUS"), 0},
          {P("DELAY"), 1}, {P("DLY TIME"), 2}, {P("DLY MIX"), 0.2f}},
         {{P("A FINE"), S::Lfo1, 0.03f}, {P("F1 CUT"), S::ModWheel, 0.3f}},
         -6.0f},
        {"MINI LEAD", "LEAD",
         {{P("A UNI"), 1}, {P("B POS"), 0.6666667f}, {P("B OCT"), 0}, {P("B FINE"), -8},
          {P("B LEVEL"), 0.6f}, {P("SUB"), 0.4f}, {P("F1 TYPE"), 6}, {P("F1 CUT"), 0.45f},
          {P("F1 RES"), 0.35f}, {P("F1 DRIVE"), 0.2f}, {P("E2 DECAY"), 0.4f}, {P("E2 SUSTAIN"), 0.2f},
          {P("VOICING"), 1}, {P("GLIDE"), 0.12f}, {P("CHORUS"), 0}},
         {{P("F1 CUT"), S::Env2, 0.35f}, {P("F1 RES"), S::ModWheel, 0.3f}},
         6.0f},
        {"WHISTLE", "LEAD",
         {{P("A POS"), 0}, {P("A UNI"), 1}, {P("B LEVEL"), 0}, {P("NOISE"), 0.15f},
          {P("NOISE COLOR"), 0.7f}, {P("F1 CUT"), 0.85f}, {P("F1 RES"), 0}, {P("E1 ATTACK"), 0.3f},
          {P("E1 SUSTAIN"), 1}, {P("E1 RELEASE"), 0.4f}, {P("VOICING"), 2}, {P("GLIDE"), 0.2f},
          {P("L1 SYNC"), 0}, {P("L1 RATE"), 0.6f}, {P("L1 FADE"), 0.4f}, {P("REV MIX"), 0.3f}},
         {{P("A FINE"), S::Lfo1, 0.04f}},
         1.0f},
        {"SCREAMER", "LEAD",
         {{P("A WT"), 4}, {P("A POS"), 0.5f}, {P("A UNI"), 3}, {P("A DET"), 0.2f}, {P("B WT"), 2},
          {P("B POS"), 0.7f}, {P("B OCT"), 0}, {P("B LEVEL"), 0.25f}, {P("F1 TYPE"), 6},
          {P("F1 CUT"), 0.7f}, {P("F1 RES"), 0.5f}, {P("F1 DRIVE"), 0.6f}, {P("DIST"), 1},
          {P("DIST TYPE"), 1}, {P("DIST DRIVE"), 0.3f}, {P("DIST TONE"), 0.7f}, {P("CHORUS"), 0}, {P("A LEVEL"), 0.5f}},
         {{P("F1 CUT"), S::Env2, 0.3f}, {P("A POS"), S::Lfo1, 0.2f}, {P("DIST DRIVE"), S::ModWheel, 0.4f}},
         -10.5f},
        {"PORTA SAW", "LEAD",
         {{P("A UNI"), 2}, {P("A DET"), 0.15f}, {P("B LEVEL"), 0}, {P("VOICING"), 1},
          {P("GLIDE"), 0.35f}, {P("GLIDE MODE"), 1}, {P("F1 CUT"), 0.6f}, {P("F1 RES"), 0.3f},
          {P("E1 ATTACK"), 0.02f}, {P("E1 SUSTAIN"), 0.85f}, {P("DELAY"), 1}, {P("DLY MIX"), 0.2f}},
         {{P("F1 CUT"), S::Env2, 0.25f}},
         7.5f},
        {"CHIP LEAD", "LEAD",
         {{P("A WT"), 1}, {P("A POS"), 0.3f}, {P("A UNI"), 1}, {P("B LEVEL"), 0}, {P("F1"), 0},
          {P("E1 ATTACK"), 0}, {P("E1 DECAY"), 0.4f}, {P("E1 SUSTAIN"), 0.8f}, {P("E1 RELEASE"), 0.15f},
          {P("L1 SYNC"), 0}, {P("L1 RATE"), 0.35f}, {P("CHORUS"), 0}, {P("REVERB"), 0},
          {P("DELAY"), 1}, {P("DLY TIME"), 2}, {P("DLY MIX"), 0.2f}},
         {{P("A POS"), S::Lfo1, 0.3f}},
         -4.0f},
        {"VOX LEAD", "LEAD",
         {{P("A WT"), 5}, {P("A POS"), 0.4f}, {P("A UNI"), 3}, {P("A DET"), 0.15f}, {P("B LEVEL"), 0},
          {P("F1 TYPE"), 9}, {P("F1 CUT"), 0.5f}, {P("F1 RES"), 0.4f}, {P("F1 KEY"), 0},
          {P("E1 ATTACK"), 0.1f}, {P("L2 SYNC"), 4}, {P("L1 SYNC"), 0}, {P("L1 RATE"), 0.55f}},
         {{P("F1 CUT"), S::Lfo2, 0.25f}, {P("A FINE"), S::Lfo1, 0.03f}},
         -1.5f},
        // PAD
        {"WARM PAD", "PAD",
         {{P("A UNI"), 5}, {P("A DET"), 0.3f}, {P("B POS"), 0.3333333f}, {P("B OCT"), 0},
          {P("B LEVEL"), 0.4f}, {P("F1 CUT"), 0.45f}, {P("F1 RES"), 0.1f}, {P("E1 ATTACK"), 0.6f},
          {P("E1 DECAY"), 0.7f}, {P("E1 SUSTAIN"), 0.8f}, {P("E1 RELEASE"), 0.65f},
          {P("CHO MIX"), 0.4f}, {P("REV MIX"), 0.35f}, {P("REV SIZE"), 0.8f}},
         {{P("F1 CUT"), S::Lfo3, 0.08f}, {P("F1 CUT"), S::ModWheel, 0.3f}},
         1.5f},
        {"STRINGS", "PAD",
         {{P("A UNI"), 7}, {P("A DET"), 0.35f}, {P("A BLEND"), 0.8f}, {P("B UNI"), 5},
          {P("B DET"), 0.3f}, {P("B POS"), 0.6666667f}, {P("B OCT"), 0}, {P("B LEVEL"), 0.5f},
          {P("F1 CUT"), 0.55f}, {P("E1 ATTACK"), 0.55f}, {P("E1 SUSTAIN"), 0.9f},
          {P("E1 RELEASE"), 0.55f}, {P("L1 SYNC"), 0}, {P("L1 RATE"), 0.5f}, {P("CHO MIX"), 0.35f},
          {P("REV MIX"), 0.3f}},
         {{P("A FINE"), S::Lfo1, 0.02f}},
         -1.5f},
        {"GLASS PAD", "PAD",
         {{P("A WT"), 6}, {P("A POS"), 0.6f}, {P("A UNI"), 3}, {P("B POS"), 0}, {P("B OCT"), 1},
          {P("B LEVEL"), 0.4f}, {P("F1 TYPE"), 0}, {P("F1 CUT"), 0.8f}, {P("E1 ATTACK"), 0.5f},
          {P("E1 SUSTAIN"), 0.8f}, {P("E1 RELEASE"), 0.7f}, {P("REV MIX"), 0.45f},
          {P("REV SIZE"), 0.85f}, {P("DELAY"), 1}, {P("DLY MIX"), 0.2f}},
         {{P("A POS"), S::Lfo3, 0.3f}},
         2.0f},
        {"VOX PAD", "PAD",
         {{P("A WT"), 5}, {P("A POS"), 0.3f}, {P("A UNI"), 5}, {P("A DET"), 0.25f}, {P("B WT"), 5},
          {P("B POS"), 0.7f}, {P("B OCT"), 0}, {P("B LEVEL"), 0.4f}, {P("F1 TYPE"), 9},
          {P("F1 CUT"), 0.4f}, {P("F1 RES"), 0.3f}, {P("F1 KEY"), 0}, {P("E1 ATTACK"), 0.55f},
          {P("E1 RELEASE"), 0.6f}, {P("REV MIX"), 0.4f}},
         {{P("F1 CUT"), S::Lfo3, 0.3f}},
         4.0f},
        {"DARK PAD", "PAD",
         {{P("A UNI"), 5}, {P("A DET"), 0.2f}, {P("B POS"), 1}, {P("B LEVEL"), 0.5f}, {P("SUB"), 0.3f},
          {P("F1 CUT"), 0.32f}, {P("F1 RES"), 0.25f}, {P("F1 KEY"), 0.5f}, {P("E1 ATTACK"), 0.6f},
          {P("E1 RELEASE"), 0.7f}, {P("REV MIX"), 0.4f}, {P("REV SIZE"), 0.9f}, {P("REV DAMP"), 0.7f}},
         {{P("F1 CUT"), S::Lfo3, 0.1f}, {P("F1 CUT"), S::ModWheel, 0.3f}},
         1.0f},
        {"EVOLVING", "PAD",
         {{P("A WT"), 3}, {P("A POS"), 0.2f}, {P("A UNI"), 3}, {P("B WT"), 6}, {P("B POS"), 0.3f},
          {P("B OCT"), 0}, {P("B LEVEL"), 0.4f}, {P("F1 CUT"), 0.5f}, {P("F1 RES"), 0.3f},
          {P("E1 ATTACK"), 0.65f}, {P("E1 RELEASE"), 0.7f}, {P("L3 RATE"), 0.25f}, {P("L4 SYNC"), 2},
          {P("REV MIX"), 0.4f}, {P("DELAY"), 1}, {P("DLY MIX"), 0.2f}},
         {{P("A POS"), S::Lfo3, 0.5f}, {P("B POS"), S::Lfo4, 0.4f}, {P("F1 CUT"), S::Lfo2, 0.2f}},
         4.0f},
        {"SHIMMER", "PAD",
         {{P("A POS"), 0.3333333f}, {P("A UNI"), 5}, {P("A DET"), 0.2f}, {P("B POS"), 0.6666667f},
          {P("B OCT"), 1}, {P("B LEVEL"), 0.3f}, {P("F1 CUT"), 0.85f}, {P("E1 ATTACK"), 0.5f},
          {P("E1 RELEASE"), 0.75f}, {P("L1 SYNC"), 0}, {P("L1 RATE"), 0.5f}, {P("CHO MIX"), 0.4f},
          {P("REV MIX"), 0.55f}, {P("REV SIZE"), 0.95f}, {P("DELAY"), 1}, {P("DLY MIX"), 0.3f},
          {P("DLY FDBK"), 0.5f}, {P("DLY TIME"), 4}},
         {{P("A FINE"), S::Lfo1, 0.02f}},
         -2.5f},
        {"MPE PAD", "PAD",
         {{P("MPE"), 1}, {P("A UNI"), 3}, {P("A POS"), 0.5f}, {P("B POS"), 0.6666667f}, {P("B OCT"), 0},
          {P("B LEVEL"), 0.3f}, {P("F1 CUT"), 0.4f}, {P("E1 ATTACK"), 0.45f}, {P("E1 RELEASE"), 0.6f},
          {P("REV MIX"), 0.35f}},
         {{P("F1 CUT"), S::Pressure, 0.35f}, {P("F1 RES"), S::Slide, 0.3f}, {P("A DET"), S::Pressure, 0.2f}},
         6.0f},
        {"AIR PAD", "PAD",
         {{P("A POS"), 0}, {P("A UNI"), 3}, {P("A DET"), 0.1f}, {P("B LEVEL"), 0}, {P("NOISE"), 0.35f},
          {P("NOISE TYPE"), 1}, {P("NOISE COLOR"), 0.8f}, {P("F1 CUT"), 0.75f},
          {P("E1 ATTACK"), 0.6f}, {P("E1 RELEASE"), 0.75f}, {P("REV MIX"), 0.5f}, {P("REV SIZE"), 0.9f}},
         {{P("NOISE"), S::Lfo3, 0.2f}},
         -3.5f},
        // PLUCK
        {"PLUCK", "PLUCK",
         {{P("A UNI"), 3}, {P("B POS"), 0.6666667f}, {P("B OCT"), 0}, {P("B LEVEL"), 0.3f},
          {P("F1 CUT"), 0.45f}, {P("F1 RES"), 0.25f}, {P("E1 ATTACK"), 0}, {P("E1 DECAY"), 0.55f},
          {P("E1 SUSTAIN"), 0}, {P("E1 RELEASE"), 0.35f}, {P("E2 DECAY"), 0.35f}, {P("DELAY"), 1},
          {P("DLY MIX"), 0.2f}},
         {{P("F1 CUT"), S::Env2, 0.35f}, {P("F1 CUT"), S::Velo, 0.1f}},
         8.5f},
        {"HOUSE PLUCK", "PLUCK",
         {{P("A UNI"), 5}, {P("A DET"), 0.3f}, {P("B LEVEL"), 0}, {P("F1 CUT"), 0.5f},
          {P("F1 RES"), 0.3f}, {P("E1 ATTACK"), 0}, {P("E1 DECAY"), 0.5f}, {P("E1 SUSTAIN"), 0},
          {P("E1 RELEASE"), 0.3f}, {P("E2 DECAY"), 0.4f}, {P("REV MIX"), 0.3f}, {P("DELAY"), 1},
          {P("DLY TIME"), 3}},
         {{P("F1 CUT"), S::Env2, 0.4f}, {P("F1 CUT"), S::Velo, 0.1f}},
         11.5f},
        {"BELL PLUCK", "PLUCK",
         {{P("A WT"), 3}, {P("A POS"), 0.5f}, {P("A UNI"), 1}, {P("B POS"), 0}, {P("B OCT"), 2},
          {P("B LEVEL"), 0.3f}, {P("F1 CUT"), 0.75f}, {P("E1 ATTACK"), 0}, {P("E1 DECAY"), 0.55f},
          {P("E1 SUSTAIN"), 0}, {P("E1 RELEASE"), 0.5f}, {P("E2 DECAY"), 0.3f}, {P("REV MIX"), 0.35f}},
         {{P("A POS"), S::Env2, 0.3f}},
         4.5f},
        {"KALIMBA", "PLUCK",
         {{P("A POS"), 0}, {P("A UNI"), 1}, {P("B WT"), 3}, {P("B POS"), 0.6f}, {P("B OCT"), 2},
          {P("B LEVEL"), 0}, {P("F1 TYPE"), 0}, {P("F1 CUT"), 0.7f}, {P("E1 ATTACK"), 0},
          {P("E1 DECAY"), 0.5f}, {P("E1 SUSTAIN"), 0}, {P("E1 RELEASE"), 0.45f},
          {sound::layout::ENV_CURVES + 1, 0.8f}, {P("E2 DECAY"), 0.2f}, {P("CHORUS"), 0},
          {P("REV MIX"), 0.3f}},
         {{P("B LEVEL"), S::Env2, 0.45f}},
         7.5f},
        {"MARIMBA", "PLUCK",
         {{P("A POS"), 0}, {P("A UNI"), 1}, {P("B POS"), 0.3333333f}, {P("B OCT"), 2},
          {P("B LEVEL"), 0}, {P("F1"), 0}, {P("E1 ATTACK"), 0}, {P("E1 DECAY"), 0.4f},
          {P("E1 SUSTAIN"), 0}, {P("E1 RELEASE"), 0.35f}, {sound::layout::ENV_CURVES + 1, 0.7f},
          {P("E2 DECAY"), 0.15f}, {P("CHORUS"), 0}, {P("REV MIX"), 0.2f}},
         {{P("B LEVEL"), S::Env2, 0.4f}},
         10.5f},
        {"SYNC PLUCK", "PLUCK",
         {{P("A WT"), 2}, {P("A POS"), 0.4f}, {P("A UNI"), 3}, {P("A DET"), 0.15f}, {P("F1 CUT"), 0.75f},
          {P("E1 ATTACK"), 0}, {P("E1 DECAY"), 0.55f}, {P("E1 SUSTAIN"), 0}, {P("E1 RELEASE"), 0.35f},
          {P("E3 DECAY"), 0.35f}, {P("DELAY"), 1}},
         {{P("A POS"), S::Env3, 0.5f}, {P("F1 CUT"), S::Env2, 0.2f}},
         8.0f},
        // KEYS
        {"KEYS", "KEYS",
         {{P("A POS"), 0.3333333f}, {P("A UNI"), 1}, {P("B POS"), 0.6666667f}, {P("B OCT"), 0},
          {P("B LEVEL"), 0.2f}, {P("F1 CUT"), 0.6f}, {P("E1 ATTACK"), 0}, {P("E1 DECAY"), 0.65f},
          {P("E1 SUSTAIN"), 0.35f}, {P("E1 RELEASE"), 0.4f}, {P("REV MIX"), 0.25f}},
         {{P("F1 CUT"), S::Env2, 0.2f}, {P("F1 CUT"), S::Velo, 0.2f}},
         3.0f},
        {"E-PIANO", "KEYS",
         {{P("A WT"), 3}, {P("A POS"), 0.25f}, {P("A UNI"), 1}, {P("B POS"), 0}, {P("B OCT"), 0},
          {P("B LEVEL"), 0.6f}, {P("F1"), 0}, {P("E1 ATTACK"), 0}, {P("E1 DECAY"), 0.7f},
          {P("E1 SUSTAIN"), 0.3f}, {P("E1 RELEASE"), 0.4f}, {P("E2 DECAY"), 0.35f},
          {P("CHO MIX"), 0.4f}},
         {{P("A POS"), S::Env2, 0.3f}, {P("A POS"), S::Velo, 0.2f}},
         -1.0f},
        {"ORGAN", "KEYS",
         {{P("A POS"), 0}, {P("A UNI"), 1}, {P("B POS"), 0}, {P("B OCT"), 1}, {P("B LEVEL"), 0.5f},
          {P("SUB"), 0.4f}, {P("F1"), 0}, {P("E1 ATTACK"), 0.05f}, {P("E1 SUSTAIN"), 1},
          {P("E1 RELEASE"), 0.2f}, {P("CHO MIX"), 0.5f}, {P("CHO RATE"), 0.7f}},
         {},
         -8.0f},
        {"HOUSE ORGAN", "KEYS",
         {{P("A POS"), 0.3f}, {P("A UNI"), 1}, {P("B POS"), 0}, {P("B OCT"), 1}, {P("B SEMI"), 7},
          {P("B LEVEL"), 0.4f}, {P("F1 CUT"), 0.75f}, {P("E1 ATTACK"), 0}, {P("E1 DECAY"), 0.45f},
          {P("E1 SUSTAIN"), 0.2f}, {P("E1 RELEASE"), 0.3f}, {P("REV MIX"), 0.2f}},
         {},
         7.5f},
        {"CLAV", "KEYS",
         {{P("A WT"), 1}, {P("A POS"), 0.7f}, {P("A UNI"), 1}, {P("B LEVEL"), 0}, {P("F1 CUT"), 0.6f},
          {P("F1 RES"), 0.4f}, {P("F1 KEY"), 0.5f}, {P("E1 ATTACK"), 0}, {P("E1 DECAY"), 0.5f},
          {P("E1 SUSTAIN"), 0.3f}, {P("E1 RELEASE"), 0.15f}, {P("E2 DECAY"), 0.25f}, {P("CHORUS"), 0}},
         {{P("F1 CUT"), S::Env2, 0.4f}, {P("F1 CUT"), S::Velo, 0.15f}},
         8.5f},
        // STAB
        {"BRASS", "STAB",
         {{P("A UNI"), 3}, {P("A DET"), 0.15f}, {P("B POS"), 0.6666667f}, {P("B OCT"), 0},
          {P("B FINE"), 6}, {P("B LEVEL"), 0.5f}, {P("F1 CUT"), 0.35f}, {P("F1 RES"), 0.15f},
          {P("E1 ATTACK"), 0.3f}, {P("E1 SUSTAIN"), 0.8f}, {P("E2 ATTACK"), 0.35f},
          {P("E2 DECAY"), 0.5f}, {P("E2 SUSTAIN"), 0.4f}},
         {{P("F1 CUT"), S::Env2, 0.4f}, {P("F1 CUT"), S::Velo, 0.1f}},
         -1.0f},
        {"POLY BRASS", "STAB",
         {{P("A UNI"), 5}, {P("A DET"), 0.25f}, {P("B UNI"), 3}, {P("B POS"), 0.6666667f},
          {P("B OCT"), 0}, {P("B LEVEL"), 0.5f}, {P("F1 CUT"), 0.4f}, {P("E1 ATTACK"), 0.25f},
          {P("E1 SUSTAIN"), 0.75f}, {P("E1 RELEASE"), 0.4f}, {P("E2 ATTACK"), 0.3f},
          {P("E2 DECAY"), 0.55f}, {P("E2 SUSTAIN"), 0.3f}, {P("L1 SYNC"), 0}, {P("L1 RATE"), 0.5f},
          {P("CHO MIX"), 0.35f}},
         {{P("F1 CUT"), S::Env2, 0.35f}, {P("A FINE"), S::Lfo1, 0.02f}},
         1.5f},
        {"HOUSE STAB", "STAB",
         {{P("A WT"), 1}, {P("A POS"), 0.2f}, {P("A UNI"), 3}, {P("B POS"), 0.6666667f},
          {P("B OCT"), 0}, {P("B SEMI"), 7}, {P("B LEVEL"), 0.4f}, {P("F1 CUT"), 0.6f},
          {P("F1 RES"), 0.2f}, {P("E1 ATTACK"), 0}, {P("E1 DECAY"), 0.55f}, {P("E1 SUSTAIN"), 0.25f},
          {P("E1 RELEASE"), 0.3f}, {P("E2 DECAY"), 0.3f}, {P("REV MIX"), 0.3f}, {P("DELAY"), 1}},
         {{P("F1 CUT"), S::Env2, 0.3f}},
         5.5f},
        {"RAVE STAB", "STAB",
         {{P("A UNI"), 7}, {P("A DET"), 0.45f}, {P("B UNI"), 5}, {P("B DET"), 0.4f},
          {P("B POS"), 0.6666667f}, {P("B OCT"), 1}, {P("B LEVEL"), 0.5f}, {P("F1 CUT"), 0.6f},
          {P("F1 RES"), 0.2f}, {P("E1 ATTACK"), 0}, {P("E1 DECAY"), 0.5f}, {P("E1 SUSTAIN"), 0.2f},
          {P("E1 RELEASE"), 0.35f}, {P("DIST"), 1}, {P("DIST DRIVE"), 0.3f}, {P("REV MIX"), 0.3f}},
         {{P("F1 CUT"), S::Env2, 0.3f}},
         -1.5f},
        {"CHOIR", "STAB",
         {{P("A WT"), 5}, {P("A POS"), 0.5f}, {P("A UNI"), 5}, {P("A DET"), 0.2f}, {P("B WT"), 5},
          {P("B POS"), 0.8f}, {P("B OCT"), 0}, {P("B LEVEL"), 0.4f}, {P("F1 TYPE"), 9},
          {P("F1 CUT"), 0.55f}, {P("F1 RES"), 0.5f}, {P("F1 KEY"), 0}, {P("E1 ATTACK"), 0.45f},
          {P("E1 SUSTAIN"), 0.9f}, {P("E1 RELEASE"), 0.55f}, {P("L1 SYNC"), 0}, {P("L1 RATE"), 0.5f},
          {P("REV MIX"), 0.4f}, {P("REV SIZE"), 0.8f}},
         {{P("A FINE"), S::Lfo1, 0.02f}},
         0.5f},
        // ARP
        {"ARP PLUCK", "ARP",
         {{P("ARP"), 1}, {P("ARP RATE"), 3}, {P("ARP OCT"), 1}, {P("A UNI"), 3}, {P("F1 CUT"), 0.5f},
          {P("F1 RES"), 0.3f}, {P("E1 ATTACK"), 0}, {P("E1 DECAY"), 0.5f}, {P("E1 SUSTAIN"), 0},
          {P("E1 RELEASE"), 0.25f}, {P("E2 DECAY"), 0.3f}, {P("DELAY"), 1}, {P("DLY MIX"), 0.25f}},
         {{P("F1 CUT"), S::Env2, 0.4f}},
         11.5f},
        {"ARP SEQUENCE", "ARP",
         {{P("ARP"), 1}, {P("ARP MODE"), 2}, {P("ARP RATE"), 3}, {P("ARP OCT"), 2},
          {P("ARP GATE"), 0.35f}, {P("A POS"), 1}, {P("A UNI"), 1}, {P("B POS"), 0.6666667f},
          {P("B OCT"), 0}, {P("B FINE"), 7}, {P("B LEVEL"), 0.3f}, {P("F1 TYPE"), 6},
          {P("F1 CUT"), 0.35f}, {P("F1 RES"), 0.45f}, {P("E1 ATTACK"), 0}, {P("E1 DECAY"), 0.4f},
          {P("E1 SUSTAIN"), 0.3f}, {P("E2 DECAY"), 0.35f}, {P("DELAY"), 1}},
         {{P("F1 CUT"), S::Env2, 0.35f}, {P("F1 CUT"), S::Lfo2, 0.15f}},
         9.5f},
        {"ARP CHIP", "ARP",
         {{P("ARP"), 1}, {P("ARP RATE"), 5}, {P("ARP OCT"), 1}, {P("A WT"), 1}, {P("A POS"), 0.4f},
          {P("A UNI"), 1}, {P("B LEVEL"), 0}, {P("F1"), 0}, {P("E1 ATTACK"), 0}, {P("E1 DECAY"), 0.3f},
          {P("E1 SUSTAIN"), 0.6f}, {P("E1 RELEASE"), 0.1f}, {P("CHORUS"), 0}, {P("REVERB"), 0}},
         {},
         -2.5f},
        {"ARP RANDOM", "ARP",
         {{P("ARP"), 1}, {P("ARP MODE"), 3}, {P("ARP RATE"), 3}, {P("ARP OCT"), 2}, {P("A WT"), 3},
          {P("A POS"), 0.4f}, {P("A UNI"), 1}, {P("B POS"), 0}, {P("B OCT"), 1}, {P("B LEVEL"), 0.3f},
          {P("F1 CUT"), 0.65f}, {P("E1 ATTACK"), 0}, {P("E1 DECAY"), 0.5f}, {P("E1 SUSTAIN"), 0.2f},
          {P("E1 RELEASE"), 0.3f}, {P("DELAY"), 1}, {P("DLY MIX"), 0.3f}},
         {{P("A POS"), S::Random, 0.3f}, {P("F1 CUT"), S::Random, 0.2f}},
         6.5f},
        // BELL
        {"DIGI BELL", "BELL",
         {{P("A WT"), 7}, {P("A POS"), 0.3f}, {P("A UNI"), 1}, {P("B WT"), 3}, {P("B POS"), 0.6f},
          {P("B OCT"), 1}, {P("B LEVEL"), 0.3f}, {P("F1 CUT"), 0.8f}, {P("E1 ATTACK"), 0},
          {P("E1 DECAY"), 0.7f}, {P("E1 SUSTAIN"), 0}, {P("E1 RELEASE"), 0.65f}, {P("REV MIX"), 0.35f},
          {P("DELAY"), 1}, {P("DLY MIX"), 0.2f}},
         {},
         3.5f},
        {"GLASS BELL", "BELL",
         {{P("A POS"), 0}, {P("A UNI"), 1}, {P("B POS"), 0}, {P("B OCT"), 1}, {P("B SEMI"), 7},
          {P("B LEVEL"), 0.5f}, {P("B WARP"), 5}, {P("B AMT"), 0.35f}, {P("F1"), 0},
          {P("E1 ATTACK"), 0}, {P("E1 DECAY"), 0.75f}, {P("E1 SUSTAIN"), 0}, {P("E1 RELEASE"), 0.7f},
          {P("E2 DECAY"), 0.4f}, {P("REV MIX"), 0.4f}},
         {{P("B AMT"), S::Env2, 0.4f}},
         0.5f},
        {"HIGH FM", "BELL",
         {{P("A POS"), 0}, {P("A UNI"), 1}, {P("A WARP"), 5}, {P("A AMT"), 0.5f}, {P("B POS"), 0},
          {P("B OCT"), 2}, {P("B LEVEL"), 0}, {P("F1"), 0}, {P("E1 ATTACK"), 0}, {P("E1 DECAY"), 0.6f},
          {P("E1 SUSTAIN"), 0.2f}, {P("E1 RELEASE"), 0.45f}, {P("E2 DECAY"), 0.35f},
          {P("REV MIX"), 0.3f}},
         {{P("A AMT"), S::Env2, 0.4f}},
         3.5f},
        // FX
        {"LASER", "FX",
         {{P("A WT"), 2}, {P("A POS"), 0.8f}, {P("A UNI"), 1}, {P("B LEVEL"), 0}, {P("F1 CUT"), 0.9f},
          {P("E1 ATTACK"), 0}, {P("E1 DECAY"), 0.6f}, {P("E1 SUSTAIN"), 0.2f}, {P("E1 RELEASE"), 0.3f},
          {P("E3 DECAY"), 0.45f}, {P("DELAY"), 1}, {P("DLY MIX"), 0.35f}, {P("DLY FDBK"), 0.5f}},
         {{P("A OCT"), S::Env3, 0.4f}},
         7.5f},
        {"RISER", "FX",
         {{P("A UNI"), 7}, {P("A DET"), 0.5f}, {P("B LEVEL"), 0}, {P("NOISE"), 0.5f},
          {P("NOISE COLOR"), 0.6f}, {P("F1 CUT"), 0.2f}, {P("F1 RES"), 0.3f}, {P("E1 ATTACK"), 0.8f},
          {P("E1 SUSTAIN"), 1}, {P("E1 RELEASE"), 0.6f}, {P("E3 ATTACK"), 0.9f}, {P("E3 SUSTAIN"), 1},
          {P("REV MIX"), 0.4f}, {P("DELAY"), 1}},
         {{P("F1 CUT"), S::Env3, 0.7f}, {P("A SEMI"), S::Env3, 0.5f}, {P("A DET"), S::Env3, 0.3f}},
         0.0f},
        {"DOWNLIFTER", "FX",
         {{P("NOISE"), 0.6f}, {P("NOISE COLOR"), 0.3f}, {P("A UNI"), 5}, {P("A DET"), 0.4f},
          {P("A LEVEL"), 0.5f}, {P("F1 CUT"), 0.3f}, {P("F1 RES"), 0.2f}, {P("E1 ATTACK"), 0},
          {P("E1 DECAY"), 0.85f}, {P("E1 SUSTAIN"), 0}, {P("E1 RELEASE"), 0.7f}, {P("E3 DECAY"), 0.85f},
          {P("REV MIX"), 0.45f}},
         {{P("F1 CUT"), S::Env3, 0.6f}, {P("A SEMI"), S::Env3, 0.5f}},
         4.5f},
        {"PATH WOBBLE", "FX",
         {{P("L4 SYNC"), 5}, {P("A UNI"), 3}, {P("B POS"), 1}, {P("B LEVEL"), 0.4f}, {P("F1 TYPE"), 6},
          {P("F1 CUT"), 0.3f}, {P("F1 RES"), 0.45f}, {P("F1 DRIVE"), 0.3f}, {P("CHORUS"), 0},
          {P("REV MIX"), 0.2f}},
         {{P("F1 CUT"), S::Lfo4, 0.4f}},
         1.5f},
    };
}

// The bass's sounds.
std::vector<Row> make_bass_rows() {
    // Same row format as the synthesizer's table, but laid over the bass's defaults, so a row
    // copied from one table to the other need not give the same sound. Rows of one category stand
    // together, and the first row of each decides where that category comes in the list. WOBBLE
    // 1/8 and WOBBLE 1/4T differ only in name and in L1 SYNC, 6 against 9; to keep them a pair,
    // make any other change in both. An empty routing list, as in PURE SUB, means no routings at
    // all, not the default ones.
    return {
        // ACID
        {"ACID LINE", "ACID",
         {{P("F1 CUT"), 0.3f}, {P("F1 RES"), 0.64f}},
         {{P("F1 CUT"), S::Env2, 0.42f}, {P("F1 CUT"), S::Accent, 0.18f}, {P("F1 RES"), S::ModWheel, 0.3f},
          {P("F1 CUT"), S::Macro1, 0.3f}},
         -9.0f},
        {"SQUELCH", "ACID",
         {{P("F1 TYPE"), 6}, {P("F1 CUT"), 0.25f}, {P("F1 RES"), 0.8f}, {P("F1 DRIVE"), 0.4f},
          {P("E2 DECAY"), 0.45f}, {P("DIST DRIVE"), 0.4f}},
         {{P("F1 CUT"), S::Env2, 0.5f}, {P("F1 CUT"), S::Accent, 0.2f}, {P("F1 RES"), S::ModWheel, 0.2f}},
         -7.5f},
        {"ACID SQUARE", "ACID",
         {{P("A POS"), 1}, {P("F1 CUT"), 0.28f}, {P("F1 RES"), 0.7f}, {P("E2 DECAY"), 0.5f}},
         {{P("F1 CUT"), S::Env2, 0.45f}, {P("F1 CUT"), S::Accent, 0.2f}},
         -10.0f},
        {"RUBBER", "ACID",
         {{P("A POS"), 0.5f}, {P("F1 TYPE"), 6}, {P("F1 CUT"), 0.3f}, {P("F1 RES"), 0.5f},
          {P("E2 DECAY"), 0.4f}, {P("GLIDE"), 0.45f}, {P("GLIDE MODE"), 1}, {P("SUB"), 0.4f}},
         {{P("F1 CUT"), S::Env2, 0.3f}, {P("F1 CUT"), S::Accent, 0.15f}},
         -9.5f},
        {"ACID ECHO", "ACID",
         {{P("F1 CUT"), 0.3f}, {P("F1 RES"), 0.65f}, {P("DELAY"), 1}, {P("DLY TIME"), 3},
          {P("DLY MIX"), 0.35f}, {P("DLY FDBK"), 0.45f}, {P("DLY PING"), 1}},
         {{P("F1 CUT"), S::Env2, 0.42f}, {P("F1 CUT"), S::Accent, 0.18f}, {P("DLY FDBK"), S::ModWheel, 0.3f}},
         -10.5f},
        {"KESTRUNE 303", "ACID",
         {{P("F1 CUT"), 0.27f}, {P("F1 RES"), 0.72f}, {P("F1 DRIVE"), 0.3f}, {P("E2 DECAY"), 0.5f},
          {P("ACCENT"), 0.8f}, {P("GLIDE"), 0.25f}, {P("DIST TYPE"), 4}, {P("DIST DRIVE"), 0.35f}},
         {{P("F1 CUT"), S::Env2, 0.45f}, {P("F1 CUT"), S::Accent, 0.25f}, {P("F1 RES"), S::ModWheel, 0.2f},
          {P("F1 CUT"), S::Macro1, 0.3f}},
         -8.5f},
        // SUB
        {"PURE SUB", "SUB",
         {{P("A POS"), 0}, {P("A LEVEL"), 0.9f}, {P("SUB"), 0}, {P("F1"), 0}, {P("DIST"), 0},
          {P("GLIDE"), 0.1f}},
         {},
         -3.5f},
        {"WARM SUB", "SUB",
         {{P("A POS"), 0.3333333f}, {P("SUB"), 0.5f}, {P("F1 CUT"), 0.3f}, {P("F1 RES"), 0.1f},
          {P("DIST DRIVE"), 0.35f}},
         {{P("F1 CUT"), S::Env2, 0.1f}},
         -5.5f},
        {"808 LONG", "SUB",
         {{P("A POS"), 0}, {P("F1"), 0}, {P("SUB"), 0}, {P("DIST TYPE"), 0}, {P("DIST DRIVE"), 0.3f},
          {P("E1 DECAY"), 0.8f}, {P("E1 SUSTAIN"), 0}, {P("E1 RELEASE"), 0.6f}, {P("E3 DECAY"), 0.2f},
          {P("GLIDE"), 0.35f}, {P("GLIDE MODE"), 1}},
         {{P("A SEMI"), S::Env3, 0.25f}},
         -4.0f},
        {"808 PUNCH", "SUB",
         {{P("A POS"), 0}, {P("F1"), 0}, {P("SUB"), 0}, {P("DIST DRIVE"), 0.5f}, {P("E1 DECAY"), 0.6f},
          {P("E1 SUSTAIN"), 0}, {P("E1 RELEASE"), 0.4f}, {P("E3 DECAY"), 0.15f}},
         {{P("A SEMI"), S::Env3, 0.4f}},
         -1.0f},
        {"KICK BASS", "SUB",
         {{P("A POS"), 0}, {P("F1 CUT"), 0.4f}, {P("F1 RES"), 0.2f}, {P("E1 DECAY"), 0.55f},
          {P("E1 SUSTAIN"), 0.6f}, {P("E3 DECAY"), 0.1f}, {P("DIST DRIVE"), 0.4f}},
         {{P("A OCT"), S::Env3, 0.35f}, {P("F1 CUT"), S::Env2, 0.3f}},
         -7.5f},
        {"TUBE SUB", "SUB",
         {{P("A POS"), 0.2f}, {P("SUB"), 0.4f}, {P("F1 CUT"), 0.35f}, {P("DIST TYPE"), 4},
          {P("DIST DRIVE"), 0.55f}, {P("DIST TONE"), 0.5f}},
         {},
         -7.5f},
        // REESE
        {"REESE", "REESE",
         {{P("A UNI"), 2}, {P("A DET"), 0.35f}, {P("A WIDTH"), 0.6f}, {P("B POS"), 0.6666667f},
          {P("B OCT"), 0}, {P("B FINE"), 12}, {P("B UNI"), 2}, {P("B LEVEL"), 0.6f}, {P("F1 CUT"), 0.45f},
          {P("F1 RES"), 0.2f}},
         {{P("F1 CUT"), S::Env2, 0.1f}, {P("F1 CUT"), S::ModWheel, 0.3f}},
         -8.0f},
        {"NEURO", "REESE",
         {{P("A UNI"), 3}, {P("A DET"), 0.4f}, {P("B WT"), 8}, {P("B POS"), 0.5f}, {P("B OCT"), 0},
          {P("B LEVEL"), 0.5f}, {P("F1 TYPE"), 6}, {P("F1 CUT"), 0.4f}, {P("F1 RES"), 0.4f},
          {P("F1 DRIVE"), 0.5f}, {P("DIST TYPE"), 2}, {P("DIST DRIVE"), 0.35f}, {P("OTT"), 1}},
         {{P("F1 CUT"), S::Lfo1, 0.3f}, {P("B POS"), S::Lfo2, 0.4f}},
         -3.0f},
        {"DARK REESE", "REESE",
         {{P("A UNI"), 2}, {P("A DET"), 0.3f}, {P("B POS"), 0.6666667f}, {P("B OCT"), 0},
          {P("B FINE"), -15}, {P("B LEVEL"), 0.6f}, {P("F1 CUT"), 0.32f}, {P("F1 RES"), 0.3f},
          {P("SUB"), 0.4f}, {P("REVERB"), 1}, {P("REV MIX"), 0.15f}},
         {{P("F1 CUT"), S::Lfo3, 0.1f}},
         -7.0f},
        {"HOLLOW", "REESE",
         {{P("A POS"), 1}, {P("A UNI"), 2}, {P("A DET"), 0.3f}, {P("B POS"), 1}, {P("B OCT"), 0},
          {P("B FINE"), 10}, {P("B LEVEL"), 0.5f}, {P("F1 TYPE"), 4}, {P("F1 CUT"), 0.4f},
          {P("F1 RES"), 0.35f}, {P("CHORUS"), 1}},
         {{P("F1 CUT"), S::Lfo3, 0.15f}},
         -4.5f},
        // WOBBLE
        {"WOBBLE 1/8", "WOBBLE",
         {{P("L1 SYNC"), 6}, {P("F1 TYPE"), 6}, {P("F1 CUT"), 0.2f}, {P("F1 RES"), 0.5f},
          {P("F1 DRIVE"), 0.4f}, {P("A UNI"), 2}, {P("A DET"), 0.2f}, {P("B POS"), 1}, {P("B OCT"), 0},
          {P("B LEVEL"), 0.4f}, {P("DIST DRIVE"), 0.4f}},
         {{P("F1 CUT"), S::Lfo1, 0.45f}, {P("F1 RES"), S::ModWheel, 0.2f}},
         -4.5f},
        {"WOBBLE 1/4T", "WOBBLE",
         {{P("L1 SYNC"), 9}, {P("F1 TYPE"), 6}, {P("F1 CUT"), 0.2f}, {P("F1 RES"), 0.5f},
          {P("F1 DRIVE"), 0.4f}, {P("A UNI"), 2}, {P("A DET"), 0.2f}, {P("B POS"), 1}, {P("B OCT"), 0},
          {P("B LEVEL"), 0.4f}, {P("DIST DRIVE"), 0.4f}},
         {{P("F1 CUT"), S::Lfo1, 0.45f}, {P("F1 RES"), S::ModWheel, 0.2f}},
         -4.5f},
        {"YOI", "WOBBLE",
         {{P("A UNI"), 2}, {P("A DET"), 0.2f}, {P("F1 TYPE"), 9}, {P("F1 CUT"), 0.5f}, {P("F1 RES"), 0.6f},
          {P("L1 SHAPE"), 1}, {P("L1 SYNC"), 5}},
         {{P("F1 CUT"), S::Lfo1, 0.35f}},
         -6.5f},
        {"TALKER", "WOBBLE",
         {{P("A WT"), 5}, {P("F1 TYPE"), 9}, {P("F1 CUT"), 0.45f}, {P("F1 RES"), 0.5f},
          {P("L2 SHAPE"), 0}, {P("L2 SYNC"), 6}},
         {{P("F1 CUT"), S::Lfo2, 0.3f}, {P("A POS"), S::Lfo1, 0.3f}},
         -7.0f},
        {"STEP WOBBLE", "WOBBLE",
         {{P("L1 SHAPE"), 6}, {P("L1 SYNC"), 7}, {P("L1 STEPS"), 8}, {P("F1 TYPE"), 6},
          {P("F1 CUT"), 0.3f}, {P("F1 RES"), 0.5f}},
         {{P("F1 CUT"), S::Lfo1, 0.35f}},
         -7.5f},
        {"GROWL", "WOBBLE",
         {{P("A WT"), 8}, {P("A POS"), 0.5f}, {P("A UNI"), 3}, {P("A DET"), 0.25f}, {P("F1 CUT"), 0.55f},
          {P("F1 RES"), 0.3f}, {P("DIST TYPE"), 1}, {P("DIST DRIVE"), 0.3f}, {P("L2 SYNC"), 5}},
         {{P("A POS"), S::Lfo2, 0.45f}, {P("F1 CUT"), S::Lfo2, 0.2f}},
         -8.0f},
        // FM
        {"FM BASS", "FM",
         {{P("A POS"), 0}, {P("A WARP"), 5}, {P("A AMT"), 0.4f}, {P("B POS"), 0}, {P("B OCT"), 0},
          {P("B LEVEL"), 0}, {P("F1 CUT"), 0.6f}, {P("E2 DECAY"), 0.45f}},
         {{P("A AMT"), S::Env2, 0.4f}, {P("A AMT"), S::Accent, 0.15f}},
         -10.5f},
        {"DX BASS", "FM",
         {{P("A WT"), 3}, {P("A POS"), 0.4f}, {P("A WARP"), 5}, {P("A AMT"), 0.3f}, {P("B POS"), 0},
          {P("B OCT"), 1}, {P("B LEVEL"), 0}, {P("F1 CUT"), 0.7f}, {P("E1 DECAY"), 0.5f},
          {P("E1 SUSTAIN"), 0.5f}, {P("E2 DECAY"), 0.35f}},
         {{P("A AMT"), S::Env2, 0.3f}, {P("A POS"), S::Env2, 0.3f}},
         -9.0f},
        {"METAL FM", "FM",
         {{P("A POS"), 0}, {P("A WARP"), 5}, {P("A AMT"), 0.6f}, {P("B POS"), 0.6666667f}, {P("B OCT"), 1},
          {P("B SEMI"), 7}, {P("B LEVEL"), 0}, {P("F1 CUT"), 0.55f}, {P("F1 RES"), 0.3f},
          {P("DIST DRIVE"), 0.4f}},
         {{P("A AMT"), S::Env2, 0.3f}, {P("A AMT"), S::Lfo2, 0.2f}},
         -8.0f},
        {"SOFT FM", "FM",
         {{P("A POS"), 0}, {P("A WARP"), 5}, {P("A AMT"), 0.2f}, {P("B POS"), 0}, {P("B OCT"), 0},
          {P("B LEVEL"), 0}, {P("F1 CUT"), 0.5f}, {P("F1 RES"), 0.1f}, {P("DIST"), 0}, {P("SUB"), 0.2f}},
         {{P("A AMT"), S::Env2, 0.2f}},
         -0.5f},
        // PLUCK
        {"PLUCK BASS", "PLUCK",
         {{P("E1 SUSTAIN"), 0}, {P("E1 DECAY"), 0.45f}, {P("E1 RELEASE"), 0.25f}, {P("F1 CUT"), 0.3f},
          {P("F1 RES"), 0.3f}, {P("E2 DECAY"), 0.35f}},
         {{P("F1 CUT"), S::Env2, 0.45f}, {P("F1 CUT"), S::Accent, 0.1f}},
         5.0f},
        {"ORGAN BASS", "PLUCK",
         {{P("A POS"), 0}, {P("B POS"), 0}, {P("B OCT"), 1}, {P("B LEVEL"), 0.4f}, {P("SUB"), 0.5f},
          {P("F1"), 0}, {P("DIST"), 0}, {P("E1 RELEASE"), 0.15f}},
         {},
         -4.0f},
        {"FUNK SQUARE", "PLUCK",
         {{P("A POS"), 1}, {P("F1 CUT"), 0.35f}, {P("F1 RES"), 0.45f}, {P("E1 DECAY"), 0.5f},
          {P("E1 SUSTAIN"), 0.3f}, {P("E2 DECAY"), 0.3f}, {P("GLIDE"), 0.15f}},
         {{P("F1 CUT"), S::Env2, 0.4f}, {P("F1 CUT"), S::Accent, 0.15f}, {P("F1 CUT"), S::Velo, 0.1f}},
         -5.0f},
        {"STAB BASS", "PLUCK",
         {{P("A UNI"), 3}, {P("A DET"), 0.25f}, {P("B POS"), 0.6666667f}, {P("B OCT"), 1},
          {P("B LEVEL"), 0.4f}, {P("F1 CUT"), 0.35f}, {P("F1 RES"), 0.3f}, {P("E1 DECAY"), 0.4f},
          {P("E1 SUSTAIN"), 0.1f}, {P("E2 DECAY"), 0.3f}},
         {{P("F1 CUT"), S::Env2, 0.4f}},
         9.5f},
        {"DONK", "PLUCK",
         {{P("A POS"), 0.2f}, {P("B POS"), 0}, {P("B OCT"), 1}, {P("B SEMI"), 7}, {P("B LEVEL"), 0.3f},
          {P("F1 TYPE"), 0}, {P("F1 CUT"), 0.55f}, {P("F1 RES"), 0.3f}, {P("E1 DECAY"), 0.45f},
          {P("E1 SUSTAIN"), 0.2f}, {P("E1 RELEASE"), 0.2f}, {P("E3 DECAY"), 0.1f}, {P("DIST"), 0}},
         {{P("A SEMI"), S::Env3, 0.15f}},
         11.0f},
        // DIGITAL
        {"HOOVER", "DIGITAL",
         {{P("A UNI"), 7}, {P("A DET"), 0.5f}, {P("A WIDTH"), 0.8f}, {P("A WARP"), 4}, {P("A AMT"), 0.4f},
          {P("B POS"), 0.6666667f}, {P("B LEVEL"), 0.5f}, {P("F1 CUT"), 0.6f}, {P("F1 RES"), 0.1f},
          {P("GLIDE"), 0.4f}, {P("GLIDE MODE"), 1}, {P("CHORUS"), 1}, {P("CHO MIX"), 0.4f}},
         {{P("A AMT"), S::Lfo1, 0.3f}, {P("A DET"), S::ModWheel, 0.3f}},
         -6.0f},
        {"DIGI BASS", "DIGITAL",
         {{P("A WT"), 7}, {P("A POS"), 0.5f}, {P("F1 CUT"), 0.5f}, {P("F1 RES"), 0.3f},
          {P("E2 DECAY"), 0.4f}},
         {{P("A POS"), S::Env2, 0.4f}, {P("F1 CUT"), S::Env2, 0.2f}},
         -9.5f},
        {"CHIP BASS", "DIGITAL",
         {{P("A WT"), 1}, {P("A POS"), 0.5f}, {P("F1"), 0}, {P("DIST"), 0}, {P("SUB"), 0}, {P("GLIDE"), 0},
          {P("E1 RELEASE"), 0.1f}},
         {{P("A POS"), S::Lfo1, 0.2f}},
         -1.0f},
        {"SYNC BASS", "DIGITAL",
         {{P("A WT"), 2}, {P("A POS"), 0.5f}, {P("A WARP"), 1}, {P("A AMT"), 0.2f}, {P("F1 CUT"), 0.5f},
          {P("F1 RES"), 0.25f}, {P("E3 DECAY"), 0.4f}},
         {{P("A AMT"), S::Env3, 0.45f}, {P("F1 CUT"), S::Env2, 0.2f}},
         -4.0f},
        {"GRIT", "DIGITAL",
         {{P("A UNI"), 2}, {P("A DET"), 0.2f}, {P("DIST TYPE"), 3}, {P("DIST DRIVE"), 0.5f},
          {P("DIST MIX"), 0.7f}, {P("F1 CUT"), 0.45f}, {P("F1 RES"), 0.3f}},
         {{P("F1 CUT"), S::Env2, 0.3f}},
         -0.5f},
        // SYNTH
        {"WIDE SAW", "SYNTH",
         {{P("A UNI"), 5}, {P("A DET"), 0.35f}, {P("A WIDTH"), 1}, {P("F1 CUT"), 0.45f}, {P("F1 RES"), 0.2f},
          {P("CHORUS"), 1}, {P("CHO MIX"), 0.3f}},
         {{P("F1 CUT"), S::Env2, 0.3f}},
         -6.5f},
        {"ARP BASS", "SYNTH",
         {{P("ARP"), 1}, {P("ARP RATE"), 3}, {P("ARP OCT"), 1}, {P("ARP GATE"), 0.4f}, {P("F1 CUT"), 0.3f},
          {P("F1 RES"), 0.5f}, {P("E1 DECAY"), 0.4f}, {P("E1 SUSTAIN"), 0.2f}},
         {{P("F1 CUT"), S::Env2, 0.4f}, {P("F1 CUT"), S::Accent, 0.15f}},
         3.0f},
        {"MOOG", "SYNTH",
         {{P("F1 TYPE"), 6}, {P("F1 CUT"), 0.35f}, {P("F1 RES"), 0.4f}, {P("F1 DRIVE"), 0.3f},
          {P("B POS"), 0.6666667f}, {P("B OCT"), 0}, {P("B FINE"), 8}, {P("B LEVEL"), 0.5f}, {P("SUB"), 0.4f},
          {P("GLIDE"), 0.25f}},
         {{P("F1 CUT"), S::Env2, 0.35f}, {P("F1 CUT"), S::Accent, 0.1f}, {P("F1 RES"), S::ModWheel, 0.3f}},
         -7.5f},
        {"TECHNO RUMBLE", "SYNTH",
         {{P("A POS"), 0.3333333f}, {P("SUB"), 0.5f}, {P("F1 CUT"), 0.25f}, {P("F1 RES"), 0.3f},
          {P("REVERB"), 1}, {P("REV MIX"), 0.35f}, {P("REV SIZE"), 0.7f}, {P("REV DAMP"), 0.8f},
          {P("DIST TYPE"), 4}, {P("DIST DRIVE"), 0.5f}, {P("E1 DECAY"), 0.5f}, {P("E1 SUSTAIN"), 0.4f},
          {P("E1 RELEASE"), 0.4f}},
         {{P("F1 CUT"), S::Lfo1, 0.1f}},
         0.0f},
    };
}
// clang-format on

const std::vector<Row>* g_synth_rows = nullptr;
// These pointers are null until their table is built, and are set only inside a call_once, so read
// them through the accessors below, which make sure the build has finished first. They need no
// atomics: returning from call_once guarantees that the thread sees what the building thread
// wrote. Nothing deletes the tables, so a reference handed out stays valid up to the end of the
// process, even in destructors of static objects that run at exit.
const std::vector<Row>* g_bass_rows = nullptr;
// The finished sounds are kept apart from the rows they come from: the rows stay available as the
// short list of differences, while these hold a full set of values for each sound and can be used
// without the defaults at hand.
const std::vector<FactorySound>* g_synth = nullptr;
const std::vector<FactorySound>* g_bass = nullptr;
const std::vector<std::string>* g_names = nullptr;
// One flag for each build, with both row tables sharing the first. The builds nest: synth_sounds
// runs its lambda under g_synth_once and from there calls synth_rows, which takes g_rows_once.
// With one flag for everything, the inner call would wait for the outer one to finish and never
// return. The nesting goes one way only, from sounds to rows, and must stay so: make_rows may not
// ask for the finished sounds. The flags and the null pointers are set up as constants, so an
// accessor also works when called from another static object's constructor.
std::once_flag g_rows_once, g_synth_once, g_bass_once, g_names_once;

// Runs under g_rows_once and fills both row pointers in one go, so asking for the rows of one
// machine also builds those of the other. Call it only through that flag: a second run would put
// new tables behind the pointers while references to the old ones are still in use.
void make_rows() {
    // The returned vector is constructed directly in the heap object, without a copy of the whole
    // table. The pointer is assigned only when the table is complete.
    g_synth_rows = new std::vector<Row>(make_synth_rows());
    g_bass_rows = new std::vector<Row>(make_bass_rows());
}

}  // namespace

// The synthesizer's rows as written in the table, before any defaults are applied. If two threads
// come here first together, one builds and the other waits in call_once. If the build throws, for
// instance for lack of memory, the flag stays open, the exception reaches the caller and the next
// call tries again.
const std::vector<Row>& synth_rows() {
    std::call_once(g_rows_once, make_rows);
    return *g_synth_rows;
}

// The counterpart of synth_rows on the same flag: whichever of the two is called first builds both
// tables, and the other then finds its pointer already set.
const std::vector<Row>& bass_rows() {
    std::call_once(g_rows_once, make_rows);
    return *g_bass_rows;
}

// Makes one complete sound from each row, in row order, so position i in the result is row i. The
// steps for a row depend on their order: defaults first, then overrides, then the routing area
// cleared and filled, then the volume. Later steps win, so an override that pointed into the
// routing slots or at VOLUME would have no effect. `is_bass` only chooses the defaults; nothing
// checks that the rows belong to that machine, so the caller has to pass a matching pair, as
// synth_sounds and bass_sounds do. No rows give an empty list.
std::vector<FactorySound> build_presets(std::span<const Row> rows, bool is_bass) {
    using namespace sound::layout;
    // Fetched once before the loop and left unchanged; each sound starts from its own copy, so the
    // overrides of one row can't leak into the next.
    const sound::SoundParams defaults = default_params(is_bass);
    std::vector<FactorySound> out;
    // Room for one sound per row, so adding them never reallocates and moves the large value sets
    // already made.
    out.reserve(rows.size());
    for (const Row& row : rows) {
        // A new object for each row, which allows it to be moved from at the end of the loop body
        // without being reset.
        FactorySound s;
        s.values = defaults;
        // Overrides are applied in the order written, so if a row names the same index twice the
        // last value counts. An index past the end of the values is skipped without any sign of
        // it. For SUPERSAW this puts 7 at the index of A UNI and 0.4 at that of A DET, while a
        // knob the row doesn't mention keeps its default.
        for (const Override& o : row.overrides)
            if (o.index < s.values.size()) s.values[o.index] = o.value;
        // Clears every routing slot, five values each, so that a sound has only the routings of
        // its own row. Without this, routings in the defaults would show through in the slots a
        // row doesn't fill: ORGAN, which lists none, would play with the default ones. It has to
        // come before the loop below, which fills the slots from the front, and it is also what
        // leaves the last two values of each slot at zero.
        std::fill(s.values.begin() + ROUTINGS, s.values.begin() + ROUTINGS + 5 * ROUTING_SLOTS,
                  0.0f);
        // A row may list more routings than there are slots. Those past ROUTING_SLOTS are dropped
        // from the end without any message, so the bound keeps the writes below inside the routing
        // area, and a row's most important routings belong first. A row with fewer leaves the
        // remaining slots at the zeros just written.
        const std::size_t n = std::min(row.routings.size(), ROUTING_SLOTS);
        // Slot k starts at ROUTINGS + 5 * k and takes source, destination and amount in that
        // order, though the row gives the destination first. SUPERSAW's first routing, A DET from
        // ModWheel by 0.3, goes to offsets 0, 1 and 2 as the number of ModWheel, the index of A
        // DET and 0.3. Its second, F1 CUT from Macro1, starts at offset 5, and its third at offset
        // 10. Offsets 3 and 4 of each slot are not written here and stay zero.
        for (std::size_t k = 0; k < n; ++k) {
            const Routing& r = row.routings[k];
            // The source is stored as the number of its enumerator, since a sound is one flat run
            // of floats. Renumbering ModSource carries these tables along, because the rows name
            // the enumerators, but not sets of values that were saved with the old numbers.
            s.values[ROUTINGS + 5 * k] = static_cast<float>(r.source);
            // The destination is an index into this same set of values, held as a float. A float
            // represents whole numbers exactly up to 16777216, so an index of this size comes back
            // unchanged when converted to an integer again.
            s.values[ROUTINGS + 5 * k + 1] = static_cast<float>(r.destination);
            // The amount keeps its sign and size as the row gives them; there is no clamping at
            // this point.
            s.values[ROUTINGS + 5 * k + 2] = r.amount;
        }
        // Written last, so the row's volume field is the one place that sets a factory sound's
        // volume. It goes in as it stands, without scaling: SUPERSAW gets -3.0 and STAB BASS 9.5.
        // A 0.0, as in RISER, is a volume like the others and does not mean that the default is
        // kept. The name is looked up through param directly and not through P, so here the
        // compiler is free to leave the lookup to run time.
        s.values[param("VOLUME")] = row.volume;
        // Name and category play no part in the values; categories() later groups the sounds by
        // the category text, so the spelling has to match exactly between rows that belong
        // together.
        s.name = row.name;
        s.category = row.category;
        // Moved, not copied, as a sound carries its whole set of values; `s` is not used again
        // before the next turn makes a new one.
        out.push_back(std::move(s));
    }
    return out;
}

// Built once for the life of the process, however many threads ask first.
const std::vector<FactorySound>& synth_sounds() {
    // The first caller builds while others wait; later calls only test the flag. The lambda goes
    // through synth_rows, so the rows needn't have been requested before. If building fails with
    // an exception, the pointer is still null and the flag still open, and the next call starts
    // over.
    std::call_once(g_synth_once, [] {
        g_synth = new std::vector<FactorySound>(build_presets(synth_rows(), false));
    });
    // Reached only after a build has succeeded, here or in another thread, so the pointer is not
    // null. The caller gets a reference to the shared table, not a copy, and must not delete it.
    return *g_synth;
}

// As synth_sounds, with its own flag and with `true` for the bass's defaults. The two calls to
// build_presets are where rows and defaults are paired, so the flag passed here has to stay in
// step with the rows beside it. Building the bass's sounds doesn't build the synthesizer's sounds,
// though it does make both row tables if they are not there yet.
const std::vector<FactorySound>& bass_sounds() {
    std::call_once(g_bass_once, [] {
        g_bass = new std::vector<FactorySound>(build_presets(bass_rows(), true));
    });
    return *g_bass;
}

// Lists the categories of one machine without repeats, in the order in which they first occur in
// its table. For the bass that gives ACID, SUB, REESE, WOBBLE, FM, PLUCK, DIGITAL, SYNTH. The list
// follows from the rows, so a new category needs no entry anywhere else, and a misspelt one
// appears as a category of its own. PLUCK occurs in both machines, but each call looks at one
// table only. Unlike the tables, the result is not kept: each call allocates a new vector that
// belongs to the caller.
std::vector<std::string> categories(bool is_bass) {
    std::vector<std::string> out;
    // Both branches yield a reference to a table of the same type, so the loop walks the shared
    // table without copying it, and only the chosen machine's sounds are built if this is their
    // first use. The search through `out` is linear, which costs little with eight categories for
    // each machine, and it keeps the table's order where a sorted set would lose it.
    for (const FactorySound& s : is_bass ? bass_sounds() : synth_sounds())
        if (std::find(out.begin(), out.end(), s.category) == out.end()) out.push_back(s.category);
    return out;
}

// The 50 drum sound names, five kits of ten voices, each a kit and a voice joined by a space. The
// kit is the outer loop, so a name's position is kit * 10 + voice, both counted from 0: 909 HAT CL
// is kit 2 and voice 7, so position 27, and LO-FI CYMBAL is the last at 49. A voice added to the
// list changes the factor 10 and so moves the names of every kit after the first, while a kit
// added at the end leaves the existing positions alone.
const std::vector<std::string>& sound_names() {
    std::call_once(g_names_once, [] {
        static constexpr std::string_view KITS[] = {"KESTRUNE", "808", "909", "ELECTRO", "LO-FI"};
        static constexpr std::string_view VOICES[] = {"KICK",   "SNARE",  "CLAP", "RIM",
                                                      "TOM LO", "TOM HI", "PERC", "HAT CL",
                                                      "HAT OP", "CYMBAL"};
        // Filled through a local pointer and put in g_names only when complete, so the global
        // never points to a half-made list.
        auto* names = new std::vector<std::string>();
        for (const auto kit : KITS)
            for (const auto voice : VOICES)
                names->push_back(std::string(kit) + " " + std::string(voice));
        g_names = names;
    });
    return *g_names;
}

// Calls each accessor just to have its table built and throws the results away. Afterwards
// synth_sounds, bass_sounds, sound_names and the two row accessors do no more than test a flag and
// return a reference, with no allocation and no wait for another thread's build, which matters to
// a caller with a deadline, such as an audio thread. The rows need no line of their own, since the
// sounds pull them in. A new table built on first use belongs in this list too. Calling it again
// does no harm, and categories() still allocates on every call.
void build_tables() {
    (void)wavetable::bank();
    (void)ks_devices::dsp::halfband_blackman();
    (void)synth_sounds();
    (void)bass_sounds();
    (void)sound_names();
}

}  // namespace ks_engine::machines::factory
