/*
 * Breaks UTF-8 text into lines by measured advances, then draws it, measures its height or edits
 * it with the breaks inserted. Text is split at its own line breaks, each paragraph is decoded
 * into characters with byte offsets, and segments between allowed break places are packed greedily
 * into lines. The drawing and height functions leave space-separated languages to ImGui's own
 * wrapping and hand over ready-broken lines for the others. The edit box keeps, per widget id, the
 * shown text and the places of its inserted breaks, and its callback must update both together,
 * since the value is recovered by removing those places.
 */
#include "app/ui/wrap_text.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "app/i18n/i18n.hpp"

namespace kestruneplayer::ui {

namespace {

// Takes a decoded character, not a byte: the ideographic space U+3000 is three bytes long in
// UTF-8. A no-break space is not in the set, so it neither allows a break nor gets trimmed at a
// line's end.
bool is_space(char32_t c) { return c == U' ' || c == U'\t' || c == U'\u3000'; }

struct Char {
    // Byte offset into the whole text, not into the paragraph, so that it can be copied straight
    // into a TextLine.
    std::size_t at;
    char32_t c;
};

std::vector<Char> chars_of(std::string_view text, std::size_t from, std::size_t to) {
    std::vector<Char> out;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    auto i = static_cast<std::int32_t>(from);
    const auto end = static_cast<std::int32_t>(to);
    while (i < end) {
        const std::int32_t at = i;
        UChar32 c = 0;
        U8_NEXT(s, i, end, c);
        // U8_NEXT gives a negative value for ill-formed bytes. They are measured as U+FFFD, but
        // their offsets are kept, so the bytes themselves pass through unchanged.
        out.push_back({static_cast<std::size_t>(at), c < 0 ? U'\uFFFD' : static_cast<char32_t>(c)});
    }
    return out;
}

struct CloseBreaker {
    void operator()(UBreakIterator* b) const { ubrk_close(b); }
};

// The places in [from, to) before which a line may begin, in order, `to`
// last. The line breaker keeps the strict Japanese rules (no break before
// small kana, the prolonged sound mark or iteration marks).
std::vector<std::size_t> break_places(std::string_view text, std::size_t from, std::size_t to,
                                      const std::vector<Char>& chars, LineBreaking how) {
    std::vector<std::size_t> out;
    if (how == LineBreaking::Characters) {
        // One iterator per thread, opened on first use and then reused, because it holds the text
        // and position it is working on. If opening fails the pointer stays null, and that thread
        // uses the break places after spaces instead.
        static thread_local std::unique_ptr<UBreakIterator, CloseBreaker> breaker = [] {
            UErrorCode status = U_ZERO_ERROR;
            UBreakIterator* b = ubrk_open(UBRK_LINE, "ja@lb=strict", nullptr, 0, &status);
            return std::unique_ptr<UBreakIterator, CloseBreaker>(U_SUCCESS(status) ? b : nullptr);
        }();
        if (breaker) {
            UErrorCode status = U_ZERO_ERROR;
            UText* ut = utext_openUTF8(nullptr, text.data() + from, static_cast<std::int64_t>(to - from), &status);
            if (U_SUCCESS(status)) {
                // Over a UTF-8 UText the boundaries come back as byte offsets from the start of
                // the paragraph, hence the addition of `from` below.
                ubrk_setUText(breaker.get(), ut, &status);
                if (U_SUCCESS(status))
                    for (std::int32_t p = ubrk_following(breaker.get(), 0); p != UBRK_DONE;
                         p = ubrk_next(breaker.get()))
                        out.push_back(from + static_cast<std::size_t>(p));
                // The iterator outlives this call, so it is detached from the caller's text before
                // returning.
                ubrk_setText(breaker.get(), nullptr, 0, &status);
            }
            utext_close(ut);
            // The result counts only if it reaches the paragraph's end. An error part way leaves
            // it short, and it is then dropped for the rule below.
            if (!out.empty() && out.back() == to) return out;
            out.clear();
        }
    }
    // After each run of spaces.
    for (std::size_t i = 1; i < chars.size(); ++i)
        if (is_space(chars[i - 1].c) && !is_space(chars[i].c)) out.push_back(chars[i].at);
    // Example for the rule after spaces: "ab  cd" gives 4 and 6. The start of the paragraph is not
    // listed.
    out.push_back(to);
    return out;
}

// Greedy filling, with one segment between break places handled per turn. With every advance 1 and
// width 5, "ab cd ef" has places 3, 6 and 8: "ab " and "cd " fit because 3 + 2 <= 5, "ef" does
// not, and the lines become [0, 5) and [6, 8).
void break_paragraph(std::string_view text, std::size_t from, std::size_t to, float width,
                     const std::function<float(char32_t)>& advance, LineBreaking how,
                     std::vector<TextLine>& lines) {
    const std::vector<Char> chars = chars_of(text, from, to);
    // An empty paragraph still yields an empty line, so blank lines in the text keep their height.
    if (chars.empty()) {
        lines.push_back({from, from});
        return;
    }
    const std::vector<std::size_t> places = break_places(text, from, to, chars, how);
    std::size_t ci = 0;  // the next character to place
    const auto at = [&](std::size_t i) { return i < chars.size() ? chars[i].at : to; };
    // The index of the character at byte `b` (or the end).
    const auto index_of = [&](std::size_t b, std::size_t from_index) {
        while (from_index < chars.size() && chars[from_index].at < b) ++from_index;
        return from_index;
    };
    std::size_t line_start = 0;
    float used = 0.0f;
    // Ends the line at character `end_index` without its trailing spaces, starts the next one
    // after any further spaces, and returns that start. The caller must continue from the returned
    // index, or the skipped spaces would be measured into the new line.
    const auto close_line = [&](std::size_t end_index) {
        std::size_t e = end_index;
        while (e > line_start && is_space(chars[e - 1].c)) --e;
        lines.push_back({at(line_start), at(e)});
        // A wrapped line begins at its first letter.
        std::size_t s = end_index;
        while (s < chars.size() && is_space(chars[s].c)) ++s;
        line_start = s;
        used = 0.0f;
        return s;
    };
    std::size_t place = 0;
    while (ci < chars.size()) {
        while (place < places.size() && places[place] <= at(ci)) ++place;
        const std::size_t seg_end = index_of(place < places.size() ? places[place] : to, ci);
        // `visible` is the width up to the last character that is not a space, `full` the whole
        // segment. The fit is tested with `visible`, so spaces at a line's end may hang over the
        // edge, while `full` is what later segments are placed after.
        float visible = 0.0f;
        float full = 0.0f;
        for (std::size_t i = ci; i < seg_end; ++i) {
            full += advance(chars[i].c);
            if (!is_space(chars[i].c)) visible = full;
        }
        if (used + visible <= width) {
            used += full;
            ci = seg_end;
            continue;
        }
        // The line already holds something, so it is closed and the same segment is tried again on
        // a fresh one.
        if (ci > line_start) {
            ci = close_line(ci);
            continue;
        }
        // A run wider than the whole line: as much of it as fits.
        std::size_t i = ci;
        // The first character is taken even when it is wider than `width`. Without that, `ci`
        // would not advance and the outer loop would not end.
        float w = 0.0f;
        while (i < seg_end && (i == ci || w + advance(chars[i].c) <= width)) w += advance(chars[i++].c);
        ci = close_line(i);
    }
    // Closes what is left. Nothing remains if the last close already ran to the end of the
    // paragraph.
    if (line_start < chars.size()) close_line(chars.size());
}

}  // namespace

LineBreaking line_breaking(std::string_view language) {
    // Without a separator the search gives npos and the whole code is compared; "zh-CN" is cut to
    // "zh".
    const std::string_view primary = language.substr(0, language.find_first_of("-_"));
    return primary == "ja" || primary == "zh" ? LineBreaking::Characters : LineBreaking::Spaces;
}

// Gives at least one line: empty text yields [0, 0), and "a\n" yields [0, 1) and [2, 2).
std::vector<TextLine> break_lines(std::string_view text, float width,
                                  const std::function<float(char32_t)>& advance, LineBreaking how) {
    std::vector<TextLine> lines;
    std::size_t from = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', from);
        const std::size_t to = nl == std::string_view::npos ? text.size() : nl;
        break_paragraph(text, from, to, width, advance, how, lines);
        if (nl == std::string_view::npos) break;
        from = nl + 1;
    }
    return lines;
}

