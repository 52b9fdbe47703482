// The written text of the sections audio, playback, tags, dynamics, eq, fx,
// stems, remote, updates, export, radio, dj, inputs and chat, byte for byte,
// and that each text reads back to the record on both routes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "core/settings/away_rest.hpp"
#include "core/settings/sections/sections.hpp"
#include "core/settings/storage/secret.hpp"
#include "core/settings/storage/storage.hpp"

#include "common/test_paths.hpp"

namespace ks = ks_core::settings;
namespace fs = std::filesystem;

namespace {

// The text of one section written as the settings writer writes it.
template <class T>
std::string section_text(std::string_view key, const T& rec) {
    ks::TomlDocument doc;
    auto r = ks::write_value<T>(doc, ks::TomlDocument::ROOT, key, rec);
    // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns a string. After a failure the text of the unfinished document is still
    // returned.
    EXPECT_TRUE(r.has_value());
    return doc.print();
}

// The section read back from its text on both routes equals `rec`.
template <class T>
void reads_back(std::string_view key, const std::string& text, const T& rec) {
    // A failed ASSERT leaves this helper only; the calling test goes on with its next statement.
    auto parsed = ks::toml::parse(text);
    ASSERT_TRUE(parsed) << parsed.error().message << "\n" << text;
    const auto& root = *parsed->table();
    auto it = root.find(key);
    ASSERT_NE(it, root.end()) << key;
    // The same parsed value goes through both routes, and both must give a record equal to rec.
    for (auto route : {ks::Route::Value, ks::Route::Document}) {
        auto back = ks::deserialize<T>(it->second, route);
        ASSERT_TRUE(back) << back.error().display();
        // Compares with the record's own ==, so a record holding a NaN can't pass here: NaN is not
        // equal to itself.
        EXPECT_TRUE(*back == rec) << key;
    }
}

template <class T>
void golden(std::string_view key, const T& rec, const std::string& want) {
    // The text is read back as it was written, not taken from want, so a wrong layout and a failed
    // reading show up as separate failures.
    const std::string text = section_text(key, rec);
    EXPECT_EQ(text, want);
    reads_back(key, text, rec);
}

// A strip that holds nothing but its name.
std::string plain_strip(std::string_view group, std::string_view name) {
    // The group is "slots" or "voices", the two lists of strips in the inputs section. The text
    // starts with the line break that leaves a blank line before a table, so strips can be joined
    // end to end. There is no device line, as a strip without a device leaves that key out.
    return "\n[[inputs." + std::string(group) + "]]\nused = false\non = true\nname = \"" +
           std::string(name) +
           "\"\nchannel = 0\nstereo = false\ntrim_db = 0.0\nlow_cut = true\neq = [\n    0.0,\n"
           "    0.0,\n    0.0,\n]\npan = 0.0\nfader = 0.8\nmute = false\ncue = false\n"
           "radio_only = false\nchain = []\n";
}

// For the tests that may seal a secret: they need a key file of their own. The tests of sections
// without secrets are plain TESTs and touch no files.
class SectionText : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = ks_test::binary_dir() / "settings_section_text" / info->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The key path must be set before a section with a non-empty secret is written, since
        // writing is what seals it.
        ks::secret::set_key_file(dir_ / "secret.key");
    }
    void TearDown() override { ks::secret::set_key_file({}); }
    fs::path dir_;
};

}  // namespace

TEST(SectionTextTest, Audio) {
    ks::AudioSettings a;
    a.backend = ks::AudioBackend::Jack;
    // The quotes inside the name must come out escaped, or the string would end early and the file
    // would not parse.
    a.asio_driver = "ASIO \"v2\"";
    a.asio_sample_rate = 48000;
    a.asio_buffer_frames = 256;
    a.channel_offset = 2;
    a.monitor_pair = 4;
    // Four entries are laid out one to a line. The -1 entries keep their places, because the
    // position in the list is what tells the pairs apart.
    a.deck_pairs = {6, -1, 8, -1};
    golden("audio", a,
           "[audio]\n"
           "backend = \"jack\"\n"
           "asio_driver = \"ASIO \\\"v2\\\"\"\n"
           "asio_sample_rate = 48000\n"
           "asio_buffer_frames = 256\n"
           "channel_offset = 2\n"
           "monitor_pair = 4\n"
           "deck_pairs = [\n    6,\n    -1,\n    8,\n    -1,\n]\n");
}

