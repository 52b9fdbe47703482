/*
 * Checks the plugin references and their text forms, the category test for instruments and the
 * list of the host's own devices. The cases are plain values and touch no files, so the paths in
 * them need not exist. A failing table row prints its input, which tells the rows apart.
 */
#include <gtest/gtest.h>

#include "plugins/plugin_ref.hpp"

namespace {

using ks_plugins::PluginFormat;

// Vst2 is the fallback for whatever fits no other format, the empty path included. The vst3
// extension counts in either case and before a trailing slash, but the kestrune names must match
// exactly: a capital K or a trailing space gives Vst2.
TEST(PluginRef, FormatIsGuessedFromTheLastComponent) {
    const struct {
        const char* path;
        PluginFormat format;
    } cases[] = {
        {"/x/Echo.VST3", PluginFormat::Vst3},
        {"/x/Echo.vst3", PluginFormat::Vst3},
        {"/x/Echo.vst3/", PluginFormat::Vst3},
        {"/x/.vst3", PluginFormat::Vst2},  // only a dot and an extension
        {"/x/Echo", PluginFormat::Vst2},
        {"/x/Echo.vst", PluginFormat::Vst2},
        {"/x/Echo.so", PluginFormat::Vst2},
        {"..", PluginFormat::Vst2},
        {"", PluginFormat::Vst2},
        {"kestrune:gate", PluginFormat::Native},
        {"Kestrune:gate", PluginFormat::Vst2},
        {"kestrune:gate ", PluginFormat::Vst2},
        {"kestrune:voice", PluginFormat::Native},
    };
    for (const auto& c : cases) EXPECT_EQ(ks_plugins::guess_format(c.path), c.format) << c.path;
}

TEST(PluginRef, ClassIdsReadBackFromTheirText) {
    ks_plugins::ClassId id{};
    // Sixteen different bytes, so a swapped order would show in the text.
    for (uint8_t i = 0; i < 16; ++i) id[i] = i;
    const ks_plugins::PluginRef ref{"/x/a.vst3", id, PluginFormat::Vst3};
    EXPECT_EQ(ks_plugins::class_id_hex(ref), "000102030405060708090A0B0C0D0E0F");
    EXPECT_EQ(ks_plugins::class_id_from_hex("000102030405060708090a0b0c0d0e0f"), id);
    // An id is exactly 32 hex digits: one fewer, one more or a letter such as G gives nullopt, not
    // a partial id.
    EXPECT_EQ(ks_plugins::class_id_from_hex(std::string(31, '0')), std::nullopt);
    EXPECT_EQ(ks_plugins::class_id_from_hex(std::string(33, '0')), std::nullopt);
    EXPECT_EQ(ks_plugins::class_id_from_hex("0G0102030405060708090A0B0C0D0E0F"), std::nullopt);
    EXPECT_EQ(ks_plugins::class_id_hex(
                  ks_plugins::PluginRef{"/x/a.so", std::nullopt, PluginFormat::Vst2}),
              std::nullopt);
}

// The text is split at "|" and the whole first part compared without regard to case, so
// "Instruments" fails although it begins with the right word.
TEST(PluginRef, OnlyAFirstCategoryOfInstrumentMakesAnInstrument) {
    const struct {
        const char* categories;
        bool instrument;
    } cases[] = {{"Instrument|Synth", true}, {"INSTRUMENT", true},    {"Fx|Instrument", false},
                 {"Instruments", false},     {"Instrumental", false}, {"", false}};
    for (const auto& c : cases) {
        ks_plugins::PluginClass cls;
        cls.categories = c.categories;
        EXPECT_EQ(ks_plugins::vst3::is_instrument_category(cls), c.instrument) << c.categories;
    }
}

TEST(PluginRef, OwnDevicesAreListedInTheirOrder) {
    const auto devices = ks_plugins::own_devices();
    // Stops the test on a wrong count, before the loop indexes the four entries.
    ASSERT_EQ(devices.size(), 4u);
    const char* ids[] = {"kestrune:distortion", "kestrune:gate", "kestrune:repeat",
                         "kestrune:voice"};
    const char* names[] = {"KestruneDistortion", "KestruneGate", "KestruneRepeat", "KestruneVoice"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(devices[i].first.path, ids[i]);
        EXPECT_EQ(devices[i].first.format, PluginFormat::Native);
        EXPECT_FALSE(devices[i].first.class_id);
        EXPECT_EQ(devices[i].second, names[i]);
    }
}

}  // namespace
