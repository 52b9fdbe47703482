// The DJ effect units (an effect put in and taken out, learning, routing,
// and the state files, whose names can never lead out of the fx folder)
// and the DJ side's work of every frame.

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "app/dj/dev_switches.hpp"
#include "app/dj/dj_frame.hpp"
#include "common/test_env.hpp"
#include "dj_rig.hpp"

namespace {

using namespace ks_test;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// An effect whose processors the test counts and whose state is a text.
struct FakeEffect final : UnitEffect {
    struct Shared {
        int running = 0;
        bool changed = false;
        bool editor_open = false;
        int editors_opened = 0;
        unsigned long editor_owner = 0;
        std::vector<std::pair<std::uint32_t, float>> changes;
        std::string state = "state";
        bool can_make = true;
        int asked = 0;  // whether the state changed
    };
    explicit FakeEffect(std::shared_ptr<Shared> s, std::string n = "Echo")
        : s_(std::move(s)), name_(std::move(n)) {}
    struct Proc final : ks_plugins::Processor {
        explicit Proc(std::shared_ptr<Shared> s) : s_(std::move(s)) { ++s_->running; }
        ~Proc() override { --s_->running; }
        void process(std::span<float>, std::span<float>, const ks_plugins::Transport&) noexcept override {}
        void queue_midi(std::span<const ks_plugins::NoteEvent>) noexcept override {}
        std::uint32_t latency() const noexcept override { return 0; }
        std::optional<std::span<const ks_plugins::NoteEvent>> out_events() const noexcept override {
            return std::nullopt;
        }
        std::shared_ptr<Shared> s_;
    };
    std::string name() const override { return name_; }
    bool any_running() const override { return s_->running > 0; }
    std::expected<void, std::string> set_rate(std::uint32_t) override { return {}; }
    std::unique_ptr<ks_plugins::Processor> make_processor() override {
        if (!s_->can_make) return nullptr;
        return std::make_unique<Proc>(s_);
    }
    std::vector<std::pair<std::uint32_t, float>> take_param_changes() override {
        return std::exchange(s_->changes, {});
    }
    std::string param_name(std::uint32_t i) override { return "P" + std::to_string(i); }
    bool state_changed() override {
        ++s_->asked;
        return s_->changed;
    }
    std::expected<std::vector<std::uint8_t>, std::string> save_state() override {
        s_->changed = false;
        return std::vector<std::uint8_t>(s_->state.begin(), s_->state.end());
    }
    bool has_editor() const override { return true; }
    bool editor_open() const override { return s_->editor_open; }
    std::expected<void, std::string> open_editor(unsigned long owner) override {
        ++s_->editors_opened;
        s_->editor_owner = owner;
        s_->editor_open = true;
        return {};
    }
    void close_editor() override { s_->editor_open = false; }
    std::shared_ptr<Shared> s_;
    std::string name_;
};

struct UnitRig : DjRig {
    TempDir dir{"ks-dj-units"};
    std::shared_ptr<FakeEffect::Shared> fx = std::make_shared<FakeEffect::Shared>();
    std::chrono::system_clock::time_point wall{std::chrono::seconds(1700000000) + 5ns};
    std::chrono::steady_clock::time_point now{std::chrono::hours(2)};
    UnitRig() {
        units.fx_dir = dir.path() / "data" / "fx";
        units.writable = true;
        units.opener = [this](const UnitRef&, std::uint32_t) -> std::expected<std::unique_ptr<UnitEffect>, std::string> {
            return std::make_unique<FakeEffect>(fx);
        };
    }
    std::string file(const std::string& name) {
        std::ifstream in(units.fx_dir / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST(DjUnitFiles, OnlyBareNumberedNamesAreStateFiles) {
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {
        {"fx-1700000000-5.state", true},   {"fx-0-0.state", true},
        {"fx-1-2.state.", false},          {"../fx-1-2.state", false},
        {"fx-1-2/../../x.state", false},   {"/etc/fx-1-2.state", false},
        {"fx--2.state", false},            {"fx-1-.state", false},
        {"fx-1-2-3.state", false},         {"fx-a-2.state", false},
        {"fx-1-2.tmp", false},             {"", false},
        {"fx-1-2.state/x", false},         {"fx-..-2.state", false},
    };
    for (const auto& k : cases) EXPECT_EQ(valid_state_file(k.name), k.valid) << k.name;
    EXPECT_EQ(state_file_name(std::chrono::system_clock::time_point{std::chrono::seconds(12) + 34ns}),
              "fx-12-34.state");
    EXPECT_EQ(state_file_name(std::chrono::system_clock::time_point{-1s}), "fx-0-0.state");
}

// Names an edited settings file gives are replaced at start, so clearing or
// saving a unit never deletes or writes anything outside the fx folder.
TEST(DjUnitFiles, BadNamesFromTheSettingsAreRenamedAndNothingOutsideIsTouched) {
    UnitRig r;
    const auto outside = r.dir.path() / "data" / "keep.txt";
    std::filesystem::create_directories(r.units.fx_dir);
    { std::ofstream(outside) << "mine"; }
    { std::ofstream(r.units.fx_dir / "fx-7-8.state") << "old"; }
    const char* names[] = {"../keep.txt", "fx-7-8.state", "/tmp/x.state", "fx-1-2.state/../../keep.txt"};
    for (const char* n : names) {
        ks_core::settings::DjUnitSettings u;
        u.plugin = ks_core::settings::FxSlotSettings{};
        u.plugin->state_file = n;
        r.settings.dj.units.push_back(u);
    }
    adopt_unit_state_files(r.c, r.wall);
    std::set<std::string> seen;
    for (std::size_t u = 0; u < 4; ++u) {
        const std::string& name = r.settings.dj.units[u].plugin->state_file;
        EXPECT_TRUE(valid_state_file(name)) << name;
        EXPECT_EQ(r.units.slots[u].state_file, name);
        seen.insert(name);
    }
    EXPECT_EQ(seen.size(), 4u);  // each a name of its own
    EXPECT_EQ(r.settings.dj.units[1].plugin->state_file, "fx-7-8.state");
    EXPECT_EQ(r.services.changes, 3);

    // Loading into each unit clears it first (deleting its file) and saves
    // the new effect's state at once.
    for (std::size_t u = 0; u < 4; ++u) {
        r.units.slots[u].effect = std::make_unique<FakeEffect>(r.fx);
        ASSERT_FALSE(load_fx_unit(r.c, u, UnitRef{"/plugins/echo.so", "vst2", {}, true},
                                  r.wall + std::chrono::seconds(u + 1), r.now));
    }
    EXPECT_FALSE(std::filesystem::exists(r.units.fx_dir / "fx-7-8.state"));
    EXPECT_EQ(std::ifstream(outside).rdbuf() != nullptr, true);
    EXPECT_EQ(r.file("fx-1700000001-5.state"), "state");
    EXPECT_TRUE(std::filesystem::exists(outside));
    for (const auto& entry : std::filesystem::directory_iterator(r.units.fx_dir))
        EXPECT_TRUE(valid_state_file(entry.path().filename().string())) << entry.path();
    // A name that is not valid in a slot is never used to write or delete.
    r.units.slots[0].state_file = "../keep.txt";
    r.fx->changed = true;
    save_fx_units(r.c, true, r.now);
    clear_fx_unit(r.c, 0);
    EXPECT_TRUE(std::filesystem::exists(outside));
    std::ifstream in(outside);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "mine");
}

// Two units that name one state file: the first keeps it, the second gets a
// name of its own holding a copy of that state.
TEST(DjUnitFiles, ARepeatedNameIsReplacedByAFreshOneWithItsState) {
    UnitRig r;
    std::filesystem::create_directories(r.units.fx_dir);
    { std::ofstream(r.units.fx_dir / "fx-7-8.state") << "shared"; }
    for (int i = 0; i < 3; ++i) {
        ks_core::settings::DjUnitSettings u;
        u.plugin = ks_core::settings::FxSlotSettings{};
        u.plugin->state_file = i == 2 ? "fx-7-9.state" : "fx-7-8.state";
        r.settings.dj.units.push_back(u);
    }
    adopt_unit_state_files(r.c, r.wall);
    const auto& units = r.settings.dj.units;
    EXPECT_EQ(units[0].plugin->state_file, "fx-7-8.state");
    EXPECT_EQ(units[2].plugin->state_file, "fx-7-9.state");
    const std::string fresh = units[1].plugin->state_file;
    EXPECT_TRUE(valid_state_file(fresh)) << fresh;
    EXPECT_NE(fresh, "fx-7-8.state");
    EXPECT_NE(fresh, "fx-7-9.state");
    EXPECT_EQ(r.units.slots[1].state_file, fresh);
    EXPECT_EQ(r.file(fresh), "shared");
    EXPECT_EQ(r.file("fx-7-8.state"), "shared");
    EXPECT_EQ(r.services.changes, 1);
}

// A unit's state file goes with its effect, also when the effect saved for
// it could not be opened and the unit is given another; and a save that
// gives no state leaves the file as it was.
TEST(DjUnitFiles, AStateFileGoesWithItsEffectAndIsNeverEmptied) {
    UnitRig r;
    std::filesystem::create_directories(r.units.fx_dir);
    { std::ofstream(r.units.fx_dir / "fx-5-5.state") << "unopened"; }
    ks_core::settings::DjUnitSettings u;
    u.plugin = ks_core::settings::FxSlotSettings{};
    u.plugin->path = "/gone.so";
    u.plugin->state_file = "fx-5-5.state";
    r.settings.dj.units.push_back(u);
    adopt_unit_state_files(r.c, r.wall);
    ASSERT_FALSE(r.units.slots[0].effect);  // its plugin is missing
    ASSERT_FALSE(load_fx_unit(r.c, 0, UnitRef{"/plugins/echo.so", "vst2", {}, false}, r.wall, r.now));
    EXPECT_FALSE(std::filesystem::exists(r.units.fx_dir / "fx-5-5.state"));
    const std::string file = r.units.slots[0].state_file;
    EXPECT_EQ(r.file(file), "state");

    r.fx->state.clear();
    r.fx->changed = true;
    save_fx_units(r.c, true, r.now);
    EXPECT_EQ(r.file(file), "state");

    // An empty unit whose saved effect never opened: emptied, its file goes.
    { std::ofstream(r.units.fx_dir / "fx-6-6.state") << "unopened"; }
    r.settings.dj.units.resize(2);
    r.settings.dj.units[1].plugin = ks_core::settings::FxSlotSettings{};
    r.settings.dj.units[1].plugin->state_file = "fx-6-6.state";
    r.units.slots[1].state_file = "fx-6-6.state";
    clear_fx_unit(r.c, 1);
    EXPECT_FALSE(std::filesystem::exists(r.units.fx_dir / "fx-6-6.state"));
    EXPECT_FALSE(r.settings.dj.units[1].plugin);
    EXPECT_TRUE(r.units.slots[1].state_file.empty());
}

TEST(DjUnitActions, LoadClearLearnRouteAndSave) {
    UnitRig r;
    r.settings.dj.units.resize(1);
    r.settings.dj.units[0].mix = 0.4f;
    ASSERT_FALSE(load_fx_unit(r.c, 2, UnitRef{"/plugins/echo.so", "vst3", "ABCD", false}, r.wall, r.now));
    const auto& saved = r.settings.dj.units.at(2);
    ASSERT_TRUE(saved.plugin);
    EXPECT_EQ(saved.plugin->name, "Echo");
    EXPECT_EQ(saved.plugin->format, "vst3");
    EXPECT_EQ(saved.plugin->class_name, "ABCD");
    EXPECT_EQ(saved.plugin->own_process, false);
    EXPECT_EQ(saved.plugin->state_file, "fx-1700000000-5.state");
    EXPECT_EQ(r.file("fx-1700000000-5.state"), "state");
    EXPECT_TRUE(r.units.slots[2].needs_install);
    EXPECT_EQ(r.engine.shared().units[2].on.load(), 1.0f);
    EXPECT_EQ(r.units.saved_at, r.now);

    // Learning: on unit 2 opens its editor; pressed on an empty unit does
    // nothing; pressed again stops.
    fx_unit_learn(r.c, 2);
    EXPECT_EQ(r.units.learn, 2u);
    EXPECT_EQ(r.fx->editors_opened, 1);
    EXPECT_EQ(r.fx->editor_owner, r.services.window) << "over the program's window";
    fx_unit_learn(r.c, 1);
    EXPECT_EQ(r.units.learn, 2u);
    fx_unit_learn(r.c, 2);
    EXPECT_FALSE(r.units.learn);

    // Routing: insert on deck 7 goes to the master; send keeps the target.
    set_fx_unit_route(r.c, 2, true, 7);
    EXPECT_EQ(r.settings.dj.units[2].target, 4);
    EXPECT_EQ(r.engine.shared().units[2].target.load(), 4.0f);
    set_fx_unit_route(r.c, 2, false, 1);
    EXPECT_FALSE(r.settings.dj.units[2].insert);
    EXPECT_EQ(r.settings.dj.units[2].target, 4);
    set_fx_unit_mix(r.c, 2, NAN);
    set_fx_unit_mix(r.c, 2, 0.3f);
    EXPECT_EQ(r.engine.shared().units[2].mix.load(), 0.3f);
    set_fx_unit_on(r.c, 2, false);
    EXPECT_TRUE(r.settings.dj.units[2].plugin->bypass);

    // A save that is not forced writes a deleted file again.
    std::filesystem::remove(r.units.fx_dir / "fx-1700000000-5.state");
    r.fx->state = "again";
    save_fx_units(r.c, false, r.now);
    EXPECT_EQ(r.file("fx-1700000000-5.state"), "again");

    // Loading over a full unit retires the old effect, deletes its file and
    // saves the new one's state at once under a name of its own.
    r.fx->state = "second";
    ASSERT_FALSE(load_fx_unit(r.c, 2, UnitRef{"/plugins/echo.so", "vst3", "ABCD", false}, r.wall + 1s, r.now));
    EXPECT_EQ(r.units.retired.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(r.units.fx_dir / "fx-1700000000-5.state"));
    EXPECT_EQ(r.settings.dj.units[2].plugin->state_file, "fx-1700000001-5.state");
    EXPECT_EQ(r.file("fx-1700000001-5.state"), "second");
    EXPECT_FALSE(r.settings.dj.units[2].plugin->bypass) << "a freshly loaded unit is on";
    EXPECT_EQ(r.engine.shared().units[2].on.load(), 1.0f);
    EXPECT_EQ(r.engine.shared().units[2].mix.load(), 0.3f) << "the unit's mix stays";

    // Clearing the learning unit stops learning and deletes its file.
    fx_unit_learn(r.c, 2);
    clear_fx_unit(r.c, 2);
    EXPECT_FALSE(r.units.learn);
    EXPECT_FALSE(std::filesystem::exists(r.units.fx_dir / "fx-1700000001-5.state"));
    EXPECT_FALSE(r.settings.dj.units[2].plugin);
    EXPECT_EQ(r.settings.dj.units[2].mix, 0.3f);  // the unit's own values stay
    EXPECT_EQ(r.units.retired.size(), 2u);
    EXPECT_EQ(r.engine.take().back(), "SetFxUnit 2 none");

    // Without a writable folder nothing is written and the time stays.
    r.units.writable = false;
    r.units.slots[0].effect = std::make_unique<FakeEffect>(r.fx);
    r.units.slots[0].state_file = "fx-3-3.state";
    save_fx_units(r.c, true, r.now + 1h);
    EXPECT_EQ(r.units.saved_at, r.now);
    EXPECT_FALSE(std::filesystem::exists(r.units.fx_dir / "fx-3-3.state"));

    // The opener's error comes back and nothing changes.
    r.units.opener = [](const UnitRef&, std::uint32_t) -> std::expected<std::unique_ptr<UnitEffect>, std::string> {
        return std::unexpected("the plugin has crashed");
    };
    EXPECT_EQ(load_fx_unit(r.c, 3, {}, r.wall, r.now), "the plugin has crashed");
    EXPECT_FALSE(r.units.slots[3].effect);
}

// The DJ side keeps asking for frames while an effect waits to be handed
// to the mixer or a retired one is still held, so that both go on without
// the user moving; with the DJ mixer off it asks for none.
TEST(DjUnitFrame, AWaitingOrRetiredEffectKeepsTheFramesComingWhileTheMixerIsOn) {
    UnitRig r;
    r.settings.dj.on = true;
    EXPECT_FALSE(any_deck_active(r.c)) << "nothing plays, waits or is held";
    ASSERT_FALSE(load_fx_unit(r.c, 2, {}, r.wall, r.now));
    ASSERT_TRUE(r.units.slots[2].needs_install);
    EXPECT_TRUE(any_deck_active(r.c)) << "its processor waits for the output's rate";
    r.settings.dj.on = false;
    EXPECT_FALSE(any_deck_active(r.c));
    r.settings.dj.on = true;
    r.units.output_rate = 44100;
    keep_fx_units(r.c);
    ASSERT_FALSE(r.units.slots[2].needs_install);
    EXPECT_FALSE(any_deck_active(r.c)) << "handed to the mixer";

    auto old = std::make_shared<FakeEffect::Shared>();
    old->running = 1;
    r.units.retired.push_back(std::make_unique<FakeEffect>(old));
    EXPECT_TRUE(any_deck_active(r.c)) << "a retired effect still runs";
    old->running = 0;
    keep_fx_units(r.c);
    ASSERT_TRUE(r.units.retired.empty());
    EXPECT_FALSE(any_deck_active(r.c));
}

TEST(DjUnitFrame, ProcessorsWaitForTheRateAndOldOnesAndKnobsAreLearned) {
    UnitRig r;
    ASSERT_FALSE(load_fx_unit(r.c, 2, {}, r.wall, r.now));
    r.engine.take();
    keep_fx_units(r.c);
    EXPECT_TRUE(r.engine.take().empty());  // no rate yet
    r.units.output_rate = 44100;
    r.fx->running = 1;  // an older processor of this effect still runs
    keep_fx_units(r.c);
    EXPECT_TRUE(r.engine.take().empty());
    r.fx->running = 0;
    keep_fx_units(r.c);
    EXPECT_EQ(r.engine.take(), Strings{"SetFxUnit 2 processor"});
    EXPECT_FALSE(r.units.slots[2].needs_install);

    // Retired effects go once nothing of them runs.
    auto old = std::make_shared<FakeEffect::Shared>();
    old->running = 1;
    r.units.retired.push_back(std::make_unique<FakeEffect>(old));
    keep_fx_units(r.c);
    EXPECT_EQ(r.units.retired.size(), 1u);
    old->running = 0;
    keep_fx_units(r.c);
    EXPECT_TRUE(r.units.retired.empty());

    // Changes while not learning are dropped; while learning on unit 2 with
    // one saved unit, two default units are added, then one knob.
    r.fx->changes = {{5, 0.1f}};
    keep_fx_units(r.c);
    r.settings.dj.units.resize(1);
    r.units.learn = 2;
    r.fx->changes = {{7, 0.2f}, {7, 0.3f}};
    keep_fx_units(r.c);
    r.fx->changes = {{7, 0.4f}};
    keep_fx_units(r.c);
    ASSERT_EQ(r.settings.dj.units.size(), 3u);
    EXPECT_EQ(r.settings.dj.units[1].mix, 1.0f);
    ASSERT_EQ(r.settings.dj.units[2].knobs.size(), 1u);
    EXPECT_EQ(r.settings.dj.units[2].knobs[0].id, 7u);
    EXPECT_EQ(r.settings.dj.units[2].knobs[0].name, "P7");

    // States are saved at most every 30 s, and only when one changed.
    r.fx->changed = true;
    r.fx->state = "later";
    save_fx_units_when_due(r.c, r.now + 29s);
    EXPECT_EQ(r.file(r.units.slots[2].state_file), "state");
    save_fx_units_when_due(r.c, r.now + 30s);
    EXPECT_EQ(r.file(r.units.slots[2].state_file), "later");
    EXPECT_EQ(r.units.saved_at, r.now + 30s);
    // Nothing changed: nothing saved, and the effects are asked again only
    // 30 s later (a plug-in host's answer is waited for), not every frame.
    r.fx->asked = 0;
    save_fx_units_when_due(r.c, r.now + 90s);
    EXPECT_EQ(r.file(r.units.slots[2].state_file), "later");
    EXPECT_EQ(r.fx->asked, 1);
    for (auto t = r.now + 90s; t < r.now + 120s; t += 16ms) save_fx_units_when_due(r.c, t);
    EXPECT_EQ(r.fx->asked, 1);
    save_fx_units_when_due(r.c, r.now + 120s);
    EXPECT_EQ(r.fx->asked, 2);
    // A clock gone back does not hold the saves off.
    save_fx_units_when_due(r.c, r.now);
    EXPECT_EQ(r.fx->asked, 3);
}

TEST(DjFrame, SharedValuesFollowTheDecksEveryFrame) {
    DjRig r;
    auto& sh = r.engine.shared();
    FrameInputs in;
    in.bend_factor = [](std::size_t d) { return d == 3 ? 1.02 : 1.0; };

    // Off and silent: the mixer rests; on, or a deck heard, it renders.
    r.settings.dj.on = false;
    dj_frame(r.c, in);
    EXPECT_EQ(sh.dj_on.load(), 0.0f);
    r.engine.status[1].playing = true;
    dj_frame(r.c, in);
    EXPECT_EQ(sh.dj_on.load(), 1.0f);
    // A paused deck still braking keeps the mixer on until it is silent.
    r.engine.status[1].playing = false;
    sh.cells[1].audible.store(1.0f);
    dj_frame(r.c, in);
    EXPECT_EQ(sh.dj_on.load(), 1.0f);
    sh.cells[1].audible.store(0.0f);
    dj_frame(r.c, in);
    EXPECT_EQ(sh.dj_on.load(), 0.0f);

    // Nudges: held faster on the view and slower on a controller cancel.
    r.decks[0].nudge_ui.draw(1);
    r.decks[0].nudge_midi = -1;
    r.decks[2].nudge_ui.draw(1);
    // The clock bend bends the master in AUTO, not in MAIN.
    r.c.units.learn.reset();
    sh.clock_master.store(1.0f);
    sh.clock_mode.store(0.0f);
    in.clock_bend = {-1, 0};
    dj_frame(r.c, in);
    EXPECT_EQ(sh.decks[0].nudge.load(), 1.0f);
    EXPECT_FLOAT_EQ(sh.decks[1].nudge.load(), 0.96f);
    EXPECT_FLOAT_EQ(sh.decks[2].nudge.load(), 1.04f);
    EXPECT_FLOAT_EQ(sh.decks[3].nudge.load(), 1.02f);
    EXPECT_FLOAT_EQ(sh.bend.load(), 0.96f);
    // What the view held still holds after the step, so that its button is
    // drawn lit; a step that finds it not drawn again since ends it. A
    // controller's holds stay.
    EXPECT_EQ(r.decks[2].nudge_ui.held, 1);
    EXPECT_EQ(r.decks[0].nudge_midi, -1);
    sh.clock_mode.store(1.0f);
    dj_frame(r.c, in);
    EXPECT_EQ(sh.decks[1].nudge.load(), 1.0f);
    EXPECT_EQ(sh.decks[2].nudge.load(), 1.0f) << "its button no longer drawn";
    EXPECT_EQ(r.decks[2].nudge_ui.held, 0);
    EXPECT_FLOAT_EQ(sh.decks[0].nudge.load(), 0.96f) << "the controller's hold alone";
    EXPECT_FLOAT_EQ(sh.bend.load(), 0.96f);

    // Time signatures: the track's own, else the default.
    auto t = grid_track(4, 0.0, 0.5);
    t.time_sig = ks_core::TimeSig{3, 4};
    r.hold(2, t);
    r.settings.playback.time_sig = {7, 8};
    dj_frame(r.c, in);
    EXPECT_EQ(sh.decks[2].time_sig.load(), 304.0f);
    EXPECT_EQ(sh.decks[0].time_sig.load(), 708.0f);
    EXPECT_EQ(sh.default_time_sig.load(), 708.0f);

    // The fader follows the rate the engine plays.
    r.settings.dj.tempo_range = 0.08f;
    sh.decks[0].rate.store(1.08f);
    sh.decks[1].rate.store(0.98f);
    dj_frame(r.c, in);
    EXPECT_FLOAT_EQ(r.decks[0].tempo_fader, 1.0f);
    EXPECT_NEAR(r.decks[1].tempo_fader, -0.25f, 1e-5);
    r.settings.dj.tempo_range = 0.06f;
    dj_frame(r.c, in);
    EXPECT_EQ(r.decks[0].tempo_fader, 1.0f);

    // The repeat is held on the button (for the frame drawn last), latched
    // or held on a controller, drawn or not.
    r.decks[1].repeat_held = true;
    dj_frame(r.c, in);
    EXPECT_EQ(sh.channels[1].repeat.load(), 1.0f);
    EXPECT_FALSE(r.decks[1].repeat_held);
    dj_frame(r.c, in);
    EXPECT_EQ(sh.channels[1].repeat.load(), 0.0f) << "the button no longer drawn";
    r.decks[3].repeat_midi = true;
    r.settings.dj.show.crossfader = false;
    dj_frame(r.c, in);
    EXPECT_EQ(sh.channels[3].repeat.load(), 1.0f);
    EXPECT_EQ(sh.channels[2].repeat.load(), 0.0f);
    EXPECT_EQ(sh.xfader_on.load(), 0.0f);
    r.decks[3].repeat_midi = false;
    dj_frame(r.c, in);
    EXPECT_EQ(sh.channels[3].repeat.load(), 0.0f);
}

}  // namespace

namespace {

TEST(DjDevSwitches, DjPlayStartsTheDecksOnceLoadedOrAfterTenSeconds) {
    DjRig r;
    auto a = grid_track(1, 0.0, 0.5);
    auto b = grid_track(3, 0.0, 0.5);
    ks_library::Track plain;
    plain.id = 2;
    r.hold(0, a);
    r.hold(1, plain);
    r.hold(2, b);
    r.decks[0].cue = 1.0;
    r.decks[2].cue = 1.0;
    r.engine.status[0].current = r.engine.status[1].current = true;  // deck 2 still loads
    const auto t0 = std::chrono::steady_clock::time_point{std::chrono::hours(5)};
    DevSwitches dev;
    dev.dj_play = t0;
    EXPECT_EQ(run_dev_switches(r.c, dev, t0 + 1600ms, {}), std::chrono::nanoseconds(100ms));
    EXPECT_TRUE(r.engine.take().empty());
    run_dev_switches(r.c, dev, t0 + 10001ms, {});
    EXPECT_EQ(r.engine.take(),
              (Strings{"seek 0 65.0000", "play 0", "seek 2 161.0000", "play 2"}));
    EXPECT_FALSE(dev.dj_play);
    EXPECT_FALSE(run_dev_switches(r.c, dev, t0 + 20s, {}));
    EXPECT_EQ(dev_scratch_deck(""), 0u);
    EXPECT_EQ(dev_scratch_deck("3"), 2u);
    EXPECT_EQ(dev_scratch_deck("9"), 3u);
}

TEST(DjDevSwitches, ScratchSwingsTheJogAfterFiveSeconds) {
    DjRig r;
    std::vector<std::string> touches;
    const auto touch = [&](std::size_t d, bool on) {
        touches.push_back(std::to_string(d) + (on ? " on" : " off"));
    };
    const auto t0 = std::chrono::steady_clock::time_point{std::chrono::hours(5)};
    DevSwitches dev;
    dev.scratch = {t0, 1, DevScratch::Phase::Released, 0.0};
    auto& jog = r.engine.shared().decks[1].jog;
    const auto events = [&] {
        ks_engine::scratch::JogEventList list;
        jog.drain(list);
        return list.count;
    };
    EXPECT_EQ(run_dev_switches(r.c, dev, t0 + 4s, touch), std::chrono::nanoseconds(0));
    EXPECT_TRUE(touches.empty());
    run_dev_switches(r.c, dev, t0 + 5s + 100ms, touch);
    run_dev_switches(r.c, dev, t0 + 5s + 200ms, touch);
    EXPECT_EQ(touches, Strings{"1 on"});
    EXPECT_EQ(events(), 2);
    EXPECT_LT(dev.scratch.last, 0.0);
    run_dev_switches(r.c, dev, t0 + 7s + 900ms, touch);  // 2.9 s in: released
    EXPECT_EQ(dev.scratch.phase, DevScratch::Phase::Released);
    EXPECT_EQ(events(), 1);
    run_dev_switches(r.c, dev, t0 + 9s, touch);  // touched again at 9 s
    EXPECT_EQ(touches, (Strings{"1 on", "1 on"}));
}

}  // namespace