namespace {

LineBreaking active_breaking() { return line_breaking(i18n::active_language().code); }

std::string joined(std::string_view text, const std::vector<TextLine>& lines) {
    std::string out;
    out.reserve(text.size() + lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out.append(text.substr(lines[i].begin, lines[i].end - lines[i].begin));
    }
    return out;
}

}  // namespace

std::string wrapped_for_width(std::string_view text, float width) {
    const ImFont* font = ImGui::GetFont();
    // Glyph advances are stored for the font's own size. Drawn at 24 from a font of size 16, they
    // are multiplied by 1.5.
    const float scale = ImGui::GetFontSize() / font->FontSize;
    const auto advance = [&](char32_t c) {
        return c > 0xFFFF ? font->FallbackAdvanceX * scale : font->GetCharAdvance(static_cast<ImWchar>(c)) * scale;
    };
    return joined(text, break_lines(text, width, advance, LineBreaking::Characters));
}

void text_unformatted(std::string_view text) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // A negative wrap position means no wrapping is in force; with space breaking, ImGui wraps at
    // the pushed position by itself.
    if (window->DC.TextWrapPos < 0.0f || active_breaking() == LineBreaking::Spaces) {
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        return;
    }
    const float width = ImGui::CalcWrapWidthForPos(window->DC.CursorPos, window->DC.TextWrapPos);
    const std::string lines = wrapped_for_width(text, width);
    // The lines are already broken, so wrapping is switched off for this call; otherwise ImGui
    // could break them a second time.
    ImGui::PushTextWrapPos(-1.0f);
    ImGui::TextUnformatted(lines.data(), lines.data() + lines.size());
    ImGui::PopTextWrapPos();
}

