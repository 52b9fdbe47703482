#include "app/ui/playlist/panel.hpp"
#include "app/ui/views.hpp"

#include "app/ui/playlist/drop_zone.hpp"
#include "app/ui/playlist/search_field.hpp"
#include "app/ui/playlist/toolbar.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <utility>
#include <array>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "app/app/app.hpp"
#include "app/app/library_load.hpp"
#include "app/app/logic_ports.hpp"
#include "app/playback/actions.hpp"
#include "app/playlist_files/dialogs.hpp"
#include "app/playlist_files/export_with_music.hpp"
#include "app/ui/learn/learnable.hpp"
#include "app/ui/playlist/table.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/text.hpp"
#include "core/white_space.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::playlist {

namespace gui = ks_platform::gui;

namespace {

constexpr float SEARCH_AREA_BASE = 248.0f;
constexpr float ORIGINAL_ORDER_WIDTH = 118.0f;
constexpr float CLEAR_SEARCH_WIDTH = 26.0f;
constexpr float STRIP_MIN_WIDTH = 60.0f;
constexpr float STRIP_GAP = 12.0f;
// The strip's scroll bar, thin, below the tabs when they do not fit.
constexpr float STRIP_SCROLLBAR = 6.0f;
constexpr float BODY_GAP = 4.0f;
constexpr float BACKDROP_REACH = 8.0f;
constexpr float BOX_INSET = 16.0f;
constexpr float BOX_MAX_WIDTH = 560.0f;
constexpr float BOX_MAX_HEIGHT = 200.0f;
constexpr float ZONE_INSET = 24.0f;

// The wheel's vertical movement in points: a line counts as 50 points and
// a page as 8 lines. Also whether it moved sideways at all.
struct WheelMove {
    float dx = 0.0f;
    float dy = 0.0f;
};

WheelMove wheel_points(std::span<const gui::WheelEvent> events) {
    WheelMove m;
    for (const auto& e : events) {
        const float scale = e.unit == gui::WheelUnit::Point  ? 1.0f
                            : e.unit == gui::WheelUnit::Line ? 50.0f
                                                             : 400.0f;
        m.dx += e.delta.x * scale;
        m.dy += e.delta.y * scale;
    }
    return m;
}

// A child area at `rect` without background, padding or scroll bars.
bool begin_area(const char* id, gui::Rect rect, ImGuiWindowFlags extra = 0) {
    ImGui::SetCursorScreenPos({rect.min.x, rect.min.y});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    const bool open =
        ImGui::BeginChild(id, {std::max(rect.width(), 1.0f), std::max(rect.height(), 1.0f)}, false,
                          ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                              ImGuiWindowFlags_NoScrollWithMouse | extra);
    ImGui::PopStyleVar();
    return open;
}

// The window of the child area `id` of the current window as ImGui names
// it, if it has been drawn before.
ImGuiWindow* child_window(const char* id) {
    const std::string name =
        fmt::format("{}/{}_{:08X}", ImGui::GetCurrentWindow()->Name, id, ImGui::GetID(id));
    return ImGui::FindWindowByName(name.c_str());
}

// Where the panel may paint its backdrop: the enclosing panel's whole
// window when the panel draws into its inner area, else its own.
gui::Rect backdrop_clip() {
    const ImGuiWindow* w = ImGui::GetCurrentWindow();
    const ImGuiWindow* outer =
        (w->Flags & ImGuiWindowFlags_ChildWindow) && w->ParentWindow ? w->ParentWindow : w;
    return {{outer->ClipRect.Min.x, outer->ClipRect.Min.y},
            {outer->ClipRect.Max.x, outer->ClipRect.Max.y}};
}

// Paints into the draw list with `clip` in place of the area's own clip.
template <typename F>
void paint_clipped(ImDrawList* list, gui::Rect clip, F&& paint) {
    if (!clip.is_positive()) return;
    list->PushClipRect({clip.min.x, clip.min.y}, {clip.max.x, clip.max.y}, false);
    paint(gui::Painter(list, clip));
    list->PopClipRect();
}

// Sets the strip's scroll for this frame from a vertical wheel over it.
void wheel_over_strip(gui::Ui& ui, gui::Rect strip) {
    const auto at = ui.pointer_pos();
    if (!at || at->x < strip.min.x || at->x > strip.max.x || at->y < strip.min.y ||
        at->y > strip.min.y + TAB_HEIGHT)
        return;
    const WheelMove m = wheel_points(ui.ctx().wheel_events());
    if (m.dx != 0.0f || m.dy == 0.0f) return;
    const ImGuiWindow* w = child_window("playlist-tabs");
    if (w == nullptr) return;
    ImGui::SetNextWindowScroll({std::max(w->Scroll.x - m.dy, 0.0f), -1.0f});
    ui.ctx().claim_wheel(strip);
}

// The empty tab's box with the drop zone in it.
void empty_tab(App& app, gui::Ui& ui, gui::Rect body) {
    const theme::Palette p = theme::active_palette();
    const gui::Rect box = empty_tab_box(body);
    if (!box.is_positive()) return;
    const gui::Painter painter = ui.painter();
    painter.rect_filled(box, 10.0f, p.bg);
    for (const auto& [a, b] : outline_dashes(box, 8.0f, 6.0f))
        painter.line_segment(a, b, {1.5f, p.line});
    // A low box (the DJ view's playlist) keeps less room above and below.
    const float inset_y = std::min(ZONE_INSET, std::max(box.height() / 8.0f, 6.0f));
    const gui::Rect zone{{box.min.x + ZONE_INSET, box.min.y + inset_y}, {box.max.x - ZONE_INSET, box.max.y - inset_y}};
    bool import_clicked = false;
    if (zone.is_positive()) {
        if (begin_area("playlist-drop-zone", zone)) {
            gui::Ui zone_ui;
            drop_zone(zone_ui, zone, import_clicked);
        }
        ImGui::EndChild();
    }
    if (import_clicked) playlist_files::ask_import_file(app, true);
}

// While the library loads, or when it could not be opened, the body says so
// in place of the rows.
void library_wait(const App& app, gui::Ui& ui, gui::Rect body) {
    const theme::Palette p = theme::active_palette();
    const bool failed = app::library_state(app) == app::LibraryState::Failed;
    const std::string text = failed ? app::library_failure_text(app.library_load->failure)
                                    : std::string(ks_core::text::translate("Loading the library…"));
    const float wrap = std::max(body.width() - 2.0f * ZONE_INSET, 1.0f);
    const ImVec2 size = ImGui::CalcTextSize(text.c_str(), nullptr, false, wrap);
    const ImVec2 at{std::round(std::max(body.center().x - size.x / 2.0f, body.min.x + ZONE_INSET)),
                    std::round(body.min.y + std::max((body.height() - size.y) / 2.0f, 0.0f))};
    ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), ImGui::GetFontSize(), at,
                                        gui::to_imgui_colour(failed ? p.danger : p.text_dim),
                                        text.c_str(), nullptr, wrap);
    gui::WidgetInfo said;
    said.kind = gui::WidgetKind::Label;
    said.label = text;
    said.rect = gui::Rect::from_min_size({at.x, at.y}, {size.x, size.y});
    ui.ctx().describe(std::move(said));
}

}  // namespace

