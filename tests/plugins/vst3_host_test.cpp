/*
 * Loads a test VST3 plugin into this process and checks how the host opens, runs, saves and takes
 * down its instances. A test switches a behaviour on with plugin.set, opens an Instance, drives it
 * directly or through a Processor, and reads back with plugin.get what the plugin saw. Flags that
 * affect opening have to be set before open(). Parameter edits travel to the plugin's processor
 * with the next block, while tick() carries results the other way, to the controller and the
 * failure report. Teardown counts are read after the instance has gone out of scope.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "common/captured_log.hpp"
#include "common/test_paths.hpp"
#include "core/logging.hpp"
#include "plugins/instance.hpp"
#include "plugins/plugin_test_util.hpp"
#include "plugins/vst3.hpp"

namespace {

using namespace ks_plugins;

constexpr ClassId CID_SYNTH = {0x4B, 0x53, 0x54, 0x59, 0x4E, 0x54, 0x48, 0x31,
                               0,    0,    0,    0,    0,    0,    0,    1};
constexpr ClassId CID_GAIN = {0x4B, 0x53, 0x47, 0x41, 0x49, 0x4E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};

class Vst3Host : public ::testing::Test {
  protected:
    ks_test::TestPlugin plugin{KS_TEST_VST3};
    const std::string path = KS_TEST_VST3;

    PluginRef ref(std::optional<ClassId> cls = std::nullopt) {
        return PluginRef{path, cls, PluginFormat::Vst3};
    }
    // Opens at 48000 Hz. A failed open is recorded as a non-fatal test failure with the host's
    // message and gives null.
    std::unique_ptr<Instance> open(std::optional<ClassId> cls = std::nullopt,
                                   bool instrument = false) {
        auto inst = open_in_process(ref(cls), 48000.0, instrument);
        EXPECT_TRUE(inst) << (inst ? "" : inst.error().display());
        return inst ? std::move(*inst) : nullptr;
    }
    // Gives the message of a failed open, or "opened", so that an unexpected success shows up as a
    // text mismatch. The instance, if there is one, is destroyed before this returns.
    std::string error_of(std::optional<ClassId> cls = std::nullopt, bool instrument = false) {
        auto inst = open_in_process(ref(cls), 48000.0, instrument);
        return inst ? std::string("opened") : inst.error().display();
    }
    // Runs one block with the same value in both channels. Processing is in place, so what the
    // host leaves untouched still holds the input value; only the left channel is returned.
    std::vector<float> block(Processor& p, std::size_t frames, float value) {
        std::vector<float> l(frames, value), r(frames, value);
        p.process(l, r, ks_test::transport());
        return l;
    }
};

TEST_F(Vst3Host, ClassesAreListedInstrumentsFirst) {
    auto all = vst3::list_classes(path);
    ASSERT_TRUE(all);
    std::vector<std::string> names;
    for (const auto& c : *all) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"KsTest Synth", "KsTest Pad", "KsTest Gain"}));
    EXPECT_EQ((*all)[0].categories, "Instrument|Synth");
    EXPECT_EQ((*all)[0].vendor, "Kestrune Tests");
    EXPECT_EQ((*all)[1].vendor, "Pad Makers");
    EXPECT_EQ((*all)[0].class_id, CID_SYNTH);
    auto effects = vst3::effect_classes(path);
    ASSERT_TRUE(effects);
    ASSERT_EQ(effects->size(), 1u);
    EXPECT_EQ((*effects)[0].name, "KsTest Gain");
}

// Each case breaks one step of opening. The early steps are reported with the file's path, the
// later ones with the class's name. With no class id and no instrument wanted, the class opened is
// the gain effect.
TEST_F(Vst3Host, ModuleFailuresAreToldInTheUsersWords) {
    const struct {
        const char* key;
        std::string text;
    } cases[] = {{"module_entry_fails", path + " failed to initialize"},
                 {"no_factory", path + " has no plugin factory"},
                 {"create_fails", path + " could not be created"},
                 {"initialize_fails", "KsTest Gain failed to initialize"},
                 {"no_32bit", "KsTest Gain cannot process 32-bit audio"},
                 {"setup_fails", "KsTest Gain does not support 48000 Hz"},
                 {"activate_fails", "KsTest Gain could not be activated"}};
    for (const auto& c : cases) {
        // Clears the flag of the case before, which would otherwise fail first and hide this one.
        plugin.call<void (*)()>("kstest_reset")();
        plugin.set(c.key, 1);
        EXPECT_EQ(error_of(), c.text) << c.key;
        // Whatever was created before the failing step must be released again, even though no
        // Instance was handed out.
        EXPECT_EQ(plugin.get("created"), plugin.get("destroyed")) << c.key;
    }
    EXPECT_EQ(vst3::list_classes(KS_TEST_VST2).error().display(),
              std::string(KS_TEST_VST2) + " is not a VST3 plugin");
}

TEST_F(Vst3Host, TheClassIsChosenByIdOrInstrumentsFirst) {
    EXPECT_EQ(open()->name(), "KsTest Gain");
    auto synth = open(std::nullopt, true);
    EXPECT_EQ(synth->name(), "KsTest Synth");
    EXPECT_TRUE(synth->instrument());
    EXPECT_EQ(synth->info().ref.class_id, CID_SYNTH);
    // An explicit id doesn't override the kind asked for: the synth is refused when only an effect
    // will do. With instrument set, both kinds are admitted, which is why the message for the
    // unknown id below names both.
    EXPECT_EQ(error_of(CID_SYNTH, false), path + " contains no audio effect");
    ClassId unknown{};
    unknown[0] = 0x99;
    EXPECT_EQ(error_of(unknown, true), path + " contains no instrument or effect");
    EXPECT_EQ(error_of(unknown, false), path + " contains no audio effect");
}

TEST_F(Vst3Host, InstancesShareTheModuleAndItsExitRunsOnce) {
    // Entries are compared with this starting count, so earlier loads don't matter.
    const int entries = plugin.get("module_entry");
    {
        auto a = open();
        auto b = open(std::nullopt, true);
        EXPECT_EQ(plugin.get("module_entry"), entries + 1);
        EXPECT_EQ(plugin.get("module_exit"), 0);
    }
    // The exit runs when the last of the two instances is gone, not with each of them.
    EXPECT_EQ(plugin.get("module_exit"), 1);
    auto c = open();
    EXPECT_EQ(plugin.get("module_entry"), entries + 2);  // loaded again
}

TEST_F(Vst3Host, AComponentThatIsItsOwnControllerIsNotConnectedNorTerminatedTwice) {
    {
        auto gain = open(CID_GAIN);
        const auto f = vst3::figures(*gain);
        EXPECT_FALSE(f.separate_controller);
        EXPECT_FALSE(f.connected);
        // The component's state is handed to the controller side once even when both are the same
        // object.
        EXPECT_EQ(plugin.get("set_component_state"), 1);
        EXPECT_EQ(f.input_channels, std::vector<uint32_t>{2});
        EXPECT_EQ(f.output_channels, std::vector<uint32_t>{2});
    }
    // The one object is terminated through its component role only; a second call through the
    // controller role would terminate it twice.
    EXPECT_EQ(plugin.get("terminate_controller"), 0);
    EXPECT_EQ(plugin.get("terminate_component"), 1);
    EXPECT_EQ(plugin.get("created"), plugin.get("destroyed"));
}

TEST_F(Vst3Host, ASeparateControllerIsConnectedAndTakenDownInOrder) {
    {
        auto synth = open(CID_SYNTH, true);
        const auto f = vst3::figures(*synth);
        EXPECT_TRUE(f.separate_controller);
        EXPECT_TRUE(f.connected);
        EXPECT_TRUE(f.event_output);
        // Two calls because the link is made from both sides, component to controller and back;
        // the two disconnects below match them.
        EXPECT_EQ(plugin.get("connect"), 2);
        EXPECT_EQ(plugin.get("set_component_state"), 1);
        EXPECT_EQ(plugin.get("host_name_ok"), 1);
    }
    // These counts are read outside the braces because destroying the instance is what stops,
    // disconnects and terminates the plugin.
    EXPECT_EQ(plugin.get("processing_off"), 1);
    EXPECT_EQ(plugin.get("set_active_off"), 1);
    EXPECT_EQ(plugin.get("disconnect"), 2);
    EXPECT_EQ(plugin.get("handler_cleared"), 1);
    EXPECT_EQ(plugin.get("terminate_controller"), 1);
    EXPECT_EQ(plugin.get("terminate_component"), 1);
    EXPECT_EQ(plugin.get("created"), plugin.get("destroyed"));
}

TEST_F(Vst3Host, BusesFollowWhatThePluginAgreesTo) {
    plugin.set("refuse_stereo", 1);
    {
        auto inst = open();
        EXPECT_EQ(vst3::figures(*inst).output_channels, std::vector<uint32_t>{1});
        auto proc = inst->make_processor();
        std::vector<float> l(32, 0.4f), r(32, 0.2f);
        proc->process(l, r, ks_test::transport());
        // Stereo goes into a mono bus as the mean of both sides: (0.4 + 0.2) / 2 = 0.3. A plain
        // sum would give 0.6, the left side alone 0.4.
        EXPECT_FLOAT_EQ(l[0], 0.3f);  // mono in, gain 1, mono out on both sides
        EXPECT_FLOAT_EQ(r[0], 0.3f);
    }
    plugin.call<void (*)()>("kstest_reset")();
    plugin.set("empty_arrangement", 1);
    // The instance is a temporary that is gone when the statement ends, so the reset below runs
    // with none open.
    EXPECT_EQ(vst3::figures(*open()).output_channels, std::vector<uint32_t>{1});
    plugin.call<void (*)()>("kstest_reset")();
    plugin.set("sidechain", 1);
    auto side = open();
    EXPECT_EQ(vst3::figures(*side).input_channels, (std::vector<uint32_t>{2, 2}));
    EXPECT_EQ(plugin.get("activate_bus_0_0_0"), 1);
    // The sidechain is the second input bus, index 1. It stays inactive, yet its two channels are
    // still part of the figures above.
    EXPECT_EQ(plugin.get("activate_bus_0_0_1"), 0);
    auto proc = side->make_processor();
    block(*proc, 16, 0.5f);
    EXPECT_EQ(plugin.get("sidechain_seen"), 2);
}

TEST_F(Vst3Host, EditsReachTheProcessorSixtyFourQueuesABlock) {
    auto inst = open();
    auto proc = inst->make_processor();
    // 100 different parameters need 100 queues: the first block takes 64, and the remaining 36
    // wait for the second instead of being lost.
    for (uint32_t i = 0; i < 100; ++i) inst->set_param(1000 + i, 0.25f);
    block(*proc, 16, 0.5f);
    EXPECT_EQ(plugin.get("last_queue_count"), 64);
    block(*proc, 16, 0.5f);
    EXPECT_EQ(plugin.get("last_queue_count"), 36);
    // Three edits of one parameter between blocks become one queue with one point, holding the
    // last value: 0.9, read back as 900.
    for (float v : {0.1f, 0.2f, 0.9f}) inst->set_param(100, v);
    block(*proc, 16, 0.5f);
    EXPECT_EQ(plugin.get("last_queue_count"), 1);
    EXPECT_EQ(plugin.get("last_points"), 1);
    EXPECT_EQ(plugin.get("last_value_x1000"), 900);
}

TEST_F(Vst3Host, TheGainFollowsItsParameterAndOnlyTheFirst2048FramesAreProcessed) {
    auto inst = open();
    inst->set_param(100, 0.25f);  // gain 0.5
    auto proc = inst->make_processor();
    // The block is twice the 2048 frames the plugin was set up for. Index 2047 is the last one
    // processed; from 2048 on the buffer keeps its input of 1.0.
    const auto out = block(*proc, 4096, 1.0f);
    EXPECT_EQ(plugin.get("last_frames"), 2048);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[2047], 0.5f);
    EXPECT_FLOAT_EQ(out[2048], 1.0f);
}

TEST_F(Vst3Host, AFailingProcessPassesTheDrySoundAndIsReportedOnce) {
    plugin.set("process_fails", 1);
    auto inst = open();
    // Gain 0 would silence the output, so a result of 0.5 can only be the dry input.
    inst->set_param(100, 0.0f);
    auto proc = inst->make_processor();
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(block(*proc, 16, 0.5f)[0], 0.5f);
    EXPECT_EQ(vst3::figures(*inst).failures, 3u);
    // Processing only counts failures; the report waits for tick().
    EXPECT_FALSE(vst3::figures(*inst).failure_reported);
    inst->tick();
    EXPECT_TRUE(vst3::figures(*inst).failure_reported);
    block(*proc, 16, 0.5f);
    inst->tick();
    EXPECT_EQ(vst3::figures(*inst).failures, 4u);
}

TEST_F(Vst3Host, TheRateChangesOnlyWhileNothingRuns) {
    auto inst = open();
    auto proc = inst->make_processor();
    // An instance has at most one processor at a time; a second request gives null while the first
    // lives.
    EXPECT_FALSE(inst->make_processor());
    EXPECT_EQ(inst->set_rate(44100.0).error().display(), "the plugin is still running");
    proc.reset();
    const int setups = plugin.get("setup_processing");
    EXPECT_TRUE(inst->set_rate(48000.0));
    // Setting the rate already in use succeeds without another setup call.
    EXPECT_EQ(plugin.get("setup_processing"), setups);
    EXPECT_TRUE(inst->set_rate(44100.0));
    // A real change of rate first stops processing and deactivates the plugin, then sets it up
    // again with the same block limit of 2048.
    EXPECT_EQ(plugin.get("processing_off"), 1);
    EXPECT_EQ(plugin.get("set_active_off"), 1);
    EXPECT_EQ(plugin.get("setup_rate"), 44100);
    EXPECT_EQ(plugin.get("setup_block"), 2048);
    EXPECT_TRUE(inst->make_processor());
}

TEST_F(Vst3Host, ParametersAreListedNamedAndShown) {
    auto inst = open();
    const auto params = inst->params();
    ASSERT_EQ(params.size(), 102u);  // the hidden and the bypass parameters are left out
    EXPECT_EQ(params[0], (std::pair<std::string, uint32_t>{"Gain", 100}));
    EXPECT_EQ(inst->param_name(7), "Secret");
    EXPECT_EQ(inst->param_name(300), "#300");  // a title that is empty
    // Without a usable title the name falls back to "#" and the id, so a caller gets some text to
    // show.
    EXPECT_EQ(inst->param_name(12345), "#12345");
    EXPECT_EQ(inst->param_text(100), "0.50 dB");
    EXPECT_EQ(inst->param_text(300), "50%");
}

TEST_F(Vst3Host, AutomatedValuesAreClampedAndReportedAndNotANumberIsDropped) {
    auto inst = open();
    inst->set_param(100, 1.7f);
    EXPECT_EQ(plugin.get("controller_value_x1000"), 1000);
    EXPECT_TRUE(inst->state_changed());
    // An edit through set_param marks the state as changed but isn't listed as a parameter change;
    // only set_param_automated feeds that list.
    EXPECT_TRUE(inst->take_param_changes().empty());
    inst->set_param_automated(100, 1.7f);
    EXPECT_EQ(plugin.get("controller_value_x1000"), 1000);
    inst->set_param_automated(100, -0.5f);
    EXPECT_EQ(plugin.get("controller_value_x1000"), 0);
    // Counting calls shows that the value was dropped; comparing values alone would miss a
    // repeated write of 0.
    const int calls = plugin.get("set_param_normalized");
    inst->set_param_automated(100, std::nanf(""));
    EXPECT_EQ(plugin.get("set_param_normalized"), calls);
    // The two automated edits, clamped to 1 and then 0, leave a single entry with the last value.
    // The dropped one leaves no trace.
    EXPECT_EQ(inst->take_param_changes(), (std::vector<ParamChange>{{100, 0.0f}}));
    // A knob's value that is not a number is dropped too, never taken as 0.
    inst->set_param(100, 0.5f);
    const int set_calls = plugin.get("set_param_normalized");
    inst->set_param(100, std::nanf(""));
    EXPECT_EQ(plugin.get("set_param_normalized"), set_calls);
    EXPECT_EQ(plugin.get("controller_value_x1000"), 500);
}

TEST_F(Vst3Host, WhatTheProcessorChangesReachesTheController) {
    plugin.set("echo_out_param", 1);
    auto inst = open();
    auto proc = inst->make_processor();
    block(*proc, 16, 0.5f);
    // The block only collects the plugin's output change; the controller has it after tick().
    inst->tick();
    EXPECT_EQ(plugin.get("controller_value_x1000"), 250);
}

TEST_F(Vst3Host, OurInstrumentAnswersNotes) {
    auto inst = open(CID_SYNTH, true);
    auto proc = inst->make_processor();
    std::vector<NoteEvent> on = {{0, 0, 69, 127}};
    proc->queue_midi(on);
    std::vector<float> left;
    // Twenty blocks of 480 frames are 9600 samples, 0.2 s or 88 periods of 440 Hz, enough to
    // measure the pitch by zero crossings. Note 69 is the A at 440 Hz.
    for (int b = 0; b < 20; ++b) {
        std::vector<float> l(480), r(480);
        proc->process(l, r, ks_test::transport());
        left.insert(left.end(), l.begin(), l.end());
        if (b == 0) {
            const auto out = proc->out_events();
            ASSERT_TRUE(out);
            ASSERT_EQ(out->size(), 1u);
            // The synth answers each note an octave up: 69 + 12 = 81.
            EXPECT_EQ((*out)[0].note, 81);
            EXPECT_EQ((*out)[0].velocity, 127);
        }
    }
    EXPECT_NEAR(ks_test::zero_crossing_freq(left, 48000.0), 440.0, 1.0);
    // The RMS of a sine with amplitude 0.5.
    EXPECT_NEAR(ks_test::rms(left), 0.5 / std::sqrt(2.0), 0.01);
    std::vector<NoteEvent> many(600, NoteEvent{0, 0, 60, 0});
    proc->queue_midi(many);
    std::vector<float> l(64), r(64);
    proc->process(l, r, ks_test::transport());
    // One event from the first note, then 512 of the 600 queued: a block hands over no more than
    // that.
    EXPECT_EQ(plugin.get("events_in"), 1 + 512);
    EXPECT_GT(ks_test::rms(l), 0.1);  // note-offs of 60 leave the held 69 sounding
}

TEST_F(Vst3Host, StatesRoundTripByteForByte) {
    for (const auto& cls : {CID_GAIN, CID_SYNTH}) {
        auto a = open(cls, true);
        a->set_param(cls == CID_GAIN ? 100 : 1, 0.125f);
        auto proc = a->make_processor();
        // The edit has to pass through a block before the save, or the component's part of the
        // state would still hold the old value.
        block(*proc, 16, 0.5f);
        proc.reset();
        const auto blob = a->save_state();
        EXPECT_FALSE(a->state_changed());
        EXPECT_EQ(std::string(blob.begin(), blob.begin() + 4), "KSV3");
        auto b = open(cls, true);
        ASSERT_TRUE(b->load_state(blob));
        // No block has run in this instance, so the equal bytes come from load_state alone.
        EXPECT_EQ(b->save_state(), blob);
    }
}

TEST_F(Vst3Host, AFailedSaveKeepsTheStateSavedBefore) {
    auto inst = open(CID_GAIN);
    inst->set_param(100, 0.75f);
    const auto good = inst->save_state();
    ASSERT_GT(good.size(), 16u);
    plugin.set("get_state_fails", 1);
    inst->set_param(100, 0.25f);
    // The failed save gives back the last good state, not a partial one.
    EXPECT_EQ(inst->save_state(), good);
    EXPECT_TRUE(inst->state_changed());  // still to be saved
    plugin.set("get_state_fails", 0);
    EXPECT_NE(inst->save_state(), good);

    // Restored from a saved state, a failed save gives that state back.
    auto restored = open(CID_GAIN);
    ASSERT_TRUE(restored->load_state(good));
    plugin.set("get_state_fails", 1);
    restored->set_param(100, 0.25f);
    EXPECT_EQ(restored->save_state(), good);
    // Never given nor saved one: nothing, rather than an empty state.
    auto fresh = open(CID_GAIN);
    EXPECT_TRUE(fresh->save_state().empty());
    plugin.set("get_state_fails", 0);
}

// A controller that says it keeps no state (kNotImplemented: DPF's
// plugins, ZamComp among them) saves as a state without a controller part:
// no failure is logged, the changes count as saved, and the state given back
// is the new one, which restores; a controller that fails is still a failure.
TEST_F(Vst3Host, AControllerWithoutAStateOfItsOwnIsNoFailedSave) {
    ks_test::CapturedLog log;
    plugin.set("controller_has_no_state", 1);
    auto inst = open(CID_SYNTH, true);
    // A change reaches the component with the next block.
    const auto change = [&](float value) {
        // The processor is local, so it is released at the end of each call and the next call can
        // make a new one.
        inst->set_param(1, value);
        auto proc = inst->make_processor();
        block(*proc, 16, 0.5f);
    };
    change(0.75f);
    const auto first = inst->save_state();
    ASSERT_GT(first.size(), 12u);
    EXPECT_FALSE(inst->state_changed());
    change(0.25f);
    const auto second = inst->save_state();
    EXPECT_NE(second, first) << "the new state, not the one saved before";
    // The layout is a four-byte tag, the component's length as four bytes, low byte first, the
    // component's data, then the controller's length and data. With a component of 20 bytes, the
    // controller's length starts at byte 28 and the whole state is 32 bytes. The top byte is
    // widened before its shift because 128 or more, shifted by 24 as an int, would run into the
    // sign bit.
    const std::size_t component = first[4] | (first[5] << 8) | (first[6] << 16) | (std::size_t{first[7]} << 24);
    ASSERT_EQ(first.size(), 12u + component);
    EXPECT_EQ(first[8 + component], 0) << "an empty controller part";
    auto back = open(CID_SYNTH, true);
    ASSERT_TRUE(back->load_state(second));
    EXPECT_EQ(back->save_state(), second);
    EXPECT_EQ(log.text().find("saving its state failed"), std::string::npos);
    plugin.set("controller_has_no_state", 0);

    // A second capture, so that the search below sees only what is logged from here on.
    ks_test::CapturedLog failing;
    plugin.set("controller_get_state_fails", 1);
    change(0.5f);
    EXPECT_EQ(inst->save_state(), second);
    EXPECT_TRUE(inst->state_changed());
    EXPECT_NE(failing.text().find("saving its state failed; the state saved before is kept"), std::string::npos);
    plugin.set("controller_get_state_fails", 0);
}

TEST_F(Vst3Host, ACrashOrAHangInsideThePluginTakesTheProcessWithIt) {
    // In this style the child process runs the test binary afresh up to the death statement,
    // instead of going on from a fork that may lack other threads' locks and state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [this](const char* what) {
        // Set in the child only, so the crash flag of the first run isn't there in the second.
        plugin.set(what, 1);
        auto inst = open();
        auto proc = inst->make_processor();
        // Ends a hang after two seconds: SIGALRM kills the process by default.
        alarm(2);
        block(*proc, 16, 0.5f);
        // A block that returns ends in a normal exit, which the checks for a killing signal
        // reject.
        std::exit(0);
    };
    EXPECT_EXIT(run("crash_in_process"), ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EXIT(run("hang_in_process"), ::testing::KilledBySignal(SIGALRM), "");
}

}  // namespace
