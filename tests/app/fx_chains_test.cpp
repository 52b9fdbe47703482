// The effect chains' operations with real plugins (the program's own devices
// and the project's test plugin) and an engine written down as text: slots
// packed, moved, filled to the eighth, state files named and kept, the
// per-frame upkeep, and the restore of the saved chains with the crash guard
// on and off.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <map>
#include <set>

#include "app/dj/fx_units.hpp"
#include "app/fx/chain_ops.hpp"
#include "app/fx/midi_targets.hpp"
#include "common/test_env.hpp"
#include "common/test_paths.hpp"
#include "core/analysis.hpp"
#include "core/settings/settings.hpp"
#include "plugins/instance.hpp"
#include "plugins/plugin_test_util.hpp"

namespace {

namespace fs = std::filesystem;
namespace fx = kestruneplayer::fx;
namespace hosted = kestruneplayer::hosted;
using ks_core::settings::FxSlotSettings;

ks_plugins::PluginRef device(const char* id) {
    return {id, std::nullopt, ks_plugins::PluginFormat::Native};
}
ks_plugins::PluginRef vst2(const fs::path& path) { return {path, std::nullopt, ks_plugins::PluginFormat::Vst2}; }

class Services final : public fx::FxServices {
  public:
    void error_notice(std::string text) override { notices.push_back(std::move(text)); }
    void settings_changed() override { ++marks; }
    void send(fx::ChainId chain, fx::ChainOp op) override {
        std::string text = fx::log_form(chain) + " ";
        std::visit(
            [&](auto& o) {
                using T = std::decay_t<decltype(o)>;
                if constexpr (std::is_same_v<T, fx::ChainOp::SetSlot>) {
                    text += fmt::format("SetSlot {} {}", o.slot, o.processor ? "processor" : "none");
                    if (o.processor) processors.push_back(std::move(o.processor));
                } else if constexpr (std::is_same_v<T, fx::ChainOp::Bypass>) {
                    text += fmt::format("Bypass {} {}", o.slot, o.bypass);
                } else {
                    text += fmt::format("Order {}", fmt::join(o.order, ""));
                }
            },
            op.value);
        sent.push_back(std::move(text));
    }
    void send_tempo(fx::PluginTempo t) override { sent.push_back(fmt::format("Tempo {} {}", t.bpm, t.beat_zero)); }
    void send_time_signature(std::uint8_t b, std::uint8_t n) override {
        sent.push_back(fmt::format("TimeSig {}/{}", b, n));
    }
    std::expected<hosted::Hosted, std::string> open(const hosted::OpenRequest& request) override {
        opened.push_back(request.ref.path.string());
        return hosted::open_plugin(request, {}, {});
    }
    unsigned long owner_window() override { return 0; }
    bool state_file_taken(const std::string& name) override { return taken.count(name) > 0; }
    fx::PluginTempo plugin_tempo() override { return tempo; }
    std::chrono::steady_clock::time_point now() override { return at; }
    std::chrono::system_clock::time_point wall() override { return wall_at; }

    std::vector<std::string> take() { return std::exchange(sent, {}); }

    std::vector<std::string> notices;
    std::vector<std::string> sent;
    std::vector<std::string> opened;
    std::vector<std::unique_ptr<ks_plugins::Processor>> processors;
    std::set<std::string> taken;
    fx::PluginTempo tempo;
    int marks = 0;
    std::chrono::steady_clock::time_point at{std::chrono::hours(1)};
    std::chrono::system_clock::time_point wall_at =
        std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
};

struct Rig {
    ks_test::TempDir dir{"ks-fx"};
    fx::Chains chains;
    fx::DevicesState devices;
    ks_core::settings::Settings settings;
    Services services;
    std::filesystem::path fx_dir = dir / "fx";
    fx::FxContext c{chains, devices, settings, services, fx_dir, true};

