/*
 * Draws the page of controls that edits a LyricsLook, and holds the small conversions behind them:
 * colours, percentages, the timing offset and slider widths. show_look_page builds a Page afresh
 * on each call, and its methods write straight into the caller's look while they draw. They note
 * an edit in one shared flag, which is read once after the rows and the reset button have run.
 * That flag then becomes settings_changed and clears the followed line. ImGui ties hover texts and
 * descriptions to the last item, so each control is drawn first and described straight after it.
 */
#include "app/ui/lyrics/lyrics_look.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "app/ui/hover_text.hpp"
#include "app/ui/small_widgets.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/settings/records/value_labels.hpp"
#include "core/text.hpp"
#include "library/lyrics/lyrics_store.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::lyrics {

namespace gui = ks_platform::gui;
using gui::Colour;
using ks_core::settings::LyricsAlign;
using ks_core::settings::LyricsFont;

// The switch has no default, so the return after it catches a value that matches none of the
// choices and falls back to the accent.
Colour highlight_colour(LyricsColor color, const theme::Palette& palette) {
    switch (color) {
        case LyricsColor::Accent:
            return palette.accent;
        case LyricsColor::White:
            return Colour::hex(0xFFFFFF);
        case LyricsColor::Yellow:
            return Colour::hex(0xFFD43B);
        case LyricsColor::Green:
            return Colour::hex(0x51CF66);
        case LyricsColor::Cyan:
            return Colour::hex(0x3BC9DB);
        case LyricsColor::Pink:
            return Colour::hex(0xF783AC);
    }
    return palette.accent;
}

// The swatches use highlight_colour instead, so the White swatch stays white on a light theme
// while the lyrics themselves are drawn in the text colour.
Colour sung_colour(LyricsColor color, const theme::Palette& palette) {
    if (color == LyricsColor::White && !palette.dark) return palette.text;
    return highlight_colour(color, palette);
}

// The cast matters because std::uint8_t is a character type, which formatting code may take for a
// letter rather than a number.
std::string context_label(std::uint8_t n) {
    if (n == 0) return std::string(ks_core::text::translate("Every line"));
    return ks_core::text::tr("{n} around the sung one", {{"n", static_cast<unsigned>(n)}});
}

// Rounds rather than truncates, because a factor such as 1.3 has no exact float and a plain cast
// could land one percent low.
int percent_of(float factor) {
    return static_cast<int>(std::lround(factor * 100.0f));
}

// Steps first and clamps last, so the range wins over the step. 113 gives 22.6, rounds to 23 and
// becomes 115; 303 would become 305 and is held to 300 when hi is 300.
int snap_percent(int percent, int lo, int hi) {
    const int stepped = static_cast<int>(std::lround(percent / 5.0)) * 5;
    return std::clamp(stepped, lo, hi);
}

// Adds in 64 bits so that the sum can't overflow before it is clamped. An offset of 9950 moved by
// 100 reaches 10050 and comes back as 10000.
std::int32_t moved_offset(std::int32_t offset_ms, std::int32_t delta) {
    const std::int64_t moved = std::int64_t{offset_ms} + delta;
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(moved, -OFFSET_LIMIT_MS, OFFSET_LIMIT_MS));
}

// Only the text is rounded to tenths: an offset of 1240 shows as "1.2 s" and stays 1240.
std::string offset_text(std::int32_t offset_ms) {
    return fmt::format("{:.1f} s", offset_ms / 1000.0);
}

// Leaves 70 points of the room free, within limits: 200 gives 130, 100 would give 30 and is raised
// to 60, 400 is held to 220.
float slider_width(float available) {
    return std::clamp(available - 70.0f, 60.0f, 220.0f);
}

