#pragma once
// The program's rotary control: a standard knob with its own layout cell
// and two lines of text under it, a compact knob centred where the caller
// chooses, and a free knob with a fixed dark look whose identity follows
// its label and place rather than the layout order. Drag up to raise the
// value, Shift for fine steps, the wheel steps it, a double-click resets it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/ui/text_memo.hpp"
#include "platform/gui/geometry.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui {

enum class KnobStyle : std::uint8_t { Standard = 0, Compact = 1, Free = 2 };

// What one frame's knob shows and edits. `value` is edited in place.
struct Knob {
    // Shown under a standard knob (the value with its unit).
    std::string value_text{};
    float& value;
    // Caption of standard and free knobs, hover text of compact ones, part
    // of a free knob's identity.
    std::string_view label{};
    // Under a compact knob; may be empty.
    std::string_view caption{};
    // The value text of a free knob's hover text.
    std::function<std::string(float)> format{};
    // Centre of a compact or free knob.
    ks_platform::gui::Pos2 centre{};
    float min = 0.0f;
    float max = 1.0f;  // not below `min`
    // What a double-click sets.
    float default_value = 0.0f;
    // Colour of the value arc.
    ks_platform::gui::Colour colour{};
    // Diameter in points.
    float size = 32.0f;
    // Standard and compact: the value arc in `colour`, else dimmed.
    bool lit = true;
    // Compact: the value arc starts at the top of the sweep.
    bool bipolar = false;
    KnobStyle style = KnobStyle::Standard;
    // Where `steps` wheel steps take the value (before it is clamped to the
    // range), for a knob whose caller rounds the value to steps larger than
    // the style's own; none for the style's own steps.
    std::function<float(float value, std::int32_t steps)> wheel{};
    // A knob of a scrolled panel: the wheel scrolls the panel until the
    // pointer has rested on the knob (rested_wheel_steps).
    bool wheel_after_rest = false;
};

ks_platform::gui::Response knob(ks_platform::gui::Ui& ui, Knob k);

// A knob's value text kept from frame to frame, made again only when the
// value it shows changes (a value text needs formatting, and a knob is
// drawn every frame with the same value mostly). `make` must give the same
// text for the same value and `key` (what else the text depends on).
class KnobText {
  public:
    template <typename Make>
    const std::string& of(float value, std::uint32_t key, Make&& make) {
        return memo_.get({value, key}, [&] { return make(value); });
    }

  private:
    struct Key {
        float value;
        std::uint32_t key;
    };
    TextMemo<Key> memo_;
};

// --- the rules the knob is drawn and operated by ------------------------------

// Where the sweep starts (lower left) and how far it turns, clockwise on
// screen: 270 degrees through straight up.
inline constexpr float KNOB_SWEEP_START = 2.35619449f;  // 3π/4
inline constexpr float KNOB_SWEEP = 4.71238898f;        // 3π/2

// The value as a fraction of the range (0 for an empty range).
float knob_fraction(float value, float min, float max);
// The angle of a fraction of the sweep.
float knob_angle(float t);
// The value arc for fraction `t`, as (from, to) angles with from < to, or
// none when the style draws no value arc there.
std::optional<std::pair<float, float>> knob_value_arc(KnobStyle style, float t, bool bipolar,
                                                      float min, float max);
// A free knob's identity: the enclosing area's, its label and its centre
// on a 4-point grid.
ks_platform::gui::Id free_knob_id(ks_platform::gui::Id seed, std::string_view label,
                                  ks_platform::gui::Pos2 centre);

}  // namespace kestruneplayer::ui
