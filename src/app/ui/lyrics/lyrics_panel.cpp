/*
 * Draws the lyrics panel from top to bottom and carries out what the user does in it. show_panel
 * runs the header, the track's title and the open look page, then either a message with buttons or
 * the lines. Drawing the lines works from a copy of them and only collects requests;
 * apply_view_requests acts on those afterwards, so the document doesn't change under the drawing.
 * The parts share app.lyrics and app.settings.ui.lyrics_look. Zoom changes made in the header or
 * by the wheel go through set_zoom, which marks the settings changed and forgets the followed
 * line.
 */
#include "app/ui/lyrics/lyrics_panel.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/wrap_text.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/app/stems_ports.hpp"
#include "app/desktop/links.hpp"
#include "app/lyrics/lyrics_app.hpp"
#include "app/file_dialogs/file_dialog.hpp"
#include "app/ui/lyrics/lyrics_look.hpp"
#include "app/ui/lyrics/lyrics_view.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"
#include "core/white_space.hpp"
#include "engine/engine.hpp"
#include "library/lyrics/lyrics_store.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::lyrics {

using namespace kestruneplayer::lyrics;

namespace gui = ks_platform::gui;

using ks_core::settings::LyricsAlign;
using ks_core::settings::LyricsLook;
using ks_library::lyrics::Line;
using ks_library::lyrics::LyricsState;


float zoom_factor(std::span<const gui::WheelEvent> wheel, bool ctrl) {
    if (!ctrl) return 1.0f;
    // A notch counts as 50 points, a page as 8 notches; 200 points double
    // the size e-fold.
    float points = 0.0f;
    // Events in different units can arrive in one frame, so each is turned into points before it
    // is added.
    for (const auto& event : wheel) {
        switch (event.unit) {
            case gui::WheelUnit::Point:
                points += event.delta.y;
                break;
            case gui::WheelUnit::Line:
                points += event.delta.y * 50.0f;
                break;
            case gui::WheelUnit::Page:
                points += event.delta.y * 400.0f;
                break;
        }
    }
    // An exponential makes zooming reversible: one notch up is exp(0.25), about 1.28, one notch
    // down about 0.78, and together they give 1 again. A frame without wheel events gives exactly
    // 1.
    return std::exp(points / 200.0f);
}

