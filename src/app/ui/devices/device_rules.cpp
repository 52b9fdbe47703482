/*
 * Holds the arithmetic and state rules of the device editor as functions that draw nothing and
 * keep nothing between calls. The pad's memory is passed in and handed back, so the caller must
 * store it from frame to frame. Inputs may be out of range or not a number, and several tests are
 * written as !(x >= limit) because a NaN fails every ordered comparison and so takes the fallback.
 */
#include "app/ui/devices/device_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestruneplayer::ui::devices {

using ks_devices::DeviceKind;
using ks_platform::gui::Colour;

int section_columns(float width) {
    const float n = std::floor((width - 24.0f) / SECTION_CELL);
    if (!(n >= 3.0f)) return 3;  // also not a number
    // Limited before the cast, so a huge width cannot overflow the int.
    return static_cast<int>(std::min(n, 8.0f));
}

float section_height(std::size_t members, int columns) {
    if (members == 0) return 0.0f;
    const std::size_t n = static_cast<std::size_t>(std::max(columns, 1));
    // Division rounded up: 7 members in 3 columns give (7 + 2) / 3 = 3 rows, 248 points in all.
    const std::size_t rows = (members + n - 1) / n;
    return static_cast<float>(rows) * SECTION_ROW + 26.0f;
}

bool in_sections(DeviceKind kind, std::size_t index) {
    switch (kind) {
        case DeviceKind::Distortion:
            return true;
        case DeviceKind::Gate: {
            const auto specs = ks_devices::param_specs(kind);
            // Looks for a STEPS parameter at or before the index, so everything behind the first
            // step is left out too.
            for (std::size_t i = 0; i < specs.size() && i <= index; ++i)
                if (specs[i].group == "STEPS") return false;
            return true;
        }
        case DeviceKind::Repeat:
            return index != 0;
        case DeviceKind::Voice:
            return index > 3;
    }
    return true;
}

float knob_default(const ks_devices::ParamSpec& spec) {
    const float x = spec.normalize(spec.default_value);
    return std::isfinite(x) ? std::clamp(x, 0.0f, 1.0f) : 0.0f;
}

float step_value(float cell_bottom, float pointer_y) {
    // With the bottom at 100, a pointer at 70 gives 0.5; one at 96 gives 0.067, which becomes 0.
    const float v = std::clamp((cell_bottom - pointer_y) / STEP_CELL_HEIGHT, 0.0f, 1.0f);
    if (!(v >= 0.08f)) return 0.0f;  // also not a number
    return v;
}

std::size_t playing_step(float status) {
    if (!(status > 0.0f)) return 0;
    // Converting a float too large for the integer type is undefined, hence the bound before the
    // cast.
    if (status >= 1e9f) return 1'000'000'000;
    return static_cast<std::size_t>(status);
}

std::optional<std::size_t> current_choice(const ks_devices::ParamSpec& spec, float position,
                                          std::size_t count) {
    const float v = spec.denormalize(std::isnan(position) ? position : std::clamp(position, 0.0f, 1.0f));
    std::uint64_t whole = 0;
    if (v > 0.0f) {
        // As a float this maximum rounds up to 2^64, so whatever is below it fits the cast.
        constexpr float top = static_cast<float>(std::numeric_limits<std::uint64_t>::max());
        whole = v >= top ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(v);
    }
    if (whole >= count) return std::nullopt;
    return static_cast<std::size_t>(whole);
}

float choice_position(const ks_devices::ParamSpec& spec, std::size_t row) {
    const float x = spec.normalize(static_cast<float>(row));
    return std::isfinite(x) ? x : 0.0f;
}

// A held press reports 1 on its first frame, nothing while it lasts, and 0 on release. The release
// ignores Shift, so pressing Shift midway cannot leave the repeat on. Latched and holding are not
// set together.
PadStep repeat_pad_step(PadMemory memory, PadInput in) {
    PadStep out;
    if (in.clicked && in.shift) {
        // A Shift-click turns the latch over; a hold it ended is taken over
        // by the latch.
        out.change = memory.latched ? 0.0f : 1.0f;
        memory.latched = !memory.latched;
        memory.holding = false;
        out.memory = memory;
        return out;
    }
    if (!memory.latched) {
        if (in.down && !memory.holding && !in.shift) {
            out.change = 1.0f;
            memory.holding = true;
        } else if (!in.down && memory.holding) {
            out.change = 0.0f;
            memory.holding = false;
        }
    }
    out.memory = memory;
    return out;
}

LooperState looper_state(float code) {
    static constexpr Colour GREY = Colour::hex(0x909090);
    if (code == 1.0f) return {"WAITING FOR THE BAR", Colour::hex(0xFFC24D), "CANCEL", false, false};
    if (code == 2.0f) return {"RECORDING", Colour::hex(0xFF004D), "PLAY", true, false};
    if (code == 3.0f) return {"PLAYING", Colour::hex(0x3DDC84), "OVERDUB", false, false};
    if (code == 4.0f) return {"OVERDUB", Colour::hex(0xFF8A00), "PLAY", true, false};
    if (code == 5.0f) return {"STOPPED", GREY, "PLAY", false, false};
    return {"EMPTY", GREY, "REC", false, true};
}

// The wide layout just fits at 620: 302 points up to the main button, 128 to the small ones, 86 +
// 6 + 86 for those, and a margin of 12.
bool looper_wide(float width) { return width >= 620.0f; }

float looper_height(float width) { return looper_wide(width) ? 92.0f : 172.0f; }

float looper_small_width(float width) {
    if (looper_wide(width)) return 86.0f;
    // 158 is what else the row needs: 140 on the left, 6 between and 12 on the right.
    return std::min((width - 158.0f) / 2.0f, 86.0f);
}

std::string looper_length_text(float beats, float per_bar) {
    if (!(beats > 0.0f)) return "FREE";
    const float b = per_bar >= 1.0f ? per_bar : 4.0f;
    // 6 beats at 4 per bar are 1.5 bars and read "2 BARS".
    const float n = std::round(beats / b);
    return fmt::format("{:.0f} BAR{}", n, n == 1.0f ? "" : "S");
}

float meter_length(float level, float inner) {
    const float l = std::isfinite(level) ? std::clamp(level, 0.0f, 1.0f) : 0.0f;
    // The root lifts quiet levels: 0.25 already fills half the bar.
    return std::sqrt(l) * inner;
}

}  // namespace kestruneplayer::ui::devices