TEST(SectionTextTest, PlaybackBuiltIn) {
    // The layout of every key, those at their default value too.
    const ks::WritingDefaults every_key;
    // The local every_key is not named again: it works by being alive while the section is
    // written, so it must be a named variable declared before this call. With no entries the map
    // still prints its bare [playback.modes] header. The rpm shows as 33.333332, the shortest
    // digits that give the same float again.
    golden("playback", ks::PlaybackSettings{},
           "[playback]\n"
           "volume_db = 0.0\nradio_db = 0.0\ndeck_db = 0.0\nmonitor_db = 0.0\ncue_mix = 0.0\n"
           "stop_after_each = false\n"
           "filter_slope = \"24\"\nfilter_type = \"low_pass\"\n"
           "normalize = true\ntarget_lufs = -14.0\ntempo = 0.0\ntempo_range = 8.0\n"
           "sync = false\nkeylock = false\nbpm_range = 0\ntime_sig = \"4/4\"\n"
           "\n[playback.modes]\n"
           "\n[playback.scratch]\nspin_up_ms = 50.0\nbrake_ms = 0.0\n"
           "\n[playback.jog]\nticks_per_turn = 128\nrpm = 33.333332\nmode = \"vinyl\"\n");
}

TEST(SectionTextTest, Playback) {
    // The layout of every key, those at their default value too.
    const ks::WritingDefaults every_key;
    ks::PlaybackSettings p;
    p.volume_db = -6.5f;
    p.radio_db = -3.0f;
    p.deck_db = 1.5f;
    p.monitor_db = -12.0f;
    p.cue_mix = 0.25f;
    p.stop_after_each = true;
    // Inserted before "Ann 2" but written after it: the tables come out in order of their names,
    // so the text doesn't depend on the order of insertion. "Ann 2" holds a space and is quoted in
    // its header, Zed is not. With entries present, the bare [playback.modes] header is gone.
    p.modes["Zed"] = ks::PlayModes{true, false, true, 0};
    // This seed is 2^63 - 1, the largest integer TOML holds, and it passes through unchanged.
    p.modes["Ann 2"] = ks::PlayModes{false, true, false, 9223372036854775807u};
    // The slope is written as the string "12", not as a number, just as the filter type is written
    // as a name.
    p.filter_slope = ks::FilterSlope::Db12;
    p.filter_type = ks::FilterType::Notch;
    p.normalize = false;
    p.target_lufs = -23.0f;
    p.tempo = 2.5f;
    p.tempo_range = 16.0f;
    p.sync = true;
    p.bpm_range = 2;
    // The two numbers are joined into one string, "12/16".
    p.time_sig = ks_core::TimeSig{12, 16};
    p.scratch = ks::ScratchSettings{120.0f, 300.0f};
    p.jog = ks::JogSettings{512, 45.0f, ks::JogMode::Jog};
    golden("playback", p,
           "[playback]\n"
           "volume_db = -6.5\nradio_db = -3.0\ndeck_db = 1.5\nmonitor_db = -12.0\ncue_mix = 0.25\n"
           "stop_after_each = true\n"
           "filter_slope = \"12\"\nfilter_type = \"notch\"\n"
           "normalize = false\ntarget_lufs = -23.0\ntempo = 2.5\ntempo_range = 16.0\n"
           "sync = true\nkeylock = false\nbpm_range = 2\ntime_sig = \"12/16\"\n"
           "\n[playback.modes.\"Ann 2\"]\n"
           "stop_after = false\nrepeat = true\nrandom = false\nseed = 9223372036854775807\n"
           "\n[playback.modes.Zed]\n"
           "stop_after = true\nrepeat = false\nrandom = true\nseed = 0\n"
           "\n[playback.scratch]\nspin_up_ms = 120.0\nbrake_ms = 300.0\n"
           "\n[playback.jog]\nticks_per_turn = 512\nrpm = 45.0\nmode = \"jog\"\n");
}

