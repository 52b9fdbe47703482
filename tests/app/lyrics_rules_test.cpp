// The lyrics panel's rules as plain functions: which line is sung and which
// is in focus, the lines shown, when the view scrolls, the zoom steps, the
// offset, the colours of a line and its words, and how lines wrap.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/lyrics/lyrics_rules.hpp"
#include "app/player/player_state.hpp"
#include "app/ui/lyrics/lyrics_look.hpp"
#include "app/ui/lyrics/lyrics_panel.hpp"
#include "app/ui/lyrics/lyrics_view.hpp"
#include "app/ui/theme/colours.hpp"
#include "library/lyrics/lyrics_store.hpp"

namespace {

namespace kl = kestruneplayer::lyrics;
namespace view = kestruneplayer::ui::lyrics;
namespace theme = kestruneplayer::ui::theme;
using ks_core::settings::LyricsColor;
using ks_core::settings::LyricsLook;
using ks_library::lyrics::Line;
using ks_library::lyrics::Word;
using Colour = ks_platform::gui::Colour;

// Builds a lyric line from its times in seconds. Text and word times have defaults, so a case that
// turns on timing alone needs only start and end.
Line line(double start, double end, std::string text = "la", std::vector<Word> words = {}) {
    return Line{start, end, std::move(text), std::move(words)};
}

TEST(LyricsRules, TheSungLineIsLitUntilTheNextStartsOrTwoSecondsAfterItsEnd) {
    const std::vector<Line> close{line(10, 12), line(12.5, 14)};  // 0.5 s apart
    const std::vector<Line> apart{line(10, 12), line(17, 19)};    // 5 s apart
    const std::vector<Line> overlap{line(10, 15), line(12, 14)};
    struct Case {
        const std::vector<Line>* lines;
        double time;
        kl::SungLine want;
    } cases[] = {
        {&close, 5.0, {std::nullopt, 0}},  // before the first: the first is the focus
        {&close, 12.3, {0, 0}},            // lit on until the next starts
        {&close, 12.5, {1, 1}},
        {&apart, 13.9, {0, 0}},             // 2 s after its end...
        {&apart, 14.0, {std::nullopt, 1}},  // ...it goes dark, the next is the focus
        {&overlap, 11.9, {0, 0}},
        {&overlap, 12.0, {1, 1}},  // a later line that starts early takes over
        {&apart, 20.5, {1, 1}},    // the last line 1.5 s after its end
        {&apart, 21.0, {}},        // 2 s after it: nothing sung, no focus
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(kl::sung_line(*c.lines, c.time), c.want);
    }
    // An empty document has nothing to sing and nothing to focus, the same answer as after the
    // last line has gone dark.
    EXPECT_EQ(kl::sung_line({}, 3.0), kl::SungLine{});
}

// Offsets are in milliseconds and times in seconds. A positive offset makes the lyrics lag: player
// time 10.0 with 500 reads the lyrics at 9.5. Seeking is the inverse, so a line at 9.0 is reached
// at player time 9.5.
TEST(LyricsRules, OffsetsShiftTheSongTimeAndTheSeek) {
    EXPECT_DOUBLE_EQ(kl::song_time(10.0, 500), 9.5);
    EXPECT_DOUBLE_EQ(kl::seek_target(9.0, 500), 9.5);
    // 0.0 with -500 would seek to -0.5, so the target is held at the start of the track.
    EXPECT_DOUBLE_EQ(kl::seek_target(0.0, -500), 0.0);

    // The position counts only while the track the engine reports on is the current one. Otherwise
    // it is 0, so one track's time never lights lines of another.
    kestruneplayer::PlayerState player;
    player.position = 42.0;
    player.engine_track = 7;
    EXPECT_EQ(kl::player_position(player), 0.0) << "no current track";
    player.current_track = 7;
    EXPECT_EQ(kl::player_position(player), 42.0);
    player.current_track = 8;
    EXPECT_EQ(kl::player_position(player), 0.0) << "the report is for another track";
}

TEST(LyricsRules, ContextShowsTheFocusLineWithItsNeighbours) {
    // The arguments are the line count, the neighbours on each side and the focus; the result runs
    // from the first line shown to one past the last. Focus 0 with 2 neighbours has nothing above
    // it, so it ends at 0 + 2 + 1 = 3.
    EXPECT_EQ(kl::shown_range(10, 2, 0), (std::pair<std::size_t, std::size_t>{0, 3}));
    EXPECT_EQ(kl::shown_range(10, 2, 5), (std::pair<std::size_t, std::size_t>{3, 8}));
    // 9 + 3 + 1 would be 13, cut to the 10 lines there are.
    EXPECT_EQ(kl::shown_range(10, 3, 9), (std::pair<std::size_t, std::size_t>{6, 10}));
    // Without a focus there is nothing to centre on, and 0 neighbours is the setting for every
    // line; both give the whole range.
    EXPECT_EQ(kl::shown_range(10, 2, std::nullopt), (std::pair<std::size_t, std::size_t>{0, 10}));
    EXPECT_EQ(kl::shown_range(10, 0, 5), (std::pair<std::size_t, std::size_t>{0, 10}));
}

TEST(LyricsRules, TheViewScrollsOnlyToANewFocusAndNeverWhileEditing) {
    // The default look follows the song. The calls pass the focus now, the focus last scrolled to
    // and whether a line is being edited.
    LyricsLook look;
    EXPECT_TRUE(kl::wants_scroll(look, 3, std::nullopt, false));
    EXPECT_FALSE(kl::wants_scroll(look, 3, 3, false)) << "the same line: the user may scroll away";
    EXPECT_TRUE(kl::wants_scroll(look, 4, 3, false));
    EXPECT_FALSE(kl::wants_scroll(look, 4, 3, true));
    // Losing the focus counts as a change once; with none before and none now there is nothing to
    // scroll for.
    EXPECT_TRUE(kl::wants_scroll(look, std::nullopt, 3, false)) << "to nothing";
    EXPECT_FALSE(kl::wants_scroll(look, std::nullopt, std::nullopt, false));
    EXPECT_FALSE(kl::wants_scroll(look, std::nullopt, 3, true));
    // The step from 3 to 4 that scrolled above no longer does once following is switched off.
    look.follow = false;
    EXPECT_FALSE(kl::wants_scroll(look, 4, 3, false));
}

TEST(LyricsRules, ZoomMovesInStepsOfFiveHundredthsWithinItsBounds) {
    EXPECT_FLOAT_EQ(*kl::wheel_zoom(2.9f, 1.1f), 3.0f);  // 3.19 → 3.2 → 3.0
    // An empty result means the zoom stays as it is. 1.02 is nearer to 1.0 than to 1.05, so a
    // small pinch changes nothing.
    EXPECT_FALSE(kl::wheel_zoom(1.0f, 1.02f)) << "rounds back to 1.0";
    EXPECT_FALSE(kl::wheel_zoom(1.0f, 1.0005f)) << "no zoom this frame";
    EXPECT_FLOAT_EQ(*kl::stepped_zoom(1.0f, 0.1f), 1.1f);
    // 0.65 - 0.1 is 0.55, below the lower bound, so the step ends at 0.6. Starting on a bound, a
    // further step outwards gives no result.
    EXPECT_FLOAT_EQ(*kl::stepped_zoom(0.65f, -0.1f), 0.6f);
    EXPECT_FALSE(kl::stepped_zoom(0.6f, -0.1f));
    EXPECT_FALSE(kl::stepped_zoom(3.0f, 0.1f));
    EXPECT_FLOAT_EQ(*kl::reset_zoom(2.35f), 1.0f);
    EXPECT_FALSE(kl::reset_zoom(1.0f)) << "already at 1";

    // One notch of the wheel zooms only when the flag is set; a factor of 1.0 is the neutral
    // answer. More than 1.1 per notch is over two of the 0.05 steps, so a single notch from 1.0
    // cannot round back.
    const ks_platform::gui::WheelEvent notch{{0.0f, 1.0f}, ks_platform::gui::WheelUnit::Line};
    EXPECT_EQ(view::zoom_factor({&notch, 1}, false), 1.0f);
    EXPECT_GT(view::zoom_factor({&notch, 1}, true), 1.1f);
}

TEST(LyricsRules, CommitsTrimAndDropWordTimesAndRemovesTakeALineOut) {
    ks_library::lyrics::LyricsState state;
    // The first line has word times and the second has none; the source starts as "lrc" so that a
    // real edit can be told from a commit that changes nothing.
    state.lyrics = ks_library::lyrics::Lyrics{
        "", "lrc", {line(1, 2, "one", {{1, 2, "one"}}), line(3, 4, "two")}};
    state.editing = std::pair{std::size_t{0}, std::string("x")};
    // The trim also takes the ideographic space U+3000. What is left equals the old text, so the
    // commit reports no change and keeps the source, yet it still closes the editor.
    EXPECT_FALSE(kl::apply_commit(state, 0, "  one \u3000")) << "only white space at the ends";
    EXPECT_FALSE(state.editing);
    EXPECT_EQ(state.lyrics->source, "lrc");
    EXPECT_FALSE(kl::apply_commit(state, 5, "out of range"));
    EXPECT_FALSE(kl::apply_commit(state, std::nullopt, ""));
    // Empty text is a real change: the line stays with its times, but its word times go, since
    // they describe words no longer there.
    EXPECT_TRUE(kl::apply_commit(state, 0, ""));
    EXPECT_EQ(state.lyrics->lines[0].text, "");
    EXPECT_TRUE(state.lyrics->lines[0].words.empty());
    EXPECT_EQ(state.lyrics->source, "edited");

    // With two lines, index 2 is the first one out of range. Removing index 0 twice then empties
    // the document, because the second line moves up after the first removal.
    EXPECT_FALSE(kl::apply_remove(state, 2));
    EXPECT_TRUE(kl::apply_remove(state, 0));
    EXPECT_TRUE(kl::apply_remove(state, 0));
    ASSERT_TRUE(state.lyrics) << "a document with no lines stays loaded";
    EXPECT_TRUE(state.lyrics->lines.empty());
}

TEST(LyricsRules, LookPageValues) {
    EXPECT_EQ(view::context_label(0), "Every line");
    EXPECT_EQ(view::context_label(3), "3 around the sung one");
    EXPECT_EQ(view::percent_of(1.3f), 130);
    // Values snap to the nearest 5 and are then held within the bounds given: 133 becomes 135, and
    // 320 becomes 300.
    EXPECT_EQ(view::snap_percent(133, 100, 200), 135);
    EXPECT_EQ(view::snap_percent(320, 60, 300), 300);
    EXPECT_EQ(view::moved_offset(10000, 100), 10000);
    // -9950 - 100 is -10050, held at -10000; the offset stays within ten seconds either way.
    EXPECT_EQ(view::moved_offset(-9950, -100), -10000);
    EXPECT_EQ(view::offset_text(0), "0.0 s");
    // The sign must show even when the whole seconds are 0, as here.
    EXPECT_EQ(view::offset_text(-300), "-0.3 s");
    EXPECT_EQ(view::offset_text(-1500), "-1.5 s");
    EXPECT_EQ(view::slider_width(100.0f), 60.0f);
    // At 200 the slider is 70 narrower than the width given. At 100 that would leave 30, but it
    // gets 60, and at 900 it gets no more than 220.
    EXPECT_EQ(view::slider_width(200.0f), 130.0f);
    EXPECT_EQ(view::slider_width(900.0f), 220.0f);
}

TEST(LyricsRules, WhiteOnALightThemeIsTheThemesTextColour) {
    theme::Palette dark;
    dark.dark = true;
    dark.accent = Colour::hex(0x123456);
    dark.text = Colour::hex(0xEEEEEE);
    // The light palette is a copy, so the accent is the same in both and only the flag and the
    // text colour can explain a difference.
    theme::Palette light = dark;
    light.dark = false;
    light.text = Colour::hex(0x111111);
    EXPECT_EQ(view::sung_colour(LyricsColor::White, dark), Colour::hex(0xFFFFFF));
    EXPECT_EQ(view::sung_colour(LyricsColor::White, light), Colour::hex(0x111111));
    // The highlight colour makes no such swap: white stays white on the light theme too.
    EXPECT_EQ(view::highlight_colour(LyricsColor::White, light), Colour::hex(0xFFFFFF));
    EXPECT_EQ(view::sung_colour(LyricsColor::Accent, light), Colour::hex(0x123456));
    EXPECT_EQ(view::sung_colour(LyricsColor::Pink, dark), Colour::hex(0xF783AC));
}

TEST(LyricsRules, LineColoursFollowTheSungLineItsWordsAndTheFade) {
    theme::Palette p;
    p.dark = true;
    p.accent = Colour::hex(0xFF0000);
    p.text = Colour::hex(0xFFFFFF);
    p.text_dim = Colour::hex(0x888888);
    p.panel = Colour::hex(0x202020);
    const Colour sung = p.accent, dim = p.text_dim, muted = theme::muted_text(p), now = p.text;
    // Each word keeps its trailing space, so the words joined give the line's text. At 11.5 the
    // first has ended, the second is under way and the third has not begun.
    const Line words = line(10, 13, "la la la", {{10, 11, "la "}, {11, 12, "la "}, {12, 13, "la"}});
    LyricsLook look;

    // Karaoke: a finished word sung, the word being sung in text, the next dim.
    EXPECT_EQ(view::line_runs(1, words, 1, 11.5, look, p),
              (std::vector<view::Run>{{"la ", sung}, {"la ", now}, {"la", dim}}));
    // Without karaoke the word times are ignored and the line is one run in the sung colour. A
    // line with no word times looks the same even with karaoke on.
    look.karaoke = false;
    EXPECT_EQ(view::line_runs(1, words, 1, 11.5, look, p),
              (std::vector<view::Run>{{"la la la", sung}}));
    look.karaoke = true;
    EXPECT_EQ(view::line_runs(1, line(10, 13, "plain"), 1, 11.5, look, p),
              (std::vector<view::Run>{{"plain", sung}}));

    // Other lines: past ones faded, but only when strictly before the time
    // with no sung line; later lines never.
    EXPECT_EQ(view::line_runs(0, line(1, 2), 1, 11.5, look, p),
              (std::vector<view::Run>{{"la", muted}}));
    EXPECT_EQ(view::line_runs(2, line(14, 15), 1, 11.5, look, p),
              (std::vector<view::Run>{{"la", dim}}));
    // With no sung line to compare indexes with, the line's end decides: 2 is before 2.5, so it is
    // past, while at exactly 2.0 it is not yet.
    EXPECT_TRUE(view::line_is_past(0, line(1, 2), std::nullopt, 2.5));
    EXPECT_FALSE(view::line_is_past(0, line(1, 2), std::nullopt, 2.0));
    EXPECT_FALSE(view::line_is_past(3, line(20, 22), std::nullopt, 2.5));
    // The same line that was muted above is now only dim.
    look.dim_past = false;
    EXPECT_EQ(view::line_runs(0, line(1, 2), 1, 11.5, look, p),
              (std::vector<view::Run>{{"la", dim}}));

    // Capitals only in what is shown.
    look.uppercase = true;
    // The sharp s becomes two letters, so capitals can make the text longer than the stored line.
    EXPECT_EQ(view::line_runs(0, line(1, 2, "stra\u00dfe"), std::nullopt, 0.0, look, p),
              (std::vector<view::Run>{{"STRASSE", dim}}));
}

TEST(LyricsRules, RunsWrapAtWordsKeepTheirColoursAndBreakOverlongWords) {
    // Every byte is 10 points wide, which for this ASCII text means every character, so widths can
    // be counted by hand.
    const auto measure = [](std::string_view s) { return 10.0f * static_cast<float>(s.size()); };
    const Colour a = Colour::hex(0x111111), b = Colour::hex(0x222222);
    // "ab cd ef" in 50 points: "ab cd " fits with the space hanging over.
    const std::vector<view::Run> runs{{"ab c", a}, {"d ef", b}};
    // The colour changes inside the word "cd", which must not become a place to break. The whole
    // text needs 80 points, so "ef" goes to a second row.
    const view::Wrapped w = view::wrap_runs(runs, 50.0f, measure);
    ASSERT_EQ(w.row_widths.size(), 2u);
    EXPECT_EQ(w.row_widths[0], 50.0f) << "ink of \"ab cd\"";
    EXPECT_EQ(w.row_widths[1], 20.0f);
    // The pieces are "ab ", "c", "d " and "ef": runs are cut at words, and words at colour
    // changes.
    ASSERT_EQ(w.pieces.size(), 4u);
    EXPECT_EQ(w.pieces[1].text, "c");
    EXPECT_EQ(w.pieces[1].colour, a);
    EXPECT_EQ(w.pieces[2].text, "d ");
    EXPECT_EQ(w.pieces[2].colour, b);
    // "ab " takes 30 points and "c" another 10, so "d " starts at 40 on the same row.
    EXPECT_EQ(w.pieces[2].x, 40.0f) << "a word split between runs stays together";
    EXPECT_EQ(w.pieces[3].row, 1u);
    EXPECT_EQ(w.pieces[3].x, 0.0f);

    // Seven characters with room for three a row split as 3, 3 and 1.
    const std::vector<view::Run> long_word{{"abcdefg", a}};
    const view::Wrapped broken = view::wrap_runs(long_word, 30.0f, measure);
    EXPECT_EQ(broken.row_widths, (std::vector<float>{30.0f, 30.0f, 10.0f}));
}

}  // namespace
