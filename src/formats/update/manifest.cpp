/*
 * Reads the two JSON records of an update into their structs by way of constexpr tables that pair
 * each key with a member and say whether it is required. Both from_json functions pass their table
 * to read_object, which leaves the parsing to the shared document reader.
 */
#include "formats/update/manifest.hpp"

#include "core/json/codec.hpp"

namespace ks_formats::update {

namespace {

using ks_core::json::Field;
using ks_core::json::field;
using ks_core::json::RecordShape;

// Neither key is required, so an unsigned document still reads; read_manifest tests both optionals
// and refuses it there.
constexpr Field<Envelope> ENVELOPE_FIELDS[] = {
    field<Envelope, &Envelope::signed_text>("signed", false),
    field<Envelope, &Envelope::signature>("signature", false),
};

constexpr Field<Manifest> MANIFEST_FIELDS[] = {
    field<Manifest, &Manifest::version>("version", true),
    field<Manifest, &Manifest::url>("url", false),
    field<Manifest, &Manifest::size>("size", true),
    field<Manifest, &Manifest::sha256>("sha256", true),
    field<Manifest, &Manifest::notes>("notes", false),
    field<Manifest, &Manifest::date>("date", false),
};

// T and N come from the table, so a new key needs a row and no count.
template <class T, std::size_t N>
std::expected<T, ks_core::json::Error> read_object(std::string_view text, std::string_view expected,
                                                   const Field<T> (&fields)[N]) {
    return ks_core::json::read_document(text, RecordShape{expected, false}, fields);
}

}  // namespace

std::expected<Envelope, ks_core::json::Error> Envelope::from_json(std::string_view text) {
    return read_object(text, "struct Envelope", ENVELOPE_FIELDS);
}

std::expected<Manifest, ks_core::json::Error> Manifest::from_json(std::string_view text) {
    return read_object(text, "struct Manifest", MANIFEST_FIELDS);
}

}  // namespace ks_formats::update
