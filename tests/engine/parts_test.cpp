// The MIDI parts player: part notes at the player's position, note-offs on
// jumps, stops and track changes, live notes from a note feed, and the
// command queue's wait for return room.

#include "engine/parts/parts.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using ks_engine::parts::PartEvent;
using ks_engine::parts::PartEvents;
using ks_engine::parts::PartsCommand;
using ks_engine::parts::SetParts;
using ks_engine::parts::SetSlot;
using ks_plugins::NoteEvent;

// Turns frames into seconds of track position. It must match the rate PartsRig installs, or notes
// would land on other frames than the tests expect.
constexpr double RATE = 48000.0;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Feed, handle and player wired together and installed: a test pushes commands or notes, renders a
// block and reads what that block delivered. The feed is declared first so that it is destroyed
// last, after the player that reads from it.
struct PartsRig {
    ks_control::midi::NoteFeed feed;
    ks_engine::parts::PartsHandle handle;
    std::shared_ptr<ks_engine::parts::Parts> parts;
    // 2048 frames is the longest block a test may ask for, since render gets bare pointers to
    // these buffers and a frame count taken from the positions.
    std::vector<float> left = std::vector<float>(2048), right = std::vector<float>(2048);

    PartsRig() {
        auto made = ks_engine::parts::make_parts(feed);
        handle = std::move(made.first);
        parts = std::move(made.second);
        parts->install(48000);
    }
    // One block whose positions run from `start` seconds (NaN: stopped).
    void block(std::int64_t track, std::vector<double> positions) {
        parts->render(track, positions, positions.size(), left.data(), right.data(), {});
    }
    void block_from(std::int64_t track, double start, std::size_t frames) {
        std::vector<double> p(frames);
        for (std::size_t i = 0; i < frames; ++i) p[i] = start + static_cast<double>(i) / RATE;
        block(track, p);
    }
    // Copied out, so that a result does not change when the next block is rendered.
    std::vector<NoteEvent> events(std::size_t lane = 0) const {
        auto e = parts->last_events(lane);
        return {e.begin(), e.end()};
    }
};

std::shared_ptr<const PartEvents> part(std::vector<PartEvent> events) {
    auto p = std::make_shared<PartEvents>();
    p->events = std::move(events);
    return p;
}

// Lanes other than 0 stay without a part unless the test fills them in before the push.
SetParts lane0(std::int64_t track, std::shared_ptr<const PartEvents> p) {
    SetParts set;
    set.track_id = track;
    set.parts[0] = std::move(p);
    return set;
}

// Velocity 0 marks a note-off, so comparing the velocity also tells ons from offs.
bool same(const NoteEvent& a, const NoteEvent& b) {
    return a.frame == b.frame && a.channel == b.channel && a.note == b.note &&
           a.velocity == b.velocity;
}

// A macro, so that a failure is reported at the test's own line. The size check has to be an
// ASSERT: it returns before got[k] could run past the end, which also limits the macro to
// functions that return void.
#define EXPECT_EVENTS(actual, ...)                                                              \
    do {                                                                                        \
        const std::vector<NoteEvent> want_{__VA_ARGS__};                                        \
        const auto got = (actual);                                                              \
        ASSERT_EQ(got.size(), want_.size());                                                    \
        for (std::size_t k = 0; k < want_.size(); ++k)                                          \
            EXPECT_TRUE(same(got[k], want_[k]))                                                 \
                << "event " << k << ": frame " << got[k].frame << " ch " << int(got[k].channel) \
                << " note " << int(got[k].note) << " vel " << int(got[k].velocity);             \
    } while (0)

// A 1 s part: channel 2 note 60 on at 1.0 s, off at 2.0 s.
auto one_note() {
    // The fields are seconds, channel, note and velocity; the note's end is an event of its own
    // with velocity 0.
    return part({{1.0, 2, 60, 100}, {2.0, 2, 60, 0}});
}