    fx::Chain& chain(fx::ChainId id = fx::ChainId::master()) { return fx::chain_of(chains, id); }
    // Adds the gate and returns its slot.
    std::size_t add(fx::ChainId id = fx::ChainId::master(), const char* what = "kestrune:gate") {
        auto added = fx::add_plugin_to_chain(c, id, device(what), std::nullopt);
        EXPECT_TRUE(added) << (added ? "" : added.error());
        services.wall_at += std::chrono::seconds(1);
        return added ? *added : 99;
    }
    std::vector<std::string> names(fx::ChainId id = fx::ChainId::master()) {
        std::vector<std::string> out;
        for (const fx::Slot& s : chain(id).slots)
            out.push_back(s.occupied() ? s.plugin.name() : s.unloaded ? "(" + s.unloaded->name + ")" : "-");
        return out;
    }
};

TEST(FxChains, EightPluginsFitAndTheNinthIsRefused) {
    Rig r;
    r.chain().rate = 48000;
    fx::tick(r.c);
    r.services.take();
    for (std::size_t i = 0; i < fx::SLOTS; ++i) {
        EXPECT_EQ(r.add(), i);
        // The processor reaches the engine in the same frame, switched on.
        EXPECT_EQ(r.services.take(), (std::vector<std::string>{fmt::format("Master SetSlot {} processor", i),
                                                                fmt::format("Master Bypass {} false", i)}));
    }
    EXPECT_EQ(r.settings.fx.chain.size(), 8u);
    const auto before = r.settings.fx.chain;
    auto ninth = fx::add_plugin_to_chain(r.c, fx::ChainId::master(), device("kestrune:gate"), std::nullopt);
    ASSERT_FALSE(ninth);
    EXPECT_EQ(ninth.error(), "The chain is full (8 effects).");
    EXPECT_EQ(r.settings.fx.chain, before);
    EXPECT_TRUE(r.services.take().empty());
    EXPECT_EQ(r.services.opened.size(), 8u);
}

TEST(FxChains, AddingAfterALastSlotPacksTheChainFirstAndNamesTheNewSlot) {
    Rig r;
    r.chain().rate = 48000;
    r.add();
    r.add(fx::ChainId::master(), "kestrune:distortion");
    // The gate goes to the last slot: slots 0-6 empty, 7 holds it.
    fx::apply_slot_order(r.c, fx::ChainId::master(), std::vector<std::size_t>{2, 3, 4, 5, 6, 7, 1, 0});
    fx::remove_plugin(r.c, fx::ChainId::master(), 6);
    r.services.take();
    ASSERT_EQ(r.chain().occupied_slots(), std::vector<std::size_t>{7});
    // The add says where it went: slot 1, after the gate moved to slot 0.
    EXPECT_EQ(r.add(fx::ChainId::master(), "kestrune:voice"), 1u);
    EXPECT_EQ(r.services.take(), (std::vector<std::string>{"Master Order 70123456", "Master SetSlot 1 processor",
                                                            "Master Bypass 1 false"}));
    EXPECT_EQ(r.names(), (std::vector<std::string>{"KestruneGate", "KestruneVoice", "-", "-", "-", "-", "-", "-"}));
}

TEST(FxChains, MovesFollowTheirPositionsAndAMoveToItsOwnPlaceSendsNothing) {
    struct Case {
        std::size_t slot, position;
        std::vector<std::string> order;  // names after the move
        bool sent;
    };
    const std::vector<Case> cases{
        {0, 0, {"KestruneGate", "KestruneDistortion", "KestruneRepeat"}, false},
        {0, 1, {"KestruneGate", "KestruneDistortion", "KestruneRepeat"}, false},  // right after itself
        {0, 2, {"KestruneDistortion", "KestruneGate", "KestruneRepeat"}, true},
        {0, 3, {"KestruneDistortion", "KestruneRepeat", "KestruneGate"}, true},
        {0, 9, {"KestruneDistortion", "KestruneRepeat", "KestruneGate"}, true},
        {2, 0, {"KestruneRepeat", "KestruneGate", "KestruneDistortion"}, true},
        {1, 1, {"KestruneGate", "KestruneDistortion", "KestruneRepeat"}, false},
        {5, 0, {"KestruneGate", "KestruneDistortion", "KestruneRepeat"}, false},  // an empty slot
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(fmt::format("slot {} to {}", k.slot, k.position));
        Rig r;
        r.add(fx::ChainId::master(), "kestrune:gate");
        r.add(fx::ChainId::master(), "kestrune:distortion");
        r.add(fx::ChainId::master(), "kestrune:repeat");
        const std::string state_file = r.chain().slots[std::min<std::size_t>(k.slot, 2)].state_file;
        r.services.take();
        fx::move_plugin(r.c, fx::ChainId::master(), k.slot, k.position);
        auto names = r.names();
        names.resize(3);
        EXPECT_EQ(names, k.order);
        EXPECT_EQ(!r.services.take().empty(), k.sent);
        // A state file travels with its plugin.
        if (k.slot <= 2) {
            std::size_t found = 0;
            for (std::size_t i = 0; i < fx::SLOTS; ++i)
                if (r.chain().slots[i].state_file == state_file) found = i;
            EXPECT_EQ(r.chain().slots[found].plugin.name(),
                      std::vector<std::string>({"KestruneGate", "KestruneDistortion", "KestruneRepeat"})[k.slot]);
        }
        std::vector<std::string> saved;
        for (const auto& e : r.settings.fx.chain) saved.push_back(e.name);
        EXPECT_EQ(saved, k.order);
    }
}

TEST(FxChains, RemovingDeletesTheStateFileAndKeepsThePluginUntilItsProcessorEnds) {
    Rig r;
    r.chain().rate = 48000;
    r.add();
    const std::string file = r.chain().slots[0].state_file;
    ASSERT_TRUE(fs::exists(r.dir / "fx" / file));
    r.services.take();
    fx::remove_plugin(r.c, fx::ChainId::master(), 0);
    EXPECT_EQ(r.services.take(), std::vector<std::string>{"Master SetSlot 0 none"});
    EXPECT_FALSE(fs::exists(r.dir / "fx" / file));
    EXPECT_TRUE(r.settings.fx.chain.empty());
    // The engine still holds its processor: it stays retired.
    fx::tick(r.c);
    EXPECT_EQ(r.chain().retired.size(), 1u);
    EXPECT_TRUE(fx::any_slot_active(r.chains));
    r.services.processors.clear();
    fx::tick(r.c);
    EXPECT_TRUE(r.chain().retired.empty());
    EXPECT_FALSE(fx::any_slot_active(r.chains));
    // Nothing happens to slots that hold nothing.
    fx::remove_plugin(r.c, fx::ChainId::master(), 0);
    fx::remove_plugin(r.c, fx::ChainId::master(), 12);
    EXPECT_TRUE(r.services.take().empty());
}

// The pump skips the chains' upkeep while they hold nothing: it is wanted
// again from the moment a plugin is added (the next upkeep hands its
// processor over), while a removed one still runs on the
// audio side, and while a chain is behind the crash guard; once the last
// one is let go nothing is left to look after.
TEST(FxChains, TheUpkeepIsWantedExactlyWhileSomethingIsThere) {
    Rig r;
    EXPECT_FALSE(fx::has_upkeep(r.chains));
    r.chain().guarded = true;
    EXPECT_TRUE(fx::has_upkeep(r.chains));
    r.chain().guarded = false;
    r.add();
    EXPECT_TRUE(fx::has_upkeep(r.chains));
    // The plugin is told the tempo as it comes, upkeep or not.
    const auto added = r.services.take();
    EXPECT_NE(std::find(added.begin(), added.end(), "Tempo 0 0"), added.end()) << fmt::format("{}", fmt::join(added, "; "));
    r.chain().rate = 48000;
    r.chain().slots[0].pending = true;
    fx::tick(r.c);
    const auto sent = r.services.take();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "Master SetSlot 0 processor"), sent.end());
    fx::remove_plugin(r.c, fx::ChainId::master(), 0);
    EXPECT_TRUE(fx::has_upkeep(r.chains));  // its processor is still on the audio side
    r.services.processors.clear();
    fx::tick(r.c);
    EXPECT_FALSE(fx::has_upkeep(r.chains));
}

