/*
 * Draws two pages of the settings window anew each frame, with the list and text helpers they
 * need. Rows over PendingValues change only that struct, while the scratch, jog wheel and
 * intensity rows end up in app.settings and raise settings_changed. The intensity steps go through
 * a cycle: working_levels builds an editable list from the stored one, show_intensity_group edits
 * it, and stored_levels turns it back once same_levels finds a difference. An empty stored list
 * stands for the built-in steps, so code that reads it has to allow for that.
 */
#include "app/ui/dialogs/playback_section.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

#include "app/analysis/jobs.hpp"
#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/tagging/tag_writer.hpp"
#include "app/ui/dialogs/settings_body.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/dialogs/settings_window.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/time_signature.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"
#include "core/white_space.hpp"
#include "library/tags/marks.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::dialogs::playback {

namespace gui = ks_platform::gui;
namespace settings = ks_core::settings;
using settings::KeyNotation;
using ks_core::text::tr;

namespace {

// A row with an empty label holding a paragraph.
void hint_row(std::string_view text) {
    row("", [&] { hint(text); });
}

// Returns true in the frame of the click, with `value` already flipped. The label is copied into a
// string first because ImGui needs a terminated C string, which a string_view does not promise.
bool checkbox(std::string_view label, bool& value) {
    const std::string owned(label);
    const bool changed = ImGui::Checkbox(owned.c_str(), &value);
    describe_last(gui::WidgetKind::Checkbox, owned, true, value);
    return changed;
}

// Works on any type with ==, so one helper serves enums such as JogMode and KeyNotation. `value`
// is written only on a click: if it matches none of the options offered, no button is filled and
// it stays as it is.
template <typename T>
void radio(std::string_view label, T& value, T option) {
    const std::string owned(label);
    if (ImGui::RadioButton(owned.c_str(), value == option)) value = option;
    // Compared again after the click, so the description has the new state in the same frame.
    describe_last(gui::WidgetKind::Checkbox, owned, true, value == option);
}

// A drag field whose `value` is finite and within lo … hi on return, whether or not it was
// touched. A bad number from the settings is thus corrected just by showing the row, which callers
// that compare before and after see as a change.
void drag_float(const char* id, float& value, float lo, float hi, float speed, const std::string& format,
                std::string_view label, float width = 110.0f) {
    ImGui::SetNextItemWidth(width);
    // AlwaysClamp also holds values typed in with Ctrl+click to the range; without it ImGui limits
    // dragging only.
    ImGui::DragFloat(id, &value, speed, lo, hi, format.c_str(), ImGuiSliderFlags_AlwaysClamp);
    describe_last(gui::WidgetKind::Slider, label);
    // This has to come before the clamp: NaN compares false with both bounds, so std::clamp would
    // hand it back unchanged.
    if (!std::isfinite(value)) value = lo;
    value = std::clamp(value, lo, hi);
}

// The ids "##spin" and "##brake" are the same on each call, so a caller that shows these rows
// twice must wrap each call in its own PushID, as show_jog_group does with "player" and "decks".
// Otherwise the two sets of fields would share one ImGui identity.
void scratch_rows(ScratchSettings& s, std::string_view spin_label, std::string_view brake_label) {
    row(spin_label, [&] {
        drag_float("##spin", s.spin_up_ms, 0.0f, 5000.0f, 1.0f, "%.0f" + tx(" ms"), spin_label);
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        hint(tx("from a standstill to the play speed, once let go"));
    });
    row(brake_label, [&] {
        drag_float("##brake", s.brake_ms, 0.0f, 10000.0f, 2.0f, "%.0f" + tx(" ms"), brake_label);
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        hint(tx("a pause slows the record to a stop in this time (0: off)"));
    });
}

// One wheel's row: ticks a turn, record speed and mode, edited in place. `salt` must differ for
// each wheel on the page, since it keeps apart the otherwise equal ids of the fields and is also
// part of the combo's own id.
void jog_row(JogSettings& jog, std::string_view label, const std::string& salt) {
    ImGui::PushID(salt.c_str());
    row(label, [&] {
        std::uint16_t ticks = jog.ticks_per_turn;
        constexpr std::uint16_t lo = 8;
        constexpr std::uint16_t hi = 16384;
        ImGui::SetNextItemWidth(80.0f);
        ImGui::DragScalar("##ticks", ImGuiDataType_U16, &ticks, 1.0f, &lo, &hi, "%u",
                          ImGuiSliderFlags_AlwaysClamp);
        describe_last(gui::WidgetKind::Slider, std::string(label) + " ticks");
        if (ImGui::IsItemHovered())
            show_hover_text(tx("How many ticks one whole turn of the wheel sends (the "
                                       "controller's manual says; 128 is common)")
                                        );
        // Limits a stored value that was never dragged too: 0 ticks becomes 8 as soon as the row
        // is shown, so no wheel leaves here with zero ticks a turn.
        jog.ticks_per_turn = std::clamp(ticks, lo, hi);
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        coloured_text(tx("ticks a turn"), theme::active_palette().text_dim);
        ImGui::SameLine();
        combo(salt + "-rpm", rpm_text(jog.rpm), 76.0f, [&] {
            // The two choices split at 40, as rpm_text does, so exactly one is marked for any
            // ordinary number: 38 counts as the slower speed and 41 as the faster. The stored
            // value becomes one of the two constants only when a choice is picked.
            if (choice(rpm_text(settings::RPM_33), jog.rpm <= 40.0f)) jog.rpm = settings::RPM_33;
            if (choice(rpm_text(settings::RPM_45), jog.rpm > 40.0f)) jog.rpm = settings::RPM_45;
        });
        ImGui::SameLine();
        radio(tx("Vinyl"), jog.mode, settings::JogMode::Vinyl);
        if (ImGui::IsItemHovered())
            show_hover_text(tx("Touched, the wheel scratches; turned untouched, it bends the speed"));
        ImGui::SameLine();
        radio(tx("Jog"), jog.mode, settings::JogMode::Jog);
        if (ImGui::IsItemHovered())
            show_hover_text(tx("The wheel always bends the speed, touched or not (paused, it "
                                       "moves the track)")
                                        );
    });
    ImGui::PopID();
}

// The labels double as lookup keys for tx in notation_text, so a changed wording here no longer
// finds its translation.
const char* notation_label(KeyNotation n) {
    switch (n) {
        case KeyNotation::Camelot: return "Camelot (8A)";
        case KeyNotation::OpenKey: return "Open Key (1m)";
        case KeyNotation::Musical: return "Musical (Am)";
    }
    // Reached only by a value outside the enum, which then gets an empty label.
    return "";
}

// The label a notation's radio button shows: the two brand-like names as
// they are, "Musical (Am)" in the active language.
std::string notation_text(KeyNotation n) {
    return n == KeyNotation::Musical ? tx(notation_label(n)) : std::string(notation_label(n));
}

}  // namespace

