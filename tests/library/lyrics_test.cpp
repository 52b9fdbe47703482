// Lyrics documents: the LRC dialect read, the LRC text written, and the JSON
// form read and written.
#include "library/lyrics/lyrics.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/shell.hpp"
#include "common/test_env.hpp"

namespace {

using namespace ks_library::lyrics;

// A line as "start-end text", times in seconds to two decimals, words after "|" as "start-end[text]".
std::string show(const Line& line) {
    // Two decimals hide finer differences: a start of 1.234 is shown as 1.23, so the tables built
    // on this do not check thousandths.
    std::string s = fmt::format("{:.2f}-{:.2f} {}", line.start, line.end, line.text);
    // The bar appears only for a line with word times. Word texts stand in brackets so that a
    // trailing space, as in "Hello ", can be seen.
    if (!line.words.empty()) s += " |";
    for (const Word& w : line.words) s += fmt::format(" {:.2f}-{:.2f}[{}]", w.start, w.end, w.text);
    return s;
}

std::vector<std::string> show(const Lyrics& lyrics) {
    std::vector<std::string> out;
    for (const Line& line : lyrics.lines) out.push_back(show(line));
    return out;
}

// A line ends where the next one in time order starts, and the last one ends five seconds after
// its start. Chorus at 10 and 50 with a verse at 20 therefore gives 10-20, 20-50 and 50-55. A time
// without text ends the line before it but makes no line itself. Of two lines at 5.00 the first in
// the file gets 5.00-5.00 and the second 5.00-10.00.
TEST(Lrc, DialectTable) {
    struct Case {
        const char* name;
        std::string text;
        // The expected lines in the form that show gives; an empty list means that nothing in the
        // text was taken as a timed line.
        std::vector<std::string> lines;
    };
    // Offsets are in milliseconds and are taken away from the times: +500 moves 0.20 to -0.30,
    // which is held at 0.00, and 10.00 to 9.50, which is also where the line before ends. A word
    // ends at the next word tag and the last word at the end of its line. A closing tag with no
    // text after it adds no word and does not shorten the one before, so "Hi " still runs to 6.00.
    const Case cases[] = {
        {"one line ends 5 s later", "[00:12.34]Hello", {"12.34-17.34 Hello"}},
        {"metadata and untimed text give nothing", "[ar:Someone]\n[ti:Song]\nplain words\n\n", {}},
        {"several time tags on one line",
         "[00:10.00][00:50.00]Chorus\n[00:20.00]Verse\n",
         {"10.00-20.00 Chorus", "20.00-50.00 Verse", "50.00-55.00 Chorus"}},
        {"a bare time only ends the line before",
         "[00:10.00]One\n[00:30.00]\n[00:40.00]Two",
         {"10.00-30.00 One", "40.00-45.00 Two"}},
        {"offset moves every time earlier, not below 0",
         "[offset:+500]\n[00:00.20]A\n[00:10.00]B",
         {"0.00-9.50 A", "9.50-14.50 B"}},
        {"the last offset counts, an unreadable one is 0",
         "[offset:+500]\n[offset:abc]\n[00:01.00]A",
         {"1.00-6.00 A"}},
        {"a negative offset makes them later", "[offset:-1000]\n[00:01.00]A", {"2.00-7.00 A"}},
        {"word times",
         "[00:01.00]<00:01.00>Hello <00:01.50>world",
         {"1.00-6.00 Hello world | 1.00-1.50[Hello ] 1.50-6.00[world]"}},
        {"an angle bracket that holds no time is text", "[00:01.00]Hi <b>there", {"1.00-6.00 Hi <b>there"}},
        {"a word tag at the end ends the text", "[00:01.00]<00:01.00>Hi <00:02.00>", {"1.00-6.00 Hi | 1.00-6.00[Hi ]"}},
        {"single-digit minutes", "[1:05]Go", {"65.00-70.00 Go"}},
        {"hundredths after a second colon", "[00:05:50]Go", {"5.50-10.50 Go"}},
        {"three decimals", "[00:01.234]Go", {"1.23-6.23 Go"}},
        {"an hours form is no time", "[01:02:03.45]Go", {}},
        {"no closing bracket", "[00:01.00 Go", {}},
        {"a text after an unclosed tag keeps it", "[00:01.00][x Go", {"1.00-6.00 [x Go"}},
        {"equal times keep the file's order",
         "[00:05.00]First\n[00:05.00]Second",
         {"5.00-5.00 First", "5.00-10.00 Second"}},
        {"a byte order mark and CR LF", "\xEF\xBB\xBF\xEF\xBB\xBF[00:01.00]A\r\n[00:02.00]B\r\n",
         {"1.00-2.00 A", "2.00-7.00 B"}},
        {"lines ending in a lone CR are one line",
         "[00:01.00]A\r[00:02.00]B\r",
         {"1.00-6.00 A\r[00:02.00]B"}},
        {"white space around tags and text", "  [00:01.00]  A b  ", {"1.00-6.00 A b"}},
        {"signs and exponents in times", "[+0:1e1]A\n[0.5:0]B", {"10.00-30.00 A", "30.00-35.00 B"}},
        {"times that are not finite numbers are refused",
         "[inf:00]A\n[nan:00]B\n[00:inf]C\n[1e308:00]D\n[00:01.00]<nan:00>E",
         {"1.00-6.00 <nan:00>E"}},
        {"an offset that is not a finite number is 0", "[offset:inf]\n[00:01.00]A", {"1.00-6.00 A"}},
        {"a JSON document is no LRC", R"({"lines": []})", {}},
    };
    for (const Case& c : cases) {
        // The parser has no error result; text it cannot use simply gives no lines.
        const Lyrics doc = parse_lrc(c.text);
        EXPECT_EQ(show(doc), c.lines) << c.name;
        // The source is set even when no line was found, and the language stays empty because no
        // row yields one.
        EXPECT_EQ(doc.source, "lrc") << c.name;
        EXPECT_EQ(doc.language, "") << c.name;
    }
}

// The value is minutes times 60 plus seconds, so " 1 : 05 " gives 65. A minus belongs to the
// minutes alone: -1:30 is -60 + 30 = -30. A second colon acts as a decimal point when only digits
// of a fraction follow, so 00:05:50 is 5.5. Minutes of 1e308 are finite, but times 60 they
// overflow, and the result is refused.
TEST(Lrc, TimeSyntax) {
    struct Case {
        const char* text;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {"00:12.34", 12.34}, {" 1 : 05 ", 65.0}, {"00:05:50", 5.5}, {"-1:30", -30.0},
        {"01:02:03.45", std::nullopt}, {"12.34", std::nullopt}, {"ar:Someone", std::nullopt},
        {":05", std::nullopt}, {"00:", std::nullopt}, {"+-1:00", std::nullopt},
        {"inf:00", std::nullopt}, {"00:nan", std::nullopt}, {"1e308:00", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<double> t = parse_lrc_time(c.text);
        // Whether there is a value must be settled first, because the comparison below reads both
        // optionals.
        ASSERT_EQ(t.has_value(), c.seconds.has_value()) << c.text;
        if (t) {
            EXPECT_NEAR(*t, *c.seconds, 1e-9) << c.text;
        }
    }
}

// Rounding comes before the split into minutes and seconds. 59.995 becomes 6000 hundredths and so
// 01:00.00, while 59.994 becomes 5999 and stays 00:59.99. Minutes are not carried into hours:
// 3725.5 is 62 minutes and 5.5 seconds, and 6000 gives three digits of minutes. Negative, NaN and
// infinite starts are written as zero.
TEST(Lrc, TextRoundsToHundredthsBeforeSplitting) {
    struct Case {
        double start;
        const char* row;
    };
    const Case cases[] = {
        {0.5, "[00:00.50]Hi\n"},
        {5.2, "[00:05.20]Hi\n"},
        {3725.5, "[62:05.50]Hi\n"},
        {119.996, "[02:00.00]Hi\n"},
        {59.995, "[01:00.00]Hi\n"},
        {59.994, "[00:59.99]Hi\n"},
        {6000.0, "[100:00.00]Hi\n"},
        {-3.0, "[00:00.00]Hi\n"},
        {std::numeric_limits<double>::quiet_NaN(), "[00:00.00]Hi\n"},
        {std::numeric_limits<double>::infinity(), "[00:00.00]Hi\n"},
    };
    for (const Case& c : cases) {
        // LRC text has no place for the end, so the value given here does not show in the row.
        const Line line{c.start, c.start + 1, "Hi", {}};
        EXPECT_EQ(lrc_text(std::span(&line, 1)), c.row) << c.start;
    }
    EXPECT_EQ(lrc_text({}), "");

    // What is written reads back at the rounded time.
    const std::vector<Line> lines = {{119.996, 121, "A", {}}, {130.004, 131, "B", {}}};
    // The ends do not survive the trip. A was written with end 121 and comes back ending at 130,
    // where B starts; B comes back with five seconds, ending at 135 and not at 131.
    const Lyrics back = parse_lrc(lrc_text(lines));
    EXPECT_EQ(show(back), (std::vector<std::string>{"120.00-130.00 A", "130.00-135.00 B"}));
}

TEST(LyricsJson, WritesTheFixedLayoutAndReadsItBack) {
    // The sample has quotes to escape, letters outside ASCII that are written as they are, one
    // line with word times and one without.
    const Lyrics doc{"en", "edited",
                     {{12, 14.5, "Hello \"you\"", {{12, 13, "Hello "}, {13, 14.5, "\"you\""}}},
                      {20.25, 21, "Ünïcode", {}}}};
    // The text is compared whole, so the order of the keys, the indent of two spaces, the .0 on
    // whole numbers and the missing final line feed all belong to the format.
    const std::string text = lyrics_json(doc);
    EXPECT_EQ(text, R"({
  "language": "en",
  "source": "edited",
  "lines": [
    {
      "start": 12.0,
      "end": 14.5,
      "text": "Hello \"you\"",
      "words": [
        {
          "start": 12.0,
          "end": 13.0,
          "text": "Hello "
        },
        {
          "start": 13.0,
          "end": 14.5,
          "text": "\"you\""
        }
      ]
    },
    {
      "start": 20.25,
      "end": 21.0,
      "text": "Ünïcode",
      "words": []
    }
  ]
})");
    EXPECT_EQ(parse_lyrics_json(text), doc);
    // An empty list is written as a bare pair of brackets on one line, without a break inside.
    EXPECT_EQ(lyrics_json(Lyrics{}), "{\n  \"language\": \"\",\n  \"source\": \"\",\n  \"lines\": []\n}");
    EXPECT_EQ(parse_lyrics_json(lyrics_json(Lyrics{})), Lyrics{});
}

// JSON has no NaN or infinity. A word with such a time is dropped alone and its line stays; a line
// with such a start or end is dropped whole. Writing null instead would put a value where the
// reader expects a number.
TEST(LyricsJson, TimesThatAreNotFiniteAreNeverWrittenAsNull) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Lyrics doc{"", "edited",
                     {{1, 2, "kept", {{1, inf, "gone"}, {1.5, 2, "stays"}}}, {nan, 3, "dropped", {}}, {4, inf, "dropped", {}}}};
    const std::string text = lyrics_json(doc);
    EXPECT_EQ(text.find("null"), std::string::npos) << text;
    const auto back = parse_lyrics_json(text);
    // The error text is evaluated only when the check fails, which matters because a result that
    // holds a document has no error to read.
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(show(*back), (std::vector<std::string>{"1.00-2.00 kept | 1.50-2.00[stays]"}));
}

