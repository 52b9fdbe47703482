#pragma once
// Wrapped text in the interface's language. ImGui wraps only at blanks,
// which leaves Japanese and Chinese sentences (written without spaces) on
// one line running past their room; in those languages lines break between
// characters too, by the usual line-breaking rules (no line starts with a
// closing bracket, 、。！？, a small kana or a prolonged sound mark, none ends
// with an opening bracket; Latin words and numbers stay whole). Every other
// language, Korean too, breaks at spaces as ImGui does.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestruneplayer::ui {

enum class LineBreaking { Spaces, Characters };

// How the language with this code ("ja", "zh-CN", "ko"…) breaks lines.
LineBreaking line_breaking(std::string_view language);

// One line of a wrapped text: its bytes [begin, end), without the spaces
// it broke at.
struct TextLine {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const TextLine&) const = default;
};

// `text` broken into lines no wider than `width`, the width of a run being
// the sum of `advance` over its characters; a line break in the text always
// breaks. A line gets at least one character, and a word wider than the
// whole width is broken where it reaches the edge.
std::vector<TextLine> break_lines(std::string_view text, float width,
                                  const std::function<float(char32_t)>& advance, LineBreaking how);

// The lines of `text` as wrapped in ImGui's current font and size at
// `width` by the active language's rules, joined by line breaks.
std::string wrapped_for_width(std::string_view text, float width);

// Draws `text` as ImGui::TextUnformatted does: wrapped by the active
// language's rules while a wrap position is pushed (PushTextWrapPos), on
// its own lines otherwise.
void text_unformatted(std::string_view text);

// Draws `text` as ImGui::TextWrapped does — up to the wrap position pushed
// with PushTextWrapPos, else the content region's right edge — wrapped by
// the active language's rules.
void text_wrapped(std::string_view text);

// Pushes a wrap position (PushTextWrapPos) at a place on the screen:
// ImGui takes it in the window's own coordinates, which its place and its
// scrolling move, so that a screen place passed as it is wraps too far
// right in a window away from the left edge and at one letter a line in
// one scrolled to the right.
void push_text_wrap_at(float screen_x);

// The height `text` takes drawn wrapped at `width` in ImGui's current font
// by the active language's rules.
float wrapped_text_height(std::string_view text, float width);

// A text shown wrapped in a box that edits it: the line breaks the wrapping
// inserts (`soft`, their places in `shown`, in order) are no part of the
// text, and are told apart from the text's own line breaks by their places.
struct SoftWrapped {
    std::string shown;
    std::vector<std::size_t> soft;
    bool operator==(const SoftWrapped&) const = default;
};

// `text` with a line break inserted before each line that break_lines
// starts inside a line of the text (the blanks it broke at stay at the end
// of the line before, so that nothing of the text is lost).
SoftWrapped soft_wrap(std::string_view text, float width,
                      const std::function<float(char32_t)>& advance, LineBreaking how);

// The text `shown` holds: `shown` without its inserted line breaks.
std::string without_soft_breaks(std::string_view shown, const std::vector<std::size_t>& soft);

// The inserted line breaks that are left after an edit turned `before`
// (with its inserted breaks `soft`) into `after`: those outside the run the
// edit changed, at their places in `after`. A line break typed or pasted is
// the text's own.
std::vector<std::size_t> soft_breaks_after_edit(std::string_view before,
                                                const std::vector<std::size_t>& soft,
                                                std::string_view after);

// A multi-line text box of `size` (ImGui::InputTextMultiline) whose lines
// wrap at its width by the active language's rules while `value` keeps
// only the line breaks typed. True when `value` changed.
bool wrapped_text_box(const char* id, std::string& value, float width, float height, int flags = 0);

}  // namespace kestruneplayer::ui