float search_area_width(const tabs::PlaylistTab* active) {
    if (active == nullptr) return 0.0f;
    float w = SEARCH_AREA_BASE;
    if (active->sort_direction != tabs::SortDirection::Unsorted) w += ORIGINAL_ORDER_WIDTH;
    if (!active->search.empty()) w += CLEAR_SEARCH_WIDTH;
    return w;
}

SpringStep spring_step(std::optional<std::size_t> target, std::optional<SpringHold> hold,
                       std::chrono::steady_clock::time_point now, std::size_t active) {
    if (!target) return {};
    SpringStep step;
    step.hold = hold && hold->tab == *target ? *hold : SpringHold{*target, now};
    if (now - step.hold->since >= SPRING_DELAY && *target != active)
        step.activate = *target;
    else
        step.repaint = true;
    return step;
}

void move_tab(playback::Playlists& playlists, std::size_t index, std::int32_t step) {
    auto& tabs = playlists.tabs;
    const auto n = static_cast<std::int64_t>(tabs.size());
    if (n == 0 || index >= tabs.size()) return;
    const auto target = static_cast<std::size_t>(
        std::clamp(static_cast<std::int64_t>(index) + step, std::int64_t{0}, n - 1));
    if (target == index) return;
    tabs::PlaylistTab moved = std::move(tabs[index]);
    tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(index));
    tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(target), std::move(moved));
    playlists.active_tab = target;
    playlists.save_tab_order();
}