namespace {

constexpr float NAME_SIZE = 10.0f;
// The side of a swatch's click area. It just holds the ring of the selected one: radius 9 plus
// half of its 2 point stroke makes 10, half the side.
constexpr float SWATCH = 20.0f;

std::string tr(std::string_view english) {
    return std::string(ks_core::text::translate(english));
}

// Asks ImGui about the item submitted last, so call it right after the control it explains and
// before the next one.
void hover(std::string_view english) {
    if (ImGui::IsItemHovered()) show_hover_text(tr(english));
}

// The page's drawing and the changes it reports.
class Page {
  public:
    // Measures the translated names to find the widest, so the column of controls fits whatever
    // language is active. Both widths are worked out once here and hold for as long as this Page
    // lives.
    Page(gui::Ui& ui, LyricsLook& look) : ui_(ui), look_(look), palette_(theme::active_palette()) {
        const gui::FontId name_font{gui::PROPORTIONAL, NAME_SIZE};
        for (const char* name : NAMES)
            name_width_ = std::max(name_width_, gui::Painter::text_size(name_font, tr(name)).x);
        name_width_ += 10.0f;
        slider_ = slider_width(ui.available_size().x);
    }

    bool changed() const { return changed_; }

    // Each name() call leaves the cursor on its own line at the column of controls, so the first
    // control needs no SameLine but each further one on that row does.
    void rows() {
        name("Size");
        percent_slider("##lyrics-size", look_.zoom, 60, 300, nullptr);
        name("Sung line");
        percent_slider("##lyrics-emphasis", look_.emphasis, 100, 200,
                       "How much larger the line being sung is");
        name("Line spacing");
        spacing_slider();
        name("Align");
        choice("Left", look_.align, LyricsAlign::Left);
        ImGui::SameLine();
        choice("Centre", look_.align, LyricsAlign::Center);
        name("Font");
        choice("Sans", look_.font, LyricsFont::Sans);
        ImGui::SameLine();
        choice("Mono", look_.font, LyricsFont::Mono);
        ImGui::SameLine();
        check(tr("ALL CAPS"), look_.uppercase, nullptr);
        name("Highlight");
        swatches();
        name("Words");
        check(tr("Light up as sung"), look_.karaoke,
              "Each word lights up as it's sung (when the lyrics know its time)");
        ImGui::SameLine();
        check(tr("Fade sung lines"), look_.dim_past, nullptr);
        name("Lines shown");
        context_combo();
        name("Follow the song");
        follow_row();
        name("Timing");
        timing_row();
    }

    void reset_button() {
        ImGui::Dummy({0.0f, 4.0f});
        const std::string label = tr("Back to how it was");
        if (ImGui::Button(label.c_str())) {
            // Replaces the whole record, the timing offset included, with its default values. The
            // change is reported even if the look already had them.
            look_ = LyricsLook{};
            changed_ = true;
        }
        describe(gui::WidgetKind::Button, label);
        hover("The look as it comes");
    }

  private:
    // The names measured for the column's width. Keep it in step with the name() calls in rows():
    // a longer name left out here could run into its own controls.
    static constexpr const char* NAMES[] = {
        "Size",      "Sung line", "Line spacing", "Align",           "Font",
        "Highlight", "Words",     "Lines shown",  "Follow the song", "Timing"};

    void describe(gui::WidgetKind kind, std::string_view label, std::optional<bool> selected = {},
                  bool enabled = true) {
        describe_last_item(ui_.ctx(), kind, label, enabled, selected);
    }

    // The row's name in the dim colour, and the place of its controls.
    void name(std::string_view english) {
        {
            gui::FontScope font({gui::PROPORTIONAL, NAME_SIZE});
            // Lowers the small text to line up with the framed controls that follow on the same
            // row.
            ImGui::AlignTextToFramePadding();
            ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(
                                                     gui::to_imgui_colour(palette_.text_dim)));
            ImGui::TextUnformatted(tr(english).c_str());
            ImGui::PopStyleColor();
        }
        // A fixed offset from the left rather than a gap after the text, which is what lines the
        // controls up under each other.
        ImGui::SameLine(name_width_);
    }

    // The field is first rounded to the percentage shown, so 1.234 becomes 1.23, and this rounding
    // alone doesn't count as a change. A drag is then snapped to steps of 5 and compared with it:
    // moving from 115 to 113 snaps back to 115 and reports nothing.
    void percent_slider(const char* id, float& field, int lo, int hi, const char* hint) {
        int percent = percent_of(field);
        // The field follows the percentage it is shown as.
        field = static_cast<float>(percent) / 100.0f;
        ImGui::SetNextItemWidth(slider_);
        if (ImGui::SliderInt(id, &percent, lo, hi, "%d %%")) {
            // The limits are applied again here because ImGui lets the user type a value into a
            // slider with Ctrl+click, and that value may lie outside lo and hi.
            const float now = static_cast<float>(snap_percent(percent, lo, hi)) / 100.0f;
            if (now != field) {
                field = now;
                changed_ = true;
            }
        }
        // Skips the two characters "##" that hide the label, so the id passed in must begin with
        // them.
        describe(gui::WidgetKind::Slider, id + 2);
        if (hint) hover(hint);
    }