TEST(FxChains, StateFileNamesAreNeverShared) {
    struct Case {
        const char* what;
        std::chrono::system_clock::time_point wall;
        std::vector<std::string> names;  // of three plugins added at that same time
    };
    using std::chrono::nanoseconds;
    using std::chrono::seconds;
    const std::chrono::system_clock::time_point t(seconds(1700000000) + nanoseconds(5));
    const std::vector<Case> cases{
        {"one instant", t, {"fx-1700000000-5.state", "fx-1700000000-6.state", "fx-1700000000-7.state"}},
        {"a clock before 1970", std::chrono::system_clock::time_point(seconds(-5)),
         {"fx-0-0.state", "fx-0-1.state", "fx-0-2.state"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig r;
        std::vector<std::string> names;
        for (int i = 0; i < 3; ++i) {
            r.services.wall_at = k.wall;
            ASSERT_TRUE(fx::add_plugin_to_chain(r.c, fx::ChainId::master(), device("kestrune:gate"), std::nullopt));
            names.push_back(r.chain().slots[static_cast<std::size_t>(i)].state_file);
        }
        EXPECT_EQ(names, k.names);
        for (const auto& n : names) EXPECT_TRUE(kestruneplayer::dj::valid_state_file(n)) << n;
    }
    // A name a DJ unit holds, or a file left in the folder, is passed over too.
    Rig r;
    r.services.wall_at = t;
    r.services.taken.insert("fx-1700000000-5.state");
    fs::create_directories(r.dir / "fx");
    std::ofstream(r.dir / "fx" / "fx-1700000000-6.state") << "someone's";
    EXPECT_EQ(fx::new_state_file(r.c), "fx-1700000000-7.state");
}

TEST(FxChains, TheSettingsMirrorTheSlots) {
    Rig r;
    r.add(fx::ChainId::input(2), "kestrune:gate");
    ASSERT_TRUE(fx::add_plugin_to_chain(r.c, fx::ChainId::input(2), vst2(KS_TEST_VST2), true));
    auto& list = r.settings.inputs.slots[2].chain;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].path, "kestrune:gate");
    EXPECT_EQ(list[0].format, "native");
    EXPECT_EQ(list[0].name, "KestruneGate");
    // Own devices always run in the app: no choice is saved for them.
    EXPECT_EQ(list[0].own_process, std::nullopt);
    EXPECT_EQ(list[0].class_name, std::nullopt);
    EXPECT_EQ(list[1].path, KS_TEST_VST2);
    EXPECT_EQ(list[1].format, "vst2");
    // Asked for its own process without a host: the wish is kept.
    EXPECT_EQ(list[1].own_process, true);
    EXPECT_FALSE(r.chain(fx::ChainId::input(2)).slots[1].plugin.own_process());
    fx::set_slot_bypass(r.c, fx::ChainId::input(2), 1, true);
    EXPECT_TRUE(list[1].bypass);
    // The voices' strips are inputs 4-7.
    r.add(fx::ChainId::input(5), "kestrune:voice");
    EXPECT_EQ(r.settings.inputs.voices[1].chain.size(), 1u);
    r.add({fx::ChainKind::Synth, 0}, "kestrune:repeat");
    EXPECT_EQ(r.settings.rack.synth.chain.size(), 1u);
}

TEST(FxChains, TheMasterToggleSwitchesOffWhatIsOnAndBackOnlyThat) {
    struct Case {
        const char* what;
        std::vector<bool> bypassed;  // of three plugins, before
        std::vector<bool> after_first;
        std::vector<bool> after_second;
    };
    const std::vector<Case> cases{
        {"all on", {false, false, false}, {true, true, true}, {false, false, false}},
        {"one off stays off", {false, true, false}, {true, true, true}, {false, true, false}},
        {"all off, nothing stored: all on", {true, true, true}, {false, false, false}, {true, true, true}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig r;
        for (int i = 0; i < 3; ++i) r.add();
        for (std::size_t i = 0; i < 3; ++i) fx::set_master_slot_bypass(r.c, i, k.bypassed[i]);
        const auto state = [&] {
            std::vector<bool> out;
            for (std::size_t i = 0; i < 3; ++i) out.push_back(r.chain().slots[i].bypass);
            return out;
        };
        fx::toggle_master_bypass(r.c);
        EXPECT_EQ(state(), k.after_first);
        fx::toggle_master_bypass(r.c);
        EXPECT_EQ(state(), k.after_second);
    }
}

TEST(FxChains, TheUpkeepWaitsForTheRateAndForProcessorsStillRunning) {
    Rig r;
    // Added before any output runs: opened at 48000 Hz, no processor yet.
    r.add();
    fx::tick(r.c);
    EXPECT_EQ(r.services.processors.size(), 0u);
    EXPECT_TRUE(r.chain().slots[0].pending);
    EXPECT_TRUE(fx::any_slot_active(r.chains));
    r.services.take();
    fx::on_output_rate(r.c, 44100);
    EXPECT_EQ(r.chain().rate, 44100u);
    EXPECT_FALSE(r.chain().slots[0].pending);
    auto sent = r.services.take();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "Master SetSlot 0 processor"), sent.end());
    // A new rate while the processor runs: the slot is left as it is.
    fx::on_output_rate(r.c, 48000);
    EXPECT_FALSE(r.chain().slots[0].pending);
    EXPECT_EQ(r.services.processors.size(), 1u);
    // Once the engine lets go of it, a new rate makes a new one.
    r.services.processors.clear();
    fx::on_output_rate(r.c, 96000);
    EXPECT_EQ(r.services.processors.size(), 1u);
}

TEST(FxChains, TempoAndTimeSignatureAreSentWhenTheyChange) {
    Rig r;
    fx::tick(r.c);
    EXPECT_EQ(r.services.take(), (std::vector<std::string>{"Tempo 0 0", "TimeSig 4/4"}));
    fx::tick(r.c);
    EXPECT_TRUE(r.services.take().empty());
    r.services.tempo = {120.0, 0.25};
    fx::tick(r.c);
    EXPECT_EQ(r.services.take(), std::vector<std::string>{"Tempo 120 0.25"});
    // An output that starts again forgets what was sent.
    fx::on_output_rate(r.c, 48000);
    EXPECT_EQ(r.services.take(), std::vector<std::string>{"Tempo 120 0.25"});
}

TEST(FxChains, ThePluginTempoComesFromTheGridOrTheMapsBeat) {
    EXPECT_EQ(fx::plugin_tempo(std::pair{0.1, 0.5}, nullptr, 3.0), (fx::PluginTempo{120.0, 0.1}));
    EXPECT_EQ(fx::plugin_tempo(std::pair{0.1, 0.0}, nullptr, 3.0), fx::PluginTempo{});
    EXPECT_EQ(fx::plugin_tempo(std::nullopt, nullptr, 3.0), fx::PluginTempo{});
    // Beats at 0, 0.5, 1.0, 1.6, 2.2: at 1.3 s the beat is 2 (1.0 to 1.6).
    auto map = ks_core::analysis::TempoMap::create({0.0, 0.5, 1.0, 1.6, 2.2}, 0);
    ASSERT_TRUE(map);
    const fx::PluginTempo t = fx::plugin_tempo(std::nullopt, &*map, 1.3);
    EXPECT_NEAR(t.bpm, 100.0, 1e-9);
    EXPECT_NEAR(t.beat_zero, 1.0 - 2 * 0.6, 1e-9);
}

