/*
 * Checks the app's own devices behind the general plugin interface: which ids open, how processors
 * are handed out, how settings are saved and loaded, and how parameter changes and editor requests
 * are reported. open() registers the device opener and returns an instance. The tests act on that
 * instance and look at the same values through device_params, the block it shares with its
 * processor. ksnv() builds state blobs by hand, so that load_state can be given whole and damaged
 * ones.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "devices/device.hpp"
#include "devices/plugin_instance.hpp"

namespace {

using namespace ks_plugins;

// The opener is registered on every call, so each test also works when run alone. A failed open
// records the error text and returns null.
std::unique_ptr<Instance> open(const char* id) {
    ks_devices::install_own_device_opener();
    auto inst = open_in_process(PluginRef{id, std::nullopt, PluginFormat::Native}, 48000.0, false);
    EXPECT_TRUE(inst) << (inst ? "" : inst.error().display());
    return inst ? std::move(*inst) : nullptr;
}

// Layout: the four magic bytes, the count as a little-endian 32-bit number, then the bits of each
// float in the same byte order. n is given apart from the values so that a blob can claim a count
// it does not hold.
std::vector<uint8_t> ksnv(uint32_t n, const std::vector<float>& values) {
    std::vector<uint8_t> out = {'K', 'S', 'N', 'V'};
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    for (float v : values) {
        const auto bits = std::bit_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
    return out;
}

TEST(OwnDeviceInstance, EachIdOpensItsDeviceAndNoOtherDoes) {
    const std::pair<const char*, const char*> devices[] = {
        {"kestrune:distortion", "KestruneDistortion"},
        {"kestrune:gate", "KestruneGate"},
        {"kestrune:repeat", "KestruneRepeat"},
        {"kestrune:voice", "KestruneVoice"}};
    for (const auto& [id, name] : devices) {
        auto inst = open(id);
        ASSERT_TRUE(inst);
        EXPECT_EQ(inst->name(), name);
        EXPECT_EQ(inst->vendor(), "KestrunePlayer");
        EXPECT_FALSE(inst->instrument());
        EXPECT_TRUE(inst->info().folder.empty());
    }
    // Calls open_in_process directly, since open() would record the expected refusal as a failure.
    // The loop above has already registered the opener.
    auto other = open_in_process(PluginRef{"kestrune:chorus", std::nullopt, PluginFormat::Native},
                                 48000.0, false);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().display(), "kestrune:chorus is not one of the app's devices");
}

TEST(OwnDeviceInstance, OneProcessorAtATimeAndTheRateIsTakenAnyTime) {
    auto inst = open("kestrune:distortion");
    auto first = inst->make_processor();
    ASSERT_TRUE(first);
    // Refused while the first processor lives; destroying that one below frees the place.
    EXPECT_FALSE(inst->make_processor());
    EXPECT_TRUE(inst->set_rate(44100.0));
    EXPECT_EQ(first->latency(), 0u);
    EXPECT_FALSE(first->out_events());
    first.reset();
    EXPECT_TRUE(inst->make_processor());
}

TEST(OwnDeviceInstance, ItsProcessorIsTheDeviceOnTheSharedValues) {
    auto inst = open("kestrune:distortion");
    inst->set_param(0, 0.8f);
    auto proc = inst->make_processor();
    auto direct = ks_devices::new_device(ks_devices::DeviceKind::Distortion,
                                         ks_devices::device_params(*inst), 48000.0);
    std::vector<float> a(512), b(512);
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = 0.6f * static_cast<float>(std::sin(0.07 * static_cast<double>(i)));
    // Each device gets its own copies, as process writes in place. Both devices are new and read
    // the same block, so the outputs must be equal exactly, not just closely.
    std::vector<float> al = a, ar = a, bl = a, br = a;
    proc->process(al, ar, Transport{});
    direct->process(bl, br, Transport{});
    EXPECT_EQ(al, bl);
    EXPECT_EQ(ar, br);
}

TEST(OwnDeviceInstance, StatesFollowTheirValueCountAndRefuseWhatIsNotWhole) {
    auto inst = open("kestrune:distortion");  // 17 value cells
    inst->set_param(2, 0.3f);
    const auto blob = inst->save_state();
    EXPECT_EQ(blob.size(), 8u + 17 * 4);
    EXPECT_FALSE(inst->state_changed());
    auto params = ks_devices::device_params(*inst);
    const auto specs = ks_devices::param_specs(ks_devices::DeviceKind::Distortion);
    // 20 values: 17 taken, the rest ignored; a value that is not a number
    // is its parameter's default, whatever the device held before.
    std::vector<float> twenty(20, 0.25f);
    twenty[0] = 1.5f;
    twenty[1] = std::nanf("");
    twenty[3] = INFINITY;
    // Both are moved off their earlier values so that a default after loading can be told from a
    // value left in place. The save that follows clears the mark, so the check after loading sees
    // only what load_state does to it.
    inst->set_param(1, 0.9f);
    inst->set_param(3, 0.9f);
    (void)inst->save_state();
    ASSERT_TRUE(inst->load_state(ksnv(20, twenty)));
    EXPECT_EQ(params->value(0), 1.0f);
    EXPECT_EQ(params->value(1), specs[1].normalize(specs[1].default_value));
    EXPECT_EQ(params->value(3), specs[3].normalize(specs[3].default_value));
    EXPECT_EQ(params->value(16), 0.25f);
    EXPECT_FALSE(inst->state_changed());  // loading leaves the mark alone
    // Fewer values than parameters: those past the blob keep theirs.
    ASSERT_TRUE(inst->load_state(ksnv(5, std::vector<float>(5, 0.5f))));
    // Values 0 to 4 come from the new blob; 5 still has the 0.25 of the load before.
    EXPECT_EQ(params->value(4), 0.5f);
    EXPECT_EQ(params->value(5), 0.25f);
    // A blob that is not whole changes nothing: a torn last value, a count
    // that claims more values than it holds, a short header, another magic.
    const std::vector<float> before = params->values();
    struct Case {
        const char* what;
        std::vector<uint8_t> blob;
    };
    // The header claims 17 values, which need 8 + 68 = 76 bytes, but the blob ends two bytes into
    // the last one, at 74.
    auto torn = ksnv(17, std::vector<float>(16, 0.75f));
    torn.push_back(0);
    torn.push_back(0);
    auto other = ksnv(1, {0.1f});
    other[3] = '2';
    // The huge count tests the size sum: in 32 bits, 0xFFFFFFFF × 4 + 8 wraps to 4, which would
    // seem to fit in this 12-byte blob.
    const std::vector<Case> damaged{
        {"a torn last value", torn},
        {"a count over what it holds", ksnv(17, std::vector<float>(5, 0.75f))},
        {"a huge count", ksnv(0xFFFFFFFFu, {0.75f})},
        {"a short header", {'K', 'S', 'N', 'V', 1, 0, 0}},
        {"another magic", other},
    };
    for (const Case& k : damaged) {
        auto loaded = inst->load_state(k.blob);
        ASSERT_FALSE(loaded) << k.what;
        EXPECT_EQ(loaded.error().display(), "the saved settings are damaged") << k.what;
        EXPECT_EQ(params->values(), before) << k.what;
    }
}

TEST(OwnDeviceInstance, ParametersClampReportAndFold) {
    auto inst = open("kestrune:gate");
    auto params = ks_devices::device_params(*inst);
    const auto list = inst->params();
    ASSERT_EQ(list.size(), 31u);
    EXPECT_EQ(inst->param_name(31), "#31");
    EXPECT_EQ(inst->param_text(31), "");
    EXPECT_EQ(
        inst->param_text(0),
        ks_devices::param_specs(ks_devices::DeviceKind::Gate)[0].format_value(params->value(0)));
    inst->set_param(3, 1.7f);
    EXPECT_EQ(params->value(3), 1.0f);
    EXPECT_TRUE(inst->take_param_changes().empty());
    inst->set_param_automated(7, 1.7f);
    EXPECT_EQ(params->value(7), 1.0f);
    inst->set_param_automated(3, 0.1f);
    inst->set_param_automated(7, 0.5f);
    inst->set_param_automated(3, 0.9f);
    // Unlike set_param, set_param_automated records a change to report. The four calls fold into
    // one entry per parameter with its latest value: 7 has 0.5 instead of 1.0, and 3 has 0.9
    // instead of 0.1. The list is not sorted by index, and taking it empties it.
    EXPECT_EQ(inst->take_param_changes(), (std::vector<ParamChange>{{7, 0.5f}, {3, 0.9f}}));
    EXPECT_TRUE(inst->take_param_changes().empty());
    inst->set_param(200, 0.5f);  // beyond the table: only the mark
    EXPECT_TRUE(inst->state_changed());
}

TEST(OwnDeviceInstance, AskingForItsEditorAsksForTheProgramsPanel) {
    auto inst = open("kestrune:voice");
    // The request works as a flag: open_editor sets it and taking it clears it, so one request is
    // answered once.
    EXPECT_FALSE(ks_devices::take_editor_request(*inst));
    EXPECT_TRUE(inst->open_editor(0, {}));
    EXPECT_TRUE(ks_devices::take_editor_request(*inst));
    EXPECT_FALSE(ks_devices::take_editor_request(*inst));
}

}  // namespace