    void spacing_slider() {
        // The slider works on a copy, so fractions met while dragging never reach the look. A
        // position of 12.4 rounds to 12 and is a change only if the spacing wasn't 12 already.
        float spacing = look_.spacing;
        ImGui::SetNextItemWidth(slider_);
        if (ImGui::SliderFloat("##lyrics-spacing", &spacing, 0.0f, 24.0f, "%.0f pt")) {
            const float now = std::clamp(std::round(spacing), 0.0f, 24.0f);
            if (now != look_.spacing) {
                look_.spacing = now;
                changed_ = true;
            }
        }
        describe(gui::WidgetKind::Slider, "lyrics-spacing");
    }

    template <typename E>
    void choice(std::string_view english, E& field, E value) {
        const std::string label = tr(english);
        const bool selected = field == value;
        // Without a size of its own a Selectable takes the rest of the row, which would leave no
        // room for the next choice beside it.
        const ImVec2 size = ImGui::CalcTextSize(label.c_str());
        if (ImGui::Selectable(label.c_str(), selected, 0, size) && !selected) {
            field = value;
            changed_ = true;
        }
        describe(gui::WidgetKind::Button, label, selected);
    }

    // Takes a label that is already translated, unlike choice(). The checkbox writes the field
    // itself, so the description after it reports the new state.
    void check(const std::string& label, bool& field, const char* hint) {
        if (ImGui::Checkbox(label.c_str(), &field)) changed_ = true;
        describe(gui::WidgetKind::Checkbox, label, field);
        if (hint) hover(hint);
    }

    void swatches() {
        // Narrows only the gap between swatches. The vertical spacing is passed through as it was,
        // and the pop after the loop restores both.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4.0f, ImGui::GetStyle().ItemSpacing.y});
        for (std::size_t i = 0; i < HIGHLIGHTS.size(); ++i) {
            if (i > 0) ImGui::SameLine();
            const LyricsColor value = HIGHLIGHTS[i];
            const gui::Response r =
                ui_.allocate_exact_size({SWATCH, SWATCH}, gui::Sense::click_only());
            const bool selected = look_.color == value;
            const gui::Painter painter = ui_.painter();
            const gui::Pos2 centre = r.rect.center();
            painter.circle_filled(centre, 7.0f, highlight_colour(value, palette_));
            if (selected)
                painter.circle_stroke(centre, 9.0f, {2.0f, palette_.text});
            else if (r.hovered)
                painter.circle_stroke(centre, 9.0f, {1.0f, palette_.text_dim});
            const std::string name = ks_core::settings::label(value);
            if (r.hovered) show_hover_text(name);
            // Clicking the colour already in use is no change, so it doesn't cause a save or a new
            // scroll.
            if (r.clicked && !selected) {
                look_.color = value;
                changed_ = true;
            }
            ui_.ctx().describe({r.id, gui::WidgetKind::Button, name, true, selected, {}, r.rect});
        }
        ImGui::PopStyleVar();
    }

    void context_combo() {
        // Built from the value itself, not from the list of choices. A stored 4 therefore shows as
        // "4 around the sung one", though no entry in the open list is marked.
        const std::string shown = context_label(look_.context);
        ImGui::SetNextItemWidth(slider_);
        if (ImGui::BeginCombo("##lyrics-context", shown.c_str())) {
            for (const std::uint8_t n : CONTEXT_CHOICES) {
                const std::string label = context_label(n);
                const bool selected = look_.context == n;
                if (ImGui::Selectable(label.c_str(), selected) && !selected) {
                    look_.context = n;
                    changed_ = true;
                }
                describe(gui::WidgetKind::Button, label, selected);
            }
            ImGui::EndCombo();
        }
        describe(gui::WidgetKind::Other, "lyrics-context");
    }

