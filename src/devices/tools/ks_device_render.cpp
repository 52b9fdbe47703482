// ks-device-render KIND IN OUT [--param NAME=VALUE ...]: runs one of the
// program's own devices over an audio file and writes the result as a
// 32-bit float stereo WAV file at the input's rate.
//
// KIND is "distortion", "gate", "repeat" or "voice" (or its full id, such
// as "kestrune:gate"). NAME is a parameter's name as the panel shows it
// ("Drive", "Rec / Play"); VALUE is the value in the parameter's unit
// (18 for 18 dB), the text of a choice ("Fuzz", "2×") or On/Off.
// Parameters not named keep their defaults. The device runs in blocks of
// 512 frames with no transport, so tempo-locked devices keep their own
// 120 BPM clock.
//
// Exit status: 0 when the file was written, 1 when reading, processing or
// writing failed, 2 for a wrong command line.

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.hpp"
#include "core/file_io.hpp"
#include "core/tool_text.hpp"
#include "core/wav_file.hpp"
#include "devices/device.hpp"

namespace {

constexpr std::size_t BLOCK = 512;

constexpr std::string_view ABOUT =
    "Runs one of the program's own effect devices over an audio file and writes the result as "
    "a 32-bit float stereo WAV file at the input's rate.";
constexpr std::string_view USAGE = "usage: ks-device-render KIND IN OUT [--param NAME=VALUE]...";

// The details of --help: the kinds, then each device's parameters with what
// they take, so that a NAME=VALUE can be written without the panel.
std::string details() {
    std::string out =
        "KIND is distortion, gate, repeat or voice (or its full id, such as kestrune:gate).\n"
        "NAME is a parameter's name as the panel shows it; VALUE is in its unit (18 for 18 dB),\n"
        "the text of a choice (\"Fuzz\", \"2×\") or On/Off. Parameters not named keep their\n"
        "defaults. Tempo-locked devices keep their own 120 BPM clock.\n";
    for (const auto kind : ks_devices::DEVICE_KINDS) {
        out += fmt::format("\n{}:\n", ks_devices::id(kind));
        for (const auto& spec : ks_devices::param_specs(kind)) {
            if (spec.kind == ks_devices::ParamKind::Choice) {
                std::string names;
                for (std::size_t c = 0; c < spec.choices.size(); ++c)
                    names += fmt::format("{}{}", c == 0 ? "" : ", ", spec.choices[c]);
                out += fmt::format("  {}: {}\n", spec.name, names);
            } else if (spec.kind == ks_devices::ParamKind::Toggle) {
                out += fmt::format("  {}: On or Off\n", spec.name);
            } else {
                out += fmt::format("  {}: {} to {}{}{}\n", spec.name, std::min(spec.min, spec.max),
                                   std::max(spec.min, spec.max), spec.unit.empty() ? "" : " ",
                                   spec.unit);
            }
        }
    }
    out +=
        "\nExit status: 0 when the file was written, 1 when reading, processing or writing "
        "failed, 2 for a wrong command line.";
    return out;
}

std::optional<ks_devices::DeviceKind> parse_kind(std::string_view text) {
    if (auto kind = ks_devices::kind_from_id(text)) return kind;
    return ks_devices::kind_from_id(fmt::format("kestrune:{}", text));
}

std::optional<float> parse_number(std::string_view text) {
    float v = 0.0f;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// The position a NAME=VALUE pair sets, with the parameter's number.
std::optional<std::pair<std::size_t, float>> parse_param(ks_devices::DeviceKind kind,
                                                         std::string_view pair, std::string& why) {
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) {
        why = fmt::format("\"{}\" is not NAME=VALUE", pair);
        return std::nullopt;
    }
    const std::string_view name = pair.substr(0, eq);
    const std::string_view value = pair.substr(eq + 1);
    const auto specs = ks_devices::param_specs(kind);
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const auto& spec = specs[i];
        if (spec.name != name) continue;
        if (spec.kind == ks_devices::ParamKind::Choice) {
            for (std::size_t c = 0; c < spec.choices.size(); ++c)
                if (spec.choices[c] == value)
                    return std::pair{i, spec.normalize(static_cast<float>(c))};
            // A choice's number still works as it did; the error names the choices.
            if (const auto n = parse_number(value);
                n && *n >= std::min(spec.min, spec.max) && *n <= std::max(spec.min, spec.max))
                return std::pair{i, spec.normalize(*n)};
            std::string names;
            for (std::size_t c = 0; c < spec.choices.size(); ++c)
                names += fmt::format("{}\"{}\"", c == 0 ? "" : c + 1 == spec.choices.size() ? " or " : ", ",
                                     spec.choices[c]);
            why = fmt::format("{} is {}, not \"{}\"", name, names, value);
            return std::nullopt;
        }
        if (spec.kind == ks_devices::ParamKind::Toggle && (value == "On" || value == "Off"))
            return std::pair{i, value == "On" ? 1.0f : 0.0f};
        const auto number = parse_number(value);
        if (!number || *number < std::min(spec.min, spec.max) ||
            *number > std::max(spec.min, spec.max)) {
            why = fmt::format("{} takes a value from {} to {}, not \"{}\"", name, spec.min,
                              spec.max, value);
            return std::nullopt;
        }
        return std::pair{i, spec.normalize(*number)};
    }
    why = fmt::format("the {} device has no parameter \"{}\"", ks_devices::id(kind), name);
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string more = details();
    const ks_core::tool_text::ToolText tool{"ks-device-render", ABOUT, USAGE, more};
    auto usage = [&](std::string_view why) { return ks_core::tool_text::refuse(tool, why); };
    std::vector<std::string_view> args;
    std::vector<std::string_view> pairs;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (ks_core::tool_text::is_help(a)) return ks_core::tool_text::help(tool);
        if (a == "--param") {
            if (i + 1 >= argc) return usage(ks_core::tool_text::missing_value(a));
            pairs.emplace_back(argv[++i]);
        } else if (a.starts_with("-") && a.size() > 1) {
            return usage(ks_core::tool_text::unknown_option(a));
        } else {
            args.push_back(a);
        }
    }
    if (args.size() > 3) return usage(fmt::format("\"{}\" is one argument too many", args[3]));
    if (args.size() < 3) return usage("KIND, IN and OUT are needed");
    const auto kind = parse_kind(args[0]);
    if (!kind) return usage(fmt::format("\"{}\" is not a device", args[0]));
    auto params = ks_devices::default_values(*kind);
    for (const auto pair : pairs) {
        std::string why;
        const auto set = parse_param(*kind, pair, why);
        if (!set) return usage(why);
        params->set_value(set->first, set->second);
    }

    auto decoder = ks_core::decode::Decoder::open(std::string(args[1]));
    if (!decoder) {
        fmt::print(stderr, "ks-device-render: can't read {}: {}\n", args[1],
                   decoder.error().display());
        return 1;
    }
    std::vector<float> audio;
    for (;;) {
        const auto got = decoder->read(audio, 65536);
        if (!got) {
            fmt::print(stderr, "ks-device-render: can't read {}: {}\n", args[1],
                       got.error().display());
            return 1;
        }
        if (*got == 0) break;
        if (audio.size() / 2 > 0xFFFFFFFFull / 8 - 64) {
            fmt::print(stderr, "ks-device-render: {} is too long for a WAV file\n", args[1]);
            return 1;
        }
    }
    const uint32_t rate = decoder->sample_rate();

    auto device = ks_devices::new_device(*kind, params, rate);
    const std::size_t frames = audio.size() / 2;
    std::vector<float> left(BLOCK), right(BLOCK);
    ks_plugins::Transport transport;
    transport.sample_rate = rate;
    for (std::size_t start = 0; start < frames; start += BLOCK) {
        const std::size_t n = std::min(BLOCK, frames - start);
        for (std::size_t i = 0; i < n; ++i) {
            left[i] = audio[2 * (start + i)];
            right[i] = audio[2 * (start + i) + 1];
        }
        transport.frame_counter = start;
        device->process(std::span(left).first(n), std::span(right).first(n), transport);
        for (std::size_t i = 0; i < n; ++i) {
            audio[2 * (start + i)] = left[i];
            audio[2 * (start + i) + 1] = right[i];
        }
    }

    const auto written = ks_core::file_io::replace_file(
        std::string(args[2]), ks_core::wav::float_stereo_bytes(audio, rate));
    if (!written) {
        fmt::print(stderr, "ks-device-render: can't write {}: {}\n", args[2],
                   written.error().message());
        return 1;
    }
    return 0;
}