// Also serves as a plain range check with 0 steps. From −14, 3 steps give −11; from −6 they would
// give −3, which is held at −5. NaN passes through the clamp, so the caller replaces it first.
float lufs_after_wheel(float target, int steps) {
    return std::clamp(target + static_cast<float>(steps), -30.0f, -5.0f);
}

std::string rpm_text(float rpm) {
    return rpm > 40.0f ? "45 rpm" : "33⅓ rpm";
}

// Existing entries keep their place, so a deck's wheel stays with its deck when the list grows:
// two stored wheels remain decks 1 and 2, and decks 3 and 4 get default ones.
void four_deck_jogs(std::vector<JogSettings>& jogs) {
    jogs.resize(4);
}

// Changes nothing outside `p`. Apart from the target loudness, which is corrected when it is out
// of order, the values move only when a control is used.
void show_playback_group(PendingValues& p) {
    row(tx("Between tracks"), [&] { checkbox(tx("Stop after each track"), p.stop_after_each); });
    hint_row(tx("What a new playlist starts with: each playlist has its own, with repeat and "
                "random, in the bar under it."));
    row(tx("Loudness"), [&] {
        checkbox(tx("Normalize to"), p.normalize);
        ImGui::SameLine();
        // The checkbox above may just have flipped `normalize`, but nothing from here to
        // EndDisabled changes it, so the two calls stay paired. Anything put between them must
        // leave it alone.
        if (!p.normalize) ImGui::BeginDisabled();
        ImGui::SetNextItemWidth(110.0f);
        const std::string format = "%.1f" + tx(" LUFS");
        ImGui::DragFloat("##lufs", &p.target_lufs, 0.1f, -30.0f, -5.0f, format.c_str(),
                         ImGuiSliderFlags_AlwaysClamp);
        describe_last(gui::WidgetKind::Slider, tx("Loudness"), p.normalize);
        if (!p.normalize) ImGui::EndDisabled();
        // A target that is not a finite number falls back to −14 even while normalizing is off, so
        // Apply never gets one from here.
        if (!std::isfinite(p.target_lufs)) p.target_lufs = -14.0f;
        // Runs each frame while normalizing is on, with 0 steps when the wheel is still. That
        // brings a stored −40 up to −30 without any input; with normalizing off such a value is
        // left alone.
        if (p.normalize) p.target_lufs = lufs_after_wheel(p.target_lufs, item_wheel_steps());
    });
    hint_row(tx("Quiet tracks are never boosted into clipping (−1 dBTP)."));
    row(tx("Filter slope"), [&] {
        radio(tx("12 dB/oct"), p.filter_slope, settings::FilterSlope::Db12);
        ImGui::SameLine();
        radio(tx("24 dB/oct"), p.filter_slope, settings::FilterSlope::Db24);
    });
    row(tx("Time signature"), [&] {
        const TimeSigChoice sig = time_signature_editor(p.time_sig);
        if (sig.changed) p.time_sig = sig.sig;
    });
    hint_row(tx("The bars of tracks without a time signature of their own (set one from a "
                "track's BPM), and of the rack's clock on its own."));
}

