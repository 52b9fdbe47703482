#pragma once
// Where the seven stereo outputs of the render graph land on a device's
// channels, what a failed open tells the user, and the one-line description
// of an opened output.

#include "core/settings/records/audio_settings.hpp"
#include "engine/render/render.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ks_engine::output {

// Slots in render-graph order: master, monitor, player, deck 1 to 4.
inline constexpr std::size_t SLOT_COUNT = 7;

struct ChannelMap {
    std::array<std::optional<unsigned>, SLOT_COUNT> slots{};  // first device channel
    std::vector<std::string> unfit;  // the configured pairs the device cannot carry
};

// Places every configured pair on a device of `outputs` channels.
ChannelMap channel_map(const ks_core::settings::AudioSettings& settings, unsigned outputs);

// The renderer's routing switches (slots 1 to 6 present).
render::Routing routing_of(const ChannelMap& map);

// Why an output did not open.
struct OutputError {
    enum class Kind : std::uint8_t { Device, NotFound, Message, InUse };
    Kind kind = Kind::Message;
    std::string text;  // Device: the layer's text; NotFound: why; Message: the text; InUse: device

    static OutputError device(std::string text) { return {Kind::Device, std::move(text)}; }
    static OutputError not_found(std::string why) { return {Kind::NotFound, std::move(why)}; }
    static OutputError message(std::string text) { return {Kind::Message, std::move(text)}; }
    static OutputError in_use(std::string device) { return {Kind::InUse, std::move(device)}; }

    // The user's sentence.
    std::string display() const;
};

// "<backend> · <device> · <rate> kHz[ · out a-b[ · monitor c-d]][ (not enough outputs for ...)]"
std::string describe(std::string_view backend, std::string_view device, std::uint32_t rate,
                     const ChannelMap& map, unsigned channels);

// The output settings of the fallback: the default device of the shared
// host, no pairs.
ks_core::settings::AudioSettings neutral_settings();
bool is_neutral(const ks_core::settings::AudioSettings& settings);

}  // namespace ks_engine::output
