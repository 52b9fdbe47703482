#pragma once
// Decoding the files the rack and the sounds name, on the loader's
// threads. The paths come from settings and sound files that may have
// come from anywhere, so a file is read only when it is a regular file of
// a bounded size (a pipe, a device or a huge file is refused at once), and
// a wavetable's header is read chunk by chunk up to a byte limit.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/machines/commands.hpp"
#include "engine/machines/sample.hpp"

namespace kestruneplayer::machines {

// The largest sample, loop or wavetable file read.
inline constexpr std::uint64_t MAX_AUDIO_FILE_BYTES = std::uint64_t{1} << 30;
// How much of a wavetable file's header is looked through for its frame
// size, and how many of its chunks.
inline constexpr std::uint64_t MAX_HEADER_BYTES = 64 * 1024;
inline constexpr std::size_t MAX_HEADER_CHUNKS = 1024;
inline constexpr std::size_t DEFAULT_CYCLE = 2048;
inline constexpr std::size_t OVERVIEW_POINTS = 160;

// Why `path` is not read, when it is not a regular file of at most
// MAX_AUDIO_FILE_BYTES: "it is a folder", "it is not a regular file", "it
// is larger than 1 GB", or the system's reason.
std::optional<std::string> refuse_audio_file(const std::filesystem::path& path);

// The notice for a file the rack could not load, naming the file as it
// is called ("Hit.wav") and why.
std::string load_notice(const std::filesystem::path& path, const std::string& error);

// The whole file decoded (refused as above first).
std::expected<ks_engine::machines::sample::Sample, std::string> read_audio_file(
    const std::filesystem::path& path);

// The peaks of a sample in OVERVIEW_POINTS buckets of at least one frame
// each (a short sample repeats frames), both channels, NaN ignored, at most
// 1.0.
std::vector<float> sample_overview(const ks_engine::machines::sample::Sample& sample);

// The frame size a WAV file's "clm " chunk declares, read from its chunk
// headers (at most MAX_HEADER_CHUNKS, MAX_HEADER_BYTES of the chunk); none
// when it declares none or the file cannot be read.
std::optional<std::uint32_t> declared_frame_size(const std::filesystem::path& path);

// A user wavetable from an audio file: the file decoded, mixed to mono and
// cut into cycles of its declared frame size (2048 when it declares none).
// Errors: the decoder's texts and "too short".
std::expected<ks_engine::machines::SharedWavetable, std::string> load_wavetable_file(const std::filesystem::path& path);

}  // namespace kestruneplayer::machines
