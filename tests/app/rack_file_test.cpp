// The rack's settings as settings.toml keeps them: a fresh rack's factory
// patterns, its empty steps and its factory sounds are left out of the
// file, and what the user changed stays in it; reading the file and
// bringing the rack into shape gives back the same settings either way.
// An older file that holds everything written out still reads the same.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/chatbot/bot.hpp"
#include "app/chatbot/bot_settings.hpp"
#include "app/machines/note_patterns.hpp"
#include "app/machines/rack_setup.hpp"
#include "app/machines/rack_state.hpp"
#include "app/settings_save/settings_save.hpp"
#include "common/captured_log.hpp"
#include "common/test_env.hpp"
#include "core/settings/codec.hpp"
#include "core/settings/storage/storage.hpp"
#include "engine/machines/sound/layout.hpp"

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

// The settings `text` reads back as, in the shape they are compared in;
// none, with the failure recorded, when it does not parse or read.
std::optional<st::Settings> read_back(const std::string& text) {
    auto parsed = st::toml::parse(text);
    EXPECT_TRUE(parsed);
    if (!parsed) return std::nullopt;
    auto read = st::deserialize_value(*parsed);
    EXPECT_TRUE(read) << (read ? "" : read.error().message);
    if (!read) return std::nullopt;
    st::Settings back = *read;
    into_shape(back);
    return back;
}