TEST(SectionTextTest, PlayModeSeedBeyondTomlIntegersIsKeptWithinThem) {
    // TOML integers end at 2^63 - 1: a larger seed is written as that, so the
    // file stays readable.
    ks::PlaybackSettings p;
    // 2^64 - 1, the largest 64-bit unsigned value. It comes out as 9223372036854775807, so the
    // record read back would differ from this one, and the test checks the text by itself instead
    // of calling golden.
    p.modes["1"] = ks::PlayModes{false, false, true, 18446744073709551615u};
    const std::string text = section_text("playback", p);
    EXPECT_NE(text.find("seed = 9223372036854775807\n"), std::string::npos) << text;
    EXPECT_TRUE(ks::toml::parse(text));
}

TEST(SectionTextTest, Dynamics) {
    golden("dynamics",
           ks::Dynamics{true, -24.0f, 2.5f, 0.5f, 200.0f, 3.0f, 1.5f, false, -0.3f, 50.0f},
           "[dynamics]\ncomp_on = true\nthreshold_db = -24.0\nratio = 2.5\nattack_ms = 0.5\n"
           "release_ms = 200.0\nknee_db = 3.0\nmakeup_db = 1.5\nlimit_on = false\n"
           "ceiling_db = -0.3\nlimit_release_ms = 50.0\n");
}

TEST(SectionTextTest, TagsWithoutIntensitiesWriteNoKeyForThem) {
    ks::TagSettings t;
    t.write = false;
    t.notation = ks::KeyNotation::Camelot;
    // With an empty list there is no intensities key in the text, and reading must still give an
    // empty list.
    golden("tags", t, "[tags]\nwrite = false\nnotation = \"camelot\"\n");

    t.notation = ks::KeyNotation::OpenKey;
    ks::IntensityLevel level;
    level.code = 3;
    level.name = "warm";
    t.intensities = {level};
    const std::string text = section_text("tags", t);
    // rfind with position 0 tests that the text starts this way. What follows the name is left
    // open here and covered by reading the whole record back.
    EXPECT_EQ(text.rfind("[tags]\nwrite = false\nnotation = \"openkey\"\n\n[[tags.intensities]]\n"
                         "code = 3\nname = \"warm\"\n",
                         0),
              0u)
        << text;
    reads_back("tags", text, t);
}

TEST(SectionTextTest, Eq) {
    ks::EqSettings e;
    e.on = true;
    // The one band that is changed. The other seven keep their defaults, and the tables below
    // spell those out.
    e.bands[0] = ks::EqBand{true, ks::BandKind::Notch, 440.0f, -2.5f, 0.71f};
    std::string want = "[eq]\non = true\n";
    const char* kinds[] = {"notch", "low_shelf", "bell", "bell", "bell", "bell", "high_shelf", "high_cut"};
    const char* on[] = {"true", "true", "true", "true", "true", "true", "true", "false"};
    const char* freq[] = {"440.0", "90.0", "250.0", "800.0", "2500.0", "6000.0", "12000.0", "18000.0"};
    const char* q[] = {"0.71", "0.71", "1.0", "1.0", "1.0", "1.0", "0.71", "0.71"};
    // Builds one [[eq.bands]] block for each of the 8 bands. No WritingDefaults is alive here, yet
    // the untouched bands are written in full: a band left out would move the later ones to the
    // wrong place. For i = 0 the block reads notch, 440.0, -2.5, 0.71.
    for (int i = 0; i < 8; ++i)
        want += std::string("\n[[eq.bands]]\non = ") + on[i] + "\nkind = \"" + kinds[i] +
                "\"\nfreq = " + freq[i] + "\ngain_db = " + (i == 0 ? "-2.5" : "0.0") +
                "\nq = " + q[i] + "\n";
    golden("eq", e, want);

    // A gain that is not a number is written as nan and read back as one.
    e.bands[3].gain_db = std::numeric_limits<float>::quiet_NaN();
    const std::string text = section_text("eq", e);
    EXPECT_NE(text.find("freq = 800.0\ngain_db = nan\n"), std::string::npos) << text;
    auto parsed = ks::toml::parse(text);
    ASSERT_TRUE(parsed);
    // golden can't be used with a NaN, since the record would not equal itself, so the one field
    // is checked with isnan.
    auto back = ks::deserialize<ks::EqSettings>(parsed->table()->at("eq"), ks::Route::Value);
    ASSERT_TRUE(back);
    EXPECT_TRUE(std::isnan(back->bands[3].gain_db));
}