    void follow_row() {
        if (ImGui::Checkbox("##lyrics-follow", &look_.follow)) changed_ = true;
        describe(gui::WidgetKind::Checkbox, "lyrics-follow", look_.follow);
        hover("The lyrics scroll to the line being sung");
        ImGui::SameLine();
        // Reads the field after the checkbox has had its chance to change it, so the position
        // choice greys out in the same frame. It stays visible either way.
        ImGui::BeginDisabled(!look_.follow);
        if (line_position_choice(ui_, look_.anchor)) changed_ = true;
        ImGui::EndDisabled();
    }

    void timing_row() {
        // Kept so that one comparison at the end covers the three buttons and the clamp together.
        // Pressing the minus button at -10000 leaves the offset where it was and reports nothing.
        const std::int32_t before = look_.offset_ms;
        const std::string earlier = "\u22120.1 s";
        if (ImGui::SmallButton(earlier.c_str()))
            look_.offset_ms = moved_offset(look_.offset_ms, -OFFSET_STEP_MS);
        describe(gui::WidgetKind::Button, earlier);
        hover("The lyrics come earlier");
        ImGui::SameLine();
        {
            gui::FontScope font({gui::PROPORTIONAL, 12.0f});
            const std::string value = offset_text(look_.offset_ms);
            // Makes the value look like plain text while it stays clickable. Only the resting
            // colour is cleared, so the button's fill still appears under the pointer.
            ImGui::PushStyleColor(ImGuiCol_Button, ImVec4{0, 0, 0, 0});
            ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
            const std::string label = value + "##lyrics-offset";
            if (ImGui::SmallButton(label.c_str())) look_.offset_ms = 0;
            ImGui::PopStyleVar();
            ImGui::PopStyleColor();
            describe(gui::WidgetKind::Button, value);
            hover(
                "How much later (+) or earlier (\u2212) the lyrics come than the track; click for "
                "none");
        }
        ImGui::SameLine();
        const std::string later = "+0.1 s";
        if (ImGui::SmallButton(later.c_str()))
            look_.offset_ms = moved_offset(look_.offset_ms, OFFSET_STEP_MS);
        describe(gui::WidgetKind::Button, later);
        hover("The lyrics come later");
        // Also brings in an offset that was out of range before this frame: 12000 becomes 10000
        // and, as it differs from `before`, counts as a change.
        look_.offset_ms = std::clamp(look_.offset_ms, -OFFSET_LIMIT_MS, OFFSET_LIMIT_MS);
        if (look_.offset_ms != before) changed_ = true;
    }

    gui::Ui& ui_;
    // Refers to the caller's record, so edits take effect at once and a Page must not outlive the
    // look it was given.
    LyricsLook& look_;
    theme::Palette palette_;
    float name_width_ = 0.0f;
    float slider_ = 0.0f;
    bool changed_ = false;
};

}  // namespace

bool show_look_page(gui::Ui& ui, LyricsLook& look, bool& settings_changed,
                    ks_library::lyrics::LyricsState& state, float right_margin) {
    const gui::Id height_key = ui.make_id("lyrics-look-height");
    // The page takes at most 45 % of the main window's work area. With 1000 points of height the
    // cap is 450: a page of 300 gets 300, and one of 600 gets 450 and scrolls.
    const float cap = ImGui::GetMainViewport()->WorkSize.y * 0.45f;
    // The height measured on the last frame the page was drawn. The first time there is none, so
    // the cap stands in for it.
    const float content = ui.ctx().memory().get_float(height_key).value_or(cap);
    bool changed = false;
    if (ImGui::BeginChild("lyrics-look-scroll", {-right_margin, std::min(content, cap)}, false)) {
        gui::Ui inner(ui.ctx());
        Page page(inner, look);
        page.rows();
        page.reset_button();
        changed = page.changed();
        // The cursor position counts from the top of the content, scrolled or not, so after the
        // last control it is the full height wanted next time.
        ui.ctx().memory().set_float(height_key, ImGui::GetCursorPosY());
    }
    // ImGui needs EndChild even when BeginChild returned false, so it stays outside the condition.
    ImGui::EndChild();
    if (changed) {
        settings_changed = true;
        state.followed.reset();
    }
    return changed;
}

}  // namespace kestruneplayer::ui::lyrics