namespace {

// i18n: "Whisper writes the words from the vocals (the track is separated first if it has no stems)"
constexpr std::string_view WRITE_DOWN_HOVER =
    "Whisper writes the words from the vocals (the track is separated first if it has no stems)";

std::string tr(std::string_view english) {
    return std::string(ks_core::text::translate(english));
}

// An empty value means that nothing is to change, and then neither the settings nor the followed
// line are touched. Callers can pass on the result of a zoom rule without checking it.
void set_zoom(App& app, std::optional<float> zoom) {
    if (!zoom) return;
    app.settings.ui.lyrics_look.zoom = *zoom;
    app.settings_changed = true;
    // A new text size moves the lines, so the followed line is dropped to let the view scroll to
    // it again.
    app.lyrics.followed.reset();
}

// A line of text at a size in a colour, wrapped at the panel's width.
void text_line(std::string_view text, float size, gui::Colour colour) {
    gui::FontScope font({gui::PROPORTIONAL, size});
    ImGui::PushStyleColor(ImGuiCol_Text,
                          ImGui::ColorConvertU32ToFloat4(gui::to_imgui_colour(colour)));
    ImGui::PushTextWrapPos(0.0f);
    kestruneplayer::ui::text_unformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// A small ImGui button placed in the header row.
bool header_button(gui::Ui& ui, gui::Row& row, const std::string& label, std::string_view hint,
                   bool enabled = true, bool selected = false) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 text = ImGui::CalcTextSize(label.c_str());
    // The row needs the size before the button is drawn. SmallButton pads its text only at the
    // sides, hence the padding in the width and the bare text height.
    row.place({text.x + style.FramePadding.x * 2.0f, text.y});
    ImGui::BeginDisabled(!enabled);
    if (selected) ImGui::PushStyleColor(ImGuiCol_Button, style.Colors[ImGuiCol_ButtonActive]);
    const bool clicked = ImGui::SmallButton(label.c_str());
    if (selected) ImGui::PopStyleColor();
    ImGui::EndDisabled();
    // Selection is reported only for a lit button. The others pass an empty value rather than
    // false.
    describe_last_item(ui.ctx(), gui::WidgetKind::Button, label, enabled,
                       selected ? std::optional(true) : std::nullopt);
    // ImGui doesn't count a disabled item as hovered unless asked to, and the greyed zoom buttons
    // should still show their hint.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        show_hover_text(tr(hint));
    return clicked;
}

std::string fmt_percent(float zoom) {
    return std::to_string(static_cast<int>(std::lround(zoom * 100.0f))) + " %";
}

// The look page in its sunken frame, then 4 points of space.
void look_frame(App& app, gui::Ui& ui) {
    const theme::Palette palette = theme::active_palette();
    constexpr float MARGIN = 10.0f;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    // The frame's height is known only once the page has been laid out. The page therefore comes
    // first, on channel 1, and the frame is drawn later on channel 0, which the merge puts
    // underneath.
    list->ChannelsSplit(2);
    list->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos({start.x + MARGIN, start.y + MARGIN});
    // The group turns the page into a single item, so that the item rectangle read after EndGroup
    // gives its bottom edge.
    ImGui::BeginGroup();
    {
        gui::Ui inner(ui.ctx());
        ui::lyrics::show_look_page(inner, app.settings.ui.lyrics_look, app.settings_changed,
                                   app.lyrics, MARGIN);
    }
    ImGui::EndGroup();
    const float bottom = ImGui::GetItemRectMax().y + MARGIN;
    list->ChannelsSetCurrent(0);
    ui.painter().rect(gui::Rect{{start.x, start.y}, {start.x + width, bottom}}, 8.0f,
                      theme::sunken_fill(palette), {1.0f, palette.line});
    list->ChannelsMerge();
    // Goes back to the start and claims the whole frame, margins included, as one item. What
    // follows is then laid out below the frame and not just below the page.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy({width, bottom - start.y});
    // ImGui adds its own item spacing after the frame, so this supplies only the shortfall: 1
    // point for a spacing of 3, nothing from 4 up.
    ImGui::Dummy({0.0f, std::max(0.0f, 4.0f - ImGui::GetStyle().ItemSpacing.y)});
}

// The lines in their scroll area, the zoom by Ctrl+wheel over them, and
// what the user asked for in them.
void show_lines_area(App& app, gui::Ui& ui) {
    // Needs state.lyrics to hold a value, as it is read without a check. show_panel returns early
    // when there is none.
    LyricsState& state = app.lyrics;
    LyricsLook& look = app.settings.ui.lyrics_look;
    // The view draws from a copy; the requests change the document after it.
    const std::vector<Line> lines = state.lyrics->lines;
    // The time comes first because the rest follows from it: it gives the sung line and the focus,
    // and the focus decides the scroll and the range of lines shown.
    const double t = song_time(player_position(app.player), look.offset_ms);
    const SungLine sung = sung_line(lines, t);
    const bool scroll = wants_scroll(look, sung.focus, state.followed, state.editing.has_value());
    const auto [begin, end] = shown_range(lines.size(), look.context, sung.focus);
    ui::lyrics::LinesInput in{.lines = lines,
                              .begin = begin,
                              .end = end,
                              .sung = sung.sung,
                              .time = t,
                              .look = &look,
                              .size = BASE_TEXT_SIZE * look.zoom,
                              .centred = look.align == LyricsAlign::Center,
                              .scroll = scroll,
                              .focus = sung.focus};
    LineRequests requests;
    ImGui::BeginChild("lyrics-lines", {0.0f, 0.0f}, false);
    {
        gui::Ui inner(ui.ctx());
        ui::lyrics::show_lines(inner, in, state.editing, requests);
    }
    ImGui::EndChild();
    // After EndChild the child counts as the last item, so this is the rectangle of the whole
    // scroll area.
    const gui::Rect area{{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y},
                         {ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y}};
    const auto pointer = ui.pointer_pos();
    // The zoom needs both the pointer over the lines and Ctrl held, which is why zoom_factor can
    // simply be told that Ctrl is down.
    if (pointer && area.contains(*pointer) && ui.ctrl()) {
        ui.ctx().claim_wheel(area);
        set_zoom(app, wheel_zoom(look.zoom, zoom_factor(ui.ctx().wheel_events(), true)));
    }
    // Noted only on a frame that was told to scroll, because show_lines has then just moved to
    // this line.
    if (scroll) state.followed = sung.focus;
    apply_view_requests(app, requests, [&app](ks_engine::engine::EngineCommand command) {
        // Without an engine the seek is dropped, while edits and removals still go through.
        if (app.engine) app.engine->send(std::move(command));
    });
}

}  // namespace