TEST(FxChains, ChangedStatesAreSavedEvery30SecondsAndANoWaitsAsLong) {
    Rig r;
    r.add();
    const fs::path file = r.dir / "fx" / r.chain().slots[0].state_file;
    ASSERT_TRUE(fs::exists(file));
    fs::remove(file);
    const auto start = r.services.at;
    // 30 s after the save of the add the plugins are asked; unchanged, they
    // are asked again only 30 s later.
    r.services.at = start + std::chrono::seconds(30);
    fx::tick(r.c);
    EXPECT_FALSE(fs::exists(file));
    r.chain().slots[0].plugin.set_param_automated(1, 0.25f);
    r.services.at = start + std::chrono::seconds(59);
    fx::tick(r.c);
    EXPECT_FALSE(fs::exists(file));
    r.services.at = start + std::chrono::seconds(60);
    fx::tick(r.c);
    EXPECT_TRUE(fs::exists(file));
}

TEST(FxChains, NothingIsSavedWithoutAWritableDataFolder) {
    Rig r;
    r.c.writable = false;
    r.add();
    fx::save_plugin_states(r.c, true);
    EXPECT_FALSE(fs::exists(r.dir / "fx"));
}

// Frames keep coming while the devices panel shows a master chain with a
// plugin switched on, and only then.
TEST(FxChains, TheMasterChainIsBusyWhileThePanelShowsAPluginOfItsThatIsOn) {
    using ks_core::settings::DockSide;
    using ks_core::settings::PanelKey;
    Rig r;
    auto& ui = r.settings.ui;
    const auto busy = [&] { return fx::master_chain_busy(r.chains, r.devices, ui); };
    fx::show_devices(r.devices, ui);
    EXPECT_FALSE(busy());  // an empty chain
    const std::size_t slot = r.add();
    EXPECT_TRUE(busy());
    fx::set_master_slot_bypass(r.c, slot, true);
    EXPECT_FALSE(busy());
    fx::set_master_slot_bypass(r.c, slot, false);
    ui.main_view = PanelKey::Playlist;  // the playlist took the panel's place back
    EXPECT_FALSE(busy());
    ui.devices_dock = DockSide::Side;  // at the side it stays on screen
    EXPECT_TRUE(busy());
    r.devices.chain = fx::ChainId::input(0);
    EXPECT_FALSE(busy());
    r.devices.chain = fx::ChainId::master();
    r.devices.unit = 1;  // a DJ unit is shown instead
    EXPECT_FALSE(busy());
    r.devices.unit.reset();
    r.devices.open = false;
    EXPECT_FALSE(busy());
}

// The saved lists as a previous run left them.
FxSlotSettings saved(const char* path, const char* format, const char* name, const char* state_file,
                     bool bypass = false) {
    FxSlotSettings s;
    s.path = path;
    s.format = format;
    s.name = name;
    s.state_file = state_file;
    s.bypass = bypass;
    return s;
}

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A gate's state with parameter 1 at `value`.
std::vector<std::uint8_t> gate_state(float value) {
    auto gate = hosted::open_plugin({device("kestrune:gate"), 48000, false, false}, {}, {});
    EXPECT_TRUE(gate);
    if (!gate) return {};
    gate->set_param(1, value);
    return *gate->save_state();
}

// Parameter 1 of a gate given this state.
float gate_value(const std::vector<std::uint8_t>& state) {
    auto gate = hosted::open_plugin({device("kestrune:gate"), 48000, false, false}, {}, {});
    if (!gate || !gate->load_state(state)) return -1.0f;
    return gate->param_value(1);
}

// A plugin moved into another chain has its state in its new file at once:
// loading it there marks nothing changed, so a crash or a kill before the
// next orderly quit would otherwise leave that file with the defaults.
TEST(FxChains, APluginMovedToAnotherChainHasItsStateWrittenAtOnce) {
    Rig r;
    const fx::ChainId input = fx::ChainId::input(0);
    r.add(fx::ChainId::master(), "kestrune:repeat");
    r.add(input, "kestrune:gate");
    fx::Slot& from = r.chain(input).slots[0];
    const std::string old_file = from.state_file;
    from.plugin.set_param(1, 0.125f);
    fx::save_plugin_states(r.c, false);  // its file holds the change
    fx::set_slot_bypass(r.c, input, 0, true);

    const auto placed = fx::move_to_chain(r.c, fx::ChainId::master(), input, 0, 0);
    ASSERT_EQ(placed, 0u);
    EXPECT_EQ(r.names()[0], "KestruneGate");
    fx::Slot& to = r.chain().slots[0];
    EXPECT_TRUE(to.bypass);
    EXPECT_NEAR(to.plugin.param_value(1), 0.125f, 1e-6f);
    EXPECT_NE(to.state_file, old_file);
    EXPECT_NEAR(gate_value(file_bytes(r.dir / "fx" / to.state_file)), 0.125f, 1e-6f);
    // The source slot went, with its file.
    EXPECT_TRUE(r.chain(input).occupied_slots().empty());
    EXPECT_FALSE(fs::exists(r.dir / "fx" / old_file));
    EXPECT_TRUE(r.services.notices.empty());
}

// A VST3 plugin whose save fails keeps its last good state: given at the
// restore or saved before; with neither nothing is written, never an empty
// state over a good file.
TEST(FxChains, AFailedSaveNeverWritesOverAGoodStateFile) {
    ks_test::TestPlugin plugin{KS_TEST_VST3};
    ASSERT_TRUE(plugin.ok());
    std::vector<std::uint8_t> good;
    {
        auto gain = hosted::open_plugin({{KS_TEST_VST3, std::nullopt, ks_plugins::PluginFormat::Vst3}, 48000, false, false},
                                        {}, {});
        ASSERT_TRUE(gain) << gain.error();
        gain->set_param(100, 0.75f);
        good = *gain->save_state();
    }
    Rig r;
    write_bytes(r.dir / "fx" / "fx-1-1.state", good);
    r.settings.fx.chain = {saved(KS_TEST_VST3, "vst3", "KsTest Gain", "fx-1-1.state")};
    fx::on_output_rate(r.c, 48000);
    ASSERT_EQ(r.names()[0], "KsTest Gain");
    plugin.set("get_state_fails", 1);
    r.chain().slots[0].plugin.set_param(100, 0.25f);
    fx::save_plugin_states(r.c, true);
    EXPECT_EQ(file_bytes(r.dir / "fx" / "fx-1-1.state"), good);
    // A plugin added while its saves fail has no state to write.
    const auto added = fx::add_plugin_to_chain(
        r.c, fx::ChainId::master(), {KS_TEST_VST3, std::nullopt, ks_plugins::PluginFormat::Vst3}, false);
    ASSERT_TRUE(added) << added.error();
    fx::save_plugin_states(r.c, true);
    EXPECT_FALSE(fs::exists(r.dir / "fx" / r.chain().slots[*added].state_file));
    plugin.set("get_state_fails", 0);
}

