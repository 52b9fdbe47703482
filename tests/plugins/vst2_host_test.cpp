/*
 * Drives the VST2 host end to end against a small test plugin whose behaviour can be steered and
 * whose calls are logged. The fixture holds a handle of its own on the library that the host
 * opens, so both share one set of settings and one log. A test makes its settings first, opens an
 * instance, takes a processor from it to run audio blocks, and then compares sound, answers or the
 * log. Because the settings belong to the library and not to an instance, a test that goes through
 * several cases resets them in between.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/test_paths.hpp"
#include "plugins/instance.hpp"
#include "plugins/plugin_test_util.hpp"
#include "plugins/vst2.hpp"
#include "plugins/vst3.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ks_plugins;
using namespace ks_plugins::vst2::abi;

class Vst2Host : public ::testing::Test {
  protected:
    ks_test::TestPlugin plugin{KS_TEST_VST2};
    PluginRef ref{KS_TEST_VST2, std::nullopt, PluginFormat::Vst2};

    // A failed open is reported here without ending the test, and null comes back, so a caller
    // that could meet a failure checks the pointer before using it.
    std::unique_ptr<Instance> open(bool instrument = false, double rate = 48000.0) {
        auto inst = open_in_process(ref, rate, instrument);
        EXPECT_TRUE(inst) << (inst ? "" : inst.error().display());
        return inst ? std::move(*inst) : nullptr;
    }
    // Success gives the plain word "opened", so a test that expects a refusal fails with a
    // readable difference. The instance is closed again on return, which is why the log can
    // already hold its close.
    std::string error_of(bool instrument = false) {
        auto inst = open_in_process(ref, 48000.0, instrument);
        return inst ? std::string("opened") : inst.error().display();
    }
    const std::string path = KS_TEST_VST2;
};

// The whole log is compared, not searched, so one call too many or in another order fails as well.
// Rate and block size must be set before the mains go on, and closing undoes the start in reverse:
// stop, mains off, close. The inner scope ends the instance, so that the second comparison sees
// the closing calls.
TEST_F(Vst2Host, OpensStartsAndClosesInOrder) {
    ASSERT_TRUE(plugin.ok());
    const fs::path before = fs::current_path();
    {
        auto inst = open();
        ASSERT_TRUE(inst);
        EXPECT_EQ(inst->name(), "KsTest Gain");
        EXPECT_EQ(inst->vendor(), "Kestrune Tests");
        EXPECT_FALSE(inst->instrument());
        EXPECT_EQ(inst->info().folder, fs::path(path).parent_path());
        EXPECT_EQ(plugin.get("host_version"), 2400);
        EXPECT_EQ(plugin.get("rate_during_entry"), 48000);  // the context being opened answers
        EXPECT_EQ(plugin.log(), "main;open;rate 48000;block 2048;mains 1;start;");
    }
    EXPECT_EQ(plugin.log(), "main;open;rate 48000;block 2048;mains 1;start;stop;mains 0;close;");
    // Plugin code runs in the plugin's own folder, so opening and closing must put the working
    // folder back.
    EXPECT_EQ(fs::current_path(), before);
}

// A path given relative to the program's folder names the same file while
// the plugin's code runs in its own folder: opened, listed and saved whole.
TEST_F(Vst2Host, APathGivenRelativeOpensFromTheProgramsFolder) {
    const fs::path before = fs::current_path();
    // The process id in the name keeps test programs that run at the same time out of each other's
    // folder.
    const fs::path dir = fs::temp_directory_path() / ("ks_relative_" + std::to_string(::getpid()));
    fs::create_directories(dir / "plugins" / "Tone.vst3" / "Contents" / "x86_64-linux");
    fs::copy_file(KS_TEST_VST2, dir / "plugins" / "gain.so", fs::copy_options::overwrite_existing);
    fs::copy_file(KS_TEST_VST3, dir / "plugins" / "Tone.vst3" / "Contents" / "x86_64-linux" / "Tone.so",
                  fs::copy_options::overwrite_existing);
    fs::current_path(dir);
    auto vst2 = open_in_process({"plugins/gain.so", std::nullopt, PluginFormat::Vst2}, 48000.0, false);
    const auto classes = vst3::list_classes("plugins/Tone.vst3");
    auto vst3 = open_in_process({"plugins/Tone.vst3", std::nullopt, PluginFormat::Vst3}, 48000.0, false);
    // The folder is noted before the test goes back, to show that two opens and a listing left it
    // as they found it. All assertions wait until the old folder is restored, since an ASSERT that
    // returned earlier would leave the later tests in a folder that is not theirs.
    const fs::path during = fs::current_path();
    fs::current_path(before);
    ASSERT_TRUE(vst2) << vst2.error().display();
    EXPECT_EQ((*vst2)->name(), "KsTest Gain");
    // The instance keeps the full path, so it can be opened again from its own info after the
    // working folder has changed.
    EXPECT_EQ((*vst2)->info().ref.path, dir / "plugins" / "gain.so");
    ASSERT_TRUE(classes) << classes.error().display();
    EXPECT_EQ(classes->size(), 3u);
    ASSERT_TRUE(vst3) << vst3.error().display();
    EXPECT_EQ((*vst3)->info().ref.path, dir / "plugins" / "Tone.vst3");
    // The system reports the working folder with its links resolved, so the expected path is
    // resolved too before they are compared.
    EXPECT_EQ(during, fs::canonical(dir));
    // The arrow reaches the pointer inside the result, so this destroys the instances. Both
    // plugins are closed before their files are deleted.
    vst2->reset();
    vst3->reset();
    fs::remove_all(dir);
}

// The end of the log shows how far each open got. An entry that gives null or a wrong magic stops
// after "main;" because there is no usable effect to close, while one refused for what it is was
// already opened and must be closed again.
TEST_F(Vst2Host, OpenFailuresAreToldInTheUsersWords) {
    const struct {
        const char* key;
        bool instrument;
        std::string text;
        const char* log_end;
    } cases[] = {
        {"entry_returns_null", false, path + " did not start", "main;"},
        {"bad_magic", false, path + " did not start", "main;"},
        {"is_synth_flag", false, path + " is an instrument, not an effect", "open;close;"},
        {"outputs0", false, path + " has no audio output", "open;close;"},
    };
    for (const auto& c : cases) {
        // Without the reset the null entry of the first case would still be in force and hide the
        // failures of the later ones.
        plugin.call<void (*)()>("kstest_reset")();
        // "outputs0" is only a label for the failure message. Its setting is a count that goes to
        // 0, where the other keys are switches that go to 1.
        if (std::strcmp(c.key, "outputs0") == 0)
            plugin.set("outputs", 0);
        else
            plugin.set(c.key, 1);
        EXPECT_EQ(error_of(c.instrument), c.text) << c.key;
        const std::string log = plugin.log();
        EXPECT_EQ(log.substr(log.size() - std::strlen(c.log_end)), c.log_end) << c.key;
    }
    plugin.call<void (*)()>("kstest_reset")();
    // With neither processing entry the effect cannot deliver sound, whatever number of outputs it
    // names, so it gets the same message as one without outputs.
    plugin.set("no_replacing", 1);
    plugin.set("no_accumulating", 1);
    EXPECT_EQ(error_of(), path + " has no audio output");
}

TEST_F(Vst2Host, ASynthOpensOnlyWhereInstrumentsMayGo) {
    plugin.set("is_synth_flag", 1);
    auto inst = open(true);
    ASSERT_TRUE(inst);
    EXPECT_TRUE(inst->instrument());
    // The flag is cleared first, so the category alone has to mark the plugin as an instrument:
    // either sign is enough.
    plugin.call<void (*)()>("kstest_reset")();
    plugin.set("category", 2);
    EXPECT_EQ(error_of(false), path + " is an instrument, not an effect");
}

// Each open() is a temporary that closes at the end of its statement, so the next one reads the
// changed texts afresh. Blanks around a name are trimmed, and an empty text passes the choice on
// to the next source.
TEST_F(Vst2Host, NamesComeFromTheEffectNameThenTheProductThenTheFile) {
    plugin.set_text("effect_name", "");
    plugin.set_text("product", "  Product Name ");
    EXPECT_EQ(open()->name(), "Product Name");
    plugin.set_text("product", "");
    EXPECT_EQ(open()->name(), fs::path(path).stem().string());
    // The byte FF can't occur in UTF-8. It is replaced by the three bytes of U+FFFD, so a name is
    // valid text whatever the plugin returns.
    plugin.set_text("effect_name", "Bad \xFF name");
    EXPECT_EQ(open()->name(), "Bad \xEF\xBF\xBD name");
}

TEST_F(Vst2Host, AMonoEffectHearsTheMixAndFeedsBothSides) {
    plugin.set("inputs", 1);
    plugin.set("outputs", 1);
    auto inst = open();
    auto proc = inst->make_processor();
    // The sides differ on purpose: an effect fed only the left would give 0.4, only the right 0.2,
    // and a sum that isn't halved 0.6.
    std::vector<float> l(64, 0.4f), r(64, 0.2f);
    proc->process(l, r, ks_test::transport());
    // gain 0.5 * 2 = 1: (0.4 + 0.2) / 2 on both sides.
    EXPECT_FLOAT_EQ(l[10], 0.3f);
    EXPECT_FLOAT_EQ(r[10], 0.3f);
}

TEST_F(Vst2Host, OnlyTheFirst2048FramesOfALongBlockAreProcessed) {
    auto inst = open();
    inst->set_param(0, 0.25f);  // gain 0.5
    auto proc = inst->make_processor();
    // Of 3000 frames the first 2048 come out halved, and the other 952 keep their input of 1.0.
    // Indices 2047 and 2048 are the two sides of that edge.
    std::vector<float> l(3000, 1.0f), r(3000, 1.0f);
    proc->process(l, r, ks_test::transport());
    EXPECT_EQ(plugin.call<int (*)()>("kstest_last_frames")(), 2048);
    EXPECT_FLOAT_EQ(l[2047], 0.5f);
    EXPECT_FLOAT_EQ(l[2048], 1.0f);
    EXPECT_FLOAT_EQ(r[2999], 1.0f);
}

// The accumulating entry adds to what the output buffers already hold. At gain 1 each block should
// give 0.5; buffers that were not cleared would give 1.0 in the second block and 1.5 in the third.
TEST_F(Vst2Host, WithoutReplacingTheAccumulatingEntryGetsClearedOutputs) {
    plugin.set("no_replacing", 1);
    plugin.set("accumulating", 1);
    auto inst = open();
    auto proc = inst->make_processor();
    for (int block = 0; block < 3; ++block) {
        std::vector<float> l(32, 0.5f), r(32, 0.5f);
        proc->process(l, r, ks_test::transport());
        EXPECT_FLOAT_EQ(l[0], 0.5f) << block;
    }
}

TEST_F(Vst2Host, OneProcessorAtATimeAndNoRateChangeWhileItRuns) {
    auto inst = open();
    auto first = inst->make_processor();
    ASSERT_TRUE(first);
    // The first processor still holds the effect, so a second request gives null instead of two
    // users of one effect.
    EXPECT_FALSE(inst->make_processor());
    auto refused = inst->set_rate(44100.0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "the plugin is still running");
    // Destroying the processor frees the effect again. The rate change and the new processor below
    // depend on it.
    first.reset();
    const std::string before = plugin.log();
    EXPECT_TRUE(inst->set_rate(48000.0));
    EXPECT_EQ(plugin.log(), before);  // the same rate calls nothing
    EXPECT_TRUE(inst->set_rate(44100.0));
    // A new rate is only set while the effect is off, so it is stopped, given the rate and block
    // size, and started again.
    EXPECT_EQ(plugin.log(), before + "stop;mains 0;rate 44100;block 2048;mains 1;start;");
    EXPECT_TRUE(inst->make_processor());
}

// The processor outlives its instance here. It keeps the effect open by itself, so destroying the
// instance first must not close what the audio side still runs.
TEST_F(Vst2Host, DroppedWhileProcessingLeavesTheEffectOpen) {
    auto inst = open();
    auto proc = inst->make_processor();
    inst.reset();
    EXPECT_EQ(plugin.log().find("close"), std::string::npos);
    std::vector<float> l(16, 0.5f), r(16, 0.5f);
    proc->process(l, r, ks_test::transport());  // still safe to run
    EXPECT_FLOAT_EQ(l[0], 0.5f);
}

TEST_F(Vst2Host, TheTimeInfoFollowsTheTransport) {
    auto inst = open();
    auto proc = inst->make_processor();
    // Returns a copy of the time info the plugin saw last, so each check after a process call
    // reads that block's values.
    const auto time = [&] { return *plugin.call<const VstTimeInfo* (*)()>("kstest_last_time")(); };
    std::vector<float> l(480), r(480);
    Transport t = ks_test::transport();
    t.tempo = 120.0;
    t.beat = 5.5;
    t.beats_per_bar = 4;
    t.note_value = 4;
    t.playing = true;
    proc->process(l, r, t);  // the first block is a change
    // The 0x2E00 bits go with the musical fields: they are set while there is a tempo and gone in
    // the last block of this test.
    EXPECT_EQ(time().flags, kVstTransportChanged | kVstTransportPlaying | 0x2E00);
    // Beat 5.5 in bars of 4 lies in the second bar, which starts at 4.0.
    EXPECT_DOUBLE_EQ(time().barStartPos, 4.0);
    // 480 frames at 48000 Hz and 120 beats a minute are 0.02 beats. A block that starts exactly
    // there continues the last one and is no change.
    t.beat += 480 * 120.0 / 60.0 / 48000.0;
    proc->process(l, r, t);  // where the last block ended
    EXPECT_EQ(time().flags, kVstTransportPlaying | 0x2E00);
    // Playback would have gone on at 5.54, but the block starts at 6.52, so the plugin must be
    // told of a change.
    t.beat += 1.0;
    proc->process(l, r, t);  // a jump
    EXPECT_EQ(time().flags & kVstTransportChanged, kVstTransportChanged);
    t.playing = false;
    proc->process(l, r, t);  // stopped
    EXPECT_EQ(time().flags & (kVstTransportChanged | kVstTransportPlaying), kVstTransportChanged);
    // A signature of 0/0 gives no bar length to divide by. With a bar of one quarter in its place,
    // beat 7.5 falls in the bar that starts at 7.0.
    t.beats_per_bar = 0;
    t.note_value = 0;
    t.beat = 7.5;
    proc->process(l, r, t);
    EXPECT_DOUBLE_EQ(time().barStartPos, 7.0);  // a bar of one quarter
    // Without a tempo only the transport flags, the musical fields as they were.
    t.tempo = 0.0;
    // The sample position needs no tempo, so it must still reach the plugin as 96000.
    t.position = 96000;
    proc->process(l, r, t);
    EXPECT_EQ(time().flags & 0x2E00, 0);
    EXPECT_DOUBLE_EQ(time().ppqPos, 7.5);
    EXPECT_DOUBLE_EQ(time().samplePos, 96000.0);
}

// The test plugin hands out the callback it got from the host, and the test calls it directly. No
// block is being processed, so these are the answers given outside the audio thread.
TEST_F(Vst2Host, TheHostCallbackAnswers) {
    auto inst = open();
    const auto host =
        plugin.call<intptr_t (*)(int32_t, int32_t, intptr_t, void*, float)>("kstest_host");
    const struct {
        const char* what;
        intptr_t answer;
    } can_do[] = {{"sizeWindow", 1},       {"sendVstEvents", 1},    {"startStopProcess", 1},
                  {"sizeWindowPlease", 0}, {"receiveVstEvents", 0}, {"", 0}};
    for (const auto& c : can_do)
        EXPECT_EQ(host(audioMasterCanDo, 0, 0, const_cast<char*>(c.what), 0), c.answer) << c.what;
    EXPECT_EQ(host(audioMasterCanDo, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(host(audioMasterGetBlockSize, 0, 0, nullptr, 0), 2048);
    EXPECT_EQ(host(audioMasterGetSampleRate, 0, 0, nullptr, 0), 48000);
    EXPECT_EQ(host(audioMasterGetCurrentProcessLevel, 0, 0, nullptr, 0), 1);
    EXPECT_EQ(host(audioMasterGetVendorVersion, 0, 0, nullptr, 0), 1000);
    // An opcode the host does not know is answered with 0, the same as a refusal.
    EXPECT_EQ(host(9999, 0, 0, nullptr, 0), 0);
    char vendor[64] = {};
    EXPECT_EQ(host(audioMasterGetProductString, 0, 0, vendor, 0), 1);
    EXPECT_STREQ(vendor, "KestrunePlayer");
    // The folder comes back as a pointer inside the integer answer. Making a string of it compares
    // the text, not the addresses.
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(host(audioMasterGetDirectory, 0, 0, nullptr, 0))),
        fs::path(path).parent_path().string());
    // Notes from another thread than the audio thread are not taken.
    VstEvents none{};
    EXPECT_EQ(host(audioMasterProcessEvents, 0, 0, &none, 0), 0);
    // The time info off the audio thread is the published copy.
    const auto* t =
        reinterpret_cast<const VstTimeInfo*>(host(audioMasterGetTime, 0, 0, nullptr, 0));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->sampleRate, 48000.0);
    // No block has run yet, so the published copy must already hold a usable rate and signature
    // from the opening.
    EXPECT_EQ(t->timeSigNumerator, 4);
}

TEST_F(Vst2Host, AutomationReportsStopAt256AndFoldPerParameter) {
    auto inst = open();
    const auto host =
        plugin.call<intptr_t (*)(int32_t, int32_t, intptr_t, void*, float)>("kstest_host");
    EXPECT_FALSE(inst->state_changed());
    // The indices are all different, so nothing folds and the last 44 reports are dropped. They go
    // far beyond the plugin's five parameters and are still taken.
    for (int i = 0; i < 300; ++i) host(audioMasterAutomate, i, 0, nullptr, 0.5f);
    host(audioMasterAutomate, -1, 0, nullptr, 0.5f);
    EXPECT_TRUE(inst->state_changed());
    EXPECT_EQ(inst->take_param_changes().size(), 256u);
    EXPECT_TRUE(inst->take_param_changes().empty());
    // Parameter 3 keeps its first place and takes its latest value, so three reports become two: 3
    // at 0.9, then 7 at 0.5.
    host(audioMasterAutomate, 3, 0, nullptr, 0.1f);
    host(audioMasterAutomate, 7, 0, nullptr, 0.5f);
    host(audioMasterAutomate, 3, 0, nullptr, 0.9f);
    EXPECT_EQ(inst->take_param_changes(), (std::vector<ParamChange>{{3, 0.9f}, {7, 0.5f}}));
}

TEST_F(Vst2Host, ParametersAreListedNamedAndShown) {
    auto inst = open();
    const auto params = inst->params();
    ASSERT_EQ(params.size(), 5u);
    EXPECT_EQ(params[0], (std::pair<std::string, uint32_t>{"Gain", 0}));
    // A parameter without a name is shown by its number counted from one, so index 4 becomes "#5".
    EXPECT_EQ(params[4], (std::pair<std::string, uint32_t>{"#5", 4}));
    EXPECT_EQ(inst->param_name(4), "#5");
    // The plugin's unit is appended after a space when it has one. Parameter 0 has none, so its
    // text is the bare number.
    EXPECT_EQ(inst->param_text(1), "0.50 dB");
    EXPECT_EQ(inst->param_text(0), "0.50");
    inst->set_param(2, 0.25f);
    EXPECT_EQ(inst->param_text(2), "25%");  // no display: the value in percent
}

TEST_F(Vst2Host, SettingParametersClampsAndAutomationIsReportedUnclamped) {
    auto inst = open();
    inst->set_param(1, 1.7f);
    EXPECT_NE(plugin.log().find("set 1 1.000"), std::string::npos);
    EXPECT_TRUE(inst->state_changed());
    EXPECT_TRUE(inst->take_param_changes().empty());  // the app's own knobs are not reported
    // The plugin gets 1.000, while the report keeps the 1.7 that was asked for. Unlike set_param,
    // this path does add to the list of changes.
    inst->set_param_automated(3, 1.7f);
    EXPECT_NE(plugin.log().find("set 3 1.000"), std::string::npos);
    EXPECT_EQ(inst->take_param_changes(), (std::vector<ParamChange>{{3, 1.7f}}));
}

TEST_F(Vst2Host, NotesGoInAsMidiAndComeBackOut) {
    plugin.set("sends_notes", 1);
    auto inst = open();
    auto proc = inst->make_processor();
    ASSERT_TRUE(proc->out_events());
    std::vector<NoteEvent> many(600, NoteEvent{5, 1, 60, 100});
    proc->queue_midi(many);
    // The 600 notes queued before must vanish, or the plugin would be given more than two events.
    std::vector<NoteEvent> two = {{3, 2, 64, 90}, {9, 2, 64, 0}};
    proc->queue_midi(two);  // replaces the first batch
    std::vector<float> l(64), r(64);
    proc->process(l, r, ks_test::transport());
    EXPECT_NE(plugin.log().find("events 2;"), std::string::npos);
    const auto out = *proc->out_events();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].frame, 3u);
    EXPECT_EQ(out[0].channel, 2);
    // The test plugin answers an octave higher, 64 + 12 = 76, which tells its own notes from an
    // echo of the input. Frame, channel and velocity come back unchanged.
    EXPECT_EQ(out[0].note, 76);
    EXPECT_EQ(out[0].velocity, 90);
    EXPECT_EQ(out[1].velocity, 0);
    // Of 600 notes the first block takes no more than 512.
    proc->queue_midi(many);
    proc->process(l, r, ks_test::transport());
    EXPECT_NE(plugin.log().find("events 512;"), std::string::npos);
}

TEST_F(Vst2Host, AnEffectThatSendsNoNotesHasNoEvents) {
    auto inst = open();
    EXPECT_FALSE(inst->make_processor()->out_events());
}

TEST_F(Vst2Host, OurInstrumentPlaysTheKnownTone) {
    plugin.set("synth", 1);
    auto inst = open(true);
    ASSERT_TRUE(inst->instrument());
    auto proc = inst->make_processor();
    std::vector<NoteEvent> on = {{0, 0, 69, 127}};
    // Queued once only: the note has to sound on through the 19 blocks that follow.
    proc->queue_midi(on);
    std::vector<float> left, right;
    for (int block = 0; block < 20; ++block) {
        std::vector<float> l(480), r(480);
        proc->process(l, r, ks_test::transport());
        left.insert(left.end(), l.begin(), l.end());
        right.insert(right.end(), r.begin(), r.end());
    }
    EXPECT_NEAR(ks_test::zero_crossing_freq(left, 48000.0), 440.0, 1.0);
    // A sine with a peak of 0.5 has an RMS of 0.5 / √2, about 0.354.
    EXPECT_NEAR(ks_test::rms(left), 0.5 / std::sqrt(2.0), 0.01);
    EXPECT_EQ(left, right);
    // Velocity 0 ends the note. At frame 0 it leaves no sample of the tone, so the block is
    // exactly silent.
    std::vector<NoteEvent> off = {{0, 0, 69, 0}};
    proc->queue_midi(off);
    std::vector<float> l(480), r(480);
    proc->process(l, r, ks_test::transport());
    EXPECT_EQ(ks_test::rms(l), 0.0);
}

TEST_F(Vst2Host, StatesRoundTripInBothForms) {
    for (const bool chunks : {true, false}) {
        plugin.call<void (*)()>("kstest_reset")();
        plugin.set("chunks", chunks ? 1 : 0);
        auto a = open();
        // 0.125 and 0.75 are exact in binary, so the saved bytes can be compared without a
        // tolerance.
        a->set_param(0, 0.125f);
        a->set_param(3, 0.75f);
        const auto blob = a->save_state();
        EXPECT_FALSE(a->state_changed());
        ASSERT_GE(blob.size(), 5u);
        EXPECT_EQ(std::string(blob.begin(), blob.begin() + 4), "KSV2");
        EXPECT_EQ(blob[4], chunks ? 'C' : 'P');
        if (!chunks) {
            // Four letters of magic, one for the form, and five parameters of four bytes each: 25
            // bytes.
            EXPECT_EQ(blob.size(), 5u + 5 * 4);
        }
        // The first instance is gone before the second opens, so the values found there come from
        // the blob.
        a.reset();
        auto b = open();
        ASSERT_TRUE(b->load_state(blob));
        EXPECT_EQ(b->save_state(), blob);
        EXPECT_EQ(b->param_text(0), "0.12");
    }
}

// The plugin claims to support chunks but delivers an empty one. Saving that would lose the
// settings, so the parameter values are saved in its place.
TEST_F(Vst2Host, AChunkOfNothingIsSavedAsParameters) {
    plugin.set("chunks", 1);
    plugin.set("chunk_zero", 1);
    auto a = open();
    EXPECT_EQ(a->save_state()[4], 'P');
}

TEST_F(Vst2Host, ACrashOrAHangInsideThePluginTakesTheProcessWithIt) {
    // In the program's own process a plugin that crashes ends the program
    // and one that hangs stops its audio for good: what the separate
    // plug-in host is for. The hang is ended by an alarm.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in a child process, so neither the setting nor the crash touches the test program
    // itself.
    const auto run = [this](const char* what) {
        plugin.set(what, 1);
        auto inst = open();
        auto proc = inst->make_processor();
        std::vector<float> l(16), r(16);
        // Set before the call, because a hang never returns. Without a handler the signal ends the
        // child after two seconds.
        alarm(2);
        proc->process(l, r, ks_test::transport());
        // Reached only when the plugin returns normally. An exit with 0 matches neither signal, so
        // the test fails.
        std::exit(0);
    };
    EXPECT_EXIT(run("crash_in_process"), ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EXIT(run("hang_in_process"), ::testing::KilledBySignal(SIGALRM), "");
}

TEST(Vst2Describe, AnInstrumentIsDescribedAsOneInstrumentClass) {
    ks_test::TestPlugin plugin(KS_TEST_VST2);
    plugin.set("synth", 1);
    auto classes = describe_classes(PluginRef{KS_TEST_VST2, std::nullopt, PluginFormat::Vst2});
    ASSERT_TRUE(classes);
    ASSERT_EQ(classes->size(), 1u);
    EXPECT_EQ((*classes)[0].categories, "Instrument");
    EXPECT_EQ((*classes)[0].class_id, ClassId{});
    // Describing opens the plugin only to ask it, so it has to be closed again by the time the
    // classes are returned.
    EXPECT_NE(plugin.log().find("close"), std::string::npos);
    // A built-in effect has no classes to list, which is an empty answer and not an error.
    auto none = describe_classes(PluginRef{"kestrune:gate", std::nullopt, PluginFormat::Native});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

}  // namespace
