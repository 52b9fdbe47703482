// The playlist table's column plan (which chosen columns show, how wide)
// and the arithmetic of dragging a resize handle, as pure functions; and
// the header's sort cycle.

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "app/ui/playlist/columns.hpp"
#include "app/ui/playlist/header.hpp"

namespace {

using namespace kestruneplayer::ui::playlist;
using C = PlaylistColumn;
using kestruneplayer::tabs::SortDirection;
using kestruneplayer::tabs::SortKey;

// Titles measure 6 points a byte: "Artist ▼" is 10 bytes, 60 points.
float measure(std::string_view text) {
    // size() counts bytes, so the arrow counts as three. A fixed rate lets the expected widths be
    // worked out by hand, without a font.
    return 6.0f * static_cast<float>(text.size());
}

// Casts each index to a kind, which relies on the kinds running from 0 to COLUMN_KINDS - 1 without
// gaps. The result is in kind order, the order a plan lists its columns in, so the two compare
// directly.
std::vector<C> all_columns() {
    std::vector<C> out;
    for (std::size_t k = 0; k < COLUMN_KINDS; ++k) out.push_back(static_cast<C>(k));
    return out;
}

// The narrowest table that still shows all of these columns. It adds up minimum widths, not
// default ones, because columns shrink to their minimums before one is hidden.
float needed(const std::vector<C>& kinds) {
    float sum = 0.0f;
    for (const C k : kinds) sum += column_min_width(k, measure);
    // The fixed share is 14 for each column and twice more, plus 230. With Time alone that is 14 ×
    // 3 + 230 = 272, and its minimum of 48 makes 320.
    return 14.0f * static_cast<float>(kinds.size() + 2) + sum + 44.0f + 26.0f + 160.0f;
}

TEST(ColumnPlan, ShowsChosenKindsOnceInKindOrder) {
    // Out of kind order and with a duplicate, so both the sorting and the dropping of repeats are
    // needed to pass.
    const std::vector<C> chosen{C::Time, C::Artist, C::Artist};
    // Wide enough that nothing shrinks, and with no stored widths, so the defaults appear.
    const ColumnLayout plan = plan_columns(2000.0f, chosen, {}, measure);
    EXPECT_EQ(plan.kinds(), (std::vector<C>{C::Artist, C::Time}));
    EXPECT_EQ(plan.columns[0].width, 190.0f);
    EXPECT_EQ(plan.columns[1].width, 58.0f);
    EXPECT_EQ(plan.columns[0].min_width, 60.0f) << "the title with its marker beats the floor";
    EXPECT_EQ(plan.columns[1].min_width, 48.0f) << "\"Time ▼\" is 8 bytes";
}

TEST(ColumnPlan, NarrowingHidesInRankOrderAndWideningBringsThemBack) {
    const std::vector<C> all = all_columns();
    // The hide order, rank 1 (comment) first and rank 18 (time) last.
    const std::vector<C> order{C::Comment,     C::Grouping, C::Label,     C::Remixer, C::Composer,
                               C::AlbumArtist, C::Genre,    C::TrackNo,   C::Year,    C::Bitrate,
                               C::Format,      C::Album,    C::Intensity, C::Rating,  C::Key,
                               C::Bpm,         C::Artist,   C::Time};
    // Follows what should still be visible; each round takes one kind away and the next round
    // starts from the smaller set.
    std::vector<C> shown = all;
    for (const C next : order) {
        // Worked out again for each set, since hiding a column frees its minimum and its 14
        // points. In the last round only Time is left: 320 shows it and 319.5 shows nothing.
        const float exact = needed(shown);
        // At exactly the needed width everything left fits; a hair less
        // and the next column in rank order goes.
        EXPECT_EQ(plan_columns(exact, all, {}, measure).kinds(), shown);
        // Has to stand between the two expectations: the first compares with the set including
        // this column, the second with the set without it.
        std::erase(shown, next);
        EXPECT_EQ(plan_columns(exact - 0.5f, all, {}, measure).kinds(), shown)
            << "hides " << static_cast<int>(next);
    }
    EXPECT_TRUE(plan_columns(100.0f, all, {}, measure).columns.empty())
        << "too narrow for any column: only the fixed ones";
    // The opposite case: plenty of room, but no column chosen.
    EXPECT_TRUE(plan_columns(2000.0f, {}, {}, measure).columns.empty());
}

TEST(ColumnPlan, StoredWidthsAtLeastTheMinimumAndShrunkBySlackShares) {
    const std::vector<C> chosen{C::Artist, C::Album, C::Time};
    // Three cases in one map: Artist stored below its minimum of 60, Album above its minimum, Time
    // not stored at all.
    const std::map<C, float> widths{{C::Artist, 20.0f}, {C::Album, 301.5f}};
    const ColumnLayout wide = plan_columns(3000.0f, chosen, widths, measure);
    EXPECT_EQ(wide.columns[0].width, 60.0f) << "below the minimum: the minimum";
    EXPECT_EQ(wide.columns[1].width, 301.5f) << "otherwise used as stored";
    EXPECT_EQ(wide.columns[2].width, 58.0f) << "no entry: the default";

    // Room for the columns: 14 × 5 + 44 + 26 + 160 = 300 fixed. Minimums:
    // artist 60, album 54 ("Album ▼" is 9 bytes), time 48.
    const float room = 254.0f;  // widths total 419.5, slack 0 + 247.5 + 10
    const ColumnLayout tight = plan_columns(300.0f + room, chosen, widths, measure);
    // The share of its slack that each column gives up: 419.5 - 254 = 165.5 too much, over 257.5
    // of slack, about 0.643.
    const float f = (419.5f - room) / 257.5f;
    // Its stored width was raised to the minimum, so it has no slack and stays as it is.
    EXPECT_FLOAT_EQ(tight.columns[0].width, 60.0f);
    // Gives up about 159.1 of its 247.5 and ends near 142.4; Time gives up about 6.4 and ends near
    // 51.6. With Artist's 60 that fills the 254.
    EXPECT_FLOAT_EQ(tight.columns[1].width, 301.5f - 247.5f * f);
    EXPECT_FLOAT_EQ(tight.columns[2].width, 58.0f - 10.0f * f);
    float total = 0.0f;
    for (const auto& c : tight.columns) total += c.width;
    // A tolerance, because the shares are rounded floats and their sum need not be exact.
    EXPECT_NEAR(total, room, 0.01f);
}

// Each column is its width at the start of the drag, its kind and its minimum. The boundary is the
// handle just before the column with that index, so 0 lies between Title and the first column.
ColumnDrag drag_of(std::vector<ColumnDrag::Column> columns, std::size_t boundary,
                   float title_spare = 0.0f) {
    // The drag starts at x = 100, so a case with x = 140 moves the handle 40 to the right.
    return {std::move(columns), boundary, 100.0f, title_spare};
}

TEST(ColumnDragging, TableOfCases) {
    struct Case {
        const char* what;
        ColumnDrag drag;
        // The pointer's position, not the distance moved.
        float x;
        std::vector<float> widths;
    };
    // Space is taken from the column nearest the handle first. In the first case, 40 to the right,
    // Album gives 30 and reaches 50, Genre gives the other 10, and Artist grows to 140. Past the
    // minimums and the spare, Artist gives 50 and Title 10, so Album gets 60 of the 100 asked for.
    const std::vector<Case> cases{
        {"right: the columns right of the handle give, down to their minimums, to the left one",
         drag_of({{100, C::Artist, 50}, {80, C::Album, 50}, {70, C::Genre, 50}}, 1),
         140.0f,
         {140, 50, 60}},
        {"right past every minimum: the left one grows by what they had",
         drag_of({{100, C::Artist, 50}, {80, C::Album, 50}, {70, C::Genre, 50}}, 1),
         500.0f,
         {150, 50, 50}},
        {"right with both right columns at their minimums: nothing moves",
         drag_of({{100, C::Artist, 50}, {50, C::Album, 50}, {50, C::Genre, 50}}, 1),
         160.0f,
         {100, 50, 50}},
        {"right on the first handle: the Title column takes the space",
         drag_of({{100, C::Artist, 50}, {80, C::Album, 50}}, 0),
         130.0f,
         {70, 80}},
        {"left: the columns left of the handle give to the right one",
         drag_of({{100, C::Artist, 50}, {80, C::Album, 50}, {70, C::Genre, 50}}, 2),
         40.0f,
         {70, 50, 130}},
        {"left on the first handle: at most the Title column's spare",
         drag_of({{100, C::Artist, 50}, {80, C::Album, 50}}, 0, 25.0f),
         40.0f,
         {125, 80}},
        {"left past the minimums and the spare",
         drag_of({{100, C::Artist, 50}, {80, C::Album, 50}}, 1, 10.0f),
         0.0f,
         {50, 140}},
        {"back to the start: the widths at the start",
         drag_of({{100, C::Artist, 50}, {80, C::Album, 50}}, 1),
         100.0f,
         {100, 80}},
    };
    // The widths are worked out from those at the start and the pointer's position, which is why
    // going back to x = 100 restores them exactly.
    for (const auto& c : cases) EXPECT_EQ(dragged_widths(c.drag, c.x), c.widths) << c.what;
}

TEST(ColumnDragging, StoredWidthsAreWholeNumbersRoundedHalfAway) {
    // The telling case: rounding halves to the even number would give 100 here.
    EXPECT_EQ(stored_width(100.5f), 101.0f);
    EXPECT_EQ(stored_width(100.49f), 100.0f);
    EXPECT_EQ(stored_width(99.5f), 100.0f);
}

// Rating and Intensity start descending, the other keys tried here ascending. A second click on
// the same key reverses the direction and a third goes back to unsorted.
TEST(SortCycle, FirstDirectionThenReverseThenOwnOrder) {
    struct Case {
        SortState now;
        SortKey click;
        SortState next;
    };
    // The key is still Title while nothing is sorted, so a click on Title must start at the first
    // direction and not continue a cycle.
    const SortState unsorted{SortKey::Title, SortDirection::Unsorted};
    const std::vector<Case> cases{
        {unsorted, SortKey::Title, {SortKey::Title, SortDirection::Ascending}},
        {unsorted, SortKey::Rating, {SortKey::Rating, SortDirection::Descending}},
        {unsorted, SortKey::Intensity, {SortKey::Intensity, SortDirection::Descending}},
        {{SortKey::Rating, SortDirection::Descending},
         SortKey::Rating,
         {SortKey::Rating, SortDirection::Ascending}},
        {{SortKey::Rating, SortDirection::Ascending},
         SortKey::Rating,
         {SortKey::Rating, SortDirection::Unsorted}},
        {{SortKey::Artist, SortDirection::Ascending},
         SortKey::Artist,
         {SortKey::Artist, SortDirection::Descending}},
        {{SortKey::Artist, SortDirection::Descending},
         SortKey::Artist,
         {SortKey::Artist, SortDirection::Unsorted}},
        // Another key starts its own cycle, whatever the direction was.
        {{SortKey::Artist, SortDirection::Ascending},
         SortKey::Bpm,
         {SortKey::Bpm, SortDirection::Ascending}},
        {{SortKey::Artist, SortDirection::Descending},
         SortKey::Key,
         {SortKey::Key, SortDirection::Ascending}},
        {{SortKey::Bpm, SortDirection::Descending},
         SortKey::Rating,
         {SortKey::Rating, SortDirection::Descending}},
        // The key stays when the order went back to the tab's own.
        {{SortKey::Artist, SortDirection::Unsorted},
         SortKey::Artist,
         {SortKey::Artist, SortDirection::Ascending}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(next_sort(c.now, c.click), c.next)
            << static_cast<int>(c.now.key) << "/" << static_cast<int>(c.now.direction) << " + "
            << static_cast<int>(c.click);
}

TEST(SortCycle, MarkersAndColumnKeys) {
    // The marker brings its own leading space, so it can be appended to a title as it is.
    EXPECT_EQ(sort_marker(SortKey::Bpm, SortKey::Bpm, SortDirection::Ascending), " \u25B2");
    EXPECT_EQ(sort_marker(SortKey::Bpm, SortKey::Bpm, SortDirection::Descending), " \u25BC");
    // No marker although the key matches, because nothing is sorted; the line below has a
    // direction but another key.
    EXPECT_EQ(sort_marker(SortKey::Bpm, SortKey::Bpm, SortDirection::Unsorted), "");
    EXPECT_EQ(sort_marker(SortKey::Bpm, SortKey::Key, SortDirection::Ascending), "");
    EXPECT_EQ(column_sort_key(C::AlbumArtist), SortKey::AlbumArtist);
    EXPECT_EQ(column_sort_key(C::Bitrate), SortKey::Bitrate);
    EXPECT_EQ(column_sort_key(C::Rating), SortKey::Rating);
    EXPECT_TRUE(right_aligned(SortKey::Year));
    EXPECT_FALSE(right_aligned(SortKey::Rating));
}

TEST(ColumnToggle, RemovesEveryOccurrenceOrAppends) {
    std::vector<C> columns{C::Time, C::Artist, C::Time};
    // Both copies of Time must go; with one left, the column would still show after being switched
    // off.
    toggle_column(columns, C::Time);
    EXPECT_EQ(columns, (std::vector<C>{C::Artist}));
    // A kind that is not there goes to the end of the list; the plan, not this list, decides the
    // order on screen.
    toggle_column(columns, C::Album);
    EXPECT_EQ(columns, (std::vector<C>{C::Artist, C::Album}));
}

}  // namespace