TEST(SectionTextTest, Fx) {
    // The layout of every key, those at their default value too.
    const ks::WritingDefaults every_key;
    // Empty lists are written as [] in the place of their field, here before bridge_default.
    golden("fx", ks::FxSettings{}, "[fx]\nchain = []\nfolders = []\nbridge_default = false\n");

    ks::FxSettings f;
    ks::FxSlotSettings verb;
    verb.path = "/usr/lib/vst3/Verb.vst3";
    verb.format = "vst3";
    verb.class_name = "Plate";
    verb.name = "Verb";
    verb.bypass = true;
    verb.state_file = "verb-1.state";
    // Set to false, which is not the same as unset: verb gets an own_process line, while gate,
    // which leaves the field alone, gets none even with defaults being written. The class line
    // follows the same rule.
    verb.own_process = false;
    ks::FxSlotSettings gate;
    gate.path = "ks:gate";
    gate.format = "native";
    gate.name = "Gate";
    // Once the chain has entries it becomes [[fx.chain]] tables and moves behind bridge_default.
    // In TOML a plain key after such a header would belong to that table and no longer to [fx].
    f.chain = {verb, gate};
    f.folders = {"/usr/lib/vst3", "/home/u/.vst3"};
    f.bridge_default = true;
    golden("fx", f,
           "[fx]\nfolders = [\n    \"/usr/lib/vst3\",\n    \"/home/u/.vst3\",\n]\n"
           "bridge_default = true\n"
           "\n[[fx.chain]]\npath = \"/usr/lib/vst3/Verb.vst3\"\nformat = \"vst3\"\n"
           "class = \"Plate\"\nname = \"Verb\"\nbypass = true\nstate_file = \"verb-1.state\"\n"
           "own_process = false\n"
           "\n[[fx.chain]]\npath = \"ks:gate\"\nformat = \"native\"\nname = \"Gate\"\n"
           "bypass = false\nstate_file = \"\"\n");
}

TEST(SectionTextTest, StemsUpdatesExport) {
    // The layout of every key, those at their default value too.
    const ks::WritingDefaults every_key;
    ks::StemSettings st;
    st.model = ks::StemModel::SixStems;
    st.split = ks::StemSplit::VocalsInstrumental;
    st.format = ks::StemFormat::Flac24;
    st.midi = true;
    st.lyrics = true;
    st.lyrics_model = ks::LyricsModel::Small;
    st.language = "de";
    // The folder is not set yet, so it has no line, while quality was not touched and shows its
    // default.
    golden("stems", st,
           "[stems]\nmodel = \"six_stems\"\nquality = \"maximum\"\nsplit = \"vocals_instrumental\"\n"
           "format = \"flac24\"\nmidi = true\nlyrics = true\nlyrics_model = \"small\"\n"
           "language = \"de\"\n");
    // An empty folder is a value of its own: it is written as folder = "", where an unset one has
    // no line. Reading back must keep the two apart.
    st.folder = "";
    golden("stems", st,
           "[stems]\nmodel = \"six_stems\"\nquality = \"maximum\"\nsplit = \"vocals_instrumental\"\n"
           "format = \"flac24\"\nfolder = \"\"\nmidi = true\nlyrics = true\n"
           "lyrics_model = \"small\"\nlanguage = \"de\"\n");

    golden("updates", ks::UpdateSettings{false, false, "https://updates.example/u.json"},
           "[updates]\ncheck = false\ninstall = false\nsource = \"https://updates.example/u.json\"\n");
    // std::nullopt stands for no folder, and the key is left out; the next call sets one and gets
    // the line.
    golden("export", ks::ExportSettings{std::nullopt, false, true},
           "[export]\nzip = false\nnumbered = true\n");
    golden("export", ks::ExportSettings{"/home/u/out", true, false},
           "[export]\nfolder = \"/home/u/out\"\nzip = true\nnumbered = false\n");
}

