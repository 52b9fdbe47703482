// The Linux plugins Debian ships (lsp-plugins-vst, dpf-plugins-vst,
// dragonfly-reverb-vst, zam-plugins; scripts/setup.sh installs them), built
// by others with the real interfaces: each one is found in the standard
// folders, opened, lists its parameters, processes a sine into finite
// sound and gives back the state it saved, byte for byte.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <cmath>

#include <cstdlib>
#include <set>

#include "plugins/folders.hpp"
#include "plugins/instance.hpp"
#include "plugins/plugin_test_util.hpp"
#include "plugins/vst3.hpp"
#include "common/captured_log.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ks_plugins;

std::vector<PluginFile> installed(PluginFormat format) {
    const auto folders = plugin_folders("/nonexistent-app-folder", FolderEnvironment{});
    std::vector<PluginFile> out;
    for (auto& f : scan_plugin_files(folders))
        if (f.format == format) out.push_back(std::move(f));
    return out;
}

// Runs a few blocks of a 440 Hz sine at -6 dBFS through the processor.
std::vector<float> run_sine(Processor& proc, int blocks = 40) {
    std::vector<float> all;
    for (int b = 0; b < blocks; ++b) {
        auto l = ks_test::sine(256, 440.0, 48000.0, 0.5f, static_cast<std::size_t>(b) * 256);
        auto r = l;
        Transport t = ks_test::transport();
        t.tempo = 120.0;
        t.beat = b * 256 * 2.0 / 48000.0;
        t.position = b * 256;
        t.frame_counter = static_cast<uint64_t>(b) * 256;
        t.playing = true;
        proc.process(l, r, t);
        all.insert(all.end(), l.begin(), l.end());
        all.insert(all.end(), r.begin(), r.end());
    }
    return all;
}

// A library in a plugin folder that is not a plugin itself (the shared
// code of a plugin collection) exports neither VST2 entry point.
bool exports_no_entry(const fs::path& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) return false;
    const bool none = dlsym(h, "VSTPluginMain") == nullptr && dlsym(h, "main") == nullptr;
    dlclose(h);
    return none;
}

void exercise(const PluginRef& ref, const std::string& shown) {
    SCOPED_TRACE(shown);
    auto opened = open_in_process(ref, 48000.0, true);
    if (!opened && opened.error().display() == ref.path.string() + " is not a VST plugin" &&
        exports_no_entry(ref.path))
        return;
    ASSERT_TRUE(opened) << opened.error().display();
    Instance& inst = **opened;
    EXPECT_FALSE(inst.name().empty());
    const auto params = inst.params();
    for (const auto& [name, number] : params) {
        EXPECT_FALSE(name.empty());
        (void)inst.param_text(number);
    }
    if (!params.empty()) {
        // A change from the host is kept and marks the state changed.
        inst.set_param(params.front().second, 0.3f);
        EXPECT_TRUE(inst.state_changed());
    }
    auto proc = inst.make_processor();
    ASSERT_TRUE(proc);
    std::vector<NoteEvent> note = {{0, 0, 60, 100}};
    proc->queue_midi(note);
    const auto out = run_sine(*proc);
    EXPECT_TRUE(ks_test::all_finite(out));
    proc.reset();
    inst.tick();

    const auto blob = inst.save_state();
    EXPECT_FALSE(inst.state_changed());
    ASSERT_GE(blob.size(), 5u);
    auto again = open_in_process(inst.info().ref, 48000.0, true);
    ASSERT_TRUE(again) << again.error().display();
    ASSERT_TRUE((*again)->load_state(blob));
    EXPECT_EQ((*again)->save_state(), blob);
}

TEST(RealPlugins, EveryDebianVst2PluginOpensProcessesAndKeepsItsState) {
    const auto files = installed(PluginFormat::Vst2);
    ASSERT_GE(files.size(), 30u) << "the Debian VST2 plugins are not installed (scripts/setup.sh)";
    std::set<std::string> packages;
    for (const auto& f : files) {
        const std::string p = f.path.string();
        if (p.find("lsp-plugins") != std::string::npos) packages.insert("lsp");
        if (p.find("Dragonfly") != std::string::npos) packages.insert("dragonfly");
        if (p.find("Zam") != std::string::npos) packages.insert("zam");
        if (p.find("MVerb") != std::string::npos) packages.insert("dpf");
        exercise(PluginRef{f.path, std::nullopt, PluginFormat::Vst2}, p);
    }
    EXPECT_EQ(packages.size(), 4u);
}

