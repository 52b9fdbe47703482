#pragma once
// The file that keeps the directory's claims between runs: each code with
// the SHA-256 of its secret (never the secret itself), when it was last
// announced and whether its station stayed on the air (then it is kept a
// day after that announce; files of earlier runs said "came_back").
//
//   {"claims":[{"code":"G3F8X-1IA8G","hash":"<64 hex digits>","last":<unix seconds>,
//               "settled":true}, ...]}
//
// It is replaced whole (written beside it, flushed and renamed over it),
// readable by its owner only.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "server/radio/directory.hpp"

namespace ks_server::radio {

// Far more than the claims of the largest directory.
inline constexpr std::size_t LARGEST_CLAIMS_FILE = 16u << 20;

// The claims in the file; none when there is no file. An entry that can't be
// read is left out; a file that isn't a claims file is an error.
std::expected<std::vector<Claim>, std::string> read_claims(const std::filesystem::path& path);
std::expected<void, std::string> write_claims(const std::filesystem::path& path,
                                              const std::vector<Claim>& claims);

}  // namespace ks_server::radio