void text_wrapped(std::string_view text) {
    const bool pushed = ImGui::GetCurrentWindow()->DC.TextWrapPos >= 0.0f;
    // Zero stands for the right edge of the content region. A position pushed by the caller is
    // left in place and is not popped here.
    if (!pushed) ImGui::PushTextWrapPos(0.0f);
    text_unformatted(text);
    if (!pushed) ImGui::PopTextWrapPos();
}

// Subtracts the window's position and adds the scroll, the reverse of what ImGui does when it uses
// the value: screen 500 in a window at 300 scrolled by 40 becomes 240. The caller must pop it with
// PopTextWrapPos.
void push_text_wrap_at(float screen_x) {
    // 0 and below mean something else to ImGui (the content's edge, no wrapping).
    ImGui::PushTextWrapPos(
        std::max(screen_x - ImGui::GetWindowPos().x + ImGui::GetScrollX(), 1.0f));
}

float wrapped_text_height(std::string_view text, float width) {
    if (active_breaking() == LineBreaking::Spaces)
        return ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, width).y;
    const std::string lines = wrapped_for_width(text, width);
    return ImGui::CalcTextSize(lines.data(), lines.data() + lines.size()).y;
}

// With every advance 1 and width 3, "ab cd" becomes "ab \ncd" with `soft` {3}. Text is copied up
// to the start of the next line, not the end of the last, which keeps the space.
SoftWrapped soft_wrap(std::string_view text, float width,
                      const std::function<float(char32_t)>& advance, LineBreaking how) {
    SoftWrapped out;
    const std::vector<TextLine> lines = break_lines(text, width, advance, how);
    std::size_t copied = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t at = lines[i].begin;
        // Lines the text's own break ends need no other.
        if (text.substr(lines[i - 1].end, at - lines[i - 1].end).find('\n') != std::string_view::npos)
            continue;
        out.shown.append(text.substr(copied, at - copied));
        out.soft.push_back(out.shown.size());
        out.shown.push_back('\n');
        copied = at;
    }
    out.shown.append(text.substr(copied));
    return out;
}

std::string without_soft_breaks(std::string_view shown, const std::vector<std::size_t>& soft) {
    std::string out;
    out.reserve(shown.size());
    std::size_t copied = 0;
    for (const std::size_t at : soft) {
        // Places must be ascending. One that lies out of range or no longer holds a line break is
        // passed over, so no other character is removed.
        if (at < copied || at >= shown.size() || shown[at] != '\n') continue;
        out.append(shown.substr(copied, at - copied));
        copied = at + 1;
    }
    out.append(shown.substr(copied));
    return out;
}

