/*
 * Draws the appearance settings: which parts of the window show, the grid of themes, and a card
 * for editing the current theme's colours. The editing cards change a copy of the palette or of
 * the grey theme's settings and compare it with what is in force, so a frame without a change
 * stores nothing. A changed palette is installed at once. Named themes then go to a theme file on
 * a background task, one write at a time, while the greys live in the settings. Tasks hold the
 * window weakly and hand their results back as a step that updates its theme list.
 */
#include "app/ui/dialogs/appearance_section.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <expected>
#include <utility>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/ports/tasks.hpp"
#include "app/ui/dialogs/settings_body.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/dialogs/settings_window.hpp"
#include "app/ui/dock/dock.hpp"
#include "app/ui/theme/theme_file.hpp"
#include "app/ui/wave_column.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/settings/settings.hpp"
#include "core/sort_orders.hpp"
#include "core/text.hpp"
#include "core/white_space.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::dialogs::appearance {

namespace gui = ks_platform::gui;
using theme::Palette;
using theme::Theme;
using theme::WaveStyle;
using ks_core::text::tr;

// Puts a user theme into the list, replacing the user theme of exactly the same name where it
// stands. Otherwise it goes before the first user theme whose name sorts after it without regard
// to case: "dusk" lands between "Amber" and "Forest". Presets are passed over in both searches, so
// a user theme may share a preset's name without overwriting it.
void keep_user_theme(std::vector<Theme>& themes, Theme theme) {
    theme.built_in = false;
    for (Theme& t : themes)
        if (!t.built_in && t.name == theme.name) {
            t = std::move(theme);
            return;
        }
    const auto at = std::find_if(themes.begin(), themes.end(), [&](const Theme& t) {
        return !t.built_in && ks_core::cmp_lowercase_lt(theme.name, t.name);
    });
    // With no later name, `at` is the end of the list and the theme is appended.
    themes.insert(at, std::move(theme));
}

// `name` must not point into `themes`: erasing moves the later entries down over the removed one
// while the name is still being compared. customize_group passes a copy for this reason.
void drop_user_theme(std::vector<Theme>& themes, std::string_view name) {
    std::erase_if(themes, [&](const Theme& t) { return !t.built_in && t.name == name; });
}

// Merges the themes read from disk without replacing anything. A name already in the list wins,
// whether it is a preset or a theme saved while the folder was being read, whose entry is newer
// than the file that was listed.
void take_listed_themes(std::vector<Theme>& themes, std::vector<Theme> listed) {
    for (Theme& t : listed)
        if (!theme::find_theme(themes, t.name)) keep_user_theme(themes, std::move(t));
}

// Reads the theme files away from the window's thread. The folder is worked out before the task
// starts, so the task itself never touches `app`. If no task starts, the list stays as it is.
void list_themes_in_background(App& app, std::weak_ptr<SettingsWindow> window) {
    (void)app::run_in_background(app::task_port(app), "ks-theme-list",
                                 [folder = app.dirs.data_dir() / "themes", window = std::move(window)]() mutable
                                 -> app::UiStep {
                                     std::vector<Theme> listed = list_theme_files(folder);
                                     return [window = std::move(window), listed = std::move(listed)]() mutable {
                                         // The window may have been closed while the files were
                                         // read; the result is then dropped.
                                         if (const auto open = window.lock())
                                             take_listed_themes(open->themes, std::move(listed));
                                     };
                                 });
}

// Names the theme that an edit of the colours is saved under. A preset or an empty name gives
// "Custom"; any other name is returned as it is, even one not in the list, so a user's own theme
// is edited in place.
std::string automatic_copy_name(const std::vector<Theme>& themes, std::string_view current) {
    // A preset is never changed in place; a theme without a name would be
    // saved as ".toml".
    if (current.empty()) return "Custom";
    for (const Theme& t : themes)
        if (t.built_in && t.name == current) return "Custom";
    return std::string(current);
}

