#pragma once
// Downloading a newer build and putting it in place of the running program:
// the build is streamed to "<program>.new" beside it (hashed as it
// arrives), checked against the signed size and SHA-256 and for being a
// program for this computer, given the program's mode and moved over the
// program in one rename. Any failure removes the new file and leaves the
// running program as it was. Blocks: runs on the update thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/web/web.hpp"
#include "formats/update/manifest.hpp"

namespace kestruneplayer::update {

// The most a build may be.
inline constexpr std::uint64_t BUILD_LIMIT = 209'715'200;

// Bytes received so far and the length the server announced (0: none).
using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

std::string save_error(std::error_code error);
std::string put_in_place_error(std::error_code error);

// True when `head` (the file's first bytes) starts an ELF executable for
// this computer's processor.
bool is_program_for_this_computer(std::string_view head);

// Fetches the manifest's build (its url joined to `manifest_address`),
// checks it and puts it in place of `program`. Progress is reported at most
// every 250 ms and once the announced length is reached.
std::expected<void, std::string> download_and_install(const ks_formats::update::Manifest& manifest,
                                                      std::string_view manifest_address,
                                                      const std::filesystem::path& program,
                                                      const DownloadProgress& progress,
                                                      const ks_core::web::Options* web = nullptr);

}  // namespace kestruneplayer::update