// Takes the longest common start and then the longest common end as unchanged. Typing x after the
// a of "ab \ncd" gives a head of 1 and a tail of 5, so the break at 3 moves to 4.
std::vector<std::size_t> soft_breaks_after_edit(std::string_view before,
                                                const std::vector<std::size_t>& soft,
                                                std::string_view after) {
    const std::size_t shorter = std::min(before.size(), after.size());
    std::size_t head = 0;
    while (head < shorter && before[head] == after[head]) ++head;
    std::size_t tail = 0;
    // The limit `shorter - head` keeps the two runs from overlapping, as they otherwise could with
    // repeated characters.
    while (tail < shorter - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    std::vector<std::size_t> out;
    for (const std::size_t at : soft) {
        if (at < head)
            out.push_back(at);
        else if (at >= before.size() - tail)
            out.push_back(at - before.size() + after.size());
    }
    return out;
}

namespace {

// What a wrapped box keeps between frames: the text as shown, with its
// inserted breaks, and the width it was wrapped at.
struct WrappedBox {
    SoftWrapped wrapped;
    float width = 0.0f;
};

SoftWrapped wrap_in_font(std::string_view text, float width) {
    const ImFont* font = ImGui::GetFont();
    const float scale = ImGui::GetFontSize() / font->FontSize;
    const auto advance = [&](char32_t c) {
        return c > 0xFFFF ? font->FallbackAdvanceX * scale
                          : font->GetCharAdvance(static_cast<ImWchar>(c)) * scale;
    };
    return soft_wrap(text, width, advance, active_breaking());
}

// The place in the text of the place `at` in the shown text.
std::size_t text_place(const std::vector<std::size_t>& soft, std::size_t at) {
    // A cursor just before an inserted break and one just after it map to the same place in the
    // text: with `soft` {3}, both 3 and 4 give 3.
    std::size_t before = 0;
    for (const std::size_t s : soft)
        if (s < at) ++before;
    return at - before;
}

// The place in the shown text of the place `at` in the text: after an
// inserted break that falls there, at the start of its line.
std::size_t shown_place(const std::vector<std::size_t>& soft, std::size_t at) {
    std::size_t shown = at;
    // `soft[k] - k` is the break's place in the text, since k inserted breaks come before it. With
    // `soft` {3}, text place 2 stays 2 and 3 becomes 4.
    for (std::size_t k = 0; k < soft.size(); ++k)
        if (soft[k] - k <= at) shown = at + k + 1;
    return shown;
}

// At each edit the text is taken out of the box and wrapped again, the
// cursor kept at its place in the text.
int rewrap_on_edit(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
    auto* box = static_cast<WrappedBox*>(data->UserData);
    const std::string_view now(data->Buf, static_cast<std::size_t>(data->BufTextLen));
    // Must run before `box->wrapped` is replaced, because the old shown text and its breaks are
    // what the edited buffer is compared with. The cursor is likewise converted with the surviving
    // breaks, not the new ones.
    const auto soft = soft_breaks_after_edit(box->wrapped.shown, box->wrapped.soft, now);
    const std::string text = without_soft_breaks(now, soft);
    const std::size_t cursor = text_place(soft, static_cast<std::size_t>(data->CursorPos));
    box->wrapped = wrap_in_font(text, box->width);
    if (box->wrapped.shown != now) {
        data->DeleteChars(0, data->BufTextLen);
        data->InsertChars(0, box->wrapped.shown.data(),
                          box->wrapped.shown.data() + box->wrapped.shown.size());
    }
    const int place = static_cast<int>(shown_place(box->wrapped.soft, cursor));
    // Set last, since DeleteChars and InsertChars move the cursor themselves. Any selection
    // collapses to it.
    data->CursorPos = data->SelectionStart = data->SelectionEnd = place;
    return 0;
}

}  // namespace

bool wrapped_text_box(const char* id, std::string& value, float width, float height, int flags) {
    // Keyed by ImGui id and kept between frames. References to elements of an unordered_map
    // survive later insertions, so `box` can be handed to the callback.
    static std::unordered_map<ImGuiID, WrappedBox> boxes;
    const ImGuiID key = ImGui::GetID(id);
    WrappedBox& box = boxes[key];
    const ImGuiStyle& style = ImGui::GetStyle();
    // The width left for text after the padding on both sides and the scrollbar, kept at 1 or
    // more.
    const float room = std::max(width - style.FramePadding.x * 2.0f - style.ScrollbarSize, 1.0f);
    // While the box is edited ImGui keeps the shown text itself (and its
    // breaks stay where they are until the next edit); else it is wrapped
    // afresh from the value, which others may change.
    if (ImGui::GetActiveID() != key) {
        box.width = room;
        box.wrapped = wrap_in_font(value, room);
    }
    std::string shown = box.wrapped.shown;
    ImGui::InputTextMultiline(id, &shown, ImVec2(width, height),
                              flags | ImGuiInputTextFlags_CallbackEdit, &rewrap_on_edit, &box);
    // Uses the breaks as they stand after the call, because the callback may have replaced them
    // along with the buffer. Comparing the text without them means that a new wrapping alone is
    // not reported as a change.
    const std::string text = without_soft_breaks(shown, box.wrapped.soft);
    if (text == value) return false;
    value = text;
    return true;
}

}  // namespace kestruneplayer::ui