TEST(Parts, NoteOnAtItsFrameAndOffWhenTheNoteEnds) {
    PartsRig rig;
    rig.handle.push(lane0(7, one_note()));
    rig.block_from(7, 1.0 - 10.0 / RATE, 256);  // the note starts at frame 10
    EXPECT_EVENTS(rig.events(), NoteEvent{10, 2, 60, 100});
    // The last block ended near 1.005 s, so the position leaps by about 995 ms. Five frames into
    // this block it reaches 2.0 s, where the part's own off is due, and that off is delivered even
    // though the jump has already released the note.
    rig.block_from(7, 2.0 - 5.0 / RATE, 256);  // more than 50 ms later: a jump
    // The jump releases the held note at frame 0; the note's own end follows.
    EXPECT_EVENTS(rig.events(), NoteEvent{0, 2, 60, 0}, NoteEvent{5, 2, 60, 0});
    EXPECT_TRUE(rig.parts->part_held(0).empty());
}

TEST(Parts, JumpsReleaseHeldNotesAtTheJumpFrameAndPlayNotesAtTheNewPosition) {
    struct Case {
        const char* name;
        double back_to;  // where the player jumps at frame 100
    };
    // Each case jumps from 199 frames past 1.0 s, about 4.1 ms. The forward case lands at 1.06 s,
    // roughly 56 ms ahead and so over the 50 ms limit; the other two go back by 149 and 199
    // frames.
    for (const Case c :
         {Case{"backwards a little", 1.0 + 50.0 / RATE},
          Case{"forward more than 50 ms", 1.0 + 0.06}, Case{"back exactly onto the note", 1.0}}) {
        SCOPED_TRACE(c.name);
        PartsRig rig;
        rig.handle.push(lane0(1, part({{1.0, 0, 64, 90}, {1.5, 0, 64, 0}})));
        std::vector<double> p(200);
        for (int i = 0; i < 100; ++i) p[i] = 1.0 + (100.0 + i) / RATE;  // note held
        // Rendered before p, this starts the note. p then begins 100 frames later, about 2 ms,
        // which is too short a step forward to count as a jump, so the note is still held when
        // frame 100 comes.
        rig.block(1, std::vector<double>(1, 1.0));                      // note-on
        for (int i = 100; i < 200; ++i) p[i] = c.back_to + (i - 100) / RATE;
        rig.block(1, p);
        // Landing on 1.0 s makes the note due again in the same frame. The off must come first, or
        // it would end the note that has just been restarted.
        if (c.back_to == 1.0) {
            EXPECT_EVENTS(rig.events(), NoteEvent{100, 0, 64, 0}, NoteEvent{100, 0, 64, 90});
        } else {
            EXPECT_EVENTS(rig.events(), NoteEvent{100, 0, 64, 0});
        }
    }
}

TEST(Parts, StoppingReleasesEveryHeldNoteAtTheFirstStoppedFrame) {
    PartsRig rig;
    SetParts set = lane0(3, one_note());
    // A second lane whose note has no end in the part, so the stop alone must release it.
    set.parts[5] = part({{1.0, 9, 36, 127}});
    rig.handle.push(std::move(set));
    rig.block_from(3, 1.0, 16);
    EXPECT_EVENTS(rig.events(0), NoteEvent{0, 2, 60, 100});
    EXPECT_EVENTS(rig.events(5), NoteEvent{0, 9, 36, 127});
    std::vector<double> p(64, NaN);
    // Frames 0 to 19 carry on from the 16 already played; the NaN from frame 20 on is the stop, so
    // both offs belong there.
    for (int i = 0; i < 20; ++i) p[i] = 1.0 + (16.0 + i) / RATE;
    rig.block(3, p);
    EXPECT_EVENTS(rig.events(0), NoteEvent{20, 2, 60, 0});
    EXPECT_EVENTS(rig.events(5), NoteEvent{20, 9, 36, 0});
    // The release is sent once: a further stopped block has nothing left to let go.
    rig.block(3, std::vector<double>(64, NaN));
    EXPECT_TRUE(rig.events(0).empty());
}

