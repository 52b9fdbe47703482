#include "core/text.hpp"
#include "core/text_direction.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using ks_core::text::FillArg;
using ks_core::text::fill;

struct FillCase {
    const char* templ;
    std::vector<FillArg> args;
    const char* expected;
};

TEST(TextFill, Cases) {
    const std::vector<FillCase> cases = {
        {"cannot open the file: {why}", {{"why", "access denied"}}, "cannot open the file: access denied"},
        {"{a} and {b}", {{"a", 1}}, "1 and {b}"},
        {"{{n}}", {{"n", 5}}, "{5}"},
        {"50% {", {{"x", 1}}, "50% {"},
        {"Mixer strip {n}: {control}", {}, "Mixer strip {n}: {control}"},
        {"{n}{n}", {{"n", 7}}, "77"},
        {"{}", {{"", "empty"}}, "empty"},
        {"{a b}", {{"a b", "spaced"}}, "spaced"},
        {"{N}", {{"n", 1}}, "{N}"},
        {"{x} {x}", {{"x", "first"}, {"x", "second"}}, "first first"},
        {"{a{b}", {{"b", 2}}, "{a2"},
        {"{v}", {{"v", -3}}, "-3"},
        {"{v}", {{"v", 2.5}}, "2.5"},
        {"{v}", {{"v", 18446744073709551615ull}}, "18446744073709551615"},
        {"no placeholders", {{"x", 1}}, "no placeholders"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fill(c.templ, std::span<const FillArg>(c.args)), c.expected) << c.templ;
    }
}

