// The settings writer: value texts, layout, and the round trip of the
// built-in settings (checked against python's tomllib as an outside parser).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

#include <nlohmann/json.hpp>

#include "core/settings/sections/sections.hpp"
#include "core/settings/storage/storage.hpp"
#include "core/settings/tomllib.hpp"

namespace ks = ks_core::settings;
namespace fs = std::filesystem;

TEST(SettingsWriter, FloatText) {
    struct Row {
        float f;
        const char* text;
    };
    const Row rows[] = {
        {0.1f, "0.1"},        {33.33f, "33.33"},   {128.0f, "128.0"},     {-0.0f, "-0.0"},
        {0.0f, "0.0"},        {0.71f, "0.71"},     {20000.0f, "20000.0"}, {-18.0f, "-18.0"},
        {1e-7f, "0.0000001"}, {33.333332f, "33.333332"},
        {1e20f, "100000000000000000000.0"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "nan"},
        {-std::numeric_limits<float>::quiet_NaN(), "nan"},
    };
    for (const auto& r : rows) EXPECT_EQ(ks::toml_text::f32(r.f), r.text) << r.text;
    EXPECT_EQ(ks::toml_text::f64(0.1), "0.1");
    EXPECT_EQ(ks::toml_text::f64(12.0), "12.0");
    EXPECT_EQ(ks::toml_text::f64(1e90).substr(0, 4), "1000");
    EXPECT_EQ(ks::toml_text::f64(1e90).find('e'), std::string::npos);
    // Beyond 100 characters the exponent stays: TOML readers refuse longer floats.
    EXPECT_EQ(ks::toml_text::f64(1.5e300), "1.5e+300");
    EXPECT_EQ(ks::toml_text::f64(-2.5e-300), "-2.5e-300");
    EXPECT_EQ(ks::toml_text::f64(5e-324), "5e-324");
}

TEST(SettingsWriter, FloatTextReadsBackExactly) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::uint32_t> bits;
    for (int i = 0; i < 20000; ++i) {
        std::uint32_t b = bits(rng);
        float f;
        std::memcpy(&f, &b, sizeof f);
        if (!std::isfinite(f)) continue;
        const std::string t = ks::toml_text::f32(f);
        ASSERT_EQ(t.find('e'), std::string::npos) << t;
        ASSERT_EQ(std::strtof(t.c_str(), nullptr), f) << t;
        ASSERT_NE(t.find('.'), std::string::npos) << t;
    }
}

