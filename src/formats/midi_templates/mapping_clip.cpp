/*
 * Turns copied MIDI mappings into clipboard text and back, and settles what a copy takes and what
 * a paste adds. `copied_items` builds the list from the selected rows, `clip_text` lays it out as
 * JSON, and `pasted_items` reads text back through `read_clip`, which hands each array element to
 * `read_item`. The record codecs do the work inside an item; the code here handles just the array
 * and the one-key object around each record. Nothing is kept between calls, so the caller holds
 * the copy that `pasted_items` falls back on.
 */
#include "formats/midi_templates/mapping_clip.hpp"

#include <algorithm>

#include "core/json/codec.hpp"
#include "core/json/writer.hpp"

namespace ks_formats::midi_templates {

namespace {

using ks_core::json::Codec;
using ks_core::json::Error;
using ks_core::json::Status;
using ks_core::json::Value;
using ks_core::json::Writer;
using ks_core::settings::MidiMapping;
using ks_core::settings::MidiOutMapping;

constexpr std::string_view CLIP_NAMES[] = {"in", "out"};

// Refuses in the same order and with the same wording as `read_tagged` in tagged_json.hpp, so a
// change to one belongs in the other. `out` is assigned only once the whole record has been read.
Status read_item(const Value& v, MappingClip& out) {
    if (v.is_string()) {
        // Both variants carry a record, so no bare string is an item: "in" is refused for its
        // missing data, "foo" as an unknown name.
        if (v.text != "in" && v.text != "out")
            return std::unexpected(Error::unknown_variant(v.text, CLIP_NAMES, v.end));
        return std::unexpected(Error::invalid_type("unit variant", "newtype variant", v.end));
    }
    if (!v.is_object()) return std::unexpected(Error::invalid_type(v, "enum MappingClip"));
    if (v.members.empty())
        return std::unexpected(Error::custom("wanted exactly 1 element, found 0 elements", v.end));
    if (v.members.size() > 1)
        return std::unexpected(
            Error::custom("wanted exactly 1 element, more than 1 element", v.members[1].key_end));
    const auto& m = v.members.front();
    if (m.key == "in") {
        MidiMapping in;
        if (auto r = Codec<MidiMapping>::read(m.value, in); !r) return r;
        out = std::move(in);
        return {};
    }
    if (m.key == "out") {
        MidiOutMapping o;
        if (auto r = Codec<MidiOutMapping>::read(m.value, o); !r) return r;
        out = std::move(o);
        return {};
    }
    return std::unexpected(Error::unknown_variant(m.key, CLIP_NAMES, m.key_end));
}

// The result is ascending without repeats: {4, 1, 4} gives {1, 4}. `std::unique` drops only
// neighbouring equals, hence the sort first.
std::vector<std::size_t> sorted_unique(std::span<const std::size_t> indexes) {
    std::vector<std::size_t> out(indexes.begin(), indexes.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace

std::string clip_text(std::span<const MappingClip> items) {
    Writer w;
    w.begin_array();
    for (const MappingClip& item : items) {
        w.begin_object();
        // The else branch relies on the variant having just two alternatives; with a third,
        // `std::get` would throw there.
        if (const auto* in = std::get_if<MidiMapping>(&item)) {
            w.key("in");
            Codec<MidiMapping>::write(w, *in);
        } else {
            w.key("out");
            Codec<MidiOutMapping>::write(w, std::get<MidiOutMapping>(item));
        }
        w.end_object();
    }
    w.end_array();
    return w.take();
}

std::expected<std::vector<MappingClip>, Error> read_clip(std::string_view text) {
    auto v = ks_core::json::parse(text);
    if (!v) return std::unexpected(std::move(v.error()));
    if (!v->is_array()) return std::unexpected(Error::invalid_type(*v, "a sequence"));
    std::vector<MappingClip> items;
    items.reserve(v->items.size());
    for (const Value& item : v->items) {
        MappingClip clip;
        // One bad item refuses the whole list, and the items already read are dropped with it.
        if (auto r = read_item(item, clip); !r) return std::unexpected(std::move(r.error()));
        items.push_back(std::move(clip));
    }
    return items;
}

std::vector<MappingClip> copied_items(std::span<const MidiMapping> inputs,
                                      std::span<const std::size_t> selected_inputs,
                                      std::span<const MidiOutMapping> outputs,
                                      std::span<const std::size_t> selected_outputs) {
    std::vector<MappingClip> items;
    // With three inputs and rows {2, 0, 2, 7} selected, this takes inputs 0 and 2; 7 fails the
    // bounds check.
    for (std::size_t i : sorted_unique(selected_inputs))
        if (i < inputs.size()) items.emplace_back(inputs[i]);
    for (std::size_t i : sorted_unique(selected_outputs))
        if (i < outputs.size()) items.emplace_back(outputs[i]);
    return items;
}

std::vector<MappingClip> pasted_items(std::string_view text,
                                      std::span<const MappingClip> own_copy) {
    auto items = read_clip(text);
    // An empty array is a successful read, so "[]" ends here with no items and does not reach the
    // fallback. The reason for a failed read is dropped.
    if (items) return std::move(*items);
    return {own_copy.begin(), own_copy.end()};
}

}  // namespace ks_formats::midi_templates