// The made-up sound levels (low, mid, high) of a swatch's preview at column `i`. Three
// neighbouring columns share one level, and every eighth group gets an extra 0.3 like a beat. The
// scaling keeps `a` between 0.35 and 1, so the wave never vanishes. For i = 0 the sine is 0, a =
// 0.3 * 0.65 + 0.35 = 0.545 and v is about 139, which gives 41, 86 and 138 after truncation.
std::array<std::uint8_t, 3> swatch_levels(int i) {
    const int g = i / 3;
    const float a =
        ((g % 8 == 0 ? 0.3f : 0.0f) + 0.7f * std::abs(std::sin(0.55f * static_cast<float>(g)))) * 0.65f +
        0.35f;
    const float v = 255.0f * a;
    const auto level = [](float x) { return static_cast<std::uint8_t>(std::clamp(x, 0.0f, 255.0f)); };
    return {level(0.3f * v), level(0.62f * v), level(v)};
}

std::string colour_text(theme::Colour c) {
    return theme::hex_colour_text(c);
}

// The labels are the English texts: wave_style_options translates them for display and also passes
// them on untranslated.
std::string_view wave_style_label(WaveStyle style) {
    switch (style) {
        case WaveStyle::Bands: return "Three bands";
        case WaveStyle::Rgb: return "Blended colour (RGB)";
        case WaveStyle::Solid: return "One colour";
        case WaveStyle::Outline: return "Outline";
        case WaveStyle::Bars: return "Bars";
    }
    // Reached only by a value that is none of the named styles; the switch has no default, so a
    // compiler can warn when a new style lacks a label.
    return "";
}

namespace {

constexpr float SWATCH_W = 160.0f;
constexpr float SWATCH_H = 78.0f;
// The order in which the style choices are offered. A style missing here cannot be picked, even if
// it has a label.
constexpr std::array<WaveStyle, 5> STYLES{WaveStyle::Bands, WaveStyle::Rgb, WaveStyle::Solid,
                                          WaveStyle::Outline, WaveStyle::Bars};

// Draws a label in a fixed cell of 120 by 22 points and leaves the cursor to its right, so the
// control drawn next lines up with those of the other rows.
void dim_cell(std::string_view label) {
    // Taken before Dummy, which moves the cursor on; the text is painted into the space Dummy
    // reserves.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy({120.0f, 22.0f});
    const gui::Painter p(ImGui::GetWindowDrawList(), gui::Rect{{at.x, at.y}, {at.x + 120.0f, at.y + 22.0f}});
    // A name longer than the cell ("Agudos de la forma de onda") is cut
    // with "…" and shown whole under the pointer, never cut mid-letter.
    const float size = ImGui::GetFontSize();
    paint_elided_text(p, {at.x, at.y + 11.0f - size * 0.5f}, label, {gui::PROPORTIONAL, size},
                      theme::active_palette().text_dim, 116.0f);
    ImGui::SameLine();
}

// The toolkit's colour button over a palette colour; true when picked. Its
// picker shows `shown` (the colour's name in the language) as its title;
// `id` tells the buttons apart in every language.
bool colour_button(std::string_view shown, std::string_view id, theme::Colour& c) {
    float rgb[3] = {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f};
    const bool changed = colour_swatch(std::string(id).c_str(), shown, rgb);
    describe_last(gui::WidgetKind::Button, shown);
    // Written back only on a change, so an untouched colour never goes through the conversion.
    // Rounding matters: a level of 200 may come back as 199.99999, which truncation would turn
    // into 199.
    if (changed)
        c = theme::Colour::rgb(static_cast<std::uint8_t>(std::lround(rgb[0] * 255.0f)),
                               static_cast<std::uint8_t>(std::lround(rgb[1] * 255.0f)),
                               static_cast<std::uint8_t>(std::lround(rgb[2] * 255.0f)));
    return changed;
}

// A colour field over a colour text: an unreadable text shows the text
// colour and stays as it is until a colour is picked.
void hex_colour_field(std::string_view label, std::string& text) {
    // The colour buttons of these fields all use the id "colour"; the label's id scope keeps them
    // apart.
    ImGui::PushID(std::string(label).c_str());
    dim_cell(label);
    theme::Colour c = theme::parse_hex_colour(text).value_or(theme::active_palette().text);
    if (colour_button(label, "colour", c)) text = colour_text(c);
    ImGui::PopID();
}

void wave_style_options(WaveStyle& style) {
    dim_cell(tx("Waveform style"));
    bool first = true;
    for (const WaveStyle s : STYLES) {
        if (!first) ImGui::SameLine();
        first = false;
        if (choice(tx(wave_style_label(s)), style == s, wave_style_label(s))) style = s;
    }
}

// Draws one theme's card: a sample wave on the theme's own background, its accent dot and its
// name, in the theme's own colours. The frame around it uses the active palette, so the selection
// looks the same on every card. `clicked` is overwritten in each call.
void swatch(const Theme& t, bool selected, bool& clicked) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The button id is the same for all cards, so the theme's name tells them apart.
    ImGui::PushID(t.name.c_str());
    // The button comes before the painting because it reserves the card's space and supplies the
    // hover state that the frame colour needs.
    clicked = ImGui::InvisibleButton("##swatch", {SWATCH_W, SWATCH_H});
    const bool hovered = ImGui::IsItemHovered();
    describe_last(gui::WidgetKind::Button, t.name, true, selected);
    ImGui::PopID();
    const gui::Rect card{{at.x, at.y}, {at.x + SWATCH_W, at.y + SWATCH_H}};
    const gui::Painter p(ImGui::GetWindowDrawList(), card);
    const Palette& e = t.palette;
    p.rect_filled(card, 8.0f, e.panel);
    const gui::Rect preview{{card.min.x + 8.0f, card.min.y + 8.0f},
                            {card.max.x - 8.0f, card.min.y + 42.0f}};
    p.rect_filled(preview, 4.0f, e.bg);
    gui::Mesh mesh;
    const float middle = (preview.min.y + preview.max.y) * 0.5f;
    // The preview is 160 - 16 = 144 points wide; 2 points stay free at either side, which leaves
    // 140 columns of one point.
    const int columns = static_cast<int>(preview.width() - 4.0f);
    for (int i = 0; i < columns; ++i) {
        // Leaves out the last column of each group of three, so the sample shows separate strokes
        // two points wide. The Bars style is given every column.
        if (e.wave_style != WaveStyle::Bars && i % 3 == 2) continue;
        paint_wave_column(e.wave_style, mesh, std::round(preview.min.x) + 2.0f + static_cast<float>(i),
                          1.0f, middle, 14.0f, swatch_levels(i), {e.wave_low, e.wave_mid, e.wave_high});
    }
    // The columns are gathered in one mesh and painted here, before the playhead, which has to lie
    // on top of them.
    p.mesh(mesh);
    const float mid_x = (preview.min.x + preview.max.x) * 0.5f;
    p.line_segment({mid_x, preview.min.y}, {mid_x, preview.max.y}, {1.5f, e.playhead});
    const gui::Pos2 dot{card.min.x + 14.0f, card.max.y - 16.0f};
    p.circle_filled(dot, 5.0f, e.accent);
    p.text({card.min.x + 26.0f, dot.y}, gui::Align2::left_center(), t.name, {gui::SEMIBOLD, 12.5f},
           e.text);
    const Palette pal = theme::active_palette();
    if (selected)
        p.rect_stroke(card, 8.0f, {2.0f, pal.accent}, gui::StrokeKind::Inside);
    else
        p.rect_stroke(card, 8.0f, {1.0f, hovered ? pal.text_dim : pal.line}, gui::StrokeKind::Inside);
}