TEST(FxRestore, SavedChainsComeBackWithTheirStatesAndAFailedEntryKeepsItsPlace) {
    Rig r;
    // A gate whose state was saved with its rate changed.
    std::vector<std::uint8_t> blob;
    {
        auto gate = hosted::open_plugin({device("kestrune:gate"), 48000, false, false}, {}, {});
        ASSERT_TRUE(gate) << gate.error();
        gate->set_param(1, 0.125f);
        blob = *gate->save_state();
    }
    fs::create_directories(r.dir / "fx");
    std::ofstream(r.dir / "fx" / "fx-1-1.state", std::ios::binary)
        .write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
    r.settings.fx.chain = {saved("kestrune:gate", "native", "Gate", "fx-1-1.state", true),
                           saved("/no/such/plugin.so", "vst2", "Gone", "fx-1-2.state"),
                           saved("kestrune:voice", "native", "Voice", "../../settings.toml")};
    std::vector<FxSlotSettings> ten;
    for (int i = 0; i < 10; ++i) ten.push_back(saved("kestrune:repeat", "native", "Repeat", ""));
    r.settings.parts.lanes[3].chain = ten;
    fx::on_output_rate(r.c, 48000);

    EXPECT_EQ(r.names(), (std::vector<std::string>{"KestruneGate", "(Gone)", "KestruneVoice", "-", "-", "-", "-", "-"}));
    EXPECT_TRUE(r.chain().slots[0].bypass);
    EXPECT_NEAR(r.chain().slots[0].plugin.param_value(1), 0.125f, 1e-6f);
    // A name that leads out of the fx folder is never read and is replaced.
    EXPECT_TRUE(kestruneplayer::dj::valid_state_file(r.chain().slots[2].state_file));
    EXPECT_TRUE(kestruneplayer::dj::valid_state_file(r.settings.fx.chain[2].state_file));
    EXPECT_EQ(r.services.notices,
              std::vector<std::string>{"Could not load Gone — check that the plugin is still installed."});
    EXPECT_EQ(r.chain(fx::ChainId::part(3)).occupied_slots().size(), 8u);
    EXPECT_FALSE(fs::exists(r.dir / "fx" / "loading"));
    for (std::size_t n = 0; n < fx::CHAINS; ++n) EXPECT_TRUE(r.chains[n].restored);

    // The entry that failed stays through later edits.
    r.add();
    std::vector<std::string> names;
    for (const auto& e : r.settings.fx.chain) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"KestruneGate", "Gone", "KestruneVoice", "KestruneGate"}));
    // ... until it is removed.
    fx::remove_plugin(r.c, fx::ChainId::master(), 1);
    EXPECT_EQ(r.settings.fx.chain.size(), 3u);

    // A second output opens nothing more.
    r.services.opened.clear();
    fx::on_output_rate(r.c, 44100);
    EXPECT_TRUE(r.services.opened.empty());
}

