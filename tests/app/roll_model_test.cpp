// The piano roll's editing model: choosing a part, edits with their undo
// steps, snapping, and the gestures of the grid and the velocity lane.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/piano_roll/roll_model.hpp"

namespace {

using namespace kestruneplayer::piano_roll;

// Parts held in memory: every write moves the revision on.
struct FakeParts final : RollParts {
    std::vector<std::pair<std::string, Notes>> parts;
    // Starts at 0 and only rises, so the -1 that the model keeps for a part not yet loaded can
    // never equal it.
    std::int64_t rev = 0;
    // Counted apart from the notes, so a test can prove that a gesture or an empty undo wrote
    // nothing at all.
    std::size_t writes = 0;
    std::optional<std::size_t> find(const std::string& name) const override {
        for (std::size_t i = 0; i < parts.size(); ++i)
            if (parts[i].first == name) return i;
        return std::nullopt;
    }
    // The index must come from find() and is not checked. The span must not view this part's own
    // vector, because assign() would then read elements while replacing them.
    void write(std::size_t index, std::span<const PartNote> notes) override {
        parts[index].second.assign(notes.begin(), notes.end());
        ++rev;
        ++writes;
    }
    std::int64_t revision() const override { return rev; }
    Notes notes_of(std::size_t index) const override { return parts[index].second; }
    std::vector<std::string> names() const override {
        std::vector<std::string> out;
        for (const auto& p : parts) out.push_back(p.first);
        return out;
    }
};

// Times are in seconds. The third member of PartNote stays 0 for each note built here.
PartNote note(double start, double end, std::uint8_t key = 60, std::uint8_t velocity = 100) {
    return {start, end, 0, key, velocity};
}

// A roll open on part "A" holding `notes`, at 100 points a second from
// time 0, key 84 at the top; the grid's corner at (0, 0).
struct Rig {
    FakeParts parts;
    RollState roll;
    GridGeometry g{0.0f, 0.0f};
    BeatSource beats = GridBeats{};  // 0.5 s beats from 0
    explicit Rig(Notes notes = {}) {
        parts.parts = {{"A", notes}, {"B", {}}};
        roll.px_per_sec = 100.0f;
        edit_parts(roll, "A");
        // edit_parts() only chooses the part; reload() then fetches its notes. top_key has to be
        // set after this, since a reload frames the keys of the notes and would overwrite it.
        reload(roll, parts);
        roll.top_key = 84.0f;
    }
    // The middle of a key's row at time t.
    Point at(double t, int key) const {
        // Half a row down keeps the point off the border between two keys, where rounding could
        // pick the neighbour.
        return {g.x_of(roll, t), g.row_top(roll, key) + roll.row_height / 2};
    }
};

TEST(RollModel, ChoosingTheOpenPartClosesAndReopensWithItsHistory) {
    Rig r({note(0, 0.5)});
    EXPECT_TRUE(r.roll.is_open);
    r.roll.selection = {1};
    delete_selected(r.roll, r.parts);
    ASSERT_EQ(r.roll.history.size(), 1u);
    // Naming the part that is already open closes the roll, and naming it again opens it with the
    // same undo steps. Only a different part drops them.
    edit_parts(r.roll, "A");
    EXPECT_FALSE(r.roll.is_open);
    edit_parts(r.roll, "A");
    EXPECT_TRUE(r.roll.is_open);
    EXPECT_EQ(r.roll.history.size(), 1u);
    edit_parts(r.roll, "B");
    EXPECT_TRUE(r.roll.history.empty());
    EXPECT_EQ(r.roll.loaded_revision, -1);
    // The next reload brings B's notes; a part that is gone closes the roll.
    reload(r.roll, r.parts);
    EXPECT_TRUE(r.roll.notes.empty());
    // The revision is not raised here, so the roll has to notice by the failed lookup that its
    // part is gone.
    r.parts.parts.pop_back();
    reload(r.roll, r.parts);
    EXPECT_FALSE(r.roll.is_open);
}

TEST(RollModel, SixtyFiveEditsKeepSixtyFourUndoSteps) {
    Rig r;
    // One note per beat, from 0 to 32 s, each adding one undo step. The 65th pushes out the oldest
    // step, the one leading back to the empty roll.
    for (int i = 0; i < 65; ++i) add_note_at(r.roll, r.parts, r.beats, r.g, r.at(i * 0.5, 60));
    ASSERT_EQ(r.roll.notes.size(), 65u);
    EXPECT_EQ(r.roll.history.size(), 64u);
    for (int i = 0; i < 64; ++i) undo(r.roll, r.parts);
    EXPECT_EQ(r.roll.notes.size(), 1u);  // the first edit can no longer be undone
    const auto writes = r.parts.writes;
    // With the history used up, undo must leave both the notes and the stored part alone.
    undo(r.roll, r.parts);
    EXPECT_EQ(r.roll.notes.size(), 1u);
    EXPECT_EQ(r.parts.writes, writes);
}

TEST(RollModel, QuantizeMovesTheSelectedOrAllStartsAndKeepsLengths) {
    struct Case {
        const char* what;
        double snap;
        std::vector<std::uint8_t> selection;
        std::vector<double> starts;
    };
    // Starts 0.1 and 0.37 on 0.5 s beats.
    const std::vector<Case> cases = {
        {"all at 1/16", 0.25, {}, {0.125, 0.375}},
        {"the selected one", 0.25, {0, 1}, {0.1, 0.375}},
        {"off quantizes to 1/16", 0.0, {}, {0.125, 0.375}},
        {"1/4", 1.0, {}, {0.0, 0.5}},
    };
    // On 0.5 s beats a snap of 0.25 is a 0.125 s step: 0.1 is 0.8 steps and goes to 0.125, 0.37 is
    // 2.96 steps and goes to 0.375. A snap of 1.0 is a 0.5 s step, giving 0.0 and 0.5.
    for (const Case& c : cases) {
        Rig r({note(0.1, 0.3), note(0.37, 0.47)});
        r.roll.snap_step = c.snap;
        r.roll.selection = c.selection;
        quantize(r.roll, r.parts, r.beats);
        ASSERT_EQ(r.roll.notes.size(), 2u) << c.what;
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_NEAR(r.roll.notes[i].start, c.starts[i], 1e-9) << c.what;
            EXPECT_NEAR(r.roll.notes[i].end - r.roll.notes[i].start, i == 0 ? 0.2 : 0.1, 1e-9) << c.what;
        }
    }
    // Nothing to move: written all the same, no undo step.
    Rig r({note(0.125, 0.25)});
    const auto rev = r.parts.rev;
    quantize(r.roll, r.parts, r.beats);
    EXPECT_TRUE(r.roll.history.empty());
    EXPECT_EQ(r.parts.rev, rev + 1);
    // The model takes over the revision that its own write produced, so it doesn't count as behind
    // the part.
    EXPECT_EQ(r.roll.loaded_revision, r.parts.rev);
}

