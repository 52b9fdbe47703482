/*
 * Unpacks a mapping file in layers: XML text, the base64 value of one entry, nested tagged chunks,
 * and at last a list of devices with their mappings. import_tsi drives the first two layers and
 * hands the bytes to read_mapping_data, which descends through read_devi, read_ddat and read_cmad,
 * each given a Cursor limited to its own chunk. A read that fails returns false all the way up, so
 * damaged data gives one error and no partial list. Mappings refer to their controls by number, so
 * names are filled in only after a device's chunks are read. parse_control_name is a separate step
 * that splits such a name into channel, kind and number.
 */
#include "control/tsi/tsi.hpp"

#include <bit>
#include <cstring>

#include <pugixml.hpp>

#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace ks_control::tsi {

namespace {

const char* const TOO_SOON = "the mapping data ends too soon";

// Holds offsets into the whole data rather than a copy of the body, so it is of use only together
// with that data.
struct Chunk {
    char tag[4];
    std::size_t body = 0;  // offset of the body in the data
    std::size_t size = 0;  // length of the body
    // The tag has no terminating zero, hence memcmp; `t` must have at least four characters.
    bool is(const char* t) const { return std::memcmp(tag, t, 4) == 0; }
};

// A read position inside one body of the data.
class Cursor {
  public:
    // The bounds aren't checked here: callers must pass pos <= end <= data.size(), which every
    // read then preserves. The span doesn't own the bytes, so the data must outlive the cursor.
    Cursor(std::span<const std::uint8_t> data, std::size_t pos, std::size_t end, bool inclusive)
        : data_(data), pos_(pos), end_(end), inclusive_(inclusive) {}
    // Gives a separate cursor over the chunk's body. read_chunk has already moved this one past
    // that body, so reading the child doesn't disturb the walk over its siblings.
    Cursor body(const Chunk& c) const { return {data_, c.body, c.body + c.size, inclusive_}; }
    bool at_end() const { return pos_ >= end_; }
    // Unsigned, so it relies on pos_ never passing end_.
    std::size_t left() const { return end_ - pos_; }