TEST(FxRestore, WithTheMarkerLeftNothingOpensAndEveryClearedChainIsNamed) {
    struct Case {
        const char* what;
        bool master;
        bool input;
        std::vector<std::string> notices;
    };
    const std::string master_notice =
        "An effect plugin crashed the app while loading last time, so the effects were not loaded. "
        "Add them again from FX.";
    const std::vector<Case> cases{
        {"the master's", true, false, {master_notice}},
        {"an input's", false, true,
         {"An effect plugin crashed the app while loading last time, so the effects of Mic 2 were "
          "not loaded. Add them again."}},
        {"both", true, true,
         {master_notice,
          "An effect plugin crashed the app while loading last time, so the effects of Mic 2 were "
          "not loaded. Add them again."}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig r;
        fs::create_directories(r.dir / "fx");
        std::ofstream(r.dir / "fx" / "loading");
        if (k.master) r.settings.fx.chain = {saved("kestrune:gate", "native", "Gate", "fx-1-1.state")};
        if (k.input) r.settings.inputs.slots[1].chain = {saved("kestrune:gate", "native", "Gate", "fx-1-2.state")};
        for (const char* file : {"fx-1-1.state", "fx-1-2.state"}) write_bytes(r.dir / "fx" / file, gate_state(0.5f));
        fx::on_output_rate(r.c, 48000);
        EXPECT_TRUE(r.services.opened.empty());
        // The cleared entries' state files go with them; the others stay.
        EXPECT_EQ(fs::exists(r.dir / "fx" / "fx-1-1.state"), !k.master);
        EXPECT_EQ(fs::exists(r.dir / "fx" / "fx-1-2.state"), !k.input);
        EXPECT_TRUE(r.settings.fx.chain.empty());
        EXPECT_TRUE(r.settings.inputs.slots[1].chain.empty());
        EXPECT_EQ(r.services.notices, k.notices);
        EXPECT_FALSE(fs::exists(r.dir / "fx" / "loading"));
        EXPECT_GT(r.services.marks, 0);
    }
}

TEST(FxRestore, AMarkerThatNamesChainsLeavesOutThoseAlone) {
    const std::string master_notice =
        "An effect plugin crashed the app while loading last time, so the effects were not loaded. "
        "Add them again from FX.";
    const std::string input_notice =
        "An effect plugin crashed the app while loading last time, so the effects of Mic 2 were not "
        "loaded. Add them again.";
    struct Case {
        const char* marker;
        bool master_kept;
        bool input_kept;
        std::vector<std::string> notices;
    };
    const std::vector<Case> cases{
        {"Input(1)\n", true, false, {input_notice}},
        {"Master\n", false, true, {master_notice}},
        {"Master\nInput(1)\n", false, false, {master_notice, input_notice}},
        // A chain no longer there, or a marker cut short: every chain.
        {"Inp", false, false, {master_notice, input_notice}},
        // The plugin being opened, or those that had just started to play,
        // are named with their chain.
        {"Input(1)\tloading\tKsTest Gain\n",
         true,
         false,
         {"KsTest Gain crashed the app while loading into Mic 2 last time, so the effects of Mic 2 "
          "were "
          "not loaded. Add them again from FX."}},
        {"Master\tstarting\tKsTest Gain\nMaster\tstarting\tDragonfly Hall Reverb\n",
         false,
         true,
         {"The app crashed while KsTest Gain, Dragonfly Hall Reverb started to play in Master last "
          "time, "
          "so the effects of Master were not loaded. Add them again from FX."}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.marker);
        Rig r;
        fs::create_directories(r.dir / "fx");
        std::ofstream(r.dir / "fx" / "loading", std::ios::binary) << k.marker;
        r.settings.fx.chain = {saved("kestrune:gate", "native", "Gate", "fx-1-1.state")};
        r.settings.inputs.slots[1].chain = {saved("kestrune:gate", "native", "Gate", "fx-1-2.state")};
        fx::on_output_rate(r.c, 48000);
        EXPECT_EQ(r.settings.fx.chain.size(), k.master_kept ? 1u : 0u);
        EXPECT_EQ(r.settings.inputs.slots[1].chain.size(), k.input_kept ? 1u : 0u);
        EXPECT_EQ(r.chain().occupied_slots().size(), k.master_kept ? 1u : 0u);
        EXPECT_EQ(r.chain(fx::ChainId::input(1)).occupied_slots().size(), k.input_kept ? 1u : 0u);
        EXPECT_EQ(r.services.notices, k.notices);
        EXPECT_FALSE(fs::exists(r.dir / "fx" / "loading"));
    }
}

// A plugin in the program's process that crashes on its first blocks takes
// the program down after its chain has opened: the marker names the chain
// until its plugins have run for a while, and a quit that ends well takes
// it down at once. Chains of own devices and of plugins in a host of their
// own are never named.
TEST(FxRestore, TheMarkerNamesTheChainsOfPluginsInTheProgramUntilTheyHaveRunAWhile) {
    const auto marker_text = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit" : "held");
        Rig r;
        r.settings.fx.bridge_default = false;
        r.settings.fx.chain = {saved("kestrune:gate", "native", "Gate", "fx-1-1.state"),
                               saved(KS_TEST_VST2, "vst2", "KsTest Gain", "fx-1-2.state")};
        r.settings.rack.drum.chain = {saved("kestrune:repeat", "native", "Repeat", "fx-1-3.state")};
        r.settings.parts.lanes[4].chain = {saved(KS_TEST_VST2, "vst2", "KsTest Gain", "fx-1-4.state")};
        fx::on_output_rate(r.c, 48000);
        const fs::path marker = r.dir / "fx" / "loading";
        ASSERT_TRUE(fs::exists(marker));
        EXPECT_EQ(marker_text(marker),
                  "Master\tstarting\tKsTest Gain\nPart(4)\tstarting\tKsTest Gain\n");
        // The processors went to the engine and run there.
        ASSERT_TRUE(r.chain().slots[1].plugin.any_running());
        if (quit) {
            fx::end_crash_guard(r.c);
            EXPECT_FALSE(fs::exists(marker));
            continue;
        }
        r.services.at += fx::GUARD_HOLD - std::chrono::milliseconds(1);
        fx::tick(r.c);
        EXPECT_TRUE(fs::exists(marker));
        // The lane's plugin is taken out: only the master is named.
        fx::remove_plugin(r.c, fx::ChainId::part(4), 0);
        fx::tick(r.c);
        EXPECT_EQ(marker_text(marker), "Master\tstarting\tKsTest Gain\n");
        r.services.at += std::chrono::milliseconds(1);
        fx::tick(r.c);
        EXPECT_FALSE(fs::exists(marker));
        // A next start opens everything.
        EXPECT_EQ(r.settings.fx.chain.size(), 2u);
        EXPECT_TRUE(r.services.notices.empty());
    }
}

// Slots that name one state file (a settings file edited by hand, a copied
// entry): the first keeps it, each later one gets a name of its own with a
// copy of that state, so that they never write over each other's.
// An own device whose saved settings are damaged starts from its defaults:
// the person is told, with the device and its chain, and the damaged file
// is kept aside, where no save writes over it. A plugin's refused state is
// only logged, its file left as it is.
TEST(FxRestore, AnOwnDevicesDamagedStateIsToldAndKeptAside) {
    Rig r;
    write_bytes(r.dir / "fx" / "fx-1-1.state", std::vector<std::uint8_t>{'K', 'S', 'N', 'V', 0xff});
    write_bytes(r.dir / "fx" / "fx-1-1.state.damaged", std::vector<std::uint8_t>{'o', 'l', 'd'});
    r.settings.inputs.slots[1].chain = {saved("kestrune:gate", "native", "Gate", "fx-1-1.state")};
    fx::on_output_rate(r.c, 48000);
    ASSERT_EQ(r.chain(fx::ChainId::input(1)).occupied_slots().size(), 1u);
    EXPECT_EQ(r.services.notices,
              (std::vector<std::string>{
                  "The saved settings of Gate in Mic 2 are damaged, so it starts from its "
                  "defaults. The damaged file is kept as fx-1-1.state.damaged-2."}));
    EXPECT_EQ(file_bytes(r.dir / "fx" / "fx-1-1.state.damaged-2"),
              (std::vector<std::uint8_t>{'K', 'S', 'N', 'V', 0xff}));
    EXPECT_EQ(file_bytes(r.dir / "fx" / "fx-1-1.state.damaged"),
              (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    // The next save writes the defaults into the slot's own file, and
    // leaves the damaged one alone.
    fx::save_plugin_states(r.c, true);
    EXPECT_TRUE(fs::exists(r.dir / "fx" / "fx-1-1.state"));
    EXPECT_EQ(file_bytes(r.dir / "fx" / "fx-1-1.state.damaged-2"),
              (std::vector<std::uint8_t>{'K', 'S', 'N', 'V', 0xff}));
}

TEST(FxRestore, ARepeatedStateFileNameIsReplacedByAFreshOne) {
    Rig r;
    write_bytes(r.dir / "fx" / "fx-1-1.state", gate_state(0.125f));
    write_bytes(r.dir / "fx" / "fx-1-2.state", gate_state(0.75f));
    r.settings.fx.chain = {saved("kestrune:gate", "native", "Gate", "fx-1-1.state"),
                           saved("kestrune:gate", "native", "Gate", "fx-1-1.state")};
    r.settings.inputs.slots[0].chain = {saved("kestrune:gate", "native", "Gate", "fx-1-1.state"),
                                        saved("/no/such/plugin.so", "vst2", "Gone", "fx-1-1.state")};
    // A DJ unit holds this one.
    r.settings.parts.lanes[2].chain = {saved("kestrune:gate", "native", "Gate", "fx-1-2.state")};
    r.services.taken.insert("fx-1-2.state");
    fx::on_output_rate(r.c, 48000);

    std::vector<std::string> files;
    for (const fx::Slot& s : r.chain().slots) if (s.occupied()) files.push_back(s.state_file);
    const fx::Chain& input = r.chain(fx::ChainId::input(0));
    files.push_back(input.slots[0].state_file);
    ASSERT_TRUE(input.slots[1].unloaded);
    files.push_back(input.slots[1].unloaded->state_file);
    files.push_back(r.chain(fx::ChainId::part(2)).slots[0].state_file);
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ(files[0], "fx-1-1.state");
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()).size(), 5u) << ::testing::PrintToString(files);
    // Each kept the state it was saved with, in a file of its own, and the
    // settings name it.
    const std::vector<float> values{0.125f, 0.125f, 0.125f, 0.125f, 0.75f};
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_TRUE(kestruneplayer::dj::valid_state_file(files[i])) << files[i];
        EXPECT_NEAR(gate_value(file_bytes(r.dir / "fx" / files[i])), values[i], 1e-6f) << files[i];
    }
    EXPECT_EQ(r.settings.fx.chain[1].state_file, files[1]);
    EXPECT_EQ(r.settings.inputs.slots[0].chain[1].state_file, files[3]);
    EXPECT_EQ(r.settings.parts.lanes[2].chain[0].state_file, files[4]);
    EXPECT_GT(r.services.marks, 0);
}