// Objects may have their keys in any order, and unknown keys are skipped; a missing or repeated
// known key is an error. The document, a line and a word may also be arrays with the values in
// fixed order. A line array may stop after the text, so [1, 2, "A"] is read, but two elements are
// too few. Unlike the LRC reader, this one refuses a byte order mark.
TEST(LyricsJson, ReaderTable) {
    struct Case {
        const char* text;
        // One string serves both outcomes, so a row does not need to say separately whether
        // reading should succeed.
        std::string result;  // the lines shown, or the error
    };
    const Case cases[] = {
        {R"({"lines": []})", ""},
        {R"({"lines": [{"end": 2, "text": "A", "start": 1, "other": [1, {}]}], "x": null})", "1.00-2.00 A"},
        {R"({"lines": [[1, 2, "A"], [3, 4, "B", [[3, 3.5, "B"]]]]})", "1.00-2.00 A;3.00-4.00 B | 3.00-3.50[B]"},
        {R"(["en", "whisper", [[1, 2, "A"]]])", "1.00-2.00 A"},
        {R"( {"language": "de", "lines": []} )", ""},
        {R"({"source": "lrc"})", "missing field `lines` at line 1 column 17"},
        {"{\"lines\": [{\"start\": 1,\n \"text\": \"A\"}]}", "missing field `end` at line 2 column 13"},
        {R"({"lines": [], "lines": []})", "duplicate field `lines` at line 1 column 21"},
        {R"({"lines": []} x)", "trailing characters at line 1 column 15"},
        {R"(["en", "lrc"])", "invalid length 2, expected struct Lyrics with 3 elements at line 1 column 13"},
        {R"({"lines": [[1, 2]]})", "invalid length 2, expected struct Line with 4 elements at line 1 column 17"},
        {R"({"lines": [[1, 2, "A", [[1]]]]})", "invalid length 1, expected struct Word with 3 elements at line 1 column 27"},
        {R"({"lines": ["A"]})", "invalid type: string \"A\", expected struct Line at line 1 column 14"},
        {R"({"lines": [{"start": "1", "end": 2, "text": "A"}]})", "invalid type: string \"1\", expected f64 at line 1 column 24"},
        {R"({"lines": [{"start": 1e999, "end": 2, "text": "A"}]})", "number out of range at line 1 column 26"},
        {"\xEF\xBB\xBF{\"lines\": []}", "expected value at line 1 column 1"},
    };
    for (const Case& c : cases) {
        const auto doc = parse_lyrics_json(c.text);
        std::string result;
        if (doc) {
            // Lines are joined with a semicolon; a document without lines therefore gives an empty
            // string.
            for (const std::string& line : show(*doc)) result += (result.empty() ? "" : ";") + line;
        } else {
            result = doc.error();
        }
        EXPECT_EQ(result, c.result) << c.text;
    }
}