TEST(SettingsWriter, KeysAndStrings) {
    EXPECT_EQ(ks::toml_text::key("loopback_only"), "loopback_only");
    EXPECT_EQ(ks::toml_text::key("a-B_9"), "a-B_9");
    EXPECT_EQ(ks::toml_text::key("my preset"), "\"my preset\"");
    EXPECT_EQ(ks::toml_text::key("a.b"), "\"a.b\"");
    EXPECT_EQ(ks::toml_text::key("say \"hi\""), "'say \"hi\"'");
    EXPECT_EQ(ks::toml_text::key("back\\slash"), "'back\\slash'");
    EXPECT_EQ(ks::toml_text::key("it's \"x\""), "\"it's \\\"x\\\"\"");
    EXPECT_EQ(ks::toml_text::key(""), "\"\"");
    EXPECT_EQ(ks::toml_text::string("a\"b\\c\n\t\x01\x7f"), "\"a\\\"b\\\\c\\n\\t\\u0001\\u007F\"");
    EXPECT_EQ(ks::toml_text::string("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
    EXPECT_EQ(ks::toml_text::string("bad\xff"), "\"bad\xef\xbf\xbd\"");
}

TEST(SettingsWriter, ArrayLayout) {
    const std::vector<std::string> none, one{"1"}, two{"1", "2"};
    EXPECT_EQ(ks::toml_text::array(none, true), "[]");
    EXPECT_EQ(ks::toml_text::array(one, true), "[1]");
    EXPECT_EQ(ks::toml_text::array(two, true), "[\n    1,\n    2,\n]");
    EXPECT_EQ(ks::toml_text::array(two, false), "[1, 2]");
}

TEST(SettingsWriter, DocumentLayout) {
    ks::TomlDocument doc;
    doc.key_line(ks::TomlDocument::ROOT, "version", "1");
    const auto a = doc.open_table(ks::TomlDocument::ROOT, "a");
    const auto ab = doc.open_table(a, "b");
    doc.key_line(a, "late", "true");  // after a child was opened: still in [a]
    doc.key_line(ab, "x", "1");
    const auto empty_parent = doc.open_table(ks::TomlDocument::ROOT, "p");
    doc.open_table(doc.open_table(empty_parent, "my map"), "entry");
    doc.open_table(ks::TomlDocument::ROOT, "empty");
    doc.open_array_entry(ks::TomlDocument::ROOT, "list");
    EXPECT_EQ(doc.print(),
              "version = 1\n\n"
              "[a]\nlate = true\n\n"
              "[a.b]\nx = 1\n\n"
              "[p.\"my map\".entry]\n\n"
              "[empty]\n\n"
              "[[list]]\n");
}

namespace {

ks::Settings sample_settings() {
    ks::Settings s;
    s.audio.wasapi_device = "Speakers \"front\"";
    s.audio.asio_sample_rate = 48000;
    s.audio.deck_pairs = {2, -1, 4, -1};
    s.dynamics.ratio = 2.5f;
    s.fx.folders = {"/usr/lib/vst3", "/opt/vst"};
    ks::FxSlotSettings slot;
    slot.path = "/usr/lib/vst3/a.vst3";
    slot.format = "vst3";
    slot.class_name = "ABC";
    slot.name = "Reverb";
    slot.own_process = true;
    s.fx.chain = {slot, ks::FxSlotSettings{}};
    s.export_.folder = "/home/u/out";
    s.stems.language = "de";
    s.updates.source = "https://example.invalid/feed";
    using Rgb = std::array<std::uint8_t, 3>;
    s.tags.intensities = {{1, "calm", Rgb{0, 0, 255}}, {5, "peak \"hot\"", Rgb{255, 0, 0}}};
    s.dj.units.resize(2);
    s.dj.units[0].plugin = slot;
    s.dj.units[0].knobs = {{3, "Time"}, {9, "Mix"}};
    s.inputs.slots[1].chain = {slot};
    s.inputs.slots[2].device = "hw:1";
    s.radio.shared = {"/music/a.flac"};
    s.chat.bot.temperature = 1.25f;
    s.playback.modes["-3"] = ks::PlayModes{true, false, true, 77};
    s.playback.modes["my list"] = ks::PlayModes{};
    s.playback.time_sig = *ks_core::TimeSig::parse("7/8");
    s.playback.keylock = true;
    return s;
}

}  // namespace

TEST(SettingsWriter, SectionTextIsLaidOutInDeclarationOrder) {
    // Every key, those at their default value too.
    const ks::WritingDefaults every_key;
    auto text = ks::serialize_settings(sample_settings());
    ASSERT_TRUE(text);
    const std::string& t = *text;
    EXPECT_EQ(t.rfind("version = 1\n\n[audio]\nbackend = \"pulse\"\n", 0), 0u) << t;
    EXPECT_NE(t.find("deck_pairs = [\n    2,\n    -1,\n    4,\n    -1,\n]\n"), std::string::npos);
    EXPECT_EQ(t.find("asio_driver"), std::string::npos);  // absent optionals are left out
    EXPECT_NE(t.find("[fx]\nfolders = [\n    \"/usr/lib/vst3\",\n    \"/opt/vst\",\n]\n"
                     "bridge_default = false\n\n[[fx.chain]]\npath = \"/usr/lib/vst3/a.vst3\"\n"
                     "format = \"vst3\"\nclass = \"ABC\"\nname = \"Reverb\"\nbypass = false\n"
                     "state_file = \"\"\nown_process = true\n\n[[fx.chain]]\npath = \"\"\n"),
              std::string::npos)
        << t;
    // the sections come in the order of the record
    std::size_t last = 0;
    for (const char* h : {"[audio]", "[dynamics]", "[eq]", "[fx]", "[stems]", "[remote]",
                          "[updates]", "[export]"}) {
        const auto at = t.find(std::string("\n") + h + "\n");
        ASSERT_NE(at, std::string::npos) << h;
        EXPECT_GT(at, last) << h;
        last = at;
    }
    EXPECT_EQ(t.find("\n\n\n"), std::string::npos);
    EXPECT_EQ(t.back(), '\n');
}

TEST(SettingsWriter, NonUtf8PathIsLeftOutAndTheRestIsWritten) {
    ks::Settings s;
    s.export_.folder = std::string("/home/u/\xff\xfe");
    s.fx.folders = {"/ok", std::string("/bad\xff"), "/ok2"};
    auto text = ks::serialize_settings(s);
    ASSERT_TRUE(text);
    auto parsed = ks::toml::parse(*text);
    ASSERT_TRUE(parsed);
    auto back = ks::deserialize_value(*parsed);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->export_.folder.has_value());
    EXPECT_EQ(back->fx.folders, (std::vector<std::string>{"/ok", "/ok2"}));
}

// A file of an earlier version names the desktop output "wasapi": once
// loaded it is saved under the Linux backend the device plays through.
TEST(SettingsWriter, OlderBackendNamesAreSavedAsTheLinuxBackends) {
    // The layout of every key, those at their default value too.
    const ks::WritingDefaults every_key;
    struct Case {
        const char* older;
        const char* written;
    };
    for (const Case& c : {
             Case{"backend = \"wasapi\"\nwasapi_device = \"pulse:Sink\"\n",
                  "backend = \"pulse\"\nwasapi_device = \"pulse:Sink\"\n"},
             Case{"backend = \"wasapi\"\nwasapi_device = \"alsa:default\"\n",
                  "backend = \"alsa\"\nasio_driver = \"alsa:default\"\n"},
             Case{"backend = \"asio\"\nasio_driver = \"jack:system\"\n",
                  "backend = \"jack\"\nasio_driver = \"jack:system\"\n"},
         }) {
        SCOPED_TRACE(c.older);
        auto parsed = ks::toml::parse(std::string("[audio]\n") + c.older);
        ASSERT_TRUE(parsed);
        auto read = ks::deserialize_value(*parsed);
        ASSERT_TRUE(read) << read.error().display();
        ks::sanitize(*read);
        auto text = ks::serialize_settings(*read);
        ASSERT_TRUE(text);
        EXPECT_NE(text->find(std::string("[audio]\n") + c.written), std::string::npos) << *text;
        EXPECT_EQ(text->find("wasapi\""), std::string::npos);
        auto again = ks::toml::parse(*text);
        ASSERT_TRUE(again);
        auto back = ks::deserialize_value(*again);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->audio, read->audio);
    }
}