// A plugin added before the first output ran finds the saved chain restored
// first: the chain keeps what it held and no state file is left behind.
TEST(FxRestore, APluginAddedBeforeTheOutputRunsJoinsTheSavedChain) {
    Rig r;
    write_bytes(r.dir / "fx" / "fx-1-1.state", gate_state(0.125f));
    r.settings.rack.bass.chain = {saved("kestrune:gate", "native", "Gate", "fx-1-1.state")};
    const fx::ChainId bass{fx::ChainKind::Bass, 0};
    r.add(bass, "kestrune:distortion");
    EXPECT_EQ(r.names(bass)[0], "KestruneGate");
    EXPECT_EQ(r.names(bass)[1], "KestruneDistortion");
    ASSERT_EQ(r.settings.rack.bass.chain.size(), 2u);
    EXPECT_EQ(r.settings.rack.bass.chain[0].state_file, "fx-1-1.state");
    EXPECT_NEAR(r.chain(bass).slots[0].plugin.param_value(1), 0.125f, 1e-6f);
    std::set<std::string> on_disk;
    for (const auto& e : fs::directory_iterator(r.dir / "fx")) on_disk.insert(e.path().filename().string());
    EXPECT_EQ(on_disk, (std::set<std::string>{"fx-1-1.state", r.settings.rack.bass.chain[1].state_file}));
    // The output then only brings the rate.
    r.services.opened.clear();
    fx::on_output_rate(r.c, 48000);
    EXPECT_TRUE(r.services.opened.empty());
    EXPECT_EQ(r.chain(bass).occupied_slots().size(), 2u);
}

TEST(FxRestore, WithoutAWritableDataFolderNothingIsOpenedNorMarked) {
    Rig r;
    r.c.writable = false;
    r.settings.fx.chain = {saved("kestrune:gate", "native", "Gate", "fx-1-1.state")};
    fx::on_output_rate(r.c, 48000);
    EXPECT_TRUE(r.services.opened.empty());
    EXPECT_FALSE(fs::exists(r.dir / "fx"));
    EXPECT_TRUE(r.chain().restored);
}

TEST(FxRestore, TheMarkerStandsWhileAChainsPluginsAreOpened) {
    // An opener that looks for the marker as each plugin opens.
    class Watching final : public fx::FxServices {
      public:
        explicit Watching(fs::path marker) : marker_(std::move(marker)) {}
        std::expected<hosted::Hosted, std::string> open(const hosted::OpenRequest& r) override {
            std::ifstream in(marker_, std::ios::binary);
            seen.push_back(in ? std::string(std::istreambuf_iterator<char>(in), {}) : "(none)");
            return hosted::open_plugin(r, {}, {});
        }
        unsigned long owner_window() override { return 0; }
        std::vector<std::string> seen;

      private:
        fs::path marker_;
    };
    Rig r;
    Watching watching(r.dir / "fx" / "loading");
    fx::FxContext c{r.chains, r.devices, r.settings, watching, r.dir / "fx", true};
    r.settings.fx.chain = {saved("kestrune:gate", "native", "Gate", "")};
    r.settings.rack.drum.chain = {saved("kestrune:repeat", "native", "Repeat", "")};
    fx::on_output_rate(c, 48000);
    // Each names the chain and the plugin being opened.
    EXPECT_EQ(watching.seen,
              (std::vector<std::string>{"Master\tloading\tGate\n", "Drum\tloading\tRepeat\n"}));
    EXPECT_FALSE(fs::exists(r.dir / "fx" / "loading"));
}

}  // namespace

