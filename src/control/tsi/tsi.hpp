#pragma once
// Reader of Traktor controller-mapping files (.tsi): an XML settings
// document whose entry "DeviceIO.Config.Controller" holds, as Base64, a tree
// of tagged chunks with the devices, their controls and their mappings.
//
// Pure: the caller passes the file's text; nothing is kept. Every read is
// bounds-checked; the XML reader expands no external entity (it reads no
// DTD at all).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ks_control::tsi {

struct TsiMapping {
    std::string control;  // Traktor's name of the MIDI control (Ch01.CC.012)
    std::string comment;
    std::uint32_t condition1 = 0;
    std::uint32_t condition2 = 0;
    std::uint32_t command = 0;
    std::int32_t assignment = -1;
    std::uint32_t interaction = 0;
    std::uint32_t control_type = 0;
    std::uint32_t encoder_mode = 0;
    std::array<std::uint8_t, 4> value{};  // the four bytes as in the file
    std::uint32_t out_low = 0;
    std::uint32_t out_high = 127;
    bool is_output = false;
    bool invert = false;

    // The value word read big-endian as a number: a signed integer when its
    // magnitude is below 2^24, else an IEEE single.
    double value_number() const;
};

struct TsiDevice {
    std::string name;
    std::string comment;
    std::string in_port;
    std::string out_port;
    std::vector<TsiMapping> mappings;
};

enum class TsiControlKind : std::uint8_t { Cc, Note, PitchBend };

struct TsiControl {
    std::uint8_t channel = 0;  // 0..15
    TsiControlKind kind = TsiControlKind::Cc;
    std::uint8_t number = 0;

    bool operator==(const TsiControl&) const = default;
};

// The devices of the file in file order, or a one-line error text.
std::expected<std::vector<TsiDevice>, std::string> import_tsi(std::string_view text);

// "Ch01.CC.012", "Ch16.Note.C#4", "Ch02.PitchBend" (a "+"-joined prefix is
// dropped); none when the name is not one of these.
std::optional<TsiControl> parse_control_name(std::string_view name);

// The lenient Base64 of the file (standard and URL-safe alphabets, white
// space skipped, the first "=" ends the data); none on any other byte.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// The chunk tree alone (what the Base64 decodes to).
std::expected<std::vector<TsiDevice>, std::string> read_mapping_data(
    std::span<const std::uint8_t> data);

}  // namespace ks_control::tsi