// The thirteen colours, two to a row.
void palette_colour_grid(Palette& p) {
    struct Role {
        const char* label;
        theme::Colour Palette::*colour;
    };
    static constexpr std::array<Role, 13> ROLES{{
        {"Background", &Palette::bg},
        {"Panels", &Palette::panel},
        {"Raised", &Palette::panel_hi},
        {"Lines", &Palette::line},
        {"Text", &Palette::text},
        {"Dim text", &Palette::text_dim},
        {"Accent", &Palette::accent},
        {"Playhead", &Palette::playhead},
        {"Warnings", &Palette::danger},
        {"Good", &Palette::ok},
        {"Waveform lows", &Palette::wave_low},
        {"Waveform mids", &Palette::wave_mid},
        {"Waveform highs", &Palette::wave_high},
    }};
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {18.0f, 8.0f});
    for (std::size_t i = 0; i < ROLES.size(); ++i) {
        // Odd entries join the row of the one before; with thirteen entries the last stands alone.
        // The group makes label and button count as one item, so SameLine places the next pair
        // beside both.
        if (i % 2 == 1) ImGui::SameLine(0.0f, 18.0f);
        ImGui::BeginGroup();
        // The English label is the id, so a button keeps its identity when the language changes.
        ImGui::PushID(ROLES[i].label);
        const std::string shown = tx(ROLES[i].label);
        dim_cell(shown);
        colour_button(shown, ROLES[i].label, p.*(ROLES[i].colour));
        ImGui::PopID();
        ImGui::EndGroup();
    }
    ImGui::PopStyleVar();
}