namespace {

using ks_core::settings::LanePart;
using ks_core::settings::LanePartKind;
using ks_core::settings::MidiTarget;
using ks_core::settings::MidiTargetKind;

TEST(FxMidiTargets, ButtonsSwitchPluginsAndPressedParametersStep) {
    Rig r;
    r.add(fx::ChainId::master(), "kestrune:gate");
    r.add(fx::ChainId::master(), "kestrune:repeat");
    r.add(fx::ChainId::input(3), "kestrune:gate");
    auto& master = r.chain();
    // fx_slot 1: the master's second plugin (the repeat) flips.
    fx::press_target(r.c, MidiTarget::of(MidiTargetKind::FxSlot, 1), true);
    EXPECT_FALSE(master.slots[0].bypass);
    EXPECT_TRUE(master.slots[1].bypass);
    fx::press_target(r.c, MidiTarget::of(MidiTargetKind::FxSlot, 5), true);  // there is none
    // fx_on: everything off, then back as it was.
    fx::press_target(r.c, MidiTarget::of(MidiTargetKind::FxOn), true);
    EXPECT_TRUE(master.slots[0].bypass && master.slots[1].bypass);
    fx::press_target(r.c, MidiTarget::of(MidiTargetKind::FxOn), false);  // a release does nothing
    fx::press_target(r.c, MidiTarget::of(MidiTargetKind::FxOn), true);
    EXPECT_FALSE(master.slots[0].bypass);
    EXPECT_TRUE(master.slots[1].bypass);
    // fx_bypass on an input strip's slot; on a DJ unit nothing here.
    fx::press_target(r.c, MidiTarget::fx_bypass(LanePart{LanePartKind::Input, 3}, 0), true);
    EXPECT_TRUE(r.chain(fx::ChainId::input(3)).slots[0].bypass);
    fx::press_target(r.c, MidiTarget::fx_bypass(LanePart{LanePartKind::DjUnit, 0}, 0), true);
    fx::press_target(r.c, MidiTarget::fx_bypass(LanePart{LanePartKind::Input, 9}, 0), true);

    // param_press: the repeat's trigger is held while pressed; a choice
    // steps round; another parameter toggles.
    hosted::Hosted& repeat = master.slots[1].plugin;
    const auto press = [&](std::size_t slot, std::uint16_t p, bool down) {
        fx::press_target(r.c, MidiTarget::param_press(LanePart{LanePartKind::Master, 0},
                                                      static_cast<std::uint8_t>(slot), p),
                         down);
    };
    press(1, 0, true);
    EXPECT_EQ(repeat.param_value(0), 1.0f);
    press(1, 0, false);
    EXPECT_EQ(repeat.param_value(0), 0.0f);
    // The gate's mode (parameter 0) is a choice of its kinds.
    hosted::Hosted& gate = master.slots[0].plugin;
    const float mode = gate.param_value(0);
    press(0, 0, true);
    EXPECT_NE(gate.param_value(0), mode);
    // set by value: param on the gate's rate.
    fx::set_param_target(r.c, MidiTarget::param(LanePart{LanePartKind::Master, 0}, 0, 1), 0.3f);
    EXPECT_NEAR(gate.param_value(1), 0.3f, 1e-6f);
    EXPECT_NEAR(fx::param_target_value(r.c, MidiTarget::param(LanePart{LanePartKind::Master, 0}, 0, 1)), 0.3f,
                1e-6f);
    EXPECT_EQ(fx::param_target_value(r.c, MidiTarget::param(LanePart{LanePartKind::Master, 0}, 6, 1)), 0.0f);
}

}  // namespace

namespace {

// The VST3 test plugin's class of that name.
ks_plugins::PluginRef vst3_class(const char* name) {
    auto classes = ks_plugins::describe_classes({KS_TEST_VST3, std::nullopt, ks_plugins::PluginFormat::Vst3});
    EXPECT_TRUE(classes);
    ks_plugins::PluginRef ref{KS_TEST_VST3, std::nullopt, ks_plugins::PluginFormat::Vst3};
    if (classes)
        for (const auto& c : *classes)
            if (c.name == name) ref.class_id = c.class_id;
    EXPECT_TRUE(ref.class_id) << name;
    return ref;
}

TEST(FxLanes, AnInstrumentTakesTheLanesFrontAndReplacesTheOldOne) {
    Rig r;
    const fx::ChainId lane = fx::ChainId::part(4);
    r.add(lane, "kestrune:gate");
    r.add(lane, "kestrune:repeat");
    EXPECT_FALSE(fx::lane_instrument(r.chain(lane)));
    // An instrument goes in front of the effects, which keep their order.
    ASSERT_TRUE(fx::add_lane_plugin(r.c, 4, vst3_class("KsTest Synth")));
    std::vector<std::string> names;
    for (std::size_t i : r.chain(lane).occupied_slots()) names.push_back(r.chain(lane).slots[i].plugin.name());
    EXPECT_EQ(names, (std::vector<std::string>{"KsTest Synth", "KestruneGate", "KestruneRepeat"}));
    ASSERT_TRUE(fx::lane_instrument(r.chain(lane)));
    // Another instrument replaces it.
    ASSERT_TRUE(fx::add_lane_plugin(r.c, 4, vst3_class("KsTest Pad")));
    names.clear();
    for (std::size_t i : r.chain(lane).occupied_slots()) names.push_back(r.chain(lane).slots[i].plugin.name());
    EXPECT_EQ(names, (std::vector<std::string>{"KsTest Pad", "KestruneGate", "KestruneRepeat"}));
    // An effect goes after them.
    ASSERT_TRUE(fx::add_lane_plugin(r.c, 4, device("kestrune:voice")));
    EXPECT_EQ(r.chain(lane).slots[r.chain(lane).occupied_slots().back()].plugin.name(), "KestruneVoice");
    std::vector<std::string> saved;
    for (const auto& e : r.settings.parts.lanes[4].chain) saved.push_back(e.name);
    EXPECT_EQ(saved, (std::vector<std::string>{"KsTest Pad", "KestruneGate", "KestruneRepeat", "KestruneVoice"}));
}

}  // namespace

namespace {

TEST(FxTargetLabels, PluginTargetsAreNamedAfterTheirChainAndPlugin) {
    Rig r;
    r.add(fx::ChainId::master(), "kestrune:gate");
    ASSERT_TRUE(fx::add_plugin_to_chain(r.c, fx::ChainId::master(), vst2(KS_TEST_VST2), false));
    const auto label = [&](const MidiTarget& t) { return fx::target_label(r.settings, r.chains, {}, t); };
    const LanePart master{LanePartKind::Master, 0};
    EXPECT_EQ(label(MidiTarget::param(master, 0, 40)), "Master \u00b7 KestruneGate \u00b7 41");
    EXPECT_EQ(label(MidiTarget::param(master, 0, 1)), "Master \u00b7 KestruneGate \u00b7 Rate");
    // A VST plugin's parameter keeps the target's own label, as does an empty slot.
    EXPECT_EQ(label(MidiTarget::param(master, 1, 1)), MidiTarget::param(master, 1, 1).label());
    EXPECT_EQ(label(MidiTarget::fx_bypass(master, 5)), MidiTarget::fx_bypass(master, 5).label());
    EXPECT_EQ(label(MidiTarget::fx_bypass(master, 1)), "Master: KsTest Gain on / off");
    // A strip in use takes its name.
    r.settings.inputs.slots[2].used = true;
    r.settings.inputs.slots[2].name = "Vocals";
    const MidiTarget fader = MidiTarget::strip(2, ks_core::settings::StripCtl{});
    const std::string plain = fader.label();
    ASSERT_NE(plain.find(": "), std::string::npos);
    EXPECT_EQ(label(fader), "Vocals" + plain.substr(plain.find(": ")));
    r.settings.inputs.slots[2].used = false;
    EXPECT_EQ(label(fader), plain);
}

}  // namespace