void apply_tab_bar_requests(App& app, const TabBarRequests& r, bool shift, gui::Context& ctx) {
    if (!app.playlists) return;
    playback::Playlists& p = *app.playlists;
    TableState& memory = views(app).playlist_table;

    if (r.activate) p.active_tab = *r.activate;

    if (r.spring_target) {
        const SpringStep step =
            spring_step(r.spring_target, memory.spring, app.clock->now(), p.active_tab);
        memory.spring = step.hold;
        if (step.activate) {
            p.active_tab = *step.activate;
            ctx.request_repaint_after(0.0);
        }
        if (step.repaint) ctx.request_repaint_after(SPRING_REPAINT_SECONDS);
    } else {
        memory.spring.reset();
    }

    if (r.row_drop) {
        const RowDragPayload& rows = r.row_drop->payload;
        std::optional<std::size_t> target = r.row_drop->tab;
        if (!target) {
            // "+": a new tab named after the tab the rows come from.
            std::string source_name;
            if (const auto source = p.tab_of(rows.playlist_id))
                source_name = p.tabs[*source].playlist.name;
            target = p.new_tab(ks_core::text::tr("{name} (copy)", {{"name", source_name}}));
        }
        if (target && *target < p.tabs.size()) {
            p.copy_rows_to_tab(rows.playlist_id, rows.row_id, *target, std::nullopt, shift);
            p.active_tab = *target;
        }
    }

    if (r.start_rename)
        if (auto* t = p.tab(*r.start_rename)) t->rename = t->playlist.name;
    if (r.cancel_rename)
        if (auto* t = p.tab(*r.cancel_rename)) t->rename.reset();
    if (r.commit_rename)
        if (auto* t = p.tab(*r.commit_rename); t && t->rename) {
            const std::string text = *t->rename;
            p.commit_rename(*r.commit_rename, text);
        }

    if (r.move_request) move_tab(p, r.move_request->tab, r.move_request->step);
    if (r.close) p.close_tab(*r.close);
    if (r.new_tab_clicked) playback::do_action(p, app.master, playback::PlayerAction::NewTab{});
    if (r.export_tab) {
        if (r.export_tab->with_music)
            playlist_files::open_export_with_music(app, r.export_tab->tab);
        else
            playlist_files::ask_export_file(app, r.export_tab->tab);
    }
    // The strip was drawn before these changes: the next frame shows them
    // at once, not with the next input.
    if (r.activate || r.row_drop || r.start_rename || r.cancel_rename || r.commit_rename ||
        r.move_request || r.close || r.new_tab_clicked)
        ctx.request_repaint_after(0.0);
}

gui::Rect empty_tab_box(gui::Rect body) {
    const gui::Rect inner = body.shrink(BOX_INSET);
    const float w = std::max(std::min(inner.width(), BOX_MAX_WIDTH), 0.0f);
    const float h = std::max(std::min(inner.height(), BOX_MAX_HEIGHT), 0.0f);
    return gui::Rect::from_center_size(inner.center(), {w, h});
}

std::vector<std::pair<gui::Pos2, gui::Pos2>> outline_dashes(gui::Rect r, float dash, float gap) {
    std::vector<std::pair<gui::Pos2, gui::Pos2>> out;
    const float w = r.width();
    const float h = r.height();
    if (!(w > 0.0f && h > 0.0f && dash > 0.0f && gap >= 0.0f)) return out;
    // The corners clockwise from the top left, and how far along the
    // outline each lies.
    const std::array<gui::Pos2, 5> corner{r.min, r.right_top(), r.max, r.left_bottom(), r.min};
    const std::array<float, 5> at{0.0f, w, w + h, 2.0f * w + h, 2.0f * (w + h)};
    const float total = at[4];
    const auto point = [&](float d) {
        std::size_t e = 0;
        while (e < 3 && d > at[e + 1]) ++e;
        const float t = (d - at[e]) / (at[e + 1] - at[e]);
        return corner[e] + (corner[e + 1] - corner[e]) * t;
    };
    for (float start = 0.0f; start < total; start += dash + gap) {
        const float end = std::min(start + dash, total);
        // A dash that turns a corner is drawn as one piece per edge.
        float from = start;
        for (std::size_t e = 1; e <= 4 && from < end; ++e) {
            if (at[e] <= from) continue;
            const float to = std::min(end, at[e]);
            out.emplace_back(point(from), point(to));
            from = to;
        }
    }
    return out;
}