void install(const Palette& palette) {
    theme::install_palette(gui::Context::current(), palette);
}

std::filesystem::path themes_folder(const App& app) {
    return app.dirs.data_dir() / "themes";
}

// The automatic copy's theme file is written on a task, one write at a
// time; colours changed while one runs wait as the newest theme only.
struct ThemeWrites {
    bool running = false;
    // The next theme to write, and the theme that was current when it was
    // made.
    std::optional<std::pair<Theme, std::string>> next;
    // A write of the present run of failures has told its notice.
    bool failing = false;
};

// Makes the state on first use. The cast relies on the window's field holding nothing but the
// ThemeWrites created here.
std::shared_ptr<ThemeWrites> theme_writes_of(SettingsWindow& window) {
    if (!window.theme_writes) window.theme_writes = std::make_shared<ThemeWrites>();
    return std::static_pointer_cast<ThemeWrites>(window.theme_writes);
}

// Declared ahead because the two functions call each other: theme_written starts the waiting
// theme, and start_theme_write reports a task that did not start.
void start_theme_write(App& app, std::weak_ptr<SettingsWindow> window, std::shared_ptr<ThemeWrites> writes,
                       Theme theme, std::string copied_from);

// What a write found, on the window's thread: the list shows the theme's
// file, or the theme made current for it goes back to the one it was copied
// from (unless another was chosen meanwhile) and the first failure of a run
// says why; then the waiting theme goes.
void theme_written(App& app, const std::weak_ptr<SettingsWindow>& window, const std::shared_ptr<ThemeWrites>& writes,
                   const Theme& theme, const std::string& copied_from,
                   const std::expected<std::filesystem::path, theme::ThemeFileError>& saved) {
    // Cleared first, since the waiting theme started at the end sets it again.
    writes->running = false;
    if (saved) {
        writes->failing = false;
        if (const auto open = window.lock()) keep_user_theme(open->themes, {theme.name, theme.palette, false, *saved});
    } else {
        auto& current = app.settings.ui.theme;
        // A failed first copy of a preset takes the setting from "Custom" back to that preset.
        // When the theme was edited under its own name, both names are equal and there is nothing
        // to take back.
        if (current == theme.name && current != copied_from) {
            current = copied_from;
            app.settings_changed = true;
        }
        // Shown once for a run of failures; the colours stay on screen.
        if (!writes->failing)
            push_error_toast(app, tr("Could not save the theme: {error}", {{"error", saved.error().display()}}));
        writes->failing = true;
    }
    // The slot is emptied before the start. If no task can be started, start_theme_write calls
    // back into this function at once, and a theme still in the slot would be tried again without
    // end.
    if (auto next = std::exchange(writes->next, std::nullopt))
        start_theme_write(app, window, writes, std::move(next->first), std::move(next->second));
}

void start_theme_write(App& app, std::weak_ptr<SettingsWindow> window, std::shared_ptr<ThemeWrites> writes,
                       Theme theme, std::string copied_from) {
    writes->running = true;
    // The captures are copies, not moves, because the failure path below still needs them. `app`
    // is only passed through to the step that runs afterwards; the file is written from the task's
    // own folder and theme.
    const bool started = app::run_in_background(
        app::task_port(app), "ks-theme-save",
        [&app, folder = themes_folder(app), window, writes, theme, copied_from]() mutable -> app::UiStep {
            auto saved = theme::palette_to_toml(folder, theme);
            return [&app, window = std::move(window), writes = std::move(writes), theme = std::move(theme),
                    copied_from = std::move(copied_from), saved = std::move(saved)] {
                theme_written(app, window, writes, theme, copied_from, saved);
            };
        });
    // A task that never started is treated as a failed write, so `running` is cleared, the notice
    // is shown and a waiting theme gets its turn.
    if (!started)
        theme_written(app, window, writes, theme, copied_from,
                      std::unexpected(theme::ThemeFileError{theme::ThemeFileError::Kind::Io, {},
                                                            "no thread could be started"}));
}