TEST(RollModel, DeleteTakesOnlyFlaggedNotesAndUndoBringsThemBackUnselected) {
    Rig r({note(0, 0.5, 60), note(1, 1.5, 62), note(2, 2.5, 64)});
    r.roll.selection = {1};  // a short list of flags: the others are not selected
    delete_selected(r.roll, r.parts);
    ASSERT_EQ(r.roll.notes.size(), 2u);
    EXPECT_EQ(r.roll.notes[0].key, 62);
    EXPECT_EQ(r.roll.notes[1].key, 64);
    undo(r.roll, r.parts);
    EXPECT_EQ(r.roll.notes.size(), 3u);
    // Undo restores the notes but not the flags: the list is full length again, with one zero per
    // note.
    EXPECT_EQ(r.roll.selection, (std::vector<std::uint8_t>{0, 0, 0}));
    const auto writes = r.parts.writes;
    delete_selected(r.roll, r.parts);  // nothing selected
    EXPECT_EQ(r.parts.writes, writes);
}

TEST(RollModel, NewNotesTakeTheSnapAndThenTheLastLength) {
    Rig r;
    // At y = 1 the pointer is inside the top row, hence key 84.
    add_note_at(r.roll, r.parts, r.beats, r.g, {r.g.x_of(r.roll, 0.05), 1.0f});
    ASSERT_EQ(r.roll.notes.size(), 1u);
    EXPECT_DOUBLE_EQ(r.roll.notes[0].start, 0.0);
    EXPECT_DOUBLE_EQ(r.roll.notes[0].end, 0.125);  // 1/16 of a 0.5 s beat
    EXPECT_EQ(r.roll.notes[0].key, 84);
    EXPECT_EQ(r.roll.notes[0].velocity, 100);
    EXPECT_EQ(r.roll.selection, std::vector<std::uint8_t>{1});
    // Resize it to 0.5 s: new notes are then 0.5 s long.
    const Point edge{r.g.x_of(r.roll, 0.125) - 1.0f, 6.0f};
    drag_start(r.roll, r.g, edge, false);
    ASSERT_TRUE(std::holds_alternative<DragResize>(*r.roll.drag));
    // 37.5 points are 0.375 s at 100 points a second, which takes the end from 0.125 to 0.5.
    drag_to(r.roll, r.beats, r.g, {edge.x + 37.5f, edge.y}, false);
    drag_end(r.roll, r.parts);
    EXPECT_DOUBLE_EQ(r.roll.notes[0].end, 0.5);
    EXPECT_DOUBLE_EQ(r.roll.last_length, 0.5);
    add_note_at(r.roll, r.parts, r.beats, r.g, r.at(1.0, 70));
    EXPECT_DOUBLE_EQ(r.roll.notes[1].end - r.roll.notes[1].start, 0.5);
    EXPECT_EQ(r.roll.notes[1].key, 70);
    // Snap off: the note starts where the pointer is.
    r.roll.snap_step = 0.0;
    // A last length of 0 means none is known. With the snap off as well, the new note falls back
    // to 0.125 s.
    r.roll.last_length = 0.0;
    add_note_at(r.roll, r.parts, r.beats, r.g, r.at(2.03, 70));
    EXPECT_NEAR(r.roll.notes[2].start, 2.03, 1e-6);
    EXPECT_NEAR(r.roll.notes[2].end - r.roll.notes[2].start, 0.125, 1e-6);
}