void show_tab_row(TabBarRequests& requests, App& app, gui::Ui& ui, float search_width,
                  bool active_changed) {
    playback::Playlists& p = *app.playlists;
    const gui::Pos2 origin = ui.cursor();
    const float row_width = ui.available_size().x;
    const float height = TAB_HEIGHT + STRIP_SCROLLBAR;
    const float strip_width = std::max(row_width - search_width - STRIP_GAP, STRIP_MIN_WIDTH);
    const gui::Rect strip = gui::Rect::from_min_size(origin, {strip_width, height});

    wheel_over_strip(ui, strip);
    ImGui::SetCursorScreenPos({strip.min.x, strip.min.y});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, STRIP_SCROLLBAR);
    const bool open =
        ImGui::BeginChild("playlist-tabs", {strip_width, height}, false,
                          ImGuiWindowFlags_HorizontalScrollbar |
                              ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar(2);
    if (open) {
        gui::Ui strip_ui;
        learn::Learning learning = learn::learning_of(app);
        TableState& memory = views(app).playlist_table;
        keep_track_rows(p.tabs, p.rows_revision, memory.track_rows, memory.track_rows_of);
        const TabStripInput in{p.tabs,    p.active_tab, active_changed, dragged_rows(),
                               &learning, memory.track_rows};
        show_tab_strip(strip_ui, in, requests);
        // The tabs' MIDI markers, and "+" learns from its own right-click.
        using ks_core::settings::MidiTarget;
        using ks_core::settings::MidiTargetKind;
        for (const auto& [index, rect] : requests.learn_rects)
            if (index < LEARNABLE_TABS)
                learning.marker(strip_ui, rect, MidiTarget::of(MidiTargetKind::Tab, static_cast<std::uint8_t>(index)));
        if (requests.new_tab_button)
            learning.control(strip_ui, *requests.new_tab_button, MidiTarget::of(MidiTargetKind::NewTab));
        learn::apply_choice(app, learning);
    }
    ImGui::EndChild();

    // The search area, right to left from the row's right edge, in the
    // rest of the row.
    const gui::Rect search{{strip.max.x + STRIP_GAP, origin.y},
                           {origin.x + row_width, origin.y + height}};
    show_search_field(app, ui, search);

    ImGui::SetCursorScreenPos({origin.x, origin.y});
    ui.advance_cursor_after_rect(gui::Rect::from_min_size(origin, {row_width, height}));
}

void show_tab_bar(App& app, gui::Ui& ui) {
    if (!app.playlists) return;
    playback::Playlists& p = *app.playlists;
    const theme::Palette pal = theme::active_palette();
    const gui::Rect full = ui.available_rect();
    const gui::Rect clip = backdrop_clip();

    // The backdrop goes beneath everything the panel draws. The splitter
    // keeps its layers' memory from frame to frame.
    ImDrawList* list = ImGui::GetWindowDrawList();
    thread_local ImDrawListSplitter layers;
    layers.Split(list, 2);
    layers.SetCurrentChannel(list, 1);

    TableState& memory = views(app).playlist_table;
    const bool changed = memory.seen_tab != p.active_tab;
    const bool active_changed = changed || std::exchange(memory.reveal_again, false);
    if (changed) memory.reveal_again = true;
    memory.seen_tab = p.active_tab;

    TabBarRequests requests;
    show_tab_row(requests, app, ui, search_area_width(p.active()), active_changed);
    apply_tab_bar_requests(app, requests, ui.shift(), ui.ctx());
    const float row_bottom = ui.cursor().y;

    // The toolbar bar along the bottom edge.
    const gui::Rect bar{{full.min.x, full.max.y - TOOLBAR_BAR_HEIGHT}, full.max};
    if (begin_area("playlist-bar", bar)) {
        gui::Ui bar_ui;
        show_toolbar(app, bar_ui);
    }
    ImGui::EndChild();

    // Backgrounds: the header's well beneath the whole panel, then the body's
    // sunken fill with its top line below what was laid out (the bar ends
    // at the panel's bottom edge, so that strip lies past it).
    const float y0 = std::round(bar.max.y) + 0.5f;
    layers.SetCurrentChannel(list, 0);
    paint_clipped(list, clip, [&](const gui::Painter& painter) {
        painter.rect_filled({{full.min.x - BACKDROP_REACH, full.min.y - BACKDROP_REACH},
                             {full.max.x + BACKDROP_REACH, y0}},
                            0.0f, theme::well_colour(pal));
    });
    layers.SetCurrentChannel(list, 1);
    const gui::Rect body_back{{full.min.x - BACKDROP_REACH, y0},
                              {full.max.x + BACKDROP_REACH, full.max.y + BACKDROP_REACH}};
    paint_clipped(list, clip.intersect(body_back), [&](const gui::Painter& painter) {
        painter.rect_filled(body_back, 0.0f, theme::sunken_fill(pal));
        painter.line_segment(body_back.min, body_back.right_top(), {1.0f, pal.line});
    });
    layers.Merge(list);

    // The body between the tab row and the bar.
    const gui::Rect body{{full.min.x, row_bottom + BODY_GAP},
                         {full.max.x, bar.min.y - ui.spacing().y}};
    views(app).frame_state.playlist_rect = body;
    views(app).frame_state.drop_rows.clear();
    if (!body.is_positive()) return;
    const tabs::PlaylistTab* active = p.active();
    if (begin_area("playlist-body", body)) {
        gui::Ui body_ui;
        if (!app::library_ready(app))
            library_wait(app, body_ui, body);
        else if (active != nullptr && !active->playlist.entries.empty())
            show_table(app, body_ui);
        else
            empty_tab(app, body_ui, body);
    }
    ImGui::EndChild();
}

}  // namespace kestruneplayer::ui::playlist