// Makes `theme` the current one and writes it now, or after the write that
// runs (so that a quit meanwhile keeps both).
void write_theme_later(App& app, SettingsWindow& window, Theme theme, std::string copied_from) {
    if (app.settings.ui.theme != theme.name) {
        app.settings.ui.theme = theme.name;
        app.settings_changed = true;
    }
    const std::shared_ptr<ThemeWrites> writes = theme_writes_of(window);
    if (writes->running) {
        // Replaces an older waiting theme. If a drag in the picker yields colours A, B and C while
        // A is being written, B is dropped and C is written next.
        writes->next.emplace(std::move(theme), std::move(copied_from));
        return;
    }
    // A weak pointer, so that a slow write does not keep a closed window alive.
    start_theme_write(app, window.weak_from_this(), writes, std::move(theme), std::move(copied_from));
}

// "Customize": the current palette's colours, "Save as" and "Delete".
void customize_group(App& app, SettingsWindow& window) {
    auto& ui = app.settings.ui;
    // The controls below edit this copy; the comparison with the active palette at the end tells
    // whether one of them changed it.
    Palette p = theme::active_palette();
    hint(tx("Changing a colour of a preset makes a copy named Custom; Save as keeps it under its "
            "own name."));
    space(6.0f);
    palette_colour_grid(p);
    space(8.0f);
    wave_style_options(p.wave_style);
    space(6.0f);
    const std::string dark = tx("Dark base for buttons and fields");
    ImGui::Checkbox(dark.c_str(), &p.dark);
    describe_last(gui::WidgetKind::Checkbox, dark, true, p.dark);
    space(8.0f);

    // The theme file row.
    ImGui::SetNextItemWidth(200.0f);
    const std::string name_hint = tx("Theme name");
    ImGui::InputTextWithHint("##theme-name", name_hint.c_str(), &window.theme_name);
    describe_last(gui::WidgetKind::TextEdit, name_hint);
    ImGui::SameLine();
    const std::string name(ks_core::trim_white_space(window.theme_name));
    if (button(tx("Save as"), !name.empty())) {
        Theme t{name, p, false, {}};
        // Saving over a user theme hands on the file it came from; a preset of that name lends no
        // source.
        if (const Theme* same = theme::find_theme(window.themes, name); same && !same->built_in)
            t.source = same->source;
        // Written directly rather than on a task, so the entry and the field are updated only once
        // the outcome is known. On failure the typed name stays for another try.
        if (auto saved = theme::palette_to_toml(themes_folder(app), t)) {
            ui.theme = name;
            app.settings_changed = true;
            keep_user_theme(window.themes, {name, p, false, *saved});
            window.theme_name.clear();
            push_toast(app, tr("Theme saved: {name}", {{"name", name}}));
        } else {
            push_error_toast(app, tr("Could not save the theme: {error}", {{"error", saved.error().display()}}));
        }
    }
    // Looked up only now because Save as may have inserted into the list, which can move its
    // entries, and may have changed the current name.
    const Theme* current = theme::find_theme(window.themes, ui.theme);
    if (current && !current->built_in) {
        ImGui::SameLine();
        if (button(tx("Delete this theme"))) {
            (void)theme::delete_theme_file(*current);
            // `current` points into the list, so the name is copied before the entry is erased.
            const std::string deleted = current->name;
            install(theme::midnight());
            ui.theme = "Midnight";
            app.settings_changed = true;
            drop_user_theme(window.themes, deleted);
            // Leaving here is necessary: `p` still holds the deleted theme's colours, and the
            // comparison below would take the difference from Midnight for an edit and save them
            // again.
            return;
        }
    }

    // A colour changed: it shows at once and the theme's file follows,
    // written off the window's thread.
    if (p == theme::active_palette()) return;
    install(p);
    const std::string copy = automatic_copy_name(window.themes, ui.theme);
    Theme t{copy, p, false, {}};
    // Updates the listed theme now, so its swatch follows before the write ends. A copy not yet
    // listed has no source and enters the list when theme_written reports success.
    for (Theme& same : window.themes)
        if (!same.built_in && same.name == copy) {
            t.source = same.source;
            same.palette = p;
            break;
        }
    // `ui.theme` is copied into the parameter before write_theme_later changes it, so a failed
    // write knows the theme the copy was made from.
    write_theme_later(app, window, std::move(t), ui.theme);
}