TEST(RollModel, AResizeKeepsAThirtySecondOfABeat) {
    Rig r({note(1.0, 1.5)});
    r.roll.snap_step = 0.0;
    const Point edge{r.g.x_of(r.roll, 1.5) - 2.0f, r.at(1.0, 60).y};
    drag_start(r.roll, r.g, edge, false);
    // 300 points are 3 s, far past the note's start. The end stops at 1.0 + 0.015625 instead, so
    // the note can't vanish or turn around.
    drag_to(r.roll, r.beats, r.g, {edge.x - 300.0f, edge.y}, false);
    EXPECT_DOUBLE_EQ(r.roll.notes[0].end, 1.0 + 0.5 / 32.0);
}

TEST(RollModel, MovesStopAtTimeZeroAndTheTopKey) {
    Rig r({note(0.5, 1.0, 120)});
    // 0.1 s after the start and 0.4 s before the end, clear of the edge that would begin a resize.
    // Key 120 lies above the top row, so its y is negative.
    const Point start = r.at(0.6, 120);
    drag_start(r.roll, r.g, start, false);
    ASSERT_TRUE(std::holds_alternative<DragMove>(*r.roll.drag));
    // This asks for 5 s earlier and 20 keys higher. Both are cut short, at time 0 and key 127, and
    // the length of 0.5 s survives.
    drag_to(r.roll, r.beats, r.g, {start.x - 500.0f, start.y - 12.0f * 20}, false);
    EXPECT_DOUBLE_EQ(r.roll.notes[0].start, 0.0);
    EXPECT_DOUBLE_EQ(r.roll.notes[0].end, 0.5);
    EXPECT_EQ(r.roll.notes[0].key, 127);
    drag_end(r.roll, r.parts);
    EXPECT_EQ(r.roll.history.size(), 1u);
    EXPECT_EQ(r.parts.parts[0].second[0].key, 127);
}

