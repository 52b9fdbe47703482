#pragma once
// Writing values the program owns (BPM and key, edited fields) into the tags
// of the user's audio files. Every write goes to an exclusive copy beside the
// file, is read back, the decoded audio of copy and file must hash the same,
// and only then does the copy replace the file (keeping its mode and owner).
// A file its owner made read-only, or one with several hard links (which the
// copy would part), is not written.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "library/tags/marks.hpp"
#include "library/tags/meta.hpp"
#include "library/tags/tag_error.hpp"

namespace ks_library::tags {

using marks::FileKind;

template <typename T>
using TagResult = std::expected<T, TagError>;

// A file read through the tag reader: its kind, tags and audio properties.
class TaggedFile {
public:
    struct Impl;
    explicit TaggedFile(std::unique_ptr<Impl> impl);
    TaggedFile(TaggedFile&&) noexcept;
    TaggedFile& operator=(TaggedFile&&) noexcept;
    ~TaggedFile();

    FileKind kind() const;
    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// Opens and reads a file (kind from its content; up to 1024 bytes of junk
// skipped before MPEG audio). Only regular files are read.
TagResult<TaggedFile> read_tagged_file(const std::filesystem::path& path);

struct BpmKey {
    std::optional<std::string> bpm;
    std::optional<std::string> key;
    bool operator==(const BpmKey&) const = default;
};
TagResult<BpmKey> read_bpm_key(const std::filesystem::path& path);

struct BpmCompare {
    enum class Kind : std::uint8_t { Absent, Same, Differs };
    Kind kind = Kind::Absent;
    std::string file_text;  // Differs only
    bool operator==(const BpmCompare&) const = default;
};
BpmCompare bpm_differs(const std::optional<std::string>& file_bpm, double bpm);

// 0-11 C..B major, 12-23 C..B minor.
std::optional<std::uint8_t> parse_key(std::string_view text);
std::optional<std::uint8_t> parse_key_text(std::string_view text);

// FNV-1a (64 bits) over the little-endian bytes of every decoded f32 sample.
TagResult<std::uint64_t> audio_fingerprint(const std::filesystem::path& path);

// "." + name + ".kstmp" beside the file.
std::filesystem::path temp_path(const std::filesystem::path& path);

TagResult<void> save_bpm_key(const std::filesystem::path& path, bool write_bpm, double bpm,
                             const std::optional<std::string>& key);
TagResult<void> save_field(const std::filesystem::path& path, meta::TagField field, std::string_view text);

// The embedded front cover (else the first picture) of the chosen tag.
std::optional<std::vector<std::uint8_t>> read_cover(const std::filesystem::path& path);

// "None" or Some("text") with quotes and backslashes escaped.
std::string debug_text(const std::optional<std::string>& text);

}  // namespace ks_library::tags