TEST(RealPlugins, EveryDebianVst3PluginOpensProcessesAndKeepsItsState) {
    const auto files = installed(PluginFormat::Vst3);
    ASSERT_GE(files.size(), 17u) << "the Debian VST3 plugins are not installed (scripts/setup.sh)";
    for (const auto& f : files) {
        auto classes = vst3::list_classes(f.path);
        ASSERT_TRUE(classes) << f.path << ": " << classes.error().display();
        ASSERT_FALSE(classes->empty()) << f.path;
        for (const auto& cls : *classes) {
            EXPECT_FALSE(cls.name.empty());
            exercise(PluginRef{f.path, cls.class_id, PluginFormat::Vst3},
                     f.path.string() + " " + cls.name);
        }
    }
}

// The level of the second half of a 1 kHz sine through a compressor.
double compressed_level(Instance& inst, float amplitude) {
    auto proc = inst.make_processor();
    std::vector<float> tail;
    for (int b = 0; b < 400; ++b) {
        auto l = ks_test::sine(256, 1000.0, 48000.0, amplitude, static_cast<std::size_t>(b) * 256);
        auto r = l;
        proc->process(l, r, ks_test::transport());
        if (b >= 200) tail.insert(tail.end(), l.begin(), l.end());
    }
    return 20.0 * std::log10(ks_test::rms(tail) * std::sqrt(2.0));
}

uint32_t param_named(Instance& inst, const std::string& name) {
    for (const auto& [n, id] : inst.params())
        if (n == name) return id;
    ADD_FAILURE() << "no parameter " << name;
    return 0;
}

// The first number in a parameter's text.
double number_in(const std::string& text) {
    return std::strtod(text.c_str(), nullptr);
}

// Sets a parameter to the normalised position whose text shows `value`
// (parameters rise with their position).
void set_to(Instance& inst, uint32_t id, double value) {
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2.0;
        inst.set_param(id, static_cast<float>(mid));
        (number_in(inst.param_text(id)) < value ? lo : hi) = mid;
    }
    inst.set_param(id, static_cast<float>((lo + hi) / 2.0));
}

TEST(RealPlugins, ZamCompReducesALoudSineByItsRatio) {
    const fs::path path = "/usr/lib/vst3/ZamComp.vst3";
    ASSERT_TRUE(fs::exists(path)) << "zam-plugins is not installed (scripts/setup.sh)";
    auto opened =
        open_in_process(PluginRef{path, std::nullopt, PluginFormat::Vst3}, 48000.0, false);
    ASSERT_TRUE(opened) << opened.error().display();
    Instance& inst = **opened;
    // A ratio of 4, a threshold of -30 dBFS, a hard knee, no make-up gain.
    set_to(inst, param_named(inst, "Ratio"), 4.0);
    set_to(inst, param_named(inst, "Threshold"), -30.0);
    set_to(inst, param_named(inst, "Knee"), 0.0);
    set_to(inst, param_named(inst, "Makeup"), 0.0);
    EXPECT_NEAR(number_in(inst.param_text(param_named(inst, "Threshold"))), -30.0, 0.05);
    EXPECT_NEAR(number_in(inst.param_text(param_named(inst, "Ratio"))), 4.0, 0.05);
    // -6 dBFS in: 24 dB over the threshold come out as 6, so -24 dBFS.
    const double loud = compressed_level(inst, 0.5f);
    EXPECT_NEAR(loud, -24.0, 1.5);
    // -40 dBFS stays under the threshold and passes as it is.
    EXPECT_NEAR(compressed_level(inst, 0.01f), -40.0, 0.5);
}

// ZamComp's controller keeps no state of its own: every save after a change
// is a good one, never told as failed, and each holds the change.
TEST(RealPlugins, ZamCompSavesEveryChangeWithoutAFailure) {
    ks_test::CapturedLog log;
    auto opened = open_in_process(PluginRef{"/usr/lib/vst3/ZamComp.vst3", std::nullopt, PluginFormat::Vst3},
                                  48000.0, false);
    ASSERT_TRUE(opened) << opened.error().display();
    Instance& inst = **opened;
    const uint32_t ratio = param_named(inst, "Ratio");
    std::vector<std::vector<uint8_t>> saved;
    for (const double value : {2.0, 4.0, 8.0}) {
        set_to(inst, ratio, value);
        (void)run_sine(*inst.make_processor(), 2);  // the change reaches the processor
        saved.push_back(inst.save_state());
        EXPECT_FALSE(inst.state_changed()) << value;
    }
    EXPECT_NE(saved[0], saved[1]);
    EXPECT_NE(saved[1], saved[2]);
    auto again = open_in_process(inst.info().ref, 48000.0, false);
    ASSERT_TRUE(again) << again.error().display();
    ASSERT_TRUE((*again)->load_state(saved[1]));
    EXPECT_NEAR(number_in((*again)->param_text(param_named(**again, "Ratio"))), 4.0, 0.05);
    EXPECT_EQ(log.text().find("saving its state failed"), std::string::npos);
}

}  // namespace
