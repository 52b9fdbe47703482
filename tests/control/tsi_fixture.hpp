/*
 * Builds mapping data from the inside out, as byte vectors that are nested into tagged chunks.
 * Controls and mappings given as specs become a device, devices go into the DIOM chunk, and that
 * is turned into base64 and set as an attribute value in a small XML file. The functions keep no
 * state and return new buffers, so a test can stop at any layer and damage it there. The flag for
 * the size convention has to be handed to each layer alike, or one tree would mix both.
 */
#pragma once
// Builds Traktor mapping data for tests: chunks, texts and whole .tsi files.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tsi_fixture {

using Bytes = std::vector<std::uint8_t>;

// Most significant byte first: 2548 (0x09F4) is written as 00 00 09 F4.
inline void u32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
inline Bytes word(std::uint32_t v) {
    Bytes b;
    u32(b, v);
    return b;
}
// ASCII text as a count of UTF-16 units and the units.
inline Bytes text(std::u16string_view t) {
    // The count is in units and not in bytes, and no terminator follows: "Pad" is 00 00 00 03,
    // then 00 50 00 61 00 64.
    Bytes b;
    u32(b, static_cast<std::uint32_t>(t.size()));
    for (char16_t c : t) {
        b.push_back(static_cast<std::uint8_t>(c >> 8));
        b.push_back(static_cast<std::uint8_t>(c));
    }
    return b;
}
// The list holds copies of its parts, so a caller may pass a buffer and assign the result back to
// it, as in b = cat({b, x}).
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}
// A chunk; `inclusive`: its size counts the 8 header bytes.
inline Bytes chunk(const char* tag, const Bytes& body, bool inclusive = false) {
    // Exactly four characters are read from the tag, so a shorter string would be read past its
    // end.
    Bytes b(tag, tag + 4);
    u32(b, static_cast<std::uint32_t>(body.size() + (inclusive ? 8 : 0)));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Tests fill this by position, so moving a field changes their meaning without a compile error
// where the types agree. The binding refers to a ControlSpec with the same number; one that
// matches none gives a mapping without a control.
struct MappingSpec {
    std::uint32_t binding;
    bool output;
    std::uint32_t command;
    std::uint32_t interaction = 1;
    std::int32_t assignment = 0;
    std::uint32_t value = 0;
    std::u16string comment;
    std::uint32_t condition1 = 0;
    std::uint32_t condition2 = 0;
    std::uint32_t out_low = 0;
    std::uint32_t out_high = 127;
    std::uint32_t invert = 0;
};

// The reader finds fields by their place, so the zero words between them must stay. The value is
// the twelfth word; after it comes the comment, whose length shifts all that follows. With an
// empty comment the body is 48 + 4 + 52 = 104 bytes.
inline Bytes cmad(const MappingSpec& m, bool inc) {
    Bytes b;
    u32(b, 4);  // kind word
    u32(b, 0);
    u32(b, m.interaction);
    u32(b, static_cast<std::uint32_t>(m.assignment));
    u32(b, 0);
    u32(b, 0);
    for (int i = 0; i < 5; ++i) u32(b, 0);
    u32(b, m.value);
    b = cat({b, text(m.comment)});
    u32(b, m.condition1);
    u32(b, 0);
    u32(b, 0);
    u32(b, m.condition2);
    for (int i = 0; i < 6; ++i) u32(b, 0);
    u32(b, m.out_low);
    u32(b, m.out_high);
    u32(b, m.invert);
    return chunk("CMAD", b, inc);
}

inline Bytes cmai(const MappingSpec& m, bool inc) {
    return chunk("CMAI", cat({word(m.binding), word(m.output ? 1 : 0), word(m.command), cmad(m, inc)}),
                 inc);
}

struct ControlSpec {
    std::uint32_t binding;
    std::u16string name;
    std::uint32_t type = 0;
    std::uint32_t encoder = 0;
};

inline Bytes device(std::u16string name, std::u16string in, std::u16string out,
                    const std::vector<ControlSpec>& controls, const std::vector<MappingSpec>& maps,
                    bool inc) {
    Bytes defs, binds, items;
    // Each control is split over two lists: DCDT holds its type and encoder mode under its name,
    // DCBM ties the binding number to that name. A mapping reaches its control's type only through
    // both.
    for (const ControlSpec& c : controls) {
        defs = cat({defs, chunk("DCDT", cat({text(c.name), word(c.type), word(0), word(c.encoder), word(0)}), inc)});
        binds = cat({binds, chunk("DCBM", cat({word(c.binding), text(c.name)}), inc)});
    }
    for (const MappingSpec& m : maps) items = cat({items, cmai(m, inc)});
    // The word in front of a list stays 0 however many items follow, here and in the lists below,
    // and the tests still expect the items to be read.
    const Bytes dddc = chunk("DDDC", chunk("DDCI", cat({word(0), defs}), inc), inc);
    // The tag DCBM is used twice, for the list and for each entry in it.
    const Bytes ddcb = chunk("DDCB", cat({chunk("DCBM", cat({word(0), binds}), inc),
                                          chunk("CMAS", cat({word(0), items}), inc)}),
                             inc);
    const Bytes ddat = chunk("DDAT", cat({chunk("DDIC", text(u"a comment"), inc),
                                          chunk("DDPT", cat({text(in), text(out)}), inc), dddc, ddcb}),
                             inc);
    return chunk("DEVI", cat({text(name), ddat}), inc);
}

inline Bytes diom(const std::vector<Bytes>& devices, bool inc) {
    Bytes devs = word(0);
    for (const Bytes& d : devices) devs = cat({devs, d});
    const Bytes body = cat({chunk("DIOI", word(1), inc), chunk("DEVS", devs, inc)});
    return chunk("DIOM", body, inc);
}

inline std::string base64(const Bytes& b) {
    static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for an empty buffer. The bytes
    // "DIOM" give one full group, "RElP", and the one left over gives "TQ==".
    for (; i + 2 < b.size(); i += 3) {
        const std::uint32_t v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += A[(v >> s) & 63];
    }
    if (i + 1 == b.size()) {
        const std::uint32_t v = b[i] << 16;
        out += A[(v >> 18) & 63];
        out += A[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == b.size()) {
        const std::uint32_t v = (b[i] << 16) | (b[i + 1] << 8);
        out += A[(v >> 18) & 63];
        out += A[(v >> 12) & 63];
        out += A[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

inline std::string tsi_file(const std::string& value) {
    // The value is put in unescaped, so it must not hold quotes or other XML markup. The unrelated
    // entry in front makes the reader choose by name.
    return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
           "<NIXML><TraktorSettings>\n"
           "<Entry Name=\"Browser.Dir.Root\" Type=\"3\" Value=\"/music\"></Entry>\n"
           "<Entry Name=\"DeviceIO.Config.Controller\" Type=\"3\" Value=\"" +
           value + "\"></Entry>\n</TraktorSettings></NIXML>\n";
}

}  // namespace tsi_fixture
