// The DJ mixer's audio thread neither allocates, frees nor locks: four decks
// load, play, loop, seek, switch key lock, scratch, brake and sync, with
// effect units and every strip effect, through the real readers and Rubber
// Band, while the test counts every allocation, free and lock on the thread
// that renders.

#include "common/fixture_cache.hpp"
#include "common/test_env.hpp"
#include "dj_fixture.hpp"
#include "engine/rt_alloc.hpp"
#include "rt_locks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ks_dj_test;
namespace rt_alloc = ks_test::rt_alloc;

// A minimal effect unit that scales both sides in place. It needs no memory or lock of its own, so
// a count above zero during the effect phase comes from the mixer's handling of units, not from
// the effect.
class Gain final : public ks_plugins::Processor {
  public:
    explicit Gain(float g) : g_(g) {}
    void process(std::span<float> left, std::span<float> right,
                 const ks_plugins::Transport&) noexcept override {
        for (float& x : left) x *= g_;
        for (float& x : right) x *= g_;
    }
    void queue_midi(std::span<const ks_plugins::NoteEvent>) noexcept override {}
    std::uint32_t latency() const noexcept override { return 0; }
    std::optional<std::span<const ks_plugins::NoteEvent>> out_events() const noexcept override {
        return std::nullopt;
    }

  private:
    float g_;
};

// The counts are differences between `begin` and `end`, not running totals, so a failure names the
// phase that caused it.
struct Phase {
    std::string name;
    rt_alloc::Counts counts;
    std::uint64_t locks = 0;
};

class Rig {
  public:
    // Plain options leave out the fixture's `fake_stretchers`, so the decks run with the engine's
    // default stretchers.
    Rig() : rig(DjEngine::Options{}) {
        for (auto& d : shared().decks) d.jog.sample_clock.store(true);
    }

    DjShared& shared() { return *rig.engine->shared(); }
    DjEngine& dj() { return *rig.engine; }

