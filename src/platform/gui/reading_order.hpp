#pragma once
// Texts in the order they are read on screen. A title or name written right
// to left (Hebrew, Arabic) is stored in the order it is typed, first letter
// first; drawn glyph after glyph from the left it reads reversed. Each line
// is laid out by the Unicode bidirectional algorithm (libfribidi): its runs
// in visual order, mirrored brackets, and Arabic letters in their joined
// (presentation) forms, so that a font's glyphs drawn left to right read
// as the text does. A text with no right-to-left character is handed back
// as it is, without a copy.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ks_platform::gui {

// Whether `text` holds a character written right to left, or a control
// that opens a right-to-left run (RLE, RLO, RLI, RLM). Bytes below 0xD6
// (ASCII, Latin, Greek, Cyrillic) are passed over without decoding.
bool has_right_to_left(std::string_view text) noexcept;

// Each line of `text` (lines end at '\n') in reading order, as UTF-8: the
// paragraph's direction is that of its first strong character. Gives
// `text` itself when it has no right-to-left character, else `scratch`
// filled. A byte that is not UTF-8 becomes U+FFFD (as it is drawn).
std::string_view reading_order(std::string_view text, std::string& scratch);
std::string reading_order(std::string_view text);

// Texts already put in reading order, so that a frame drawing the titles
// the one before it drew does not lay them out again. Holds at most
// `capacity` texts; when full it starts again empty. A view it gives stays
// valid until the next call of get().
class ReadingOrderCache {
  public:
    explicit ReadingOrderCache(std::size_t capacity = 4096) : capacity_(capacity) {}

    std::string_view get(std::string_view text);
    // How many texts were laid out (not found kept).
    std::size_t laid_out() const { return laid_out_; }
    std::size_t size() const { return texts_.size(); }

  private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::size_t capacity_;
    std::size_t laid_out_ = 0;
    std::unordered_map<std::string, std::string, Hash, std::equal_to<>> texts_;
};

}  // namespace ks_platform::gui
