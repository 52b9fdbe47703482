// A note machine's files on the UI side: asked of the loader once per
// path, a result for a path no longer wanted dropped, the sample and table
// choosers, and sound files read off the UI thread.

#include <gtest/gtest.h>

#include "app/machines/rack_update.hpp"
#include "app/machines/sounds.hpp"
#include "common/test_env.hpp"
#include "engine/machines/sound/layout.hpp"
#include "rack_rig.hpp"
#include "wav_bytes.hpp"

namespace {

namespace km = kestruneplayer::machines;
namespace ks = kestruneplayer::sounds;
namespace fs = std::filesystem;
using kestruneplayer::note_machines::NoteMachineKey;
using ks_test::rack::RackRig;
using ks_test::rack::kcmd::SetSample;
using ks_test::rack::kcmd::SetWavetable;

TEST(SoundAssets, FilesAreAskedForOnceAndAResultNoLongerWantedIsDropped) {
    const ks_test::TempDir dir("ks-sound-assets");
    const fs::path table = dir.path() / "Table.wav";
    const fs::path other = dir.path() / "Other.wav";
    ks_test::write_file(table, ks_test::wav_bytes(4096, nullptr));
    ks_test::write_file(other, ks_test::wav_bytes(4096, nullptr));
    ASSERT_TRUE(ks_test::rack::sox_tone(dir.path() / "Hit.wav", 0.25));
    RackRig rig;
    rig.first_frame();
    auto& synth = rig.settings.rack.synth;
    // Table B for a sound without tables: A stays empty.
    ks::choose_wavetable(rig.ctx, NoteMachineKey::Synth, 1, {table});
    EXPECT_EQ(synth.meta.tables, (std::vector<std::string>{"", table.string()}));
    EXPECT_EQ(synth.knobs[ks_engine::machines::sound::layout::OSC_B], 9.0f);
    // Replaced before it came: only the second table reaches the rack.
    ks::choose_wavetable(rig.ctx, NoteMachineKey::Synth, 1, {other});
    rig.frame_after_loads();
    auto tables = rig.port->of<SetWavetable>();
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0]->index, 1u);
    EXPECT_EQ(tables[0]->machine, 1);
    ASSERT_TRUE(tables[0]->table);
    EXPECT_EQ(rig.state.assets[1].tables[1], tables[0]->table);
    // A result for the path replaced is dropped without a word, even one
    // that says it failed.
    rig.port->sent.clear();
    km::SoundAssetResult late{1, 1, table.string(), 1, std::unexpected("no audio"),
                              std::unexpected(std::string()), {}};
    km::apply_loader_result(rig.ctx, std::move(late));
    EXPECT_TRUE(rig.port->sent.empty());
    EXPECT_TRUE(rig.services.errors.empty());
    // Nothing new to load when the paths stay.
    ks::load_sound_assets(rig.ctx, NoteMachineKey::Synth);
    EXPECT_EQ(rig.state.loader.pending(), 0u);

    // The sample: "C MODE" goes to SAMPLE when off, and is left when on.
    synth.knobs[32] = 0.0f;
    ks::choose_sample(rig.ctx, NoteMachineKey::Synth, {dir.path() / "Hit.wav"});
    EXPECT_EQ(synth.knobs[32], 1.0f);
    rig.frame_after_loads();
    const auto samples = rig.port->of<SetSample>();
    ASSERT_EQ(samples.size(), 1u);
    ASSERT_TRUE(samples[0]->sample);
    EXPECT_EQ(samples[0]->sample->frames(), 12000u);
    EXPECT_EQ(rig.state.assets[1].overview.size(), 160u);
    synth.knobs[32] = 2.0f;
    ks::choose_sample(rig.ctx, NoteMachineKey::Synth, {dir.path() / "missing.wav"});
    EXPECT_EQ(synth.knobs[32], 2.0f);
    rig.frame_after_loads();
    ASSERT_EQ(rig.services.errors.size(), 1u);
    EXPECT_EQ(rig.services.errors[0], "Could not load missing.wav: No such file or directory");

    // An emptied path removes the table at once.
    rig.port->sent.clear();
    synth.meta.tables[1].clear();
    ks::load_sound_assets(rig.ctx, NoteMachineKey::Synth);
    tables = rig.port->of<SetWavetable>();
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_FALSE(tables[0]->table);
    EXPECT_FALSE(rig.state.assets[1].tables[1]);
}

TEST(SoundFiles, AFileForTheOtherMachineIsRefusedWithItsNotice) {
    const ks_test::TempDir dir("ks-sound-files");
    ks_test::write_file(dir.path() / "bass.kssound",
                        R"({"machine": "bass", "version": 4, "meta": {"name": "LOW"}, "numbers": [0.5]})");
    ks_test::write_file(dir.path() / "broken.kssound", "{");
    RackRig rig;
    rig.first_frame();
    ks::open_sound_file(rig.ctx, NoteMachineKey::Synth, {dir.path() / "bass.kssound"});
    rig.frame_after_loads();
    ASSERT_EQ(rig.services.errors.size(), 1u);
    EXPECT_EQ(rig.services.errors[0], "Could not open the sound: it is a sound for KESTRUNEBASS");
    ks::open_sound_file(rig.ctx, NoteMachineKey::Bass, {dir.path() / "bass.kssound"});
    rig.frame_after_loads();
    EXPECT_EQ(rig.settings.rack.bass.meta.name, "LOW");
    EXPECT_EQ(rig.settings.rack.bass.knobs[0], 0.5f);
    EXPECT_EQ(rig.settings.rack.bass.knobs.size(), 546u);
    ks::open_sound_file(rig.ctx, NoteMachineKey::Bass, {dir.path() / "broken.kssound"});
    rig.frame_after_loads();
    ASSERT_EQ(rig.services.errors.size(), 2u);
    EXPECT_EQ(rig.services.errors[1].rfind("Could not open the sound: ", 0), 0u);
    EXPECT_EQ(rig.settings.rack.bass.meta.name, "LOW");
}

}  // namespace