TEST_F(SectionText, RemoteKeyIsWrittenSealed) {
    // The layout of every key, those at their default value too.
    const ks::WritingDefaults every_key;
    // An empty key is written as "" and not sealed, so the whole text is fixed and golden can be
    // used.
    golden("remote", ks::RemoteSettings{true, 8080, ks::SecretString(""), true},
           "[remote]\nenabled = true\nport = 8080\nkey = \"\"\nloopback_only = true\n");

    // From here the key is not empty. Sealing takes a new nonce, so the sealed text differs
    // between runs, and the checks cover the start of the section, the absence of the plain key
    // and the reading back.
    const ks::RemoteSettings r{false, 41414, ks::SecretString("phone-key"), false};
    const std::string text = section_text("remote", r);
    EXPECT_EQ(text.rfind("[remote]\nenabled = false\nport = 41414\nkey = \"dpapi:", 0), 0u) << text;
    EXPECT_EQ(text.find("phone-key"), std::string::npos);
    reads_back("remote", text, r);

    // Read back and written again unchanged, the key keeps its sealed bytes;
    // a changed key is sealed anew.
    auto parsed = ks::toml::parse(text);
    ASSERT_TRUE(parsed);
    auto back = ks::deserialize<ks::RemoteSettings>(parsed->table()->at("remote"), ks::Route::Value);
    ASSERT_TRUE(back);
    // Equal text is possible only if the record carries its sealed form along, because sealing the
    // same key again would give other bytes.
    EXPECT_EQ(section_text("remote", *back), text);
    // Changes the text alone and leaves the rest of the secret as it was read. The writer must
    // notice that the sealed bytes no longer belong to this text, or the old key would be saved
    // again.
    back->key.text = "other-key";
    const std::string changed = section_text("remote", *back);
    EXPECT_NE(changed, text);
    auto reparsed = ks::toml::parse(changed);
    ASSERT_TRUE(reparsed);
    // Opening the new text shows that it holds the changed key; differing from the old text would
    // also be true of the old key sealed anew.
    auto other = ks::deserialize<ks::RemoteSettings>(reparsed->table()->at("remote"), ks::Route::Value);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->key.text, "other-key");
}