TEST(RollModel, ClicksSelectAndRightClicksDeleteTheTopNote) {
    Rig r({note(0, 1.0, 60), note(0.2, 0.8, 60), note(3, 3.5, 70)});
    // Both of the first two notes lie under this point; the later one in the list is on top and
    // takes the click.
    click(r.roll, r.g, r.at(0.5, 60), false);
    EXPECT_EQ(r.roll.selection, (std::vector<std::uint8_t>{0, 1, 0}));
    // The last argument toggles one note and leaves the other flags, while a plain click replaces
    // the selection, or clears it on empty grid.
    click(r.roll, r.g, r.at(3.2, 70), true);
    EXPECT_EQ(r.roll.selection, (std::vector<std::uint8_t>{0, 1, 1}));
    click(r.roll, r.g, r.at(3.2, 70), true);
    EXPECT_EQ(r.roll.selection, (std::vector<std::uint8_t>{0, 1, 0}));
    click(r.roll, r.g, r.at(5.0, 50), false);
    EXPECT_EQ(r.roll.selection, (std::vector<std::uint8_t>{0, 0, 0}));
    secondary_click(r.roll, r.parts, r.g, r.at(0.5, 60));  // the overlapping later one goes
    ASSERT_EQ(r.roll.notes.size(), 2u);
    EXPECT_DOUBLE_EQ(r.roll.notes[0].end, 1.0);
    secondary_click(r.roll, r.parts, r.g, r.at(5.0, 50));  // empty grid: nothing
    EXPECT_EQ(r.roll.notes.size(), 2u);
}

TEST(RollModel, ABoxSelectsWhatItTouches) {
    Rig r({note(0, 0.5, 60), note(1, 1.5, 60), note(2, 2.5, 72)});
    r.roll.selection = {0, 0, 1};
    drag_start(r.roll, r.g, r.at(0.8, 62), false);
    ASSERT_TRUE(std::holds_alternative<DragBox>(*r.roll.drag));
    drag_to(r.roll, r.beats, r.g, r.at(1.1, 59), true);  // Ctrl keeps the other flags
    EXPECT_EQ(r.roll.selection, (std::vector<std::uint8_t>{0, 1, 1}));
    // The box now spans 0.4 to 0.8 s, so it touches the first note and no longer the second. The
    // selection is worked out anew on each move, not added up.
    drag_to(r.roll, r.beats, r.g, r.at(0.4, 59), false);
    EXPECT_EQ(r.roll.selection, (std::vector<std::uint8_t>{1, 0, 0}));
    const auto writes = r.parts.writes;
    drag_end(r.roll, r.parts);
    // A box changes only flags, so ending it writes nothing.
    EXPECT_EQ(r.parts.writes, writes);
}

TEST(RollModel, TheVelocityLaneGivesOneToOneHundredTwentySeven) {
    Rig r({note(1.0, 1.5), note(2.0, 2.5)});
    const VelocityLane lane{500.0f, 56.0f};
    // The lane runs from y = 444 at the top, velocity 127, to y = 500 at the bottom, which gives 1
    // and not 0.
    velocity_drag(r.roll, r.g, lane, {r.g.x_of(r.roll, 1.0) + 3.0f, 500.0f - 56.0f});
    EXPECT_EQ(r.roll.notes[0].velocity, 127);
    EXPECT_EQ(r.roll.notes[1].velocity, 100);
    velocity_drag(r.roll, r.g, lane, {r.g.x_of(r.roll, 2.0), 500.0f});
    EXPECT_EQ(r.roll.notes[1].velocity, 1);
    // Both drags belong to one gesture until this call, so the two changed notes share a single
    // undo step.
    velocity_end(r.roll, r.parts);
    EXPECT_EQ(r.roll.history.size(), 1u);
    EXPECT_EQ(r.parts.parts[0].second[1].velocity, 1);
}

