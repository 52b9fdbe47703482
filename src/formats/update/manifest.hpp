#pragma once
// The records of update.json: the envelope, which carries the manifest as a
// JSON text together with a signature over exactly that text, and the
// manifest of the offered build. Only the reading is here; the update check
// must verify the signature over `signed_text` before it reads the manifest
// from it, and must treat an envelope without both texts as unsigned (a bare
// manifest served without an envelope reads as an envelope with neither).
//
// Both readers are strict: white space only around the object, keys matched
// exactly, unknown keys skipped, a key given twice refused, a value of the
// wrong JSON type refused.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/error.hpp"

namespace ks_formats::update {

struct Envelope {
    std::optional<std::string> signed_text;  // key "signed": the manifest's JSON text
    std::optional<std::string> signature;    // key "signature": 128 hexadecimal digits

    static std::expected<Envelope, ks_core::json::Error> from_json(std::string_view text);

    bool operator==(const Envelope&) const = default;
};

struct Manifest {
    std::string version;     // required
    std::string url;         // empty when missing
    std::uint64_t size = 0;  // required: the download's length in bytes, exact to 2^64 - 1
    std::string sha256;      // required: 64 hexadecimal digits
    std::optional<std::string> notes;
    std::optional<std::string> date;

    static std::expected<Manifest, ks_core::json::Error> from_json(std::string_view text);

    bool operator==(const Manifest&) const = default;
};

}  // namespace ks_formats::update
