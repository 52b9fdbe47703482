// The sound editor's frame: its shortcuts, header row, body of panels (or
// the browser), keyboard strip, the label of a modulation source being
// dragged, the history, and the floating window around it all.

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

#include "app/app/app.hpp"
#include "app/app/machines_ports.hpp"
#include "app/machines/rack_state.hpp"
#include "app/machines/sound_presets.hpp"
#include "app/machines/sounds.hpp"
#include "app/sounds/browser.hpp"
#include "app/sounds/history.hpp"
#include "app/sounds/keyboard.hpp"
#include "app/sounds/routings.hpp"
#include "app/ui/sound_editor/sound_editor.hpp"
#include "app/ui/sound_editor/widgets.hpp"
#include "app/ui/views.hpp"
#include "core/logging.hpp"
#include "core/settings/settings.hpp"
#include "app/i18n/i18n.hpp"
#include "core/text.hpp"
#include "engine/machines/sound/layout.hpp"
#include "platform/gui/key_events.hpp"

namespace kestruneplayer::ui::sound_editor {

namespace layout = ks_engine::machines::sound::layout;
using ks_core::text::translate;

// Seq leaves the switch for the colour after it. Without a default, compilers that check switches
// over enums can point out a key added later and not handled.
gui::Colour machine_colour(NoteMachineKey m) {
    switch (m) {
        case NoteMachineKey::Bass: return BASS_COLOUR;
        case NoteMachineKey::Synth: return SYNTH_COLOUR;
        case NoteMachineKey::Seq: break;
    }
    return AMBER;
}

// The names are string literals, so the pointer stays valid for the whole run.
const char* machine_display_name(NoteMachineKey m) {
    switch (m) {
        case NoteMachineKey::Bass: return "KESTRUNEBASS";
        case NoteMachineKey::Synth: return "KESTRUNESYNTH";
        case NoteMachineKey::Seq: break;
    }
    return "KESTRUNESEQUENCER";
}

namespace {

const ks_core::logging::Logger& log() { return ks_core::logging::module<"kestruneplayer::ui::sound_editor">(); }

constexpr int KEY_Y = 89;
constexpr int KEY_Z = 90;

// Ctrl+Shift+Z (or Ctrl+Y) redoes, Ctrl+Z undoes.
void read_keys(Ed& e) {
    for (const auto& k : gui::key_events(e.ui.ctx())) {
        // With Alt held too the key is passed over, so AltGr, which Windows reports as Ctrl+Alt,
        // neither undoes nor redoes.
        if (!k.ctrl || k.alt) continue;
        // Redo is tested first: Ctrl+Shift+Z would also satisfy the plain Z test below and undo
        // instead. The flags only record the wish; show_sound_editor acts on it.
        if ((k.key == KEY_Z && k.shift) || k.key == KEY_Y)
            e.st.redo_key = true;
        else if (k.key == KEY_Z)
            e.st.undo_key = true;
    }
}

void header(Ed& e, gui::Rect R) {
    const float x0 = R.min.x, y0 = R.min.y, y1 = y0 + 26.0f;
    const auto at = [&](float left, float width) { return gui::Rect{{x0 + left, y0}, {x0 + left + width, y1}}; };
    if (fixed_pill(e, at(0, 26), "<", false, e.accent, "The sound before").clicked)
        note_machines::step_preset(e.rack, e.m, -1);
    // Read after the "<" pill has been handled, so a step back shows its new name at once; a step
    // forward, handled further down, shows it in the next frame.
    std::string label = note_machines::current_sound_name(e.rack, e.m);
    const auto& slot = e.rack.state.notes[static_cast<std::size_t>(e.m)].preset_slot;
    if (slot) label = machines::preset_slot_name(*slot) + " \u00b7 " + label;
    text_box(e.painter(), at(30, 240), label, {gui::MONOSPACE, 12.0f}, MINT);
    if (fixed_pill(e, at(274, 26), ">", false, e.accent, "The sound after").clicked)
        note_machines::step_preset(e.rack, e.m, 1);
    if (fixed_pill(e, at(308, 70), "BROWSE", e.st.browser_open, e.accent,
                   "Sounds: the factory's, the bank's, your files; save one as a file")
            .clicked) {
        e.st.browser_open = !e.st.browser_open;
        // Opening drops the file list, so that file_list asks for it afresh, and fills the two
        // fields from the current sound. Closing leaves both as they are.
        if (e.st.browser_open) {
            sounds::drop_sound_files(e.rack);
            e.st.name_text = e.meta().name;
            e.st.category_text = e.meta().category;
        }
    }
    if (fixed_pill(e, at(382, 50), "INIT", false, ROSE, "Every knob at its default").clicked) {
        // Knobs and meta are replaced before settings_changed and load_sound_assets are called, so
        // both work on the new sound. No history entry is made here; the snapshot at the end of
        // show_sound_editor picks the change up.
        auto& s = note_machines::machine_settings(e.rack.settings.rack, e.m);
        s.knobs = layout::default_params(e.m == NoteMachineKey::Bass);
        s.meta = {};
        e.rack.services.settings_changed();
        sounds::load_sound_assets(e.rack, e.m);
    }
    if (fixed_pill(e, at(436, 58), "STORE", false, e.accent, "Keep the knobs in the chosen sound slot").clicked)
        note_machines::store_preset(e.rack, e.m);
    auto& h = e.rack.state.sound_history;
    // Both pills are drawn before either click is acted on, so their colours come from the same
    // state of the history.
    const bool undo = fixed_pill(e, at(504, 56), "UNDO", false, h.undo.empty() ? GREY : e.accent, "Undo (Ctrl+Z)")
                          .clicked;
    const bool redo = fixed_pill(e, at(564, 56), "REDO", false, h.redo.empty() ? GREY : e.accent, "Redo (Ctrl+Y)")
                          .clicked;
    if (undo) sounds::undo_sound(e.rack, h, e.m);
    if (redo) sounds::redo_sound(e.rack, h, e.m);
    e.painter().text({R.max.x, (y0 + y1) / 2.0f}, gui::Align2::right_center(),
                     translate("Drag a source onto a knob to modulate it"), {gui::SEMIBOLD, 9.5f}, DIM);
}

void body(Ed& e, gui::Rect b) {
    if (e.st.browser_open) {
        sounds_browser(e, b);
        return;
    }
    const float top_h = 0.52f * (b.height() - 8.0f);
    // Six panels have five gaps of 8 between them, hence 40. The shares in `TOP` add up to 1: at a
    // body width of 1040 `W` is 1000, the first panel takes 195 and the second starts at 203. A
    // changed share has to be made up for in another one.
    const float W = b.width() - 40.0f;
    static constexpr float TOP[6] = {0.195f, 0.195f, 0.17f, 0.11f, 0.165f, 0.165f};
    std::array<gui::Rect, 6> top{};
    float x = b.min.x;
    for (std::size_t i = 0; i < 6; ++i) {
        top[i] = {{x, b.min.y}, {x + TOP[i] * W, b.min.y + top_h}};
        x += TOP[i] * W + 8.0f;
    }
    oscillator_panel(e, top[0], 0);
    oscillator_panel(e, top[1], 1);
    osc_c_panel(e, top[2]);
    sub_noise_panel(e, top[3]);
    filter_panel(e, top[4], layout::FILTER_1);
    filter_panel(e, top[5], layout::FILTER_2);
    // The macros and the lower page keep the room their rows need when the
    // editor is narrow; the modulators' picture gives it.
    const float W2 = b.width() - 16.0f, y = b.min.y + top_h + 8.0f;
    const float macros_w = std::max(0.2f * W2, 220.0f);
    // At a `W2` of 1200 the macros take 240, the shapes 528 and the lower page the remaining 432.
    // At 900 the macros stop at 220 and the shapes shrink from 396 to 340, which leaves the lower
    // page its 340.
    const float shapes_w = std::min(0.44f * W2, W2 - macros_w - 340.0f);
    const gui::Rect macros{{b.min.x, y}, {b.min.x + macros_w, b.max.y}};
    const gui::Rect shapes{{macros.max.x + 8.0f, y}, {macros.max.x + 8.0f + shapes_w, b.max.y}};
    const gui::Rect lower{{shapes.max.x + 8.0f, y}, {b.max.x, b.max.y}};
    macros_voice_panel(e, macros);
    modulators_panel(e, shapes);
    // Page 0, and a value other than 1 or 2, shows the matrix.
    if (e.st.lower_page == 2)
        arp_page(e, lower);
    else if (e.st.lower_page == 1)
        effects_page(e, lower);
    else
        matrix_page(e, lower);
}

// The body in `b`, or, when `b` is shorter than the layout's body, laid out
// at that height in an area of `b`'s size that scrolls up and down.
void scrolled_body(Ed& e, gui::Rect b) {
    // The height left for the body when the editor has its least size.
    constexpr float LEAST = MIN_SIZE.y - HEADER_HEIGHT - KEYBOARD_HEIGHT;
    if (b.height() >= LEAST) {
        body(e, b);
        return;
    }
    ImGui::SetCursorScreenPos({b.min.x, b.min.y});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    // ImGui reads a child height of 0 as all the room that is left, and a negative one as that
    // room less the amount, so the height is held at 1 or more.
    const bool shown = ImGui::BeginChild("sound-editor-body", {b.width(), std::max(b.height(), 1.0f)}, false,
                                         ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_AlwaysVerticalScrollbar);
    // BeginChild has read the padding by now; popping it here, outside the `if`, keeps it off the
    // panels and the style stack balanced when the child is hidden.
    ImGui::PopStyleVar();
    if (shown) {
        // The cursor already includes the child's scroll offset, so laying the body out from it is
        // what makes the panels move.
        const gui::Rect inner = gui::Rect::from_min_size(e.ui.cursor(), {e.ui.available_size().x - 4.0f, LEAST});
        body(e, inner);
        // Tells the layout how tall the body was; the scroll range comes from that.
        e.ui.advance_cursor_after_rect(inner);
    }
    ImGui::EndChild();
}

void drag_label(Ed& e) {
    if (!e.st.mod_drag) return;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (ImGui::IsMousePosValid(&mouse)) {
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        // The foreground list lies above every window and the clip is the whole viewport, so the
        // label follows the pointer beyond the editor's edge too.
        const gui::Painter p(ImGui::GetForegroundDrawList(),
                             {{vp->Pos.x, vp->Pos.y}, {vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y}});
        // With the pointer at y 100 the label spans 75 to 93, clear of the tip.
        const gui::Rect pill = gui::Rect::from_center_size({mouse.x, mouse.y - 16.0f}, {74.0f, 18.0f});
        p.rect_filled(pill, 4.0f, AMBER);
        p.text(pill.center(), gui::Align2::center_center(), sounds::mod_source_name(e.meta(), *e.st.mod_drag),
               {gui::SEMIBOLD, 9.5f}, DARK_TEXT);
    }
    // Letting go of any button ends the drag. This runs after the panels are drawn, so in the
    // frame of the release they still find `mod_drag` set.
    for (int b = 0; b < ImGuiMouseButton_COUNT; ++b)
        if (ImGui::IsMouseReleased(b)) e.st.mod_drag.reset();
}

bool any_button_down() {
    for (int b = 0; b < ImGuiMouseButton_COUNT; ++b)
        if (ImGui::IsMouseDown(b)) return true;
    return false;
}

}  // namespace

// Draws one frame of the editor into the room `ui` has left, for Bass and Synth only. Keys come
// first, so header and body already show the sound after an undo; the label comes after the
// panels, and the snapshot for the history comes last, when every change of the frame has been
// made.
void show_sound_editor(App& app, gui::Ui& ui, NoteMachineKey m) {
    if (m == NoteMachineKey::Seq) return;
    // The editor prints its title, pills, knob and source names and page
    // numbers in English, as the instrument does; its hover texts and
    // hints are looked up where they are drawn.
    const i18n::PrintedAsTheyStand printed;
    SoundEditorState& st = views(app).sound_editor;
    app::with_rack(app, [&](machines::RackContext& rack) {
        Ed e{app, ui, rack, m, machine_colour(m), st};
        const gui::Rect R = ui.available_rect();
        // Kept for takes_undo_keys, which is asked outside this drawing.
        st.area = R;
        // The keys, while the pointer is over the editor and no text field
        // takes them.
        const auto pointer = ui.pointer_pos();
        // Cleared in every frame, or one key press would go on undoing.
        st.undo_key = st.redo_key = false;
        if (pointer && R.contains(*pointer) && !ImGui::GetIO().WantTextInput) read_keys(e);
        auto& h = rack.state.sound_history;
        if (st.undo_key) sounds::undo_sound(rack, h, m);
        if (st.redo_key) sounds::redo_sound(rack, h, m);
        header(e, R);
        // The header keeps the top and the keyboard the bottom; the body gets what lies between,
        // and the strip starts 8 below its end.
        scrolled_body(e, {{R.min.x, R.min.y + HEADER_HEIGHT}, {R.max.x, R.max.y - KEYBOARD_HEIGHT}});
        keyboard_strip(e, {{R.min.x, R.max.y - KEYBOARD_HEIGHT + 8.0f}, R.max});
        drag_label(e);
        ui.advance_cursor_after_rect(R);
        // The last argument tells record_sound whether a mouse button is still held, as it is in
        // the middle of a knob's drag.
        sounds::record_sound(h, m, sounds::snapshot(rack, m), any_button_down());
    });
}

// True while an editor is open, has been drawn and has the pointer over the area it last covered.
// Closing the editor clears that area.
bool takes_undo_keys(const App& app) {
    const SoundEditorState& st = views(app).sound_editor;
    if (!app.rack || !app.rack->sound_editor || !st.area) return false;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    return ImGui::IsMousePosValid(&mouse) && st.area->contains({mouse.x, mouse.y});
}

// Takes 0 or 1 for a machine, or nothing to close the editor; a higher number is ignored.
void open_sound_editor(App& app, std::optional<std::size_t> machine) {
    if (!app.rack) return;
    if (machine && *machine > 1) return;
    auto& open = app.rack->sound_editor;
    // An empty `machine` differs from an open one as well, so it closes too. Closing must come
    // before the new value is set, because close_sound_editor reads the old one to know whose key
    // to release. Asking for the machine already open closes nothing, and a held key sounds on.
    if (open && open != machine) close_sound_editor(app);
    open = machine;
}

void close_sound_editor(App& app) {
    if (!app.rack || !app.rack->sound_editor) return;
    const auto m = static_cast<NoteMachineKey>(*app.rack->sound_editor);
    SoundEditorState& st = views(app).sound_editor;
    app::with_rack(app, [&](machines::RackContext& rack) {
        // Once closed, the keyboard strip is no longer drawn, and it is the strip that lets go of
        // the key and springs the wheel back; both are therefore done here.
        if (st.held_key) sounds::release_key(rack, m, *st.held_key);
        sounds::set_pitch_bend(rack, m, 0.0f);
    });
    st.held_key.reset();
    st.mod_drag.reset();
    st.area.reset();
    // Reset last; `m` was copied from it above.
    app.rack->sound_editor.reset();
}

void show_sound_editor_window(App& app, gui::Context& ctx) {
    if (!app.rack || !app.rack->sound_editor || *app.rack->sound_editor > 1) {
        views(app).sound_editor.area.reset();
        return;
    }
    const auto m = static_cast<NoteMachineKey>(*app.rack->sound_editor);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // 40 less than the work area, within fixed limits: a work area 1600 wide asks for 1560 and
    // gets 1400.
    const ImVec2 size{std::clamp(vp->WorkSize.x - 40.0f, LEAST_WINDOW.x, 1400.0f),
                      std::clamp(vp->WorkSize.y - 40.0f, LEAST_WINDOW.y, 860.0f)};
    // 20 points in from the corner where there is room, else centred.
    const auto inset = [](float room, float used) { return std::clamp((room - used) / 2.0f, 0.0f, 20.0f); };
    ImGui::SetNextWindowSize(size, ImGuiCond_Appearing);
    ImGui::SetNextWindowPos({vp->WorkPos.x + inset(vp->WorkSize.x, size.x), vp->WorkPos.y + inset(vp->WorkSize.y, size.y)},
                            ImGuiCond_Appearing);
    // A main window made smaller takes the editor in with it, down to the
    // editor's least size.
    if (const ImGuiWindow* w = ImGui::FindWindowByName("###sound-editor")) {
        const ImVec2 fit{std::max(LEAST_WINDOW.x, std::min(w->Size.x, vp->WorkSize.x - 20.0f)),
                         std::max(LEAST_WINDOW.y, std::min(w->Size.y, vp->WorkSize.y - 20.0f))};
        if (fit.x < w->Size.x || fit.y < w->Size.y) {
            // Set without a condition, this replaces the size asked for above, which would count
            // only when the window appears.
            ImGui::SetNextWindowSize(fit);
            // First the right and bottom edges are brought in, then the left and top ones win. In
            // a work area from 0 to 1000 a window now 980 wide at x 100 moves to 20.
            ImGui::SetNextWindowPos({std::max(vp->WorkPos.x, std::min(w->Pos.x, vp->WorkPos.x + vp->WorkSize.x - fit.x)),
                                     std::max(vp->WorkPos.y, std::min(w->Pos.y, vp->WorkPos.y + vp->WorkSize.y - fit.y))});
        }
    }
    // Never narrower than its layout; shorter, its panels scroll.
    ImGui::SetNextWindowSizeConstraints({LEAST_WINDOW.x, LEAST_WINDOW.y}, {FLT_MAX, FLT_MAX});
    ImGui::PushStyleColor(ImGuiCol_WindowBg, gui::to_imgui_colour({20, 20, 20, 255}));
    ImGui::PushStyleColor(ImGuiCol_Border, gui::to_imgui_colour(EDGE));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {10.0f, 10.0f});
    const std::string title = std::string(machine_display_name(m)) + " \u00b7 SOUND###sound-editor";
    bool open = true;
    {
        gui::FontScope title_font({gui::SEMIBOLD, 14.0f});
        const bool shown = ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse |
                                                                  ImGuiWindowFlags_NoSavedSettings |
                                                                  ImGuiWindowFlags_NoScrollbar);
        // Begin has used the padding and colours for the frame; popped here, they do not reach the
        // editor's own widgets and popups.
        ImGui::PopStyleVar();
        ImGui::PopStyleColor(2);
        if (shown) {
            gui::FontScope body_font({gui::PROPORTIONAL, 13.0f});
            gui::Ui ui(ctx);
            const gui::Rect area = ui.available_rect();
            auto& st = views(app).sound_editor;
            // Logged only when the area differs from the last one told, not in every frame.
            if (st.logged_area != area) {
                st.logged_area = area;
                const ImVec2 pos = ImGui::GetWindowPos(), wsize = ImGui::GetWindowSize();
                log().debug("sound editor of {} in {:.0f},{:.0f} {:.0f}x{:.0f}, its area {:.0f},{:.0f} {:.0f}x{:.0f}",
                            machine_display_name(m), pos.x, pos.y, wsize.x, wsize.y, area.min.x, area.min.y,
                            area.width(), area.height());
            }
            show_sound_editor(app, ui, m);
        }
        // End is due even when Begin returned false.
        ImGui::End();
    }
    // The close button clears `open` inside Begin; closing waits until the window has ended, so
    // this frame is still drawn with its state whole.
    if (!open) close_sound_editor(app);
}

}  // namespace kestruneplayer::ui::sound_editor