// ImGui reports edits widget by widget, and some corrections happen without one, so the result
// comes from comparing the values with copies taken before anything is drawn.
bool show_jog_group(ScratchSettings& player_scratch, JogSettings& player_jog,
                    ScratchSettings& deck_scratch, std::vector<JogSettings>& deck_jogs) {
    const ScratchSettings ps = player_scratch;
    const JogSettings pj = player_jog;
    const ScratchSettings ds = deck_scratch;
    // Copied before four_deck_jogs runs, so a resized list counts as a change. A stored list of
    // two wheels gives true once; from the next frame on both sides have four and only edits
    // count.
    const std::vector<JogSettings> dj = deck_jogs;
    hint(tx("Drag a waveform to scratch it (a click still goes there). A jog wheel learned in MIDI "
            "controllers scratches as a record does: touch, turn, let go."));
    // Separates the player's spin-up and brake fields from the decks' ones below, which use the
    // same ids.
    ImGui::PushID("player");
    scratch_rows(player_scratch, tx("Player: spin-up"), tx("Player: brake"));
    ImGui::PopID();
    jog_row(player_jog, tx("Player's jog wheel"), "player-jog");
    card_separator();
    ImGui::PushID("decks");
    scratch_rows(deck_scratch, tx("Decks: spin-up"), tx("Decks: brake"));
    ImGui::PopID();
    // Must come before the loop, which draws one row per entry: with an empty stored list no deck
    // would have a row.
    four_deck_jogs(deck_jogs);
    for (std::size_t i = 0; i < deck_jogs.size(); ++i)
        jog_row(deck_jogs[i], tr("Deck {n}'s jog wheel", {{"n", i + 1}}),
                "deck-jog" + std::to_string(i));
    return !(ps == player_scratch && pj == player_jog && ds == deck_scratch && dj == deck_jogs);
}

