/*
 * Turns the program's arguments into plain values by two separate scans: one collects switches and
 * files into a record, from which a single request is then chosen; the other looks only for the
 * plugin-describing mode. Neither scan reports an error, so a bad or missing value simply leaves
 * its field empty. The last function goes the other way and turns a describing result into text.
 * Nothing here touches the disk or keeps state between calls.
 */
#include "app/shell/command_line.hpp"

#include <limits>
#include <utility>

#include "formats/plugins/plugin_cache.hpp"
#include "app/ipc/plain_number.hpp"

namespace kestruneplayer {

namespace {

namespace fs = std::filesystem;

// Strips every quote at either end, paired or not. The result is a view into the caller's text, so
// it must not outlive it.
std::string_view strip_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

}  // namespace

CommandLine parse_command_line(std::span<const std::string> args,
                               const std::optional<fs::path>& current_folder) {
    CommandLine out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--cue") {
            out.cue = true;
        } else if (arg == "--deck") {
            // The last --deck wins even when its value is bad: "--deck 2 --deck 9" ends with no
            // deck.
            out.deck.reset();
            if (i + 1 < args.size()) {
                // The increment consumes the value whether or not it parses, so "--deck 9 a.mp3"
                // leaves a.mp3 as the only file.
                const auto n =
                    ipc::parse_plain_unsigned(args[++i], std::numeric_limits<std::size_t>::max());
                if (n && *n >= 1 && *n <= 4) out.deck = static_cast<std::size_t>(*n - 1);
            }
        } else if (arg == "--play") {
            // Playing is what files do anyway.
        } else if (arg == "--enqueue" || arg == "/enqueue") {
            out.enqueue = true;
        } else if (arg == "--wait-for") {
            out.wait_for.reset();
            if (i + 1 < args.size()) {
                if (const auto pid = ipc::parse_plain_unsigned(
                        args[++i], std::numeric_limits<std::uint32_t>::max()))
                    out.wait_for = static_cast<std::uint32_t>(*pid);
            }
        } else if (arg == "--smoke") {
            out.smoke = true;
        } else if (arg == "--smoke-plughost") {
            out.smoke_plughost = true;
        } else if (arg.size() >= 2 && arg.starts_with("--")) {
            // An unknown switch (and --describe-plugin, which is read apart).
        } else {
            const std::string_view stripped = strip_quotes(arg);
            if (stripped.empty()) continue;
            fs::path path{std::string(stripped)};
            // The join does not tidy the path: "../a.mp3" in /music becomes /music/../a.mp3.
            if (path.is_relative() && current_folder) path = *current_folder / path;
            out.files.push_back(std::move(path));
        }
    }
    return out;
}

IpcMessage open_request_from_args(const CommandLine& command_line) {
    const auto& files = command_line.files;
    // Tested first, since the deck and cue requests below read files.front().
    if (files.empty()) return {IpcMessage::Activate{}};
    if (command_line.deck) return {IpcMessage::Deck{files.front(), *command_line.deck}};
    if (command_line.cue) return {IpcMessage::Cue{files.front()}};
    if (command_line.enqueue) return {IpcMessage::Enqueue{files}};
    return {IpcMessage::Play{files}};
}

std::optional<DescribePluginArgs> describe_plugin_args(std::span<const std::string> args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--describe-plugin") continue;
        if (i + 1 >= args.size()) return std::nullopt;
        DescribePluginArgs out{args[i + 1], std::nullopt};
        if (i + 2 < args.size()) {
            if (args[i + 2] == "VST2") out.format = PluginFormatArg::Vst2;
            if (args[i + 2] == "VST3") out.format = PluginFormatArg::Vst3;
        }
        return out;
    }
    return std::nullopt;
}

std::string describe_plugin_line(const DescribeOutcome& outcome) {
    ks_formats::plugins::Described d;
    if (!outcome) {
        d.error = outcome.error();
    } else {
        // Made even for an empty outcome, so that a plugin without classes gives an empty list,
        // while an error leaves the list unset.
        d.classes.emplace();
        for (const DescribedClass& c : *outcome)
            d.classes->push_back({c.name, c.vendor, c.cid, c.categories});
    }
    return ks_formats::plugins::write_description(d);
}

}  // namespace kestruneplayer
