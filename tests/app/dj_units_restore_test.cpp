// The DJ effect units' saved effects opened again when the first output
// starts: with their states, once per run, and not at all after a restore
// that an effect took the program down in.

#include <gtest/gtest.h>

#include <fstream>

#include "app/dj/actions.hpp"
#include "common/test_env.hpp"
#include "dj_rig.hpp"

namespace {

using namespace ks_test;

// Written by the fake opener and by the effects it makes, read by the tests. Entries stand in the
// order of the calls, so a test can check the sequence as well as the count.
struct Loaded {
    std::vector<UnitRef> opened;
    std::vector<std::string> states;
};

// The least an effect can be for a restore: every call answers with an empty success or a null
// processor, and only load_state does anything a test looks at.
struct StateEffect final : UnitEffect {
    explicit StateEffect(std::shared_ptr<Loaded> l) : l_(std::move(l)) {}
    std::string name() const override { return "Echo"; }
    bool any_running() const override { return false; }
    std::expected<void, std::string> set_rate(std::uint32_t) override { return {}; }
    std::unique_ptr<ks_plugins::Processor> make_processor() override { return nullptr; }
    std::vector<std::pair<std::uint32_t, float>> take_param_changes() override { return {}; }
    std::string param_name(std::uint32_t) override { return {}; }
    bool state_changed() override { return false; }
    std::expected<std::vector<std::uint8_t>, std::string> save_state() override { return {}; }
    // The blob is recorded before it is judged, so a refused state shows up in the list too. The
    // text "rejected" is the agreed word that makes this fake refuse; any other content is
    // accepted.
    std::expected<void, std::string> load_state(std::span<const std::uint8_t> blob) override {
        l_->states.emplace_back(blob.begin(), blob.end());
        if (l_->states.back() == "rejected") return std::unexpected(std::string("bad state"));
        return {};
    }
    // Shared, not a plain pointer: the effects end up in the units of the base rig, which are
    // destroyed after RestoreRig's own members, so the record has to outlive the rig's own hold on
    // it.
    std::shared_ptr<Loaded> l_;
};

// A rig whose effect folder is a fresh temporary one and whose opener loads no real plugin. The
// opener captures this, so a rig must stay where it was built and not be copied or moved.
struct RestoreRig : DjRig {
    TempDir dir{"ks-dj-restore"};
    std::shared_ptr<Loaded> loaded = std::make_shared<Loaded>();
    RestoreRig() {
        units.fx_dir = dir.path() / "fx";
        units.writable = true;
        units.opener = [this](const UnitRef& ref, std::uint32_t)
            -> std::expected<std::unique_ptr<UnitEffect>, std::string> {
            // Noted before the path is looked at, so an effect that fails to open still counts as
            // an attempt.
            loaded->opened.push_back(ref);
            if (ref.path == "/gone.so") return std::unexpected(std::string("the file is missing"));
            return std::make_unique<StateEffect>(loaded);
        };
        // The folder must exist before save() writes into it: an ofstream on a missing folder
        // fails without a word, and the state would simply not be there.
        std::filesystem::create_directories(units.fx_dir);
    }
    // Puts one unit into the settings as an earlier run would have left it. Units are counted from
    // 0 here, while the notices count from 1. A state of nullopt names a state file without
    // writing it. Saving the same unit twice replaces the plugin but adds a second knob.
    void save(std::size_t unit, std::string path, std::string format, std::optional<bool> own,
              std::string state_file, std::optional<std::string> state) {
        auto& units_saved = settings.dj.units;
        // Units skipped over stay without a plugin: saving 0, 1 and 3 leaves unit 2 empty, and the
        // restore has to pass over it.
        if (units_saved.size() <= unit) units_saved.resize(unit + 1);
        ks_core::settings::FxSlotSettings p;
        p.path = std::move(path);
        p.format = std::move(format);
        p.own_process = own;
        p.state_file = state_file;
        units_saved[unit].plugin = p;
        units_saved[unit].knobs.push_back({3, "Mix"});
        // The temporary stream closes at the end of the statement, so the whole state is on disk
        // before a restore reads it.
        if (state) std::ofstream(units.fx_dir / state_file) << *state;
    }
};

// Three units cover the three outcomes: opened with its state, failed to open, and opened with its
// state refused. One failure must not keep the later units from being tried.
TEST(DjUnitRestore, SavedEffectsOpenOnceWithTheirStates) {
    RestoreRig r;
    r.settings.fx.bridge_default = true;
    r.save(0, "kestrune:gate", "native", false, "fx-1-1.state", "gate state");
    r.save(1, "/gone.so", "vst2", std::nullopt, "fx-1-2.state", std::nullopt);
    r.save(3, "/usr/lib/vst3/x.vst3", "something", std::nullopt, "fx-1-4.state", "rejected");
    restore_fx_units(r.c);

    ASSERT_EQ(r.loaded->opened.size(), 3u);
    // Unit 0 chose false for itself, and that wins over the default of true set above.
    EXPECT_EQ(r.loaded->opened[0].format, "native");
    EXPECT_FALSE(r.loaded->opened[0].own_process);
    EXPECT_EQ(r.loaded->opened[1].format, "vst2");
    EXPECT_TRUE(r.loaded->opened[1].own_process);  // no choice of its own: the default
    // The saved format "something" is not one the app knows; for this path, ending in .vst3, it
    // opens as "vst3".
    EXPECT_EQ(r.loaded->opened[2].format, "vst3");
    // Two states for three attempts: the unit that failed to open has no effect to hand a state
    // to. The refused one adds no entry to the errors checked next.
    EXPECT_EQ(r.loaded->states, (std::vector<std::string>{"gate state", "rejected"}));
    EXPECT_EQ(r.services.errors, (std::vector<std::string>{"Effect unit 2: the file is missing"}));

    ASSERT_TRUE(r.units.slots[0].effect);
    EXPECT_TRUE(r.units.slots[0].needs_install);
    EXPECT_EQ(r.units.slots[0].state_file, "fx-1-1.state");
    EXPECT_FALSE(r.units.slots[1].effect);
    EXPECT_TRUE(r.units.slots[3].effect);  // a rejected state leaves the defaults
    // The marker must be gone once a restore has finished, or the next start would take this one
    // for a crash and clear the units.
    EXPECT_FALSE(std::filesystem::exists(r.units.fx_dir / "dj-loading"));
    // The settings keep every unit, the one that failed too.
    EXPECT_TRUE(r.settings.dj.units[1].plugin);

    // The count stays at 3, so the second call in the same run opened nothing, not even the unit
    // that failed.
    restore_fx_units(r.c);
    EXPECT_EQ(r.loaded->opened.size(), 3u);
}

// A marker found at the start means the last restore never reached its end. Nothing is opened
// then, and plugin, knobs and state file are all cleared, so the same crash cannot repeat on every
// start.
TEST(DjUnitRestore, ARestoreThatNeverFinishedLeavesTheUnitsEmpty) {
    RestoreRig r;
    r.save(0, "/crashes.so", "vst2", false, "fx-1-1.state", "x");
    { std::ofstream(r.units.fx_dir / "dj-loading"); }
    restore_fx_units(r.c);
    EXPECT_TRUE(r.loaded->opened.empty());
    EXPECT_FALSE(r.settings.dj.units[0].plugin);
    EXPECT_TRUE(r.settings.dj.units[0].knobs.empty());
    // The effects left out go with their state files.
    EXPECT_FALSE(std::filesystem::exists(r.units.fx_dir / "fx-1-1.state"));
    // Clearing the units has to be reported as a change; how many times is left open.
    EXPECT_GT(r.services.changes, 0);
    EXPECT_EQ(r.services.errors,
              (std::vector<std::string>{"An effect plugin crashed the app while loading last time, "
                                        "so the DJ effect units were left empty. Load them again."}));
    // The old marker goes as well, otherwise effects loaded after this would be thrown away at the
    // next start.
    EXPECT_FALSE(std::filesystem::exists(r.units.fx_dir / "dj-loading"));
}

// The marker names the unit and the effect being opened: the notice says
// which, and a marker of an earlier version (empty) still clears them all.
TEST(DjUnitRestore, TheMarkerNamesTheEffectThatWasOpening) {
    RestoreRig r;
    r.save(1, "/crashes.so", "vst2", false, "fx-1-2.state", "x");
    r.settings.dj.units[1].plugin->name = "Crashy Reverb";
    // What a restore that crashed in the unit's opening left behind.
    struct Watching {
        std::filesystem::path marker;
        std::string seen;
    } watch{r.units.fx_dir / "dj-loading", {}};
    // A copy, because the wrapper below takes the member's place: calling r.units.opener from
    // inside it would call the wrapper itself without end.
    const auto opener = r.units.opener;
    r.units.opener = [&](const UnitRef& ref, std::uint32_t rate) {
        // Read while the effect is being opened, since the marker is removed when the restore
        // ends. It is read through a separate stream, so the text must already have left the
        // writer's buffer, as it would have to in a real crash.
        std::ifstream in(watch.marker, std::ios::binary);
        watch.seen.assign(std::istreambuf_iterator<char>(in), {});
        return opener(ref, rate);
    };
    restore_fx_units(r.c);
    // The unit counted from 1, a tab, the effect's name and a line end: index 1 is written as 2.
    EXPECT_EQ(watch.seen, "2\tCrashy Reverb\n");

    RestoreRig again;
    // No name is set in these settings, so the "Crashy Reverb" of the notice can only have come
    // from the marker.
    again.save(1, "/crashes.so", "vst2", false, "fx-1-2.state", "x");
    { std::ofstream(again.units.fx_dir / "dj-loading") << watch.seen; }
    restore_fx_units(again.c);
    EXPECT_TRUE(again.loaded->opened.empty());
    EXPECT_FALSE(again.settings.dj.units[1].plugin);
    EXPECT_EQ(again.services.errors,
              (std::vector<std::string>{
                  "Crashy Reverb crashed the app while loading into effect unit 2 last "
                  "time, so the DJ effect units were left empty. Load them again."}));
}

// Only the flag says no; the folder is there and holds the state file. The restore still counts as
// done for this run, so it is not tried again later.
TEST(DjUnitRestore, AFolderThatCannotBeWrittenRestoresNothing) {
    RestoreRig r;
    r.units.writable = false;
    r.save(0, "kestrune:gate", "native", false, "fx-1-1.state", "x");
    restore_fx_units(r.c);
    EXPECT_TRUE(r.loaded->opened.empty());
    EXPECT_TRUE(r.units.restored);
}

}  // namespace