TEST(RollModel, SnapChoicesFollowInTheirOrder) {
    // The choices form a ring: 1/3 is followed by off (0), and off by 4. A value that is no
    // choice, such as 0.3, goes on to 1.
    EXPECT_EQ(next_snap(0.0), 4.0);
    EXPECT_DOUBLE_EQ(next_snap(1.0 / 3.0), 0.0);
    EXPECT_EQ(next_snap(0.3), 1.0);
    EXPECT_EQ(next_snap(4.0), 1.0);
    // Choices are matched with a small tolerance, so rounding in a stored step doesn't lose its
    // place.
    EXPECT_EQ(snap_choice_of(0.125 + 1e-10), std::optional<std::size_t>(4));
    EXPECT_EQ(snap_choice_of(0.2), std::nullopt);
    // A tempo map snaps to its own beats.
    auto map = ks_core::analysis::TempoMap::create({0.0, 0.6, 1.2, 1.8}, 0);
    ASSERT_TRUE(map);
    const BeatSource tempo = std::make_shared<const ks_core::analysis::TempoMap>(*map);
    // 0.95 lies between the beats at 0.6 and 1.2 and is nearer the second. Even 0.5 s beats would
    // have given 1.0.
    EXPECT_NEAR(snap_time(tempo, 0.95, 1.0), 1.2, 1e-9);
    const BeatSource grid = GridBeats{0.1, 0.5};
    // The beats fall at 0.1, 0.6 and so on, so 0.3 goes back to 0.1; beats counted from 0 would
    // give 0.5.
    EXPECT_NEAR(snap_time(grid, 0.3, 1.0), 0.1, 1e-9);
}

TEST(RollModel, ZoomKeepsTheTimeUnderThePointerWithinItsBounds) {
    RollState roll;
    roll.view_start = 2.0;
    zoom_about(roll, 346.0f, 46.0f, 2.0f);  // 300 points in: 2.5 s at 120 pt/s
    EXPECT_FLOAT_EQ(roll.px_per_sec, 240.0f);
    const GridGeometry grid{46.0f, 0.0f};
    // The pointer stays on 4.5 s. At 240 points a second, 300 points are 1.25 s, so the view must
    // now start at 3.25 s.
    EXPECT_NEAR(grid.time_at(roll, 346.0f), 2.0 + 300.0 / 120.0, 1e-6);
    zoom_about(roll, 346.0f, 46.0f, 1000.0f);
    EXPECT_FLOAT_EQ(roll.px_per_sec, 2000.0f);
    zoom_about(roll, 46.0f, 46.0f, 0.0001f);
    EXPECT_FLOAT_EQ(roll.px_per_sec, 10.0f);
}

TEST(RollModel, AReloadFramesTheKeysOfTheNotes) {
    FakeParts parts;
    parts.parts = {{"A", {note(0, 1, 40), note(1, 2, 50)}}};
    RollState roll;
    edit_parts(roll, "A");
    reload(roll, parts);
    EXPECT_EQ(roll.notes.size(), 2u);
    // The larger of 40 + 24 = 64 and 50 + 6 = 56 wins.
    EXPECT_FLOAT_EQ(roll.top_key, 64.0f);  // lowest + 24 above highest + 6
    // No reload while a gesture runs.
    roll.drag = DragBox{};
    parts.parts[0].second.clear();
    // clear() goes round write(), so the revision is raised by hand. Without that, an unchanged
    // revision could also explain why the notes stayed.
    ++parts.rev;
    reload(roll, parts);
    EXPECT_EQ(roll.notes.size(), 2u);
}

}  // namespace