// A value written right to left comes into the program's words as an
// isolate (FSI ... PDI); every other value as it is.
TEST(TextFill, RightToLeftValuesBecomeIsolates) {
    const std::string fsi = "\u2068", pdi = "\u2069";
    const std::string station = "רדיו שלום";
    const std::string arabic = "فيروز";
    struct Case {
        std::string templ;
        std::vector<FillArg> args;
        std::string expected;
    } const cases[] = {
        {"{name} on {server}", {{"name", station}, {"server", "127.0.0.1:18764"}},
         fsi + station + pdi + " on 127.0.0.1:18764"},
        {"{name} on {server}", {{"name", "Xvfb FM"}, {"server", "127.0.0.1:18764"}},
         "Xvfb FM on 127.0.0.1:18764"},
        // Latin with a right-to-left word inside: the whole value is one isolate.
        {"Can't play “{title}”", {{"title", "Live in " + station}}, "Can't play “" + fsi + "Live in " + station + pdi + "”"},
        {"{a} · {b}", {{"a", arabic}, {"b", station}}, fsi + arabic + pdi + " · " + fsi + station + pdi},
        // Isolated already (a chat message): not wrapped again.
        {"{text}", {{"text", fsi + station + pdi}}, fsi + station + pdi},
        // Two isolates side by side are not one: wrapped whole.
        {"{text}", {{"text", fsi + station + pdi + fsi + arabic + pdi}},
         fsi + fsi + station + pdi + fsi + arabic + pdi + pdi},
        // A right-to-left mark alone opens a right-to-left run.
        {"[{v}]", {{"v", "\u200F1"}}, "[" + fsi + "\u200F1" + pdi + "]"},
        // Greek, Cyrillic, CJK, numbers, invalid bytes: as they are.
        {"{v}", {{"v", "Καλημέρα Привет 日本語 한국어"}}, "Καλημέρα Привет 日本語 한국어"},
        {"{v}", {{"v", -6.5}}, "-6.5"},
        {"{v}", {{"v", "\xD7"}}, "\xD7"},
        {"{v}", {{"v", "\xFF\xFE"}}, "\xFF\xFE"},
        // A text of the program's own right-to-left words is not a value.
        {station + " {v}", {{"v", "x"}}, station + " x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fill(c.templ, std::span<const FillArg>(c.args)), c.expected) << c.templ;
}

TEST(TextFill, WhatCountsAsRightToLeft) {
    struct Case {
        const char* text;
        bool rtl;
    } const cases[] = {
        {"", false},
        {"plain ASCII", false},
        {"Ünïcödé Ѐ ԯ", false},                // Latin-1, Cyrillic up to U+052F
        {"\u0589", false},                    // Armenian full stop: left to right
        {"\u0591", true},                     // a Hebrew mark
        {"a\u05D0", true},                    // א
        {"\u0627", true},                     // ا
        {"\u08FF", true},                     // Arabic Extended-A
        {"\uFB1D", true}, {"\uFEFC", true},  // presentation forms
        {"\uFEFF", false},                    // the byte order mark
        {"\u200F", true}, {"\u202B", true}, {"\u202E", true}, {"\u2067", true},
        {"\u200E\u202A\u202D\u2066\u2068\u2069", false},  // left-to-right and neutral controls
        {"\U00010800", true}, {"\U0001E900", true},  // Cypriot, Adlam
        {"\U0001F600", false},                        // an emoji
        {"\xD7", false}, {"\xD7\x41", false},        // cut short, broken sequence
    };
    for (const auto& c : cases) EXPECT_EQ(ks_core::text::has_right_to_left(c.text), c.rtl) << c.text;
}

namespace {

// A language of a few entries, and a switch to show English instead.
bool g_english = false;
std::string_view fake_german(std::string_view english) {
    if (g_english) return english;
    static const std::pair<std::string_view, std::string_view> table[] = {
        {"Show ‹the radio show›", "Sendung"},
        {"Show", "Zeigen"},
        {"Couldn't reach the source ({step}: {error})", "Quelle nicht erreichbar ({step}: {error})"},
        {"The download has {got} bytes, the source says {size}.", "Der Download hat {got} Bytes, die Quelle sagt {size}."},
        {"there's no source.", "es gibt keine Quelle."},
        {"connect", "Verbinden"},
    };
    for (const auto& [from, to] : table)
        if (from == english) return to;
    return english;
}

// Each line: what a sentence made under a capture gives in English and,
// made again, in the language.
bool senses_and_sentences_hold() {
    using namespace ks_core::text;
    set_translator(&fake_german);
    bool ok = translate_sense("Show ‹the radio show›") == "Sendung" && translate("Show") == "Zeigen" &&
              translate_sense("Pitch ‹the MIDI message›") == "Pitch" &&
              without_sense("Hard ‹intensity step›") == "Hard" && without_sense("A ‹b› c") == "A ‹b› c" &&
              without_sense("Plain") == "Plain";
    struct Case {
        std::function<std::string()> make;
        std::string english, german;
    };
    const Case cases[] = {
        {[] { return tr("The download has {got} bytes, the source says {size}.", {{"got", 3}, {"size", 4}}); },
         "The download has 3 bytes, the source says 4.", "Der Download hat 3 Bytes, die Quelle sagt 4."},
        {[] { return std::string(translate("there's no source.")); }, "there's no source.", "es gibt keine Quelle."},
        // Values looked up or filled are made again; a library's own words stay.
        {[] {
             return tr("Couldn't reach the source ({step}: {error})",
                       {{"step", translate("connect")}, {"error", "Connection refused"}});
         },
         "Couldn't reach the source (connect: Connection refused)",
         "Quelle nicht erreichbar (Verbinden: Connection refused)"},
        {[] {
             const std::string inner = tr("The download has {got} bytes, the source says {size}.", {{"got", 1}, {"size", 2}});
             return tr("Couldn't reach the source ({step}: {error})", {{"step", "get"}, {"error", inner}});
         },
         "Couldn't reach the source (get: The download has 1 bytes, the source says 2.)",
         "Quelle nicht erreichbar (get: Der Download hat 1 Bytes, die Quelle sagt 2.)"},
        // Joined by hand: only what was looked up whole reads in the language.
        {[] { return std::string(translate("there's no source.")) + " (twice)"; },
         "there's no source. (twice)", "there's no source. (twice)"},
    };
    for (const Case& c : cases) {
        Sentence s;
        {
            const SentenceCapture capture;
            s = capture.sentence(c.make());
            // Nested: the inner one ends, the outer goes on noting.
            { const SentenceCapture inner; }
            ok = ok && translate("there's no source.") == "there's no source.";
        }
        ok = ok && translate("there's no source.") == "es gibt keine Quelle." && s.english() == c.english &&
             s.shown() == c.german;
        g_english = true;
        ok = ok && s.shown() == c.english;
        g_english = false;
        if (!ok) std::fprintf(stderr, "failed at: %s\n", c.english.c_str());
    }
    // Nothing known of how it was made: as it stands.
    ok = ok && Sentence::as_written("there's no source.").shown() == "there's no source.";
    return ok;
}

}  // namespace

// The hook is set once a process, so this runs in a fresh child process.
TEST(TextSentenceDeathTest, SensesAndSentencesMadeAgainInTheLanguage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(senses_and_sentences_hold() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}
