#pragma once
// The program's linear controls: console channel faders with a dB scale
// (and optionally a stereo meter), DJ deck volumes, percentage sliders, the
// tempo fader, the crossfader and a flat bar. A fader edits a position in
// place; callers turn positions into gains, tempos or crossfades themselves
// (the channel kinds with the fader law below).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "platform/gui/geometry.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui {

// Which of the seven faders, with its data. Callers write
// `FaderKind::Percent{colour}` and the like.
struct FaderKind {
    // Vertical, 0 at the bottom, with a dB scale at the left.
    struct Channel {};
    // As Channel, with a two-bar meter at the right; levels are linear
    // amplitudes (1.0 is full scale).
    struct ChannelMeter {
        float left = 0.0f;
        float right = 0.0f;
    };
    // Vertical, 0 at the bottom.
    struct Deck {};
    // Horizontal, 0 at the left, 1 at the right.
    struct Percent {
        ks_platform::gui::Colour colour;
    };
    // Vertical, −1 at the top, 0 in the middle, +1 at the bottom.
    struct Tempo {
        ks_platform::gui::Colour colour;
    };
    // Horizontal, −1 at the left, +1 at the right.
    struct Crossfader {};
    // Horizontal, 0 at the left.
    struct Bar {
        ks_platform::gui::Colour colour;
    };

    using Data = std::variant<Channel, ChannelMeter, Deck, Percent, Tempo, Crossfader, Bar>;
    Data data;

    template <typename K>
        requires std::is_constructible_v<Data, K>
    FaderKind(K kind) : data(kind) {}

    // 0 Channel, 1 ChannelMeter, 2 Deck, 3 Percent, 4 Tempo, 5 Crossfader, 6 Bar.
    std::uint32_t tag() const { return static_cast<std::uint32_t>(data.index()); }
    template <typename K>
    bool is() const {
        return std::holds_alternative<K>(data);
    }
    template <typename K>
    const K* get() const {
        return std::get_if<K>(&data);
    }
};

struct Fader {
    ks_platform::gui::Rect rect{};
    // Accessible name and hover text.
    std::string_view name{};
    // With an identity the fader interacts under it and reserves no layout
    // space (the caller laid the area out); without one it reserves its
    // interactive area in the layout.
    std::optional<ks_platform::gui::Id> id{};
    float& value;
    // Upper clamp (the lower one is −1 for Tempo and Crossfader, else 0).
    float max = 1.0f;
    // What a double-click sets.
    float reset = 0.0f;
    FaderKind kind;
};

ks_platform::gui::Response fader(ks_platform::gui::Ui& ui, Fader f);

// --- the rules the fader is drawn and operated by ------------------------------

// The fader law of the channel kinds: 0.8 is 0 dB, the top about +5.8 dB,
// 0 at −90 dB and below.
float fader_position(float db);

// Where a fader of `kind` in `rect` travels.
struct FaderGeometry {
    float cap = 0.0f;     // size of the cap along the travel
    float travel = 1.0f;  // length of the travel in points
    ks_platform::gui::Rect area;  // what reacts to the pointer
    float track_top = 0.0f;       // vertical kinds: where the top of the travel lies
};
FaderGeometry fader_geometry(const FaderKind& kind, ks_platform::gui::Rect rect);

// One mark of a channel fader's dB scale.
struct ScaleMark {
    int db = 0;
    float y = 0.0f;
    bool labelled = false;  // whether its label fits
};
// The marks +6 … −48 dB of a track from `top` over `travel` points.
std::array<ScaleMark, 7> channel_scale(float top, float travel);

// The coloured zones of a meter bar: from y0 down to y1, each only when not
// empty.
struct MeterZones {
    std::optional<std::pair<float, float>> ok;
    std::optional<std::pair<float, float>> warn;
    std::optional<std::pair<float, float>> danger;
};
MeterZones meter_zones(float level, float top, float travel);

}  // namespace kestruneplayer::ui
