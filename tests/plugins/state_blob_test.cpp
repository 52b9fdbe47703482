// State blobs read back from the fx folder are outside input: each check
// of a VST2 and a VST3 blob is made before any byte reaches the plugin, and
// lengths are checked in 64 bits before anything is read.

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "common/test_paths.hpp"
#include "plugins/instance.hpp"
#include "plugins/plugin_test_util.hpp"

namespace {

using namespace ks_plugins;

std::unique_ptr<Instance> open(const char* path, PluginFormat format, bool instrument = false) {
    auto inst = open_in_process(PluginRef{path, std::nullopt, format}, 48000.0, instrument);
    EXPECT_TRUE(inst) << (inst ? "" : inst.error().display());
    return inst ? std::move(*inst) : nullptr;
}

TEST(Vst2StateBlobs, DamagedBlobsReachNothing) {
    ks_test::TestPlugin plugin(KS_TEST_VST2);
    auto inst = open(KS_TEST_VST2, PluginFormat::Vst2);
    const auto damaged = [&](std::vector<uint8_t> blob) {
        const std::string before = plugin.log();
        auto r = inst->load_state(blob);
        EXPECT_EQ(plugin.log(), before);
        return !r && r.error().display() == "the saved plugin state is damaged";
    };
    EXPECT_TRUE(damaged({'K', 'S', 'V', '2'}));
    EXPECT_TRUE(damaged({'K', 'S', 'V', '2', 'X', 0, 0, 0, 0}));
    EXPECT_TRUE(damaged({'K', 'S', 'V', '3', 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(damaged({'K', 'S'}));
    // An empty chunk and the older magic are read.
    ASSERT_TRUE(inst->load_state(std::vector<uint8_t>{'Z', 'R', 'V', '2', 'C'}));
    EXPECT_NE(plugin.log().find("setchunk 0 index 0"), std::string::npos);
    // More values than parameters set the parameters; fewer set what they hold.
    std::vector<uint8_t> p = {'K', 'S', 'V', '2', 'P'};
    for (int i = 0; i < 7; ++i) {
        const float v = 0.1f * static_cast<float>(i);
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        p.insert(p.end(), b, b + 4);
    }
    ASSERT_TRUE(inst->load_state(p));
    EXPECT_NE(plugin.log().find("set 4 0.400"), std::string::npos);
    EXPECT_EQ(plugin.log().find("set 5 "), std::string::npos);
    p.resize(5 + 4 * 2 + 3);
    ASSERT_TRUE(inst->load_state(p));
}

TEST(Vst3StateBlobs, StateBlobsAreCheckedBeforeThePluginSeesThem) {
    ks_test::TestPlugin plugin(KS_TEST_VST3);
    auto inst = open(KS_TEST_VST3, PluginFormat::Vst3, true);
    const auto counts = [&] {
        return std::tuple{plugin.get("component_set_state"), plugin.get("set_component_state"),
                          plugin.get("controller_set_state")};
    };
    const auto before = counts();
    const auto damaged = [&](std::vector<uint8_t> blob) {
        auto r = inst->load_state(blob);
        return !r && r.error().display() == "the saved plugin state is damaged" &&
               counts() == before;
    };
    EXPECT_TRUE(damaged({'K', 'S', 'V', '3', 0, 0, 0}));
    EXPECT_TRUE(damaged({'K', 'S', 'V', '2', 'C', 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(
        damaged({'K', 'S', 'V', '3', 200, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0}));  // a beyond the end
    EXPECT_TRUE(damaged(
        {'K', 'S', 'V', '3', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));  // a that overflows 32 bits
    EXPECT_TRUE(
        damaged({'K', 'S', 'V', '3', 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));  // b beyond the end
    // b = 0: the component and the controller's copy, not the controller's own state.
    ASSERT_TRUE(inst->load_state(std::vector<uint8_t>{'Z', 'R', 'V', '3', 0, 0, 0, 0, 0, 0, 0, 0}));
    const auto [c, s, o] = counts();
    EXPECT_EQ(c, std::get<0>(before) + 1);
    EXPECT_EQ(s, std::get<1>(before) + 1);
    EXPECT_EQ(o, std::get<2>(before));
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(inst->save_state().data()), 4),
              "KSV3");
}

}  // namespace
