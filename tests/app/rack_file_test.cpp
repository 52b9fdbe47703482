// The rack's settings as settings.toml keeps them: a fresh rack's factory
// patterns, its empty steps and its factory sounds are left out of the
// file, and what the user changed stays in it; reading the file and
// bringing the rack into shape gives back the same settings either way.
// An older file that holds everything written out still reads the same.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/machines/note_patterns.hpp"
#include "app/machines/rack_setup.hpp"
#include "app/machines/rack_state.hpp"
#include "app/settings_save/settings_save.hpp"
#include "common/test_env.hpp"
#include "core/settings/storage/storage.hpp"

namespace {

namespace km = kestruneplayer::machines;
namespace nm = kestruneplayer::note_machines;
namespace st = ks_core::settings;
using nm::NoteMachineKey;

constexpr NoteMachineKey MACHINES[] = {NoteMachineKey::Bass, NoteMachineKey::Synth,
                                       NoteMachineKey::Seq};

// The settings as the rack holds them once it has started.
void into_shape(st::Settings& s) {
    km::normalize_rack(s.rack, s.midi.mappings);
    for (const NoteMachineKey m : MACHINES)
        nm::normalize_machine(nm::machine_settings(s.rack, m), m);
}

st::Settings shaped() {
    st::Settings s;
    into_shape(s);
    return s;
}

// Written as the application writes its file, read back and brought into
// shape.
struct FileRound {
    std::string text;
    st::Settings back;
};

FileRound through_the_file(const st::Settings& s, bool compact = true) {
    st::Settings copy = s;
    if (compact) km::compact_rack_for_file(copy);
    auto text = st::serialize_settings(copy);
    EXPECT_TRUE(text);
    auto parsed = st::toml::parse(*text);
    EXPECT_TRUE(parsed);
    auto read = st::deserialize_value(*parsed);
    EXPECT_TRUE(read) << (read ? "" : read.error().message);
    FileRound out{*text, read ? *read : st::Settings{}};
    into_shape(out.back);
    return out;
}

std::size_t lines(const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
}

TEST(RackFile, AFreshRackIsASmallFileThatReadsBackTheSame) {
    const st::Settings s = shaped();
    const FileRound unchanged_rack = through_the_file(s, false);
    const FileRound round = through_the_file(s);
    EXPECT_EQ(round.back, s);
    EXPECT_EQ(unchanged_rack.back, s);
    // The rack written out as it plays runs past a megabyte; made compact,
    // the file is a few kilobytes (most of them the two machines' current
    // sounds, a value a line, and the other sections' keys).
    RecordProperty("rack_written_out_bytes", std::to_string(unchanged_rack.text.size()));
    RecordProperty("rack_written_out_lines", std::to_string(lines(unchanged_rack.text)));
    RecordProperty("file_bytes", std::to_string(round.text.size()));
    RecordProperty("file_lines", std::to_string(lines(round.text)));
    EXPECT_GT(unchanged_rack.text.size(), 1'300'000u);
    EXPECT_GT(lines(unchanged_rack.text), 110'000u);
    EXPECT_LT(round.text.size(), 32'000u) << round.text.substr(0, 4000);
    EXPECT_LT(lines(round.text), 3'000u);
}

TEST(RackFile, WhatTheUserChangedStaysAndReadsBackTheSame) {
    struct Case {
        const char* what;
        void (*change)(st::Settings&);
    };
    const Case cases[] = {
        {"a drum hit at the end of the last pattern",
         [](st::Settings& s) { s.rack.drum.patterns[39].rows[9][127] = '5'; }},
        {"every drum pattern cleared",
         [](st::Settings& s) {
             for (auto& p : s.rack.drum.patterns)
                 for (auto& row : p.rows) row.assign(km::ROW_STEPS, '0');
         }},
        {"a bass step in the middle of pattern 20",
         [](st::Settings& s) {
             s.rack.bass.patterns[20].notes[31].on = true;
             s.rack.bass.patterns[20].notes[31].note = 40;
         }},
        {"every synthesizer pattern cleared",
         [](st::Settings& s) {
             for (auto& p : s.rack.synth.patterns) {
                 p = st::NotePatternSettings{};
                 p.notes.resize(64);
             }
         }},
        {"a factory preset changed, one removed, one renamed",
         [](st::Settings& s) {
             s.rack.bass.presets.at("A1")[3] += 0.125f;
             s.rack.bass.presets.erase("A2");
             s.rack.bass.preset_meta.erase("A2");
             s.rack.synth.preset_meta.at("A3").name = "MINE";
         }},
        {"a knob turned to minus zero",
         [](st::Settings& s) { s.rack.drum.channels[0].pan = -0.0f; }},
        {"the sequencer's pattern length",
         [](st::Settings& s) { s.rack.seq.patterns[39].steps = 32; }},
    };
    for (const Case& c : cases) {
        st::Settings s = shaped();
        c.change(s);
        const FileRound round = through_the_file(s);
        EXPECT_EQ(round.back, s) << c.what;
        // A second save of what was read writes the same file.
        EXPECT_EQ(through_the_file(round.back).text, round.text) << c.what;
    }
}

TEST(RackFile, APresetRemovedStaysRemovedAndAFactorySoundKeptStaysListed) {
    st::Settings s = shaped();
    ASSERT_TRUE(s.rack.bass.presets.contains("A2"));
    s.rack.bass.presets.erase("A2");
    s.rack.bass.preset_meta.erase("A2");
    st::Settings file = s;
    km::compact_rack_for_file(file);
    EXPECT_TRUE(file.rack.bass.presets.empty());
    EXPECT_FALSE(file.rack.bass.factory_presets.empty());
    EXPECT_EQ(std::count(file.rack.bass.factory_presets.begin(),
                         file.rack.bass.factory_presets.end(), "A2"),
              0);
    // Made compact twice (a run whose rack never started saves what it
    // read): the same.
    st::Settings again = file;
    km::compact_rack_for_file(again);
    EXPECT_EQ(again, file);
}

TEST(RackFile, AnOlderFileWithEverythingWrittenOutReadsTheSame) {
    // The file as earlier versions wrote it: every key, every pattern and
    // every preset.
    const st::Settings s = shaped();
    auto text = st::serialize_settings(s);
    ASSERT_TRUE(text);
    auto parsed = st::toml::parse(*text);
    ASSERT_TRUE(parsed);
    auto read = st::deserialize_value(*parsed);
    ASSERT_TRUE(read);
    st::Settings back = *read;
    into_shape(back);
    EXPECT_EQ(back, s);
    EXPECT_EQ(through_the_file(back).back, s);
}

TEST(RackFile, TheApplicationsWriterWritesTheCompactFile) {
    ks_test::TempDir dir;
    const auto path = dir.path() / "settings.toml";
    const st::Settings s = shaped();
    auto writer = kestruneplayer::settings_save::start_writer();
    ASSERT_FALSE(kestruneplayer::settings_save::save_snapshot(s, path, writer).has_value());
    writer.close();
    auto loaded = st::load(path);
    ASSERT_FALSE(loaded.message) << *loaded.message;
    EXPECT_LT(std::filesystem::file_size(path), 32'000u);
    into_shape(loaded.settings);
    EXPECT_EQ(loaded.settings, s);
}

}  // namespace