void show_tempo_range_group(std::uint8_t& bpm_range) {
    row(tx("Look for the tempo in"), [&] {
        const auto& choices = analysis::RANGE_CHOICES;
        // A stored index past the end is shown as the last choice, but `bpm_range` keeps its value
        // until the user picks something. With five choices, for example, an index of 9 would show
        // entry 4.
        const std::size_t shown = std::min<std::size_t>(bpm_range, choices.size() - 1);
        combo("bpm-range", tx(choices[shown].label), 260.0f, [&] {
            for (std::size_t i = 0; i < choices.size(); ++i)
                if (choice(tx(choices[i].label), i == shown, std::to_string(i)))
                    bpm_range = static_cast<std::uint8_t>(i);
        });
    });
    hint_row(tx("A narrower range finds the right tempo more often: pick the one your music is in. "
                "Changing it analyzes every track again, except those whose tempo you set by hand; "
                "a single track can be analyzed in another range from its BPM in the player."));
}

void show_key_display_group(KeyNotation& notation) {
    row(tx("Show keys as"), [&] {
        // The same three radio labels appear again in show_file_tags_group on the same page. ImGui
        // makes ids from labels, so this scope and the "write" one there keep the two sets apart.
        ImGui::PushID("show");
        for (const KeyNotation n : {KeyNotation::Camelot, KeyNotation::OpenKey, KeyNotation::Musical}) {
            radio(notation_text(n), notation, n);
            // Each button but the last is followed by SameLine, and the test names the last entry
            // of the list above. Reordering the list means changing the test too, here and in
            // show_file_tags_group.
            if (n != KeyNotation::Musical) ImGui::SameLine();
        }
        ImGui::PopID();
    });
}

void show_file_tags_group(bool& write, KeyNotation& notation) {
    row(tx("BPM and key"), [&] { checkbox(tx("Write them into the files"), write); });
    row(tx("Write keys as"), [&] {
        ImGui::PushID("write");
        for (const KeyNotation n : {KeyNotation::Musical, KeyNotation::Camelot, KeyNotation::OpenKey}) {
            radio(notation_text(n), notation, n);
            if (n != KeyNotation::OpenKey) ImGui::SameLine();
        }
        ImGui::PopID();
    });
    space(4.0f);
    hint(tx("Only empty fields are written. When a file already says something else, the row gets a "
            "⚠ and you choose."));
}

// The steps have no colour of their own here, which makes the editor show the theme's.
// stored_levels compares against this list, so a built-in step given a colour no longer counts as
// built-in.
std::vector<IntensityLevel> builtin_levels() {
    std::vector<IntensityLevel> out;
    for (const auto& level : ks_library::marks::builtin_levels())
        out.push_back({level.code, level.name, std::nullopt});
    return out;
}

// The names are translated for display only. stored_levels is the way back and must be applied
// before the list goes into the settings, or they would depend on the language in use.
std::vector<IntensityLevel> working_levels(const std::vector<IntensityLevel>& stored) {
    std::vector<IntensityLevel> levels = stored.empty() ? builtin_levels() : stored;
    for (IntensityLevel& level : levels) level.name = ks_library::marks::shown_intensity_name(level.name);
    return levels;
}

bool same_levels(const std::vector<IntensityLevel>& a, const std::vector<IntensityLevel>& b) {
    return a == b;
}

std::vector<IntensityLevel> stored_levels(const std::vector<IntensityLevel>& edited) {
    std::vector<IntensityLevel> levels = edited;
    for (IntensityLevel& level : levels) level.name = ks_library::marks::stored_intensity_name(level.name);
    // Compared after the names are back in their stored form, since builtin_levels has them in
    // that form as well. Order counts: the same steps in another order are stored in full.
    if (same_levels(levels, builtin_levels())) return {};
    return levels;
}