// `compact` false: the file as earlier versions wrote it, every key of the
// rack as it plays.
FileRound through_the_file(const st::Settings& s, bool compact = true) {
    st::Settings copy = s;
    if (compact) km::compact_rack_for_file(copy);
    std::optional<st::WritingDefaults> every_key;
    if (!compact) every_key.emplace();
    auto text = st::serialize_settings(copy);
    every_key.reset();
    EXPECT_TRUE(text);
    const auto back = read_back(*text);
    return FileRound{*text, back ? *back : st::Settings{}};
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
    // the file holds a few lines: the looper's layout and the machines'
    // sound format, no slot, channel, pattern or knob.
    RecordProperty("rack_written_out_bytes", std::to_string(unchanged_rack.text.size()));
    RecordProperty("rack_written_out_lines", std::to_string(lines(unchanged_rack.text)));
    RecordProperty("file_bytes", std::to_string(round.text.size()));
    RecordProperty("file_lines", std::to_string(lines(round.text)));
    EXPECT_GT(unchanged_rack.text.size(), 1'300'000u);
    EXPECT_GT(lines(unchanged_rack.text), 110'000u);
    EXPECT_LT(lines(round.text), 20u) << round.text;
    for (const char* absent : {"[[rack.looper.slots]]", "[[rack.drum.channels]]", "knobs", "patterns",
                               "col_level", "col_mute", "col_solo"})
        EXPECT_EQ(round.text.find(absent), std::string::npos) << absent << "\n" << round.text;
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
    // every preset, the knobs as lists.
    st::Settings s = shaped();
    s.rack.bass.knobs[3] = 0.5f;
    std::optional<std::string> text;
    {
        const st::WritingDefaults every_key;
        text = st::serialize_settings(s).value_or("");
    }
    ASSERT_NE(text->find("knobs = [\n"), std::string::npos);
    const auto read = read_back(*text);
    ASSERT_TRUE(read);
    st::Settings back = *read;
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

// ------------------------------------------------------------ knobs by name

namespace {

namespace sl = ks_engine::machines::sound::layout;

std::vector<float> default_knobs(NoteMachineKey m) {
    return sl::default_values(static_cast<ks_engine::machines::NoteMachineKey>(m));
}

}  // namespace

// Every value of a machine's sound has a name of its own in the file, so
// that no two knobs land on one key and none is left without one.
TEST(RackFile, EveryKnobOfEachMachineHasANameOfItsOwn) {
    for (const NoteMachineKey m : MACHINES) {
        const auto& names = nm::knob_names(m);
        EXPECT_EQ(names.size(), default_knobs(m).size());
        std::set<std::string> seen;
        for (const auto& n : names) {
            EXPECT_TRUE(seen.insert(n).second) << n;
            EXPECT_FALSE(n.empty());
            EXPECT_EQ(n.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos) << n;
        }
    }
    // The names a person finds in the file, as the panels show the knobs.
    EXPECT_EQ(nm::knob_index(NoteMachineKey::Synth, "f1_cut"), sl::param("F1 CUT"));
    EXPECT_EQ(nm::knob_index(NoteMachineKey::Bass, "accent"), 74u);
    EXPECT_EQ(nm::knob_index(NoteMachineKey::Synth, "velo"), 74u);
    EXPECT_EQ(nm::knob_index(NoteMachineKey::Synth, "mod_1_source"), sl::ROUTINGS);
    EXPECT_EQ(nm::knob_index(NoteMachineKey::Synth, "l2_path_points"), sl::PATHS + sl::PATH_VALUES);
    EXPECT_EQ(nm::knob_index(NoteMachineKey::Synth, "effect_order_9"), sl::SOUND_VALUES - 1);
    EXPECT_EQ(nm::knob_index(NoteMachineKey::Seq, "out_ch"), 2u);
    EXPECT_FALSE(nm::knob_index(NoteMachineKey::Seq, "f1_cut"));
}

TEST(RackFile, KnobsTurnedAreWrittenByNameAndReadBackTheSame) {
    struct Case {
        const char* what;
        NoteMachineKey machine;
        std::size_t index;
        float value;
        const char* line;  // under [rack.<machine>.knobs]
    };
    const Case cases[] = {
        {"the bass's filter", NoteMachineKey::Bass, sl::param("F1 CUT"), 0.25f, "f1_cut = 0.25"},
        {"a routing's amount", NoteMachineKey::Synth, sl::ROUTINGS + 5 * 3 + 2, -0.5f, "mod_4_amount = -0.5"},
        {"a step of an LFO's table", NoteMachineKey::Synth, sl::STEP_TABLES + 16 + 4, 0.125f, "l2_step_5 = 0.125"},
        {"the sequencer's gate", NoteMachineKey::Seq, 0, 0.75f, "gate = 0.75"},
        {"a knob turned to minus zero", NoteMachineKey::Synth, sl::param("A PAN"), -0.0f, "a_pan = -0.0"},
    };
    for (const Case& c : cases) {
        st::Settings s = shaped();
        auto& machine = nm::machine_settings(s.rack, c.machine);
        ASSERT_LT(c.index, machine.knobs.size()) << c.what;
        machine.knobs[c.index] = c.value;
        const FileRound round = through_the_file(s);
        EXPECT_EQ(round.back, s) << c.what;
        const auto& back = nm::machine_settings(round.back.rack, c.machine).knobs[c.index];
        EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << c.what;
        const std::string table = std::string("[rack.") +
                                  (c.machine == NoteMachineKey::Bass    ? "bass"
                                   : c.machine == NoteMachineKey::Synth ? "synth"
                                                                        : "seq") +
                                  ".knobs]\n" + c.line + "\n";
        EXPECT_NE(round.text.find(table), std::string::npos) << c.what << "\n" << round.text;
        EXPECT_EQ(round.text.find("knobs = ["), std::string::npos) << c.what;
        EXPECT_EQ(through_the_file(round.back).text, round.text) << c.what;
    }
}

// A knob name this version does not know (misspelt, or a newer version's)
// is logged as such and left out at the next save; the knobs beside it are
// read. A knob whose value is damaged is left to its default by the loader
// with its usual notice.
TEST(RackFile, AnUnknownKnobNameIsLoggedAndTheOthersRead) {
    ks_test::TempDir dir;
    const auto path = dir.path() / "settings.toml";
    {
        std::ofstream out(path);
        out << "version = 1\n\n[rack.synth]\nsound = 4\n\n[rack.synth.knobs]\nf1_cut = 0.25\nf1_cutt = 0.5\n"
               "f1_res = \"high\"\n";
    }
    std::string log;
    st::Settings loaded;
    std::optional<std::string> message;
    {
        ks_test::CapturedLog captured;
        auto r = st::load(path);
        message = r.message;
        loaded = std::move(r.settings);
        into_shape(loaded);
        log = captured.text();
    }
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("rack.synth.knobs.f1_res"), std::string::npos) << *message;
    EXPECT_NE(log.find("the setting `rack.synth.knobs.f1_cutt` is not known to this version and is left out "
                       "when the settings are saved"),
              std::string::npos)
        << log;
    std::vector<float> want = default_knobs(NoteMachineKey::Synth);
    want[sl::param("F1 CUT")] = 0.25f;
    EXPECT_EQ(loaded.rack.synth.knobs, want);
    EXPECT_TRUE(loaded.rack.synth.knobs_by_name.empty());
    const FileRound round = through_the_file(loaded);
    EXPECT_NE(round.text.find("[rack.synth.knobs]\nf1_cut = 0.25\n\n"), std::string::npos) << round.text;
    EXPECT_EQ(round.text.find("f1_cutt"), std::string::npos);
}

// A fresh program with two things changed writes a file of a few lines: no
// empty looper slot, input strip, voice or part lane, no list of knob
// values, no bot system text it never changed; read back and brought into
// shape, it is the same program.
TEST(RackFile, AFreshProgramWithTwoChangesWritesAShortFile) {
    st::Settings s = shaped();
    s.ui.language = "de";
    s.rack.bass.knobs[sl::param("F1 RES")] = 0.625f;
    // The bot's card fills a blank system text with the Club host text.
    s.chat.bot.system_prompt = std::string(kestruneplayer::chatbot::CLUB_HOST);
    st::Settings file = s;
    kestruneplayer::settings_save::for_file(file);
    auto text = st::serialize_settings(file);
    ASSERT_TRUE(text);
    EXPECT_LT(lines(*text), 25u) << *text;
    for (const char* absent : {"[[rack.looper.slots]]", "[[inputs.slots]]", "[[inputs.voices]]",
                               "[[parts.lanes]]", "system_prompt", "knobs = [", "[[rack.drum.channels]]"})
        EXPECT_EQ(text->find(absent), std::string::npos) << absent << "\n" << *text;
    EXPECT_NE(text->find("language = \"de\""), std::string::npos) << *text;
    EXPECT_NE(text->find("[rack.bass.knobs]\nf1_res = 0.625\n"), std::string::npos) << *text;

    const auto read = read_back(*text);
    ASSERT_TRUE(read);
    st::Settings back = *read;
    // The blank text the file leaves is the Club host text again.
    EXPECT_TRUE(back.chat.bot.system_prompt.empty());
    EXPECT_TRUE(kestruneplayer::chatbot::fill_blank_prompt(back.chat.bot));
    EXPECT_EQ(back, s);

    // A system text of the person's own, or another template, stays in the file.
    for (const std::string_view own : {std::string_view("Talk like a pirate."), kestruneplayer::chatbot::MUSIC_NERD}) {
        st::Settings mine = s;
        mine.chat.bot.system_prompt = std::string(own);
        kestruneplayer::settings_save::for_file(mine);
        EXPECT_EQ(mine.chat.bot.system_prompt, own);
        auto mine_text = st::serialize_settings(mine);
        ASSERT_TRUE(mine_text);
        EXPECT_NE(mine_text->find("system_prompt = "), std::string::npos);
    }
}