    bool read_word(std::array<std::uint8_t, 4>& out) {
        if (left() < 4) return false;
        std::memcpy(out.data(), data_.data() + pos_, 4);
        pos_ += 4;
        return true;
    }
    bool read_u32_be(std::uint32_t& out) {
        std::array<std::uint8_t, 4> w;
        if (!read_word(w)) return false;
        out = (std::uint32_t{w[0]} << 24) | (std::uint32_t{w[1]} << 16) | (std::uint32_t{w[2]} << 8) |
              w[3];
        return true;
    }
    bool skip(std::size_t n) {
        // Comparing with what is left, instead of adding to pos_ first, leaves no sum that could
        // overflow.
        if (left() < n) return false;
        pos_ += n;
        return true;
    }
    // Reads a big-endian count of 16-bit units, then the units, and writes them as UTF-8. On
    // failure the count may already be consumed, so the caller has to give up on this cursor.
    bool read_utf16_string(std::string& out) {
        std::uint32_t count = 0;
        if (!read_u32_be(count)) return false;
        out.clear();
        // A zero count, or one with the top bit set, stands for an empty string and is a success;
        // just the four count bytes are used up.
        if (count == 0 || (count & 0x8000'0000u)) return true;
        // Halving what is left avoids doubling the count, and guarantees that the loop below stays
        // inside the body.
        if (left() / 2 < count) return false;
        const std::uint8_t* p = data_.data() + pos_;
        for (std::uint32_t i = 0; i < count; ++i) {
            char32_t u = static_cast<char32_t>((p[2 * i] << 8) | p[2 * i + 1]);
            // A high surrogate joins the low one after it: D83D DE00 gives 0x10000 + 0xF400 +
            // 0x200 = 0x1F600. The test of i + 1 keeps the look ahead within the string.
            if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
                const char32_t lo = static_cast<char32_t>((p[2 * i + 2] << 8) | p[2 * i + 3]);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    ks_core::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                    ++i;
                    continue;
                }
            }
            // A surrogate without its partner has no valid UTF-8 form, so the replacement
            // character takes its place.
            if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
            ks_core::append_utf8(out, u);
        }
        pos_ += std::size_t{count} * 2;
        return true;
    }
    // Reads the eight-byte header and steps over the body, recording where it lies. A body that
    // would reach beyond this cursor's end is a failure, so a child never extends past its parent.
    bool read_chunk(Chunk& c) {
        if (left() < 8) return false;
        std::memcpy(c.tag, data_.data() + pos_, 4);
        pos_ += 4;
        std::uint32_t size = 0;
        // The result needs no test: eight bytes were available above.
        read_u32_be(size);
        if (size & 0x8000'0000u) size = 0;
        std::size_t len = size;
        // When sizes include the header, a size of 20 means a body of 12 bytes. Anything under 8
        // becomes an empty body, as the subtraction would wrap round to a huge length.
        if (inclusive_) len = size < 8 ? 0 : size - 8;
        if (len > left()) return false;
        c.body = pos_;
        c.size = len;
        pos_ += len;
        return true;
    }
    // The chunks must fill the body exactly; one to seven stray bytes at the end make it fail.
    // Each header takes eight bytes, so the loop ends even when every body is empty.
    bool read_chunk_list(std::vector<Chunk>& out) {
        out.clear();
        while (!at_end()) {
            Chunk c;
            if (!read_chunk(c)) return false;
            out.push_back(c);
        }
        return true;
    }

  private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_;
    std::size_t end_;
    // Whether chunk sizes count their own header; body() passes it on, so one data block is read
    // by one rule throughout.
    bool inclusive_;
};

struct Binding {
    std::uint32_t number;
    std::string name;
};
struct Definition {
    std::string name;
    std::uint32_t control_type;
    std::uint32_t encoder_mode;
};
// A mapping whose control is known only by its binding number. It waits in this form because the
// binding may come later in the data.
struct Pending {
    TsiMapping mapping;
    std::uint32_t binding;
};

// The fields have fixed places, so the order of reads and the widths of the skips are the format
// itself; changing one shifts everything after it. Bytes left over at the end are ignored.
bool read_cmad(Cursor c, TsiMapping& m) {
    std::uint32_t kind = 0, word = 0;
    if (!c.read_u32_be(kind) || !c.skip(4) || !c.read_u32_be(m.interaction) || !c.read_u32_be(word))
        return false;
    m.assignment = static_cast<std::int32_t>(word);
    // The value stays as four raw bytes here, since value_number decides later whether they are an
    // integer or a float.
    if (!c.skip(8 + 20) || !c.read_word(m.value) || !c.read_utf16_string(m.comment)) return false;
    if (!c.read_u32_be(m.condition1) || !c.skip(8) || !c.read_u32_be(m.condition2) || !c.skip(24) ||
        !c.read_u32_be(m.out_low) || !c.read_u32_be(m.out_high))
        return false;
    // The flag is optional: with kind 2, or when the body ends here, m.invert keeps the value it
    // had.
    if (kind != 2 && !c.at_end()) {
        std::uint32_t inv = 0;
        if (!c.read_u32_be(inv)) return false;
        m.invert = inv != 0;
    }
    return true;
}

// Adds to the three lists without clearing them, so several DDAT chunks of one device build up
// together. Chunks with other tags are passed over.
bool read_ddat(Cursor c, TsiDevice& dev, std::vector<Binding>& bindings,
               std::vector<Definition>& defs, std::vector<Pending>& maps) {
    std::vector<Chunk> kids;
    if (!c.read_chunk_list(kids)) return false;
    for (const Chunk& k : kids) {
        Cursor b = c.body(k);
        if (k.is("DDIC")) {
            if (!b.read_utf16_string(dev.comment)) return false;
        } else if (k.is("DDPT")) {
            std::string in, out;
            // Both names are read before either is stored, so the device never gets only one of
            // them.
            if (!b.read_utf16_string(in) || !b.read_utf16_string(out)) return false;
            dev.in_port = std::move(in);
            dev.out_port = std::move(out);
        } else if (k.is("DDDC") || k.is("DDCB")) {
            // Both chunks have the same shape, groups that hold four bytes and then a list of
            // items, so one loop reads them and this flag tells which items count.
            const bool defs_chunk = k.is("DDDC");
            std::vector<Chunk> groups;
            if (!b.read_chunk_list(groups)) return false;
            for (const Chunk& g : groups) {
                Cursor gb = b.body(g);
                std::vector<Chunk> items;
                if (!gb.skip(4) || !gb.read_chunk_list(items)) return false;
                for (const Chunk& it : items) {
                    Cursor ib = gb.body(it);
                    if (defs_chunk && it.is("DCDT")) {
                        Definition d{};
                        if (!ib.read_utf16_string(d.name) || !ib.read_u32_be(d.control_type) ||
                            !ib.skip(4) || !ib.read_u32_be(d.encoder_mode) || !ib.skip(4))
                            return false;
                        defs.push_back(std::move(d));
                    } else if (!defs_chunk && g.is("DCBM") && it.is("DCBM")) {
                        Binding bd{};
                        if (!ib.read_u32_be(bd.number) || !ib.read_utf16_string(bd.name)) return false;
                        bindings.push_back(std::move(bd));
                    } else if (!defs_chunk && g.is("CMAS") && it.is("CMAI")) {
                        Pending p{};
                        std::uint32_t direction = 0;
                        Chunk data;
                        // The settings follow the three numbers as a nested chunk, so they are
                        // read from the same cursor.
                        if (!ib.read_u32_be(p.binding) || !ib.read_u32_be(direction) ||
                            !ib.read_u32_be(p.mapping.command) || !ib.read_chunk(data))
                            return false;
                        // Only 1 means output; every other number is taken as input.
                        p.mapping.is_output = direction == 1;
                        // A nested chunk with another tag isn't an error: the mapping is kept with
                        // its command and direction, but without the settings read_cmad would fill
                        // in.
                        if (data.is("CMAD") && !read_cmad(ib.body(data), p.mapping)) return false;
                        maps.push_back(std::move(p));
                    }
                }
            }
        }
    }
    return true;
}

bool read_devi(Cursor c, TsiDevice& dev) {
    if (!c.read_utf16_string(dev.name)) return false;
    std::vector<Chunk> kids;
    if (!c.read_chunk_list(kids)) return false;
    std::vector<Binding> bindings;
    std::vector<Definition> defs;
    std::vector<Pending> maps;
    for (const Chunk& k : kids)
        if (k.is("DDAT") && !read_ddat(c.body(k), dev, bindings, defs, maps)) return false;
    // Joins the lists by number and then by name, and moves the mappings to the device in the
    // order they were read. The first match wins in both searches, and a mapping without a match
    // is kept all the same.
    for (Pending& p : maps) {
        for (const Binding& b : bindings)
            if (b.number == p.binding) {
                p.mapping.control = b.name;
                break;
            }
        // Has to come after the search for the binding, which sets the control name compared here.
        for (const Definition& d : defs)
            if (d.name == p.mapping.control) {
                p.mapping.control_type = d.control_type;
                p.mapping.encoder_mode = d.encoder_mode;
                break;
            }
        dev.mappings.push_back(std::move(p.mapping));
    }
    return true;
}

// Accepts digits only, and leaves `out` untouched on failure. Leading zeros are fine: "007" gives
// 7.
bool parse_decimal(std::string_view s, bool allow_plus, unsigned limit, unsigned& out) {
    if (allow_plus && !s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    unsigned n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
        // Checked after every digit, so n can't overflow with the small limits in use: with 255 it
        // reaches 2559 at most before this returns.
        if (n > limit) return false;
    }
    out = n;
    return true;
}

// Finds the first "Entry" element in document order whose Name is the
// controller entry. The walk goes without recursion, so that a document of
// a million nested elements cannot exhaust the stack.
pugi::xml_node find_controller(const pugi::xml_node& root) {
    pugi::xml_node node = root.first_child();
    while (node) {
        if (node.type() == pugi::node_element) {
            if (std::strcmp(node.name(), "Entry") == 0) {
                pugi::xml_attribute name = node.attribute("Name");
                if (name && std::strcmp(name.value(), "DeviceIO.Config.Controller") == 0) return node;
            }
            if (node.first_child()) {
                node = node.first_child();
                continue;
            }
        }
        // On to the next node after `node` and its children.
        while (!node.next_sibling()) {
            // Having climbed back to the root, the walk has no nodes left to visit and the entry
            // doesn't exist.
            node = node.parent();
            if (!node || node == root) return {};
        }
        node = node.next_sibling();
    }
    return {};
}

}  // namespace

// The four bytes hold either an integer or a float, without saying which. 00 00 00 01 reads as the
// integer 1, while 3F 80 00 00 would be 1065353216, outside the range, and so becomes the float
// 1.0. The bit patterns inside the range would be extremely small or huge floats, or no number at
// all, so ordinary values don't collide.
double TsiMapping::value_number() const {
    const std::uint32_t w = (std::uint32_t{value[0]} << 24) | (std::uint32_t{value[1]} << 16) |
                            (std::uint32_t{value[2]} << 8) | value[3];
    const auto i = static_cast<std::int32_t>(w);
    if (i > -16777216 && i < 16777216) return i;
    return std::bit_cast<float>(w);
}

// Takes both the standard and the URL alphabet, skips white space, and stops at the first "=". Any
// other character rejects the whole text.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int waiting = 0;
    for (char ch : text) {
        int v;
        if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
        else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
        else if (ch == '+' || ch == '-') v = 62;
        else if (ch == '/' || ch == '_') v = 63;
        else if (ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r' || ch == ' ') continue;
        else if (ch == '=') break;
        else return std::nullopt;
        // Old bits drop off the top of the unsigned word; only the lowest `waiting` bits still
        // matter. "QUI=" brings in 16, 20 and 8, which gives the bytes 0x41 and 0x42 and leaves
        // two bits that are dropped.
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        waiting += 6;
        if (waiting >= 8) {
            waiting -= 8;
            out.push_back(static_cast<std::uint8_t>((bits >> waiting) & 0xFF));
        }
    }
    return out;
}

std::expected<std::vector<TsiDevice>, std::string> read_mapping_data(
    std::span<const std::uint8_t> data) {
    if (data.size() < 8 || std::memcmp(data.data(), "DIOM", 4) != 0)
        return std::unexpected(std::string("the controller entry isn't Traktor's mapping data"));
    const std::uint32_t top = (std::uint32_t{data[4]} << 24) | (std::uint32_t{data[5]} << 16) |
                              (std::uint32_t{data[6]} << 8) | data[7];
    // The outermost size shows which rule the data follows. With 108 bytes in all, a size of 108
    // includes the header and 100 doesn't; the answer then holds for every chunk inside.
    const bool inclusive = top == data.size();
    Cursor all(data, 0, data.size(), inclusive);
    Chunk diom;
    std::vector<Chunk> kids;
    if (!all.read_chunk(diom)) return std::unexpected(std::string(TOO_SOON));
    Cursor body = all.body(diom);
    if (!body.read_chunk_list(kids)) return std::unexpected(std::string(TOO_SOON));
    std::vector<TsiDevice> devices;
    for (const Chunk& k : kids) {
        if (!k.is("DEVS")) continue;
        Cursor devs = body.body(k);
        std::vector<Chunk> entries;
        // Four bytes stand before the list of devices and must be passed, or they would be read as
        // the start of a tag.
        if (!devs.skip(4) || !devs.read_chunk_list(entries)) return std::unexpected(std::string(TOO_SOON));
        for (const Chunk& e : entries) {
            if (!e.is("DEVI")) continue;
            TsiDevice dev;
            if (!read_devi(devs.body(e), dev)) return std::unexpected(std::string(TOO_SOON));
            devices.push_back(std::move(dev));
        }
    }
    return devices;
}

std::expected<std::vector<TsiDevice>, std::string> import_tsi(std::string_view text) {
    // The byte order mark is dropped before parsing, so the parser's offsets count from the text
    // after it.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    pugi::xml_document doc;
    // Escapes unescaped, no DOCTYPE expanded: pugixml knows only the five
    // predefined entities and character references.
    const unsigned options = pugi::parse_default & ~pugi::parse_wconv_attribute;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
    // A document broken after the controller entry still gives the entry:
    // the reader stops there, and the tree up to a parse error is kept.
    pugi::xml_node entry = find_controller(doc);
    if (!entry) {
        // The parse error is reported first, because the entry may be missing just because the
        // reader stopped before it.
        if (!parsed) return std::unexpected(std::string("not readable XML: ") + parsed.description());
        return std::unexpected(std::string(
            "no controller mappings in this file (it isn't a Traktor .tsi, or holds only settings)"));
    }
    // An error matters only if it lies no further than the start of the entry; one after that is
    // ignored in favour of the value already read.
    if (!parsed && static_cast<std::size_t>(parsed.offset) <=
                       static_cast<std::size_t>(entry.offset_debug()))
        return std::unexpected(std::string("not readable XML: ") + parsed.description());
    pugi::xml_attribute value = entry.attribute("Value");
    if (!value) return std::unexpected(std::string("the controller entry has no value"));
    const auto data = decode_base64(value.value());
    if (!data) return std::unexpected(std::string("the controller entry isn't base64"));
    return read_mapping_data(*data);
}

std::optional<TsiControl> parse_control_name(std::string_view name) {
    // Of several controls joined by "+" only the last is used: "Ch01.CC.001+Ch01.CC.033" is read
    // as "Ch01.CC.033".
    if (const auto plus = name.rfind('+'); plus != std::string_view::npos)
        name = name.substr(plus + 1);
    name = ks_core::trim_white_space(name);
    const auto dot1 = name.find('.');
    if (dot1 == std::string_view::npos) return std::nullopt;
    const std::string_view first = name.substr(0, dot1);
    std::string_view after = name.substr(dot1 + 1);
    const auto dot2 = after.find('.');
    const std::string_view second = after.substr(0, dot2);
    // Kept apart from `rest`, so that a missing third part differs from an empty one.
    const bool has_rest = dot2 != std::string_view::npos;
    const std::string_view rest = has_rest ? after.substr(dot2 + 1) : std::string_view{};

    if (!first.starts_with("Ch")) return std::nullopt;
    unsigned ch = 0;
    if (!parse_decimal(first.substr(2), true, 255, ch) || ch < 1 || ch > 16) return std::nullopt;
    TsiControl out;
    // Names count channels from 1, the result from 0: "Ch01" gives 0 and "Ch16" gives 15.
    out.channel = static_cast<std::uint8_t>(ch - 1);
    if (second == "CC") {
        unsigned n = 0;
        if (!has_rest || !parse_decimal(rest, true, 127, n)) return std::nullopt;
        out.kind = TsiControlKind::Cc;
        out.number = static_cast<std::uint8_t>(n);
        return out;
    }
    if (second == "Note") {
        if (!has_rest) return std::nullopt;
        std::size_t split = 0;
        // The note name ends at the first digit or minus sign, so "C#-1" splits into "C#" and
        // "-1".
        while (split < rest.size() && rest[split] != '-' && (rest[split] < '0' || rest[split] > '9'))
            ++split;
        const std::string_view note = rest.substr(0, split);
        std::string_view octave = rest.substr(split);
        // The position in this table is the semitone above C. Only sharps are listed, so a flat
        // such as "Db" is rejected.
        static constexpr std::string_view NAMES[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                                     "F#", "G",  "G#", "A",  "A#", "B"};
        int pitch = -1;
        for (int i = 0; i < 12; ++i)
            if (note == NAMES[i]) pitch = i;
        if (pitch < 0) return std::nullopt;
        bool negative = false;
        if (!octave.empty() && (octave.front() == '-' || octave.front() == '+')) {
            negative = octave.front() == '-';
            octave.remove_prefix(1);
        }
        unsigned oct = 0;
        if (!parse_decimal(octave, false, 1000, oct)) return std::nullopt;
        // Octave -1 begins at note 0: "C-1" gives 0 - 12 + 12 = 0, "F#3" gives 6 + 36 + 12 = 54,
        // and "G9" gives the highest, 127. The limit of 1000 on the octave keeps the sum small
        // before the range check.
        const int number = pitch + 12 * (negative ? -static_cast<int>(oct) : static_cast<int>(oct)) + 12;
        if (number < 0 || number > 127) return std::nullopt;
        out.kind = TsiControlKind::Note;
        out.number = static_cast<std::uint8_t>(number);
        return out;
    }
    if (second == "PitchBend") {
        // Pitch bend has no number, so a third part makes the name unreadable.
        if (has_rest) return std::nullopt;
        out.kind = TsiControlKind::PitchBend;
        return out;
    }
    return std::nullopt;
}

}  // namespace ks_control::tsi