void add_step(std::vector<IntensityLevel>& levels) {
    int code = 0;
    if (!levels.empty()) {
        // Starts from the first step's number rather than 0, so a list of negative numbers works
        // too: −5 and −3 give −2. With 12 as the highest the new step gets 13.
        int highest = levels.front().code;
        for (const auto& l : levels) highest = std::max<int>(highest, l.code);
        // Added up as int and limited before the cast to int8_t. If 99 is already taken the new
        // step gets 99 as well, and the editor marks both as doubled.
        code = std::min(highest + 1, 99);
    }
    levels.insert(levels.begin(), IntensityLevel{static_cast<std::int8_t>(code), "", std::nullopt});
}

std::size_t steps_with(const std::vector<IntensityLevel>& levels, std::int8_t code) {
    return static_cast<std::size_t>(
        std::count_if(levels.begin(), levels.end(), [code](const auto& l) { return l.code == code; }));
}

// A name of nothing but white space counts as empty. fmt prints the int8_t as a number, not as a
// character.
std::string step_preview(const IntensityLevel& level) {
    const std::string_view name = ks_core::trim_white_space(level.name);
    if (name.empty()) return fmt::format("({})", level.code);
    return fmt::format("({}) {}", level.code, name);
}

// Edits `levels` in place, except that a removal is only noted in `remove` for the caller. Erasing
// inside the loop would leave `level` dangling and shift the rows still to be drawn.
void show_intensity_group(std::vector<IntensityLevel>& levels, std::optional<std::size_t>& remove) {
    const theme::Palette pal = theme::active_palette();
    hint(tx("A track's intensity is written into its file as its number and name, such as “(10) "
            "Hard” (a built-in step under its English name, whatever the language). Files keep their "
            "numbers when a step is renamed or removed."));
    space(6.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {5.0f, 2.0f});
    if (ImGui::BeginTable("intensity-levels", 5, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableNextRow();
        for (const char* head : {"Number", "Name", "Colour", "", ""}) {
            ImGui::TableNextColumn();
            // The colour and remove columns further right have no heading, but the loop still
            // steps through their cells so the header row is complete.
            if (*head) coloured_text(tx(head), pal.text_dim);
        }
        for (std::size_t i = 0; i < levels.size(); ++i) {
            IntensityLevel& level = levels[i];
            // Counted anew for each row, so a number changed further up in this frame is already
            // seen here, while rows above catch up in the next frame.
            const bool twice = steps_with(levels, level.code) >= 2;
            // Rows are identified by position, not by number: numbers can repeat, and they change
            // during a drag, which would make ImGui lose the field being dragged.
            ImGui::PushID(static_cast<int>(i));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            int code = level.code;
            ImGui::SetNextItemWidth(56.0f);
            ImGui::DragInt("##code", &code, 0.1f, -99, 99, "%d", ImGuiSliderFlags_AlwaysClamp);
            describe_last(gui::WidgetKind::Slider, "step " + std::to_string(i));
            if (twice && ImGui::IsItemHovered())
                show_hover_text(tx("Two steps have this number: only the first counts"));
            level.code = static_cast<std::int8_t>(std::clamp(code, -99, 99));
            ImGui::TableNextColumn();
            ImGui::SetNextItemWidth(170.0f);
            ImGui::InputText("##name", &level.name);
            describe_last(gui::WidgetKind::TextEdit, "name " + std::to_string(i));
            ImGui::TableNextColumn();
            // The colour shown is the step's own or else the theme's default for its number. It is
            // written into the step only when the swatch reports a change, so untouched steps go
            // on following the theme.
            const gui::Colour own =
                level.color ? gui::Colour::rgb((*level.color)[0], (*level.color)[1], (*level.color)[2])
                            : theme::default_intensity_colour(pal, static_cast<std::uint8_t>(level.code));
            float rgb[3] = {own.r / 255.0f, own.g / 255.0f, own.b / 255.0f};
            if (colour_swatch("colour", step_preview(level), rgb))
                level.color = std::array<std::uint8_t, 3>{
                    static_cast<std::uint8_t>(std::lround(rgb[0] * 255.0f)),
                    static_cast<std::uint8_t>(std::lround(rgb[1] * 255.0f)),
                    static_cast<std::uint8_t>(std::lround(rgb[2] * 255.0f))};
            describe_last(gui::WidgetKind::Button, "colour " + std::to_string(i));
            ImGui::TableNextColumn();
            {
                gui::FontScope font({gui::SEMIBOLD, 12.0f});
                coloured_text(step_preview(level), twice ? pal.danger : own);
            }
            ImGui::TableNextColumn();
            if (button("×", true, tx("Remove this step"))) remove = i;
            ImGui::PopID();
        }
        // ImGui wants EndTable only when BeginTable returned true, whereas the style variable
        // pushed before it is popped either way.
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    space(6.0f);
    // Called after the table, because inserting at the front moves the steps the loop refers to.
    if (button(tx("Add a step"))) add_step(levels);
    ImGui::SameLine();
    if (button(tx("Restore the defaults"), true,
               tx("The fourteen steps KestrunePlayer starts with, from (12) +160 to (-1) Broken")))
        levels.clear();
}

// The first card changes only `pending`; the second works directly on app.settings, so it alone
// can raise settings_changed. The flag is set and never cleared here, which keeps a change noted
// elsewhere in the same frame.
void show_playback_section(App& app, PendingValues& pending) {
    group_card("", [&] { show_playback_group(pending); });
    space(GROUP_GAP);
    bool changed = false;
    group_card(tx("Scratching and jog wheels"), [&] {
        changed = show_jog_group(app.settings.playback.scratch, app.settings.playback.jog,
                                 app.settings.dj.scratch, app.settings.dj.jogs);
    });
    if (changed) app.settings_changed = true;
}

void show_keys_section(App& app, PendingValues& pending) {
    group_card(tx("BPM"), [&] { show_tempo_range_group(pending.bpm_range); });
    space(GROUP_GAP);
    group_card("", [&] { show_key_display_group(pending.key_notation); });
    space(GROUP_GAP);
    group_card(tx("File tags"), [&] { show_file_tags_group(pending.tag_write, pending.tag_notation); });
    space(GROUP_GAP);
    // The working list lives for this one frame. An edit not stored below would be gone in the
    // next frame, when the list is built from the settings again.
    std::vector<IntensityLevel> levels = working_levels(app.settings.tags.intensities);
    const std::vector<IntensityLevel> before = levels;
    std::optional<std::size_t> remove;
    group_card(tx("Intensities"), [&] { show_intensity_group(levels, remove); });
    // The index was noted while the rows were drawn, and "Restore the defaults" comes after them
    // and empties the list, hence the range check.
    if (remove && *remove < levels.size()) levels.erase(levels.begin() + static_cast<std::ptrdiff_t>(*remove));
    // Without this return the settings would be marked as changed in each frame the page is open.
    if (same_levels(levels, before)) return;
    // "Restore the defaults" leaves an empty list, which is stored as it is and shown as the
    // built-in steps in the next frame. Removing the last remaining step has the same result.
    app.settings.tags.intensities = stored_levels(levels);
    app.settings_changed = true;
    // The new list has to be in app.settings by now: this call is given only the app, and the
    // colours below are taken from the stored list, which may be empty.
    marks::apply_intensity_levels(app);
    theme::set_intensity_colours(app.settings.tags.intensities);
}

}  // namespace kestruneplayer::ui::dialogs::playback
