/*
 * Works out pad page edits as plain functions on the values passed in, keeping no state: picking a
 * free control number, making or copying a page and rewriting an address.
 */
#include "app/midi_editor/pad_layout.hpp"

#include <array>

namespace kestruneplayer::midi_editor {

using namespace ks_core::settings;

namespace {

// Pads draw from one pool of numbers and all the other kinds share a second one, so a pad and
// another control may have the same number.
bool is_note_class(PadKind kind) { return kind == PadKind::Pad; }

}  // namespace

std::uint8_t next_pad_number(const std::vector<PadPage>& pages, const PadPage& working, PadKind kind) {
    std::array<bool, 128> taken{};
    const auto note = [&](const PadPage& page) {
        // The range check comes before the index: a stored number of 128 or more would write past
        // the array.
        for (const PadControl& c : page.controls)
            if (is_note_class(c.kind) == is_note_class(kind) && c.number < 128) taken[c.number] = true;
    };
    for (const PadPage& page : pages) note(page);
    note(working);
    // With 36, 37 and 39 taken, a new pad gets 38. Pads never get a number below 36, even when
    // those are free, and 0 lies outside both ranges, so it can only mean that none is left.
    for (unsigned n = is_note_class(kind) ? 36 : 1; n <= 127; ++n)
        if (!taken[n]) return static_cast<std::uint8_t>(n);
    return 0;
}

PadPage new_pad_page(std::string name) {
    PadPage page;
    page.name = std::move(name);
    page.cols = 4;
    return page;
}

void duplicate_pad_page(std::vector<PadPage>& pages, std::size_t index) {
    if (index >= pages.size()) return;
    PadPage copy = pages[index];
    copy.name += " 2";
    pages.insert(pages.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::move(copy));
}

std::string pad_address(std::string_view remote_address) {
    std::string out(remote_address);
    // An address without the marker comes back unchanged.
    if (const auto at = out.find("/?k="); at != std::string::npos) out.replace(at, 4, "/pad?k=");
    return out;
}

}  // namespace kestruneplayer::midi_editor
