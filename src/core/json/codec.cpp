/*
 * Turns parsed Values into numbers, strings and booleans, and builds the errors for records of the
 * wrong shape. Each reader goes by the kind the parser gave the value and writes its output only
 * on success. The integer readers work at 64 bits with limits given by the caller, so the narrower
 * Codec types share them and narrow the result afterwards. The detail functions serve read_record.
 */
#include "core/json/codec.hpp"

#include <limits>
#include <unordered_set>

#include "core/text.hpp"

namespace ks_core::json {

Status read_u64(const Value& v, std::uint64_t& out, std::uint64_t max, std::string_view type) {
    switch (v.kind) {
        case Kind::Unsigned:
            if (v.unsigned_number > max) return std::unexpected(Error::invalid_value(v, type));
            out = v.unsigned_number;
            return {};
        case Kind::Negative:
            // "-0" is zero; any other negative number is out of range.
            if (v.negative_number != 0) return std::unexpected(Error::invalid_value(v, type));
            out = 0;
            return {};
        default:
            return std::unexpected(Error::invalid_type(v, type));
    }
}

Status read_i64(const Value& v, std::int64_t& out, std::int64_t min, std::int64_t max,
                std::string_view type) {
    switch (v.kind) {
        case Kind::Unsigned:
            // max must not be negative, or the cast would make it a huge limit. For i8 it is 127,
            // so 128 is refused before the caller narrows the result.
            if (v.unsigned_number > static_cast<std::uint64_t>(max))
                return std::unexpected(Error::invalid_value(v, type));
            out = static_cast<std::int64_t>(v.unsigned_number);
            return {};
        case Kind::Negative:
            // Only min is tested, as the parser files no number above zero under this kind; "-0"
            // passes as 0.
            if (v.negative_number < min) return std::unexpected(Error::invalid_value(v, type));
            out = v.negative_number;
            return {};
        default:
            return std::unexpected(Error::invalid_type(v, type));
    }
}

Status Codec<bool>::read(const Value& v, bool& out) {
    if (v.kind != Kind::Boolean) return std::unexpected(Error::invalid_type(v, "a boolean"));
    out = v.boolean;
    return {};
}

Status Codec<std::string>::read(const Value& v, std::string& out) {
    if (!v.is_string()) return std::unexpected(Error::invalid_type(v, "a string"));
    out = v.text;
    return {};
}

Status Codec<float>::read(const Value& v, float& out) {
    switch (v.kind) {
        case Kind::Unsigned:
            out = static_cast<float>(v.unsigned_number);
            return {};
        case Kind::Negative:
            out = static_cast<float>(v.negative_number);
            return {};
        case Kind::Float: {
            // Beyond the float range the nearest finite float, so that what
            // reads can always be written again.
            constexpr double max = std::numeric_limits<float>::max();
            const double d = v.float_number;
            // The clamp comes before the cast because converting a double beyond the float range
            // is undefined: 1e39 gives the largest float, -1e39 the lowest.
            out = d > max    ? std::numeric_limits<float>::max()
                  : d < -max ? std::numeric_limits<float>::lowest()
                             : static_cast<float>(d);
            return {};
        }
        default:
            return std::unexpected(Error::invalid_type(v, "f32"));
    }
}

Status Codec<double>::read(const Value& v, double& out) {
    switch (v.kind) {
        case Kind::Unsigned:
            out = static_cast<double>(v.unsigned_number);
            return {};
        case Kind::Negative:
            out = static_cast<double>(v.negative_number);
            return {};
        case Kind::Float:
            out = v.float_number;
            return {};
        default:
            return std::unexpected(Error::invalid_type(v, "f64"));
    }
}

namespace detail {

const Member* first_repeated_key(const Value& object) {
    if (object.members.size() < 2) return nullptr;
    // The set holds views of the keys in object, so no key is copied. insert fails at the second
    // occurrence: for a, b, a the third member is returned, which places the error at the repeat.
    std::unordered_set<std::string_view> keys;
    keys.reserve(object.members.size());
    for (const Member& m : object.members)
        if (!keys.insert(m.key).second) return &m;
    return nullptr;
}

Status not_a_record(const Value& v, const RecordShape& shape) {
    return std::unexpected(Error::invalid_type(v, shape.expected));
}

// No element stands where the missing one should be, so the error is placed at the end of the
// array.
Status too_short(const Value& v, const RecordShape& shape, std::size_t fields) {
    const std::string expected =
        text::tr("{record} with {n} elements", {{"record", shape.expected}, {"n", fields}});
    return std::unexpected(Error::invalid_length(v.items.size(), expected, v.end));
}

// fields must be less than the number of items, since it indexes the first surplus one: with 3
// fields and 5 items the error reports 5 and points to the end of items[3].
Status too_long(const Value& v, std::size_t fields) {
    return std::unexpected(Error::invalid_length(
        v.items.size(), text::translate("fewer elements in array"), v.items[fields].end));
}

}  // namespace detail

}  // namespace ks_core::json