// A key that holds its default value is left out: the built-in settings
// are the version alone, and a few changes are a few lines, each under its
// section; the lists and tables at their defaults (the input strips, the
// part lanes, the bot) are not written at all.
TEST(SettingsWriter, KeysAtTheirDefaultAreLeftOut) {
    auto fresh = ks::serialize_settings(ks::Settings{});
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, "version = 1\n");

    ks::Settings s;
    s.ui.language = "de";
    s.ui.theme = "Nord";
    s.inputs.slots[2].device = "hw:1";
    s.chat.bot.temperature = 1.25f;
    auto text = ks::serialize_settings(s);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->rfind("version = 1\n\n[ui]\ntheme = \"Nord\"\nlanguage = \"de\"\n\n[[inputs.slots]]\n", 0), 0u)
        << *text;
    // The strips are a list of fixed length: all four are written, each
    // with the keys that differ from a blank strip's (its name).
    EXPECT_NE(text->find("[[inputs.slots]]\nname = \"Mic 3\"\ndevice = \"hw:1\"\n"), std::string::npos)
        << *text;
    EXPECT_NE(text->find("[chat.bot]\ntemperature = 1.25\n"), std::string::npos) << *text;
    for (const char* absent : {"[[inputs.voices]]", "[[parts.lanes]]", "system_prompt", "[audio]",
                               "panel_height", "[rack"})
        EXPECT_EQ(text->find(absent), std::string::npos) << absent << "\n" << *text;
    EXPECT_LT(std::count(text->begin(), text->end(), '\n'), 40) << *text;
    auto parsed = ks::toml::parse(*text);
    ASSERT_TRUE(parsed);
    auto back = ks::deserialize_value(*parsed);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, s);

    // A section whose table leaves keys to other values than the built-in
    // section's (a playback table without `keylock` locks the key) writes
    // those that differ from the table's: the keys it leaves out read back.
    ks::Settings locked;
    locked.playback.keylock = true;
    auto playback = ks::serialize_settings(locked);
    ASSERT_TRUE(playback);
    EXPECT_EQ(*playback, "version = 1\n\n[playback]\nfilter_type = \"low_pass\"\n");
    auto reparsed = ks::toml::parse(*playback);
    ASSERT_TRUE(reparsed);
    auto locked_back = ks::deserialize_value(*reparsed);
    ASSERT_TRUE(locked_back);
    EXPECT_EQ(*locked_back, locked);
}