TEST_F(SectionText, Radio) {
    // The layout of every key, those at their default value too.
    const ks::WritingDefaults every_key;
    ks::RadioSettings r;
    r.server = "https://radio.example";
    r.code = "KS-1";
    r.name = "Night \"Owl\"";
    r.show_description = "line 1\nline 2";
    r.is_public = false;
    r.profile_genres = "house, techno";
    r.shared = {"/music/a.flac", "/music/b.flac"};
    r.chat_on = false;
    r.chat_slow = 30;
    r.chat_nick = "host";
    r.chat_avatar = 48;
    r.chat_age = ks::ChatAge::Adult;
    r.bitrate = 96000;
    r.recent = {"https://radio.example/s/1"};
    // The secret is still empty, so the full text can be compared. show_cover is unset and has no
    // line. The two shared files stand one to a line, while the single recent entry stays on the
    // line of its key. The field is_public is written as public.
    golden("radio", r,
           "[radio]\nserver = \"https://radio.example\"\ncode = \"KS-1\"\nsecret = \"\"\n"
           "name = \"Night \\\"Owl\\\"\"\nshow_name = \"\"\nshow_description = \"line 1\\nline 2\"\n"
           "public = false\nprofile_bio = \"\"\nprofile_genres = \"house, techno\"\n"
           "profile_location = \"\"\nprofile_links = \"\"\n"
           "shared = [\n    \"/music/a.flac\",\n    \"/music/b.flac\",\n]\n"
           "chat_on = false\nchat_slow = 30\nchat_nick = \"host\"\nchat_avatar = 48\n"
           "chat_age = \"adult\"\nbitrate = 96000\nrecent = [\"https://radio.example/s/1\"]\n");

    r.secret = ks::SecretString("station secret");
    // Set but empty, so the key now appears. The check below includes the public line to pin its
    // place between show_description and public.
    r.show_cover = "";
    const std::string text = section_text("radio", r);
    EXPECT_NE(text.find("\nsecret = \"dpapi:"), std::string::npos) << text;
    EXPECT_NE(text.find("\nshow_cover = \"\"\npublic = false\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("station secret"), std::string::npos);
    reads_back("radio", text, r);
}

TEST(SectionTextTest, DjWithUnitsAndJogs) {
    // The layout of every key, those at their default value too.
    const ks::WritingDefaults every_key;
    ks::DjSettings d;
    d.on = true;
    d.decks = 2;
    // Written as 0.16: digits are chosen for a float. Printed as a double, the same value would
    // show a long tail of further digits.
    d.tempo_range = 0.16f;
    d.quantize = false;
    d.jump_beats = 8;
    // Two units, of which the second stays untouched. It must be written all the same, with knobs
    // = [] and no plugin table, or the list would read back with one unit.
    d.units.resize(2);
    ks::FxSlotSettings echo;
    echo.path = "/usr/lib/vst/echo.so";
    echo.format = "vst2";
    echo.name = "Echo";
    echo.state_file = "unit-1.state";
    d.units[0].plugin = echo;
    // In the text the knobs come after [dj.units.plugin] and after the plain keys of the unit.
    // These nested headers belong to the latest [[dj.units]] above them, so they must stand before
    // the second unit begins.
    d.units[0].knobs = {{3, "Time"}, {7, "Feedback"}};
    d.units[0].insert = true;
    d.units[0].target = 4;
    d.units[0].mix = 0.75f;
    d.clock_main = true;
    d.clock_bpm = 124.5f;
    // By position: gain, eq, filter, fx, volume, units, crossfader. The mix of true and false
    // helps to show two switches that were swapped.
    d.show = ks::DjShow{false, true, false, true, true, false, false};
    d.scratch = ks::ScratchSettings{80.0f, 150.0f};
    // The second entry is a default jog, and it too gets its table, so the number of jogs is kept.
    d.jogs = {ks::JogSettings{1024, 45.0f, ks::JogMode::Jog}, ks::JogSettings{}};
    d.flux = {true, false, false, true};
    golden("dj", d,
           "[dj]\non = true\ndecks = 2\ntempo_range = 0.16\nquantize = false\njump_beats = 8\n"
           "clock_main = true\nclock_ext = false\nclock_bpm = 124.5\n"
           "flux = [\n    true,\n    false,\n    false,\n    true,\n]\n"
           "\n[[dj.units]]\ninsert = true\ntarget = 4\nmix = 0.75\n"
           "\n[dj.units.plugin]\npath = \"/usr/lib/vst/echo.so\"\nformat = \"vst2\"\nname = \"Echo\"\n"
           "bypass = false\nstate_file = \"unit-1.state\"\n"
           "\n[[dj.units.knobs]]\nid = 3\nname = \"Time\"\n"
           "\n[[dj.units.knobs]]\nid = 7\nname = \"Feedback\"\n"
           "\n[[dj.units]]\nknobs = []\ninsert = false\ntarget = 0\nmix = 1.0\n"
           "\n[dj.show]\ngain = false\neq = true\nfilter = false\nfx = true\nvolume = true\n"
           "units = false\ncrossfader = false\n"
           "\n[dj.scratch]\nspin_up_ms = 80.0\nbrake_ms = 150.0\n"
           "\n[[dj.jogs]]\nticks_per_turn = 1024\nrpm = 45.0\nmode = \"jog\"\n"
           "\n[[dj.jogs]]\nticks_per_turn = 128\nrpm = 33.333332\nmode = \"vinyl\"\n");
}

TEST(SectionTextTest, DjWithEmptyLists) {
    // The layout of every key, those at their default value too.
    const ks::WritingDefaults every_key;
    ks::DjSettings d;
    // An emptied list must be written as [] so that it can be told from a missing key; the read
    // back in golden requires both lists to come back empty. Being empty, jogs stands among the
    // plain keys, where filled jogs are tables at the end.
    d.jogs.clear();
    d.flux.clear();
    golden("dj", d,
           "[dj]\non = false\ndecks = 4\ntempo_range = 0.08\nquantize = true\njump_beats = 4\n"
           "units = []\nclock_main = false\nclock_ext = false\nclock_bpm = 120.0\njogs = []\n"
           "flux = []\n"
           "\n[dj.show]\ngain = true\neq = true\nfilter = true\nfx = true\nvolume = true\n"
           "units = true\ncrossfader = true\n"
           "\n[dj.scratch]\nspin_up_ms = 50.0\nbrake_ms = 0.0\n");
}

TEST(SectionTextTest, Inputs) {
    // The layout of every key, those at their default value too.
    const ks::WritingDefaults every_key;
    ks::InputsSettings in;
    in.panel = true;
    in.panel_height = 520.0f;
    in.strips = false;
    // Index 1 is the second slot, so its block belongs between Mic 1 and Mic 3 in the expected
    // text. The reference changes the slot inside in directly.
    ks::InputSettings& mic = in.slots[1];
    mic.used = true;
    mic.on = false;
    mic.name = "Vocal";
    mic.device = "hw:2";
    mic.channel = 2;
    mic.stereo = true;
    mic.trim_db = 6.0f;
    mic.low_cut = false;
    mic.eq = {3.0f, 0.5f, -4.5f};
    mic.pan = -0.25f;
    mic.fader = 0.9f;
    mic.mute = true;
    mic.cue = true;
    mic.radio_only = true;
    ks::FxSlotSettings comp;
    comp.path = "/usr/lib/vst3/Comp.vst3";
    comp.format = "vst3";
    comp.name = "Comp";
    // A copy of comp with another name, so the two blocks in the chain differ in that line alone
    // and a change of their order would show.
    ks::FxSlotSettings deess = comp;
    deess.name = "De-ess";
    mic.chain = {comp, deess};

    std::string want = "[inputs]\npanel = true\npanel_height = 520.0\nstrips = false\n";
    // The expected text is put together in file order: the plain keys, the four slots, then the
    // four voices. Mic 2 is spelled out because it is the strip with values of its own; its filled
    // chain follows as nested tables, where a plain strip has chain = [] on its last line.
    want += plain_strip("slots", "Mic 1");
    want +=
        "\n[[inputs.slots]]\nused = true\non = false\nname = \"Vocal\"\ndevice = \"hw:2\"\n"
        "channel = 2\nstereo = true\ntrim_db = 6.0\nlow_cut = false\n"
        "eq = [\n    3.0,\n    0.5,\n    -4.5,\n]\npan = -0.25\nfader = 0.9\nmute = true\n"
        "cue = true\nradio_only = true\n"
        "\n[[inputs.slots.chain]]\npath = \"/usr/lib/vst3/Comp.vst3\"\nformat = \"vst3\"\n"
        "name = \"Comp\"\nbypass = false\nstate_file = \"\"\n"
        "\n[[inputs.slots.chain]]\npath = \"/usr/lib/vst3/Comp.vst3\"\nformat = \"vst3\"\n"
        "name = \"De-ess\"\nbypass = false\nstate_file = \"\"\n";
    want += plain_strip("slots", "Mic 3") + plain_strip("slots", "Mic 4");
    // Voice names count from 1, while the list itself counts from 0.
    for (int i = 1; i <= 4; ++i) want += plain_strip("voices", "Voice " + std::to_string(i));
    golden("inputs", in, want);
}

TEST_F(SectionText, ChatAndBot) {
    // The layout of every key, those at their default value too.
    const ks::WritingDefaults every_key;
    // The default bot has an empty key, which stays "", so its text can be compared in full.
    golden("chat", ks::ChatSettings{},
           "[chat]\nshare_avatars = true\n"
           "\n[chat.bot]\non = false\nname = \"KestruneBot\"\navatar = 21\nwelcome = true\n"
           "welcome_lines = \"\"\nnow_playing = true\nnow_playing_line = \"\"\nai = false\n"
           "api = \"open_ai\"\nendpoint = \"\"\nmodel = \"\"\nkey = \"\"\nheaders = \"\"\nbody = \"\"\n"
           "reply_path = \"\"\nsystem_prompt = \"\"\ntemperature = 0.8\nmax_tokens = 300\n"
           "context = 12\ncooldown = 8\n");

    ks::ChatSettings c;
    c.share_avatars = false;
    c.bot.api = ks::BotApi::Custom;
    // Holds a carriage return, line breaks and a break at the very end; the next field adds a tab
    // and quotes. The read back at the end of the test requires these to survive, so the writer
    // may not trim them or change the line ends.
    c.bot.welcome_lines = "Hi {nick}!\r\nWelcome to {station}.\n";
    c.bot.system_prompt = "Line one.\n\tLine \"two\".";
    c.bot.key = ks::SecretString("sk-live-123");
    // The largest 32-bit unsigned value. It fits well within TOML's 64-bit integers and must not
    // come out negative or cut down.
    c.bot.max_tokens = 4294967295u;
    // Zero is a setting here and not a missing value: the default is 8, so dropping the key would
    // bring back 8.
    c.bot.cooldown = 0;
    const std::string text = section_text("chat", c);
    EXPECT_EQ(text.rfind("[chat]\nshare_avatars = false\n\n[chat.bot]\n", 0), 0u) << text;
    EXPECT_NE(text.find("\napi = \"custom\"\n"), std::string::npos);
    EXPECT_NE(text.find("\nkey = \"dpapi:"), std::string::npos);
    EXPECT_EQ(text.find("sk-live-123"), std::string::npos);
    EXPECT_NE(text.find("\nmax_tokens = 4294967295\ncontext = 12\ncooldown = 0\n"), std::string::npos);
    reads_back("chat", text, c);
}

TEST_F(SectionText, EverySectionReadsBackAwayFromItsDefaults) {
    ks::Settings s;
    // Runs without WritingDefaults, so a value may be left out of the text only where reading
    // fills in the same one. The exact layout is not checked here, just that the records survive.
    ks_test::away_rest(s);
    reads_back("audio", section_text("audio", s.audio), s.audio);
    reads_back("playback", section_text("playback", s.playback), s.playback);
    reads_back("tags", section_text("tags", s.tags), s.tags);
    reads_back("dynamics", section_text("dynamics", s.dynamics), s.dynamics);
    reads_back("eq", section_text("eq", s.eq), s.eq);
    reads_back("fx", section_text("fx", s.fx), s.fx);
    reads_back("stems", section_text("stems", s.stems), s.stems);
    // remote, radio and chat hold secrets, which is why this test uses the fixture with its own
    // key file.
    reads_back("remote", section_text("remote", s.remote), s.remote);
    reads_back("updates", section_text("updates", s.updates), s.updates);
    // The member ends in an underscore because export is a C++ keyword; the section in the file is
    // plain "export".
    reads_back("export", section_text("export", s.export_), s.export_);
    reads_back("radio", section_text("radio", s.radio), s.radio);
    reads_back("dj", section_text("dj", s.dj), s.dj);
    reads_back("inputs", section_text("inputs", s.inputs), s.inputs);
    reads_back("chat", section_text("chat", s.chat), s.chat);
}