TEST(Parts, ANewTrackSilencesThePartsUntilItsOwnPartsArrive) {
    PartsRig rig;
    rig.handle.push(lane0(3, one_note()));
    rig.block_from(3, 1.0, 16);
    ASSERT_EQ(rig.events().size(), 1u);
    rig.block_from(4, 1.0, 16);  // track 4 plays; its parts have not come yet
    EXPECT_EVENTS(rig.events(), NoteEvent{0, 2, 60, 0});
    // 2048 frames from 0.99 s reach about 1.033 s, so the time of track 3's note is crossed while
    // track 4 plays.
    rig.block_from(4, 0.99, 2048);  // passes 1.0 s: still nothing
    EXPECT_TRUE(rig.events().empty());
    rig.handle.push(lane0(4, one_note()));
    rig.block_from(4, 1.0, 16);
    EXPECT_EVENTS(rig.events(), NoteEvent{0, 2, 60, 100});
}

TEST(Parts, LiveNotesFollowTheLaneRouting) {
    struct Case {
        const char* name;
        // Port 0 is no input, 254 takes ports other than 255, and 3.2 acts as port 3. Channel 0 is
        // any channel; the others count from 1, so 5 selects channel 4 of the feed.
        float port, channel;
        std::vector<bool> heard;  // for the fed notes below, in order
    };
    // Fed: port 3 ch 0; port 5 ch 4; port 255 ch 0; port 3 ch 4.
    const Case cases[] = {
        {"no input", 0.0f, 0.0f, {false, false, false, false}},
        {"port 3, any channel", 3.0f, 0.0f, {true, false, false, true}},
        {"port 3, channel 5", 3.2f, 5.0f, {false, false, false, true}},
        {"any port but 255", 254.0f, 0.0f, {true, true, false, true}},
        {"any port, channel 1", 254.0f, 1.0f, {true, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PartsRig rig;
        rig.handle.lane(0).input_port = c.port;
        rig.handle.lane(0).input_channel = c.channel;
        rig.block(-1, {NaN});
        // Notes 60 to 63 number the four fed notes, so 60 + k below tells which of them passed.
        rig.feed.push(3, 0, 60, 100);
        rig.feed.push(5, 4, 61, 100);
        rig.feed.push(255, 0, 62, 100);
        rig.feed.push(3, 4, 63, 100);
        // Live notes need no playing track: with track -1 and a stopped position they still come
        // out, at frame 0.
        rig.block(-1, {NaN});
        std::vector<std::uint8_t> want;
        for (int k = 0; k < 4; ++k)
            if (c.heard[k]) want.push_back(static_cast<std::uint8_t>(60 + k));
        const auto got = rig.events();
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(got[k].note, want[k]);
            EXPECT_EQ(got[k].frame, 0u);
            EXPECT_EQ(got[k].velocity, 100);
        }
    }
}

TEST(Parts, ChangingTheInputChannelReleasesHeldLiveNotes) {
    PartsRig rig;
    rig.handle.lane(2).input_port = 254.0f;
    rig.block(-1, {NaN});
    rig.feed.push(1, 0, 48, 80);
    rig.feed.push(1, 0, 52, 80);
    rig.feed.push(1, 0, 48, 0);  // released again
    rig.block(-1, {NaN});
    // Two ons and one off, which leaves note 52 held alone.
    EXPECT_EQ(rig.events(2).size(), 3u);
    // Moves the lane from any channel to channel 2. The later off for note 52 would arrive on
    // channel 0 and no longer pass, so the player has to release it now; note 48 is already up and
    // gets no second off.
    rig.handle.lane(2).input_channel = 2.0f;
    rig.block(-1, {NaN});
    EXPECT_EVENTS(rig.events(2), NoteEvent{0, 0, 52, 0});
    EXPECT_TRUE(rig.parts->live_held(2).empty());
}

TEST(Parts, NotesOfTheFeedAreReadOnceAndAnUnwrittenEntryWaits) {
    PartsRig rig;
    rig.handle.lane(0).input_port = 254.0f;
    rig.block(-1, {NaN});
    rig.feed.push(1, 0, 40, 1);
    // A writer that took its ticket but has not stored yet: the entry still
    // holds the previous lap's sequence.
    rig.feed.write_count.fetch_add(1);
    rig.block(-1, {NaN});
    // The second ticket is taken but its entry is not written, so reading stops after note 40.
    EXPECT_EVENTS(rig.events(), NoteEvent{0, 0, 40, 1});
    // The upper 32 bits hold the sequence, one more than the ticket counted from 0: ticket 1 gives
    // 2. Below it lie port 1, note 41 and velocity 1. With the expected sequence in place the
    // reader takes the entry.
    rig.feed.entries[1].store((std::uint64_t{2} << 32) | (1u << 24) | (41u << 8) | 1u);
    rig.block(-1, {NaN});
    EXPECT_EVENTS(rig.events(), NoteEvent{0, 0, 41, 1});
    rig.block(-1, {NaN});
    EXPECT_TRUE(rig.events().empty());
}

TEST(Parts, AFullEventListKeepsTheFirst512AndStillTracksHeldNotes) {
    PartsRig rig;
    std::vector<PartEvent> many;
    // Makes 600 different pairs of channel and note: k = 511 gives channel 3, note 127, the last
    // one the list has room for, and k = 599 gives channel 4, note 87.
    for (int k = 0; k < 600; ++k)
        many.push_back(
            {1.0, static_cast<std::uint8_t>(k / 128), static_cast<std::uint8_t>(k % 128), 1});
    rig.handle.push(lane0(1, part(many)));
    rig.block_from(1, 1.0, 32);
    const auto got = rig.events();
    ASSERT_EQ(got.size(), 512u);
    EXPECT_EQ(got[511].channel, 3);
    EXPECT_EQ(got[511].note, 127);
    EXPECT_TRUE(rig.parts->part_held(0).test(4, 87));  // the 600th note, not delivered
}

TEST(Parts, NothingPlaysBeforeInstallation) {
    // Built by hand, because PartsRig installs the player in its constructor.
    ks_control::midi::NoteFeed feed;
    auto [handle, parts] = ks_engine::parts::make_parts(feed);
    handle.push(lane0(1, one_note()));
    std::vector<double> p(8, 1.0);
    std::vector<float> l(8), r(8);
    parts->render(1, p, 8, l.data(), r.data(), {});
    EXPECT_EQ(parts->track_id(), 1);             // commands are taken ...
    EXPECT_TRUE(parts->last_events(0).empty());  // ... but nothing is played
}

// A processor that counts how many of its kind are alive.
std::atomic<int> alive{0};
// Makes no sound and passes no events on; its count shows when a processor is really destroyed.
// The count outlives a test, so the tests that read it set it to 0 first.
class Counted final : public ks_plugins::Processor {
  public:
    Counted() { ++alive; }
    ~Counted() override { --alive; }
    void process(std::span<float>, std::span<float>,
                 const ks_plugins::Transport&) noexcept override {}
    void queue_midi(std::span<const NoteEvent>) noexcept override {}
    uint32_t latency() const noexcept override { return 0; }
    std::optional<std::span<const NoteEvent>> out_events() const noexcept override {
        return std::nullopt;
    }
};

TEST(Parts, ASetSlotWaitsWhileItsLaneHasLessThanTenReturnPlaces) {
    alive = 0;
    PartsRig rig;
    // A lane out of range hands its processor straight back through lane 0:
    // each such command uses one of lane 0's 32 + 18 return places.
    for (int k = 0; k < 45; ++k) rig.handle.push(SetSlot{99, 0, std::make_unique<Counted>()});
    // A command is taken while at least 10 places are free: the 41st finds exactly 50 - 40 = 10
    // and leaves 9, so the other four stay in the command queue.
    rig.block(-1, {NaN});
    EXPECT_EQ(rig.parts->chain(0).waiting(), 9u);  // 41 taken; 9 places left
    rig.handle.collect_garbage();
    // Collecting destroys 32 of the 41 returned processors. Still alive are the 9 waiting ones and
    // the 4 whose commands were not yet taken.
    EXPECT_EQ(alive.load(), 45 - 32);
    // With places free again the last four commands go through, and their processors join the 9: 9
    // + 4 = 13.
    rig.block(-1, {NaN});
    EXPECT_EQ(rig.parts->chain(0).waiting(), 13u);  // the last four, after the drain
}

TEST(Parts, LanesLongSilentComeBackForEachThingThatCanSound) {
    // Blocks with no part playing, no note and nothing in any chain, then
    // one thing that can sound: it is heard in the block it comes.
    struct Case {
        const char* name;
        void (*come)(PartsRig&);
        std::int64_t track;  // the player's track in the block after
        std::vector<NoteEvent> heard;
        // Goes by what sits in the chains, not by held notes: a part note that has just started
        // leaves the lanes idle, a processor in a slot does not.
        bool lanes_idle;
    };
    const Case cases[] = {
        {"the track's parts", [](PartsRig& r) { r.handle.push(lane0(4, one_note())); }, 4,
         {NoteEvent{0, 2, 60, 100}}, true},
        {"the player moves to the track of the parts", [](PartsRig&) {}, 3,
         {NoteEvent{0, 2, 60, 100}}, true},
        {"a live note", [](PartsRig& r) { r.feed.push(2, 0, 50, 70); }, 4,
         {NoteEvent{0, 0, 50, 70}}, true},
        {"an instrument", [](PartsRig& r) { r.handle.push(SetSlot{0, 1, std::make_unique<Counted>()}); },
         4, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PartsRig rig;
        rig.handle.push(lane0(3, one_note()));  // for another track than the one playing
        rig.handle.lane(0).input_port = 2.0f;
        // A block is 48 frames, 1 ms, and the next one starts 1 ms later, so the position runs on
        // without a jump. Nothing plays because the parts belong to track 3 while track 4 runs.
        for (int k = 0; k < 8; ++k) {
            rig.block_from(4, 0.9 + 0.001 * k, 48);
            ASSERT_TRUE(rig.events().empty());
            ASSERT_TRUE(rig.parts->lanes_idle());
        }
        c.come(rig);
        rig.block_from(c.track, 1.0, 48);
        const auto got = rig.events();
        ASSERT_EQ(got.size(), c.heard.size());
        for (std::size_t k = 0; k < got.size(); ++k) EXPECT_TRUE(same(got[k], c.heard[k]));
        EXPECT_EQ(rig.parts->lanes_idle(), c.lanes_idle);
        // Follows directly on the block before, so a note that came there must not come a second
        // time.
        rig.block_from(c.track, 1.001, 48);
        EXPECT_TRUE(rig.events().empty());
    }
}

TEST(Parts, InstallingForANewRateResetsTheChainsAndHeldNotes) {
    PartsRig rig;
    rig.handle.push(lane0(1, one_note()));
    rig.block_from(1, 1.0, 4);
    ASSERT_FALSE(rig.parts->part_held(0).empty());
    // The note lasts until 2.0 s and is still held here, so clearing it on this call would cut a
    // sounding note for no change of rate.
    rig.parts->install(48000);  // same rate: nothing changes
    EXPECT_FALSE(rig.parts->part_held(0).empty());
    rig.parts->install(44100);
    EXPECT_EQ(rig.parts->sample_rate(), 44100u);
    EXPECT_TRUE(rig.parts->part_held(0).empty());
}

TEST(Parts, ALaneKeepsItsEffectsAcrossARateChange) {
    PartsRig rig;
    alive = 0;
    rig.handle.push(SetSlot{1, 3, std::make_unique<Counted>()});
    rig.handle.push(ks_engine::parts::SetBypass{1, 3, true});
    // Commands are taken during render; without this block the slot would still be empty when the
    // rate changes.
    rig.block(-1, {NaN});
    ASSERT_NE(rig.parts->chain(1).slot(3).active, nullptr);
    rig.parts->install(44100);
    // Collected before counting, so that a processor handed back by the install would show up as a
    // count of 0.
    rig.handle.collect_garbage();
    EXPECT_EQ(alive.load(), 1);
    const auto& slot = rig.parts->chain(1).slot(3);
    // Either place will do: the processor may be seated already or still pending for the slot. The
    // bypass must outlast the change too.
    EXPECT_TRUE(slot.active != nullptr || slot.pending_processor != nullptr);
    EXPECT_TRUE(slot.bypass);
    rig.parts->install(48000);
    rig.handle.collect_garbage();
    EXPECT_EQ(alive.load(), 1);
}

}  // namespace