void apply_view_requests(App& app, const LineRequests& requests,
                         const playback::EngineSink& send) {
    const std::int32_t offset = app.settings.ui.lyrics_look.offset_ms;
    if (requests.seek)
        send(ks_engine::engine::EngineCommand::Seek{seek_target(*requests.seek, offset)});
    // The view reports Escape as a commit without an index. The lyrics are saved only if
    // apply_commit says that they changed.
    if (requests.commit &&
        apply_commit(app.lyrics, requests.commit->first, requests.commit->second))
        save_lyrics(app);
    if (requests.remove && apply_remove(app.lyrics, *requests.remove)) save_lyrics(app);
}

// The row fills from right to left, so the code runs opposite to the reading order: the hide
// button is drawn first and sits at the far right, and the title gets what is left.
void show_header(App& app, gui::Ui& ui) {
    auto& settings = app.settings.ui;
    LyricsLook& look = settings.lyrics_look;
    const theme::Palette palette = theme::active_palette();
    const gui::FontId title_font{gui::SEMIBOLD, 14.0f};
    const std::string title = tr("Lyrics");
    const float title_width = gui::Painter::text_size(title_font, title).x;
    const float height =
        std::max(gui::Painter::text_size(title_font, title).y, ImGui::GetFontSize()) + 4.0f;
    gui::Row row(ui, gui::Row::Direction::RightToLeft, height, 4.0f);

    if (header_button(ui, row, "\u00d7",
                      "Hide the lyrics (Lyrics in the status bar shows them again)")) {
        settings.lyrics_panel = !settings.lyrics_panel;
        app.settings_changed = true;
    }
    if (header_button(ui, row, "\u2630", "Write them down, load or save an LRC"))
        ImGui::OpenPopup("lyrics-menu");
    // Taken straight after the menu button, while that is still the last item, so that the menu
    // opens under its lower left corner.
    const ImVec2 below{ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y};
    // Asked only while the popup is open: a position set for the next window would otherwise wait
    // and be used by some other window.
    if (ImGui::IsPopupOpen("lyrics-menu")) ImGui::SetNextWindowPos(below, ImGuiCond_Appearing);
    if (ImGui::BeginPopup("lyrics-menu")) {
        gui::Ui menu(ui.ctx());
        show_menu(app, menu);
        ImGui::EndPopup();
    }
    if (header_button(ui, row, "Aa", "The look of the text, and how it follows the song", true,
                      settings.lyrics_look_open)) {
        settings.lyrics_look_open = !settings.lyrics_look_open;
        app.settings_changed = true;
    }
    row.place({6.0f - 4.0f, 0.0f});
    // In a narrow panel the zoom controls give way before the title does. A title 45 points wide
    // needs 175 points left for them to appear.
    if (row.remaining().width() >= title_width + 130.0f) {
        if (header_button(ui, row, "A+", "Larger text (Ctrl+wheel over the lyrics)",
                          look.zoom < ZOOM_MAX))
            set_zoom(app, stepped_zoom(look.zoom, ZOOM_BUTTON_STEP));
        const gui::FontId percent_font{gui::PROPORTIONAL, 11.0f};
        // Read after the A+ button, whose click writes to the same look, so a step up shows in the
        // figure at once.
        const std::string percent = fmt_percent(look.zoom);
        gui::Response r =
            row.allocate(gui::Painter::text_size(percent_font, percent) + gui::Vec2{4.0f, 2.0f},
                         gui::Sense::click_only());
        ui.painter().text(r.rect.center(), gui::Align2::center_center(), percent, percent_font,
                          palette.text_dim);
        r.on_hover_text(tr("The text's size: click for 100 %"));
        ui.ctx().describe({r.id, gui::WidgetKind::Button, percent, true, {}, {}, r.rect});
        if (r.clicked) set_zoom(app, reset_zoom(look.zoom));
        if (header_button(ui, row, "A\u2212", "Smaller text (Ctrl+wheel over the lyrics)",
                          look.zoom > ZOOM_MIN))
            set_zoom(app, stepped_zoom(look.zoom, -ZOOM_BUTTON_STEP));
    }
    const gui::Rect room = row.remaining();
    // Clipped to the room that is left, so a long translated title is cut off instead of running
    // under the buttons.
    ui.painter().with_clip_rect(room).text(
        {room.min.x, room.center().y}, gui::Align2::left_center(), title, title_font, palette.text);
}

