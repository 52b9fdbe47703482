/*
 * Draws three header buttons from right to left and carries out their clicks at once, writing to
 * the app's settings and raising `settings_changed` so the change is noticed. Each button is drawn
 * from the state before its own click, so a switched button shows its new state in the next frame.
 * The MIDI learn controls of the three share one `Learning` object, which is applied once after
 * the last of them.
 */
#include "app/ui/player/track_tools.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/analysis/app_analysis.hpp"
#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/app/parts_app.hpp"
#include "app/ui/parts/parts_menu.hpp"
#include "app/playback/normalization.hpp"
#include "app/ui/chip_button.hpp"
#include "app/ui/learn/learnable.hpp"
#include "app/ui/painters.hpp"
#include "app/ui/text_memo.hpp"
#include "core/text.hpp"
#include "library/db/track.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;

std::string norm_tooltip(const ks_core::settings::PlaybackSettings& playback,
                         const ks_library::Track* track) {
    const std::string target = fmt::format("{:.0f}", playback.target_lufs);
    if (!playback.normalize)
        return ks_core::text::tr(
            "Loudness normalization off: tracks play as they are. Click to play every track at "
            "{target} LUFS.",
            {{"target", target}});
    // The gain is shown with its sign and one decimal, so 2.5 reads "+2.5" and no change reads
    // "+0.0".
    const float gain = playback::normalization_gain(playback, track);
    return ks_core::text::tr(
        "Loudness normalization on: every track plays at {target} LUFS (this one {gain} dB). "
        "Click to play tracks as they are.",
        {{"target", target}, {"gain", fmt::format("{:+.1f}", gain)}});
}

MidiTool midi_tool(bool parts_present, bool parts_on) {
    using ks_core::text::translate;
    // Presence is tested first, because the setting can still be on from another track: without
    // parts the button stays unlit whatever `parts_on` says.
    if (!parts_present)
        return {false, translate("MIDI parts for this track: a new one, a MIDI file, or MIDI made "
                                 "from its stems")};
    if (parts_on)
        return {true, translate("The MIDI parts play along on their instruments — click to stop "
                                "them · right-click for more")};
    return {false, translate("This track has MIDI parts: play them along on VST instruments, on "
                             "the track's own clock")};
}

float track_tools(App& app, gui::Ui& ui, float right, float top, std::int64_t track_id,
                  bool tapping) {
    using ks_core::text::translate;
    const ImGuiContext& g = *ImGui::GetCurrentContext();

    // TAP: one tap at the press of the pointer; holding it gives no more.
    const gui::Rect tap_rect{{right - 46.0f, top}, {right, top + TOOLS_HEIGHT}};
    const gui::Response tap =
        chip_button(ui, tap_rect, translate("TAP"), tapping, true,
                    translate("Tap along with the beat (or press T): the analysis then looks for "
                              "the beat near your taps"),
                    -1);
    // The flag holds for the single frame in which the button becomes active, so the tap counts at
    // the press, not at the release. The button has to be drawn first, since drawing it is what
    // makes it active.
    if (g.ActiveId == tap.id && g.ActiveIdIsJustActivated) analysis::tap_tempo(app);
    learn::Learning learning = learn::learning_of(app);
    using ks_core::settings::MidiTarget;
    using ks_core::settings::MidiTargetKind;
    learning.control(ui, tap, MidiTarget::of(MidiTargetKind::BpmTap));

    // NORM: normalisation on or off, for the player and every deck.
    auto& playback = app.settings.playback;
    const gui::Rect norm_rect{{right - 88.0f, top}, {right - 54.0f, top + TOOLS_HEIGHT}};
    // The tooltip, made again when what it reads changes.
    struct NormKey {
        const void* language;
        float target;
        float gain;
        std::uint64_t normalize;
    };
    // With normalisation off the text names no gain, so the key holds 0 and a change of track
    // leaves the text as it is.
    const float gain = playback.normalize
                           ? playback::normalization_gain(playback, app.track_map.get(track_id))
                           : 0.0f;
    // Lives on between frames, one per thread. Whatever else `norm_tooltip` comes to read must
    // also go into the key, or an old text would stay on show.
    thread_local TextMemo<NormKey> norm_text;
    const std::string& tooltip = norm_text.get(
        {memo_language(), playback.target_lufs, gain, playback.normalize ? 1u : 0u},
        [&] { return norm_tooltip(playback, app.track_map.get(track_id)); });
    const gui::Response norm = icon_toggle_button(ui, norm_rect, ToggleIcon::Norm,
                                                  playback.normalize, translate("NORM"), tooltip);
    if (norm.clicked) {
        playback.normalize = !playback.normalize;
        app.settings_changed = true;
        // Lets the new setting reach what is already playing; before the playlists exist the
        // setting alone is changed.
        if (app.playlists) app.playlists->apply_normalization();
    }
    learning.control(ui, norm, MidiTarget::of(MidiTargetKind::NormOn));

    // MIDI: the track's parts. Without parts a click opens their menu; with
    // parts a click switches them on or off and a right click opens it.
    const bool parts_present =
        kestruneplayer::parts::parts_are_current(app) && !kestruneplayer::parts::store(app).list.empty();
    const MidiTool midi = midi_tool(parts_present, app.settings.parts.on);
    const gui::Rect midi_rect{{right - 128.0f, top}, {right - 94.0f, top + TOOLS_HEIGHT}};
    const gui::Response parts = icon_toggle_button(ui, midi_rect, ToggleIcon::Midi, midi.on,
                                                   translate("MIDI"), midi.tooltip);
    if (parts.clicked && parts_present) {
        app.settings.parts.on = !app.settings.parts.on;
        app.settings_changed = true;
    }
    // A right click without parts does nothing, as the plain click already opens the menu then.
    if ((parts.clicked && !parts_present) || (parts.secondary_clicked && parts_present))
        ImGui::OpenPopup("parts-menu");
    // Must use the same name at the same ID level as `OpenPopup` above. `EndPopup` belongs inside
    // the branch: ImGui wants it only after a `BeginPopup` that returned true.
    if (ImGui::BeginPopup("parts-menu")) {
        ui::parts::parts_menu(app);
        ImGui::EndPopup();
    }
    learning.control(ui, parts, MidiTarget::of(MidiTargetKind::PartsOn));
    learn::apply_choice(app, learning);
    // The MIDI button starts at right − 128, so the returned x leaves 20 points free beside it:
    // for right 1000 it starts at 872 and the result is 852.
    return right - TOOLS_WIDTH;
}

}  // namespace kestruneplayer::ui