    // One block on the test thread, marked as the audio thread; between
    // blocks the UI side's upkeep and a moment for the readers.
    void block() {
        {
            // The mark ends with this inner scope, before `collect_garbage`, whose frees belong to
            // the UI side and must not be counted.
            rt_alloc::AudioThread audio;
            // Passing false keeps `render` from collecting garbage itself, which would happen
            // while the thread is still marked.
            rig.render(256, false);
        }
        dj().collect_garbage();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    void blocks(int n) {
        for (int i = 0; i < n; ++i) block();
    }
    // Used instead of `SourceRig::until`, whose blocks would run unmarked and go uncounted. The
    // limit is 20000 blocks, about 107 s of audio at 48 kHz.
    bool until(const std::function<bool()>& done) {
        for (int i = 0; i < 20000; ++i) {
            if (done()) return true;
            block();
        }
        return done();
    }

    // Phases cannot nest: there is one name and one set of starting counts, so each `begin` needs
    // its `end` before the next.
    void begin(std::string name) {
        name_ = std::move(name);
        counts_ = rt_alloc::counts();
        locks_ = ks_test::rt_locks::count();
    }
    void end() {
        phases.push_back(
            {name_, rt_alloc::counts() - counts_, ks_test::rt_locks::count() - locks_});
    }

    SourceRig rig;
    std::vector<Phase> phases;

  private:
    std::string name_;
    rt_alloc::Counts counts_;
    std::uint64_t locks_ = 0;
};

TEST(DjRealTime, TheMixersAudioThreadNeitherAllocatesFreesNorLocks) {
    ks_test::TempDir dir("ks-dj-rt");
    std::vector<std::filesystem::path> files;
    for (int d = 0; d < 4; ++d) {
        // Odd decks get 44.1 kHz files and even ones 48 kHz, so both converted and native rates
        // are played.
        files.push_back(ks_test::tone(dir, "t" + std::to_string(d) + ".wav", 20.0,
                                      d % 2 ? 44100 : 48000, 220.0 * (d + 1)));
    }
    Rig r;
    DjEngine& dj = r.dj();
    DjShared& sh = r.shared();

    r.begin("loading and starting four decks with a grid each");
    for (std::size_t d = 0; d < 4; ++d) {
        ASSERT_TRUE(dj.load(d, files[d], {}, 1.0, -3.0f).has_value());
        // The beat lengths give 120, 121, 122 and 123 BPM, so the decks differ in tempo when sync
        // is switched on later.
        dj.push(
            DjCommand::for_deck(d, DjCommand::SetGrid{GridValue{60.0 / (120.0 + d), 0.0, true}}));
        // Decks 0 and 1 start key-locked, 2 and 3 not; with the alternating file rates, each
        // pairing of rate and key lock occurs once.
        sh.decks[d].keylock.store(d < 2 ? 1.0f : 0.0f);
        dj.play(d);
    }
    ASSERT_TRUE(r.until([&] {
        for (std::size_t d = 0; d < 4; ++d)
            if (!dj.deck_status(d).current || !dj.deck_status(d).playing) return false;
        return true;
    }));
    r.blocks(100);
    r.end();

    r.begin("steady rendering with every strip effect on");
    for (auto& ch : sh.channels) {
        ch.filter.store(0.3f);
        ch.gate.store(1.0f);
        ch.comp.store(1.0f);
        ch.limit.store(1.0f);
        ch.repeat.store(1.0f);
    }
    r.blocks(200);
    // Switched off inside the phase, with blocks after it, so that leaving the repeat is counted
    // as well.
    for (auto& ch : sh.channels) ch.repeat.store(0.0f);
    r.blocks(20);
    r.end();

    r.begin("loops set, played round and cleared");
    // The loop lasts 0.25 s, about 47 blocks of 256 frames, so 300 blocks cover more than six
    // times its length.
    for (std::size_t d = 0; d < 4; ++d) dj.set_loop(d, 2.0, 2.25);
    r.blocks(300);
    for (std::size_t d = 0; d < 4; ++d) dj.push(DjCommand::for_deck(d, DjCommand::ClearLoop{}));
    r.blocks(50);
    r.end();

    r.begin("key lock switched on every deck, twice");
    for (int round = 0; round < 2; ++round) {
        // Each deck flips its own setting: 1, 1, 0, 0 becomes 0, 0, 1, 1 and then returns, so
        // every deck switches in both directions.
        for (auto& d : sh.decks) d.keylock.store(d.keylock.load() >= 0.5f ? 0.0f : 1.0f);
        r.blocks(60);
    }
    for (auto& d : sh.decks) d.key_shift.store(2.0f);
    r.blocks(60);
    r.end();

    r.begin("seeks on every deck");
    for (std::size_t d = 0; d < 4; ++d) dj.seek(d, 5.0 + static_cast<double>(d));
    r.blocks(200);
    r.end();

    r.begin("sync to the clock and a tempo change");
    for (std::size_t d = 1; d < 4; ++d) sh.decks[d].sync.store(1.0f);
    sh.decks[0].rate.store(1.05f);
    r.blocks(200);
    r.end();

    r.begin("a scratch back and forth on every deck");
    for (std::size_t d = 0; d < 4; ++d) dj.set_jog_touch(d, true);
    for (int i = 0; i < 40; ++i) {
        // Twenty moves of 0.01 and twenty of -0.01 cancel out, one per deck before each block.
        for (auto& d : sh.decks) (void)d.jog.push_move(i < 20 ? 0.01 : -0.01);
        r.block();
    }
    for (std::size_t d = 0; d < 4; ++d) dj.set_jog_touch(d, false);
    r.blocks(200);
    r.end();

    r.begin("a brake and a start again");
    // Stored before the pauses are pushed, so the brake value is in place when the mixer takes
    // them.
    for (auto& d : sh.decks) d.jog.brake.store(0.3f);
    for (std::size_t d = 0; d < 4; ++d) dj.push(DjCommand::for_deck(d, DjCommand::Pause{}));
    r.blocks(30);
    for (std::size_t d = 0; d < 4; ++d) dj.play(d);
    r.blocks(200);
    r.end();

    r.begin("effect units installed, moved and replaced");
    for (std::size_t u = 0; u < 4; ++u) {
        dj.push(DjCommand::fx_unit(u, std::make_unique<Gain>(0.9f)));
        sh.units[u].on.store(1.0f);
        sh.units[u].insert.store(u % 2 ? 1.0f : 0.0f);
        sh.units[u].target.store(static_cast<float>(u));
        sh.channels[u % 4].send[u].store(0.5f);
    }
    r.blocks(100);
    sh.units[1].insert.store(0.0f);
    // Unit 0 is replaced and unit 2 gets a null processor while both are in use; deleting an old
    // processor inside `render` would show up as a free.
    dj.push(DjCommand::fx_unit(0, std::make_unique<Gain>(0.5f)));
    dj.push(DjCommand::fx_unit(2, nullptr));
    r.blocks(100);
    r.end();

    r.begin("a new track on a playing deck");
    ASSERT_TRUE(dj.load(2, files[0], {}, 3.0, 0.0f).has_value());
    dj.play(2);
    ASSERT_TRUE(r.until([&] { return dj.deck_status(2).current && dj.deck_status(2).playing; }));
    r.blocks(100);
    r.end();

    r.begin("the mixer off and on again");
    sh.dj_on.store(0.0f);
    // Pushed while the mixer is off, so that commands arriving in that state are covered too.
    dj.push(DjCommand::for_deck(1, DjCommand::Pause{}));
    r.blocks(20);
    sh.dj_on.store(1.0f);
    dj.play(1);
    r.blocks(100);
    r.end();

    for (const Phase& p : r.phases) {
        EXPECT_EQ(p.counts.allocations, 0u) << p.name;
        EXPECT_EQ(p.counts.frees, 0u) << p.name;
        // Where locks are not being counted, a zero would prove nothing, so the check is left out.
        if (ks_test::rt_locks::counting()) {
            EXPECT_EQ(p.locks, 0u) << p.name;
        }
    }
    // The count works: a lock taken on a marked thread is seen.
    if (ks_test::rt_locks::counting()) {
        std::mutex m;
        const std::uint64_t before = ks_test::rt_locks::count();
        {
            rt_alloc::AudioThread audio;
            // Nobody else holds this mutex, so even an uncontended lock has to raise the count, by
            // exactly one.
            std::lock_guard lock(m);
        }
        EXPECT_EQ(ks_test::rt_locks::count(), before + 1);
    }
}

}  // namespace