// Written out whole (as earlier versions wrote every key), the settings read
// back the same as from the short text, and the short text of what was read
// is the short text again.
TEST(SettingsWriter, AFileWithEveryKeyReadsAsTheShortOne) {
    const ks::Settings s = sample_settings();
    std::string whole;
    {
        const ks::WritingDefaults every_key;
        auto text = ks::serialize_settings(s);
        ASSERT_TRUE(text);
        whole = *text;
    }
    auto short_text = ks::serialize_settings(s);
    ASSERT_TRUE(short_text);
    EXPECT_LT(short_text->size() * 4, whole.size());
    auto parsed = ks::toml::parse(whole);
    ASSERT_TRUE(parsed);
    auto back = ks::deserialize_value(*parsed);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, s);
    EXPECT_EQ(ks::serialize_settings(*back).value_or(""), *short_text);
}

TEST(SettingsWriter, RoundTripIsByteIdentical) {
    for (const ks::Settings& s : {ks::Settings{}, sample_settings()}) {
        auto first = ks::serialize_settings(s);
        ASSERT_TRUE(first);
        for (auto route : {ks::Route::Value, ks::Route::Document}) {
            auto parsed = ks::toml::parse(*first);
            ASSERT_TRUE(parsed) << parsed.error().message;
            auto back = route == ks::Route::Value ? ks::deserialize_value(*parsed)
                                                  : ks::deserialize_document(*parsed);
            ASSERT_TRUE(back) << back.error().display();
            EXPECT_EQ(*back, s);
            auto second = ks::serialize_settings(*back);
            ASSERT_TRUE(second);
            EXPECT_EQ(*second, *first);
        }
    }
}

namespace {


}  // namespace

TEST(SettingsWriter, PythonTomllibReadsTheSameValues) {
    for (int i = 0; i < 2; ++i) {
        const ks::Settings s = i == 0 ? ks::Settings{} : sample_settings();
        auto text = ks::serialize_settings(s);
        ASSERT_TRUE(text);
        const auto theirs = ks_test::tomllib_json(*text);
        ASSERT_TRUE(theirs.ok) << theirs.output;
        EXPECT_EQ(theirs.value, ks_test::our_toml_json(*text));
    }
}