TEST(LyricsFile, ExtensionDecidesTheFormAndFaultsAreTexts) {
    ks_test::TempDir dir;
    const std::string json = R"({"language": "en", "source": "whisper", "lines": [{"start": 1, "end": 2, "text": "A"}]})";
    ks_test::write_file(dir / "lyrics.JSON", json);
    // The same JSON text is stored under an LRC name to show that the content is not looked at to
    // choose the form: it is read as LRC and gives a document without lines, not an error.
    ks_test::write_file(dir / "json.lrc", json);
    // An extension that is neither of the two is read as LRC.
    ks_test::write_file(dir / "song.txt", "[00:01.00]A");
    // The byte FF cannot occur in UTF-8, so the file is refused before its valid time tag can
    // count.
    ks_test::write_file(dir / "bad.lrc", "[00:01.00]\xFF");
    std::filesystem::create_directory(dir / "folder.lrc");

    // The capital letters show that the extension is compared without regard to case.
    const auto upper = read_lyrics_file(dir / "lyrics.JSON");
    ASSERT_TRUE(upper) << upper.error();
    EXPECT_EQ(upper->source, "whisper");
    EXPECT_EQ(show(*upper), std::vector<std::string>{"1.00-2.00 A"});
    const auto as_lrc = read_lyrics_file(dir / "json.lrc");
    ASSERT_TRUE(as_lrc);
    EXPECT_TRUE(as_lrc->lines.empty());
    const auto txt = read_lyrics_file(dir / "song.txt");
    ASSERT_TRUE(txt);
    EXPECT_EQ(show(*txt), std::vector<std::string>{"1.00-6.00 A"});

    EXPECT_EQ(read_lyrics_file(dir / "bad.lrc").error(), "stream did not contain valid UTF-8");
    EXPECT_EQ(read_lyrics_file(dir / "missing.lrc").error(), "No such file or directory");
    // A folder has a message of its own here, unlike the missing file, whose text is the system's.
    EXPECT_EQ(read_lyrics_file(dir / "folder.lrc").error(), "it is a folder");
}

}  // namespace