// Edits the grey theme, from which the whole palette is computed. Its choices are kept in the
// settings, so no theme file is written.
void mono_group(App& app, SettingsWindow& window) {
    auto& ui = app.settings.ui;
    theme::MonoTheme m = ui.mono;
    hint(tx("Greys with your own colours: tint the greys toward a colour if you like, pick the accent, "
            "the playhead and the waveform's colour, and how the waveform is drawn."));
    space(6.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {18.0f, 8.0f});
    hex_colour_field(tx("Accent"), m.accent);
    ImGui::SameLine(0.0f, 18.0f);
    hex_colour_field(tx("Playhead"), m.playhead);
    hex_colour_field(tx("Waveform"), m.wave);
    ImGui::SameLine(0.0f, 18.0f);
    hex_colour_field(tx("Tint"), m.tint);
    ImGui::PopStyleVar();
    space(6.0f);
    dim_cell(tx("Tint strength"));
    // Rounded to hundredths, matching the two digits shown: 0.337 is stored as 0.34.
    if (value_slider("##tint", m.tint_amount, 0.0f, 1.0f, fmt::format("{:.2f}", m.tint_amount), 200.0f))
        m.tint_amount = std::round(m.tint_amount * 100.0f) / 100.0f;
    describe_last(gui::WidgetKind::Slider, tx("Tint strength"));
    space(6.0f);
    wave_style_options(m.style);
    space(6.0f);
    const std::string light = tx("Light greys");
    ImGui::Checkbox(light.c_str(), &m.light);
    describe_last(gui::WidgetKind::Checkbox, light, true, m.light);
    if (m == ui.mono) return;
    const Palette p = theme::palette_from_mono(m);
    install(p);
    // Keeps the list's entry in step, so its swatch shows the new colours and choosing it later
    // installs them.
    for (Theme& entry : window.themes)
        if (entry.name == theme::MONO_CUSTOM) entry.palette = p;
    ui.mono = m;
    app.settings_changed = true;
}

}  // namespace

// Draws the swatches in rows and returns a copy of the one clicked in this frame, or nothing.
// Applying the choice is left to the caller.
std::optional<Theme> theme_group(const std::vector<Theme>& themes, std::string_view current) {
    std::optional<Theme> chosen;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {10.0f, 10.0f});
    const float right = ImGui::GetCursorScreenPos().x + card_room();
    for (std::size_t i = 0; i < themes.size(); ++i) {
        if (i > 0) {
            ImGui::SameLine();
            // SameLine has already moved the cursor to where the next swatch would start; NewLine
            // takes it back if the swatch would pass the right edge. With room for 500 points,
            // three swatches and two gaps of 10 fill exactly 500, and the fourth, ending at 670,
            // wraps. The half point absorbs rounding.
            if (ImGui::GetCursorScreenPos().x + SWATCH_W > right + 0.5f) ImGui::NewLine();
        }
        bool clicked = false;
        swatch(themes[i], themes[i].name == current, clicked);
        if (clicked) chosen = themes[i];
    }
    ImGui::PopStyleVar();
    return chosen;
}

void show_appearance_section(App& app, SettingsWindow& window) {
    auto& ui = app.settings.ui;
    group_card(tx("Parts of the window"), [&] {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {18.0f, ImGui::GetStyle().ItemSpacing.y});
        dock::blocks_menu(app, true);
        ImGui::PopStyleVar();
        hint(tx("Also in the status bar: View. Without the playlist, the window is as tall as the deck."));
    });
    space(GROUP_GAP);
    std::optional<Theme> chosen;
    const std::string current = ui.theme;
    group_card(tx("Theme"), [&] { chosen = theme_group(window.themes, current); });
    // Applied after the grid is drawn but before the editing card, which reads both the name and
    // the active palette. They have to change together, or an edit would save one theme's colours
    // under another's name.
    if (chosen) {
        install(chosen->palette);
        ui.theme = chosen->name;
        app.settings_changed = true;
    }
    space(GROUP_GAP);
    if (ui.theme == theme::MONO_CUSTOM)
        group_card(theme::MONO_CUSTOM, [&] { mono_group(app, window); });
    else
        group_card(tx("Customize"), [&] { customize_group(app, window); });
}

}  // namespace kestruneplayer::ui::dialogs::appearance