void show_menu(App& app, gui::Ui& ui) {
    const LyricsState& state = app.lyrics;
    if (!state.track) {
        ImGui::TextDisabled("%s", tr("Nothing playing").c_str());
        return;
    }
    // Draws one entry and describes it under its translated label, then returns the click, so the
    // caller can add a hover text to the entry before anything else is drawn.
    const auto entry = [&](std::string_view english, bool enabled = true) {
        const std::string label = tr(english);
        const bool clicked = ImGui::MenuItem(label.c_str(), nullptr, false, enabled);
        describe_last_item(ui.ctx(), gui::WidgetKind::Button, label, enabled);
        return clicked;
    };
    if (entry("Write down the lyrics")) app::write_down_lyrics(app, *state.track);
    item_hover_text(tr(WRITE_DOWN_HOVER));
    if (entry("Load an LRC file\u2026")) choose_lyrics_file(app);
    // The entry is called first so that it is drawn, greyed out, even without lyrics. The second
    // test guards the copy taken further down.
    if (entry("Save as an LRC file\u2026", state.lyrics.has_value()) && state.lyrics) {
        // The track may be absent from the map, and then the suggested name is "Lyrics.lrc".
        const ks_library::Track* track = app.track_map.get(*state.track);
        file_dialogs::DialogRequest request;
        request.title = tr("Save the lyrics as");
        request.place = "lyrics";
        request.file_name = (track ? track->display_title() : std::string("Lyrics")) + ".lrc";
        request.filter("LRC", {"lrc"});
        // The callback owns a copy of the lyrics, so the file gets them as they were when the
        // entry was picked, even if another track starts before a place is chosen. A notice comes
        // back only when there is something to report, and it is shown as a toast.
        file_dialogs::open_file_dialog(
            app, std::move(request), file_dialogs::DialogKind::SaveFile,
            [copy = *state.lyrics](App& a, file_dialogs::DialogPaths chosen) {
                if (auto notice = ks_library::lyrics::save_lyrics_as_lrc(copy, chosen))
                    push_error_toast(a, std::move(*notice));
            });
    }
    // Without a file the test stops before entry() runs, so this entry is missing altogether,
    // whereas saving is shown greyed.
    if (state.file && entry("Show in the file manager"))
        reveal_in_explorer(state.file->string(), notice_from_thread(app));
}

void show_panel(App& app, gui::Ui& ui) {
    show_header(app, ui);
    LyricsState& state = app.lyrics;
    auto& settings = app.settings.ui;
    const theme::Palette palette = theme::active_palette();

    // Null both when nothing plays and when the map doesn't know the track. In the second case
    // only the title line is left out and the rest of the panel is drawn as usual.
    const ks_library::Track* track = state.track ? app.track_map.get(*state.track) : nullptr;
    if (track) text_line(title_line(*track), 12.0f, palette.text_dim);

    if (settings.lyrics_look_open) look_frame(app, ui);
    ImGui::Separator();

    if (!state.track) {
        text_line(tr("Play a track to see its lyrics."), ImGui::GetFontSize(), palette.text_dim);
        return;
    }
    // A read error adds its own message first, and the hint and both buttons follow either way, so
    // the user can still write the words down or load another file.
    if (!state.lyrics) {
        if (state.error)
            text_line(
                ks_core::text::tr("Could not read the lyrics: {error}", {{"error", *state.error}}),
                ImGui::GetFontSize(), palette.danger);
        text_line(tr("No lyrics for this track yet."), ImGui::GetFontSize(), palette.text_dim);
        ImGui::Dummy({0.0f, 6.0f});
        const std::string write = tr("Write down the lyrics");
        // The click is kept and acted on later, because the description and the hover text must
        // follow the button while it is the last item.
        const bool write_clicked = ImGui::Button(write.c_str());
        describe_last_item(ui.ctx(), gui::WidgetKind::Button, write);
        item_hover_text(tr(WRITE_DOWN_HOVER));
        if (write_clicked) app::write_down_lyrics(app, *state.track);
        const std::string load = tr("Load an LRC file\u2026");
        if (ImGui::Button(load.c_str())) choose_lyrics_file(app);
        describe_last_item(ui.ctx(), gui::WidgetKind::Button, load);
        return;
    }
    show_lines_area(app, ui);
}

}  // namespace kestruneplayer::ui::lyrics
