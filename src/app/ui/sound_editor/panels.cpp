// The oscillator, filter, OSC C, SUB · NOISE and MACROS · VOICE panels and
// the effects and arpeggiator pages of the sound editor.

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/machines/rack_state.hpp"
#include "app/machines/sounds.hpp"
#include "app/sounds/editor_geometry.hpp"
#include "app/sounds/routings.hpp"
#include "app/sounds/value_texts.hpp"
#include "app/app/machines_ports.hpp"
#include "app/file_dialogs/file_dialog.hpp"
#include "app/ui/sound_editor/sound_editor.hpp"
#include "app/ui/sound_editor/widgets.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/settings/settings.hpp"
#include "core/text.hpp"
#include "engine/machines/sound/filter.hpp"
#include "engine/machines/wavetable.hpp"

namespace kestruneplayer::ui::sound_editor {

namespace layout = ks_engine::machines::sound::layout;
namespace wt = ks_engine::machines::wavetable;
namespace sound = ks_engine::machines::sound;
using ks_core::text::translate;

namespace {

constexpr gui::FontId LABEL_FONT{gui::SEMIBOLD, 9.0f};

using Rows = std::vector<std::vector<std::size_t>>;

void grid(Ed& e, gui::Rect r, const Rows& rows) { knob_grid(e, r, rows, e.accent); }

std::string file_stem(const std::string& path) { return std::filesystem::path(path).stem().string(); }

// Picks the wavetable to draw. Table 9 is the one loaded from a file, if this machine has one;
// otherwise the built-in bank is used, and a number outside it falls back to entry 0. The result
// is null when the bank is empty, so the caller has to check it.
const wt::Wavetable* shown_table(Ed& e, std::size_t osc, int table) {
    const auto mi = static_cast<std::size_t>(e.m);
    if (table == 9 && mi < 2 && e.rack.state.assets[mi].tables[osc]) return e.rack.state.assets[mi].tables[osc].get();
    const auto bank = wt::bank();
    if (bank.empty()) return nullptr;
    return &bank[static_cast<std::size_t>(table) < bank.size() ? static_cast<std::size_t>(table) : 0];
}

// The open dialog for an audio file; the chosen one goes to `chosen` on
// the rack (slot: 0 or 1 a wavetable, 2 the sample).
void open_audio_dialog(Ed& e, std::string_view title, std::size_t slot) {
    file_dialogs::DialogRequest req;
    req.title = std::string(translate(title));
    req.place = "samples";
    req.filter(std::string(translate("Audio")), {"wav", "flac", "aif", "aiff", "mp3", "ogg"});
    // The callback keeps copies of the machine key and the slot and nothing of the Ed. The App
    // arrives as an argument and with_rack supplies the rack, so the callback does not depend on
    // this call's objects still existing.
    file_dialogs::open_file_dialog(e.app, std::move(req), file_dialogs::DialogKind::OpenFile,
                                   [m = e.m, slot](App& app, file_dialogs::DialogPaths paths) {
                                       app::with_rack(app, [&](machines::RackContext& ctx) {
                                           if (slot == 2)
                                               sounds::choose_sample(ctx, m, paths);
                                           else
                                               sounds::choose_wavetable(ctx, m, slot, paths);
                                       });
                                   });
}

}  // namespace

// Shows oscillator 0 or 1: table selection in the header, the stacked wave picture, and the knobs
// at the bottom. Both use the same code, with their values shifted by b.
void oscillator_panel(Ed& e, gui::Rect r, std::size_t osc) {
    const gui::Painter p = e.painter();
    const char* title = osc == 0 ? "OSC A" : "OSC B";
    const gui::Rect body = panel(p, r, title);
    // Sixteen values per oscillator, the first being the table number: OSC A starts at 0 and OSC B
    // at 16.
    const std::size_t b = 16 * osc;
    // Values are stored as floats, so the number is rounded and held to 0 to 9 before it serves as
    // an index; 9 stands for the loaded file.
    const int table = static_cast<int>(std::clamp(std::round(e.value(b)), 0.0f, 9.0f));
    // The table strip in the header.
    const auto strip = sounds::header_strip(r.min.x, r.max.x, text_width_semibold(e.ui.ctx(), title), 150.0f);
    const float top = r.min.y + 3.0f, bottom = r.min.y + 20.0f;
    // The strip is aligned to the right edge, so s0 moves as the width left beside the title
    // changes. LOAD sits to the left of s0.
    const float s1 = r.max.x - 8.0f, s0 = s1 - strip.strip_width;
    if (strip.load &&
        fixed_pill(e, {{s0 - 42.0f, top}, {s0 - 4.0f, bottom}}, "LOAD", false, e.accent,
                   "Load a wavetable: a Serum one, a single cycle, or any sound")
            .clicked)
        open_audio_dialog(e, "Load a wavetable", osc);
    // Two 18-pixel arrows need this much room. In a narrower header the arrows and the name are
    // dropped together.
    if (strip.strip_width >= 40.0f) {
        if (fixed_pill(e, {{s0, top}, {s0 + 18.0f, bottom}}, "<", false, e.accent, "The table before").clicked)
            e.set(b, static_cast<float>(sounds::stepped_table(table, -1)));
        if (fixed_pill(e, {{s1 - 18.0f, top}, {s1, bottom}}, ">", false, e.accent, "The table after").clicked)
            e.set(b, static_cast<float>(sounds::stepped_table(table, 1)));
        std::string name;
        const auto& tables = e.meta().tables;
        // The file's name is shown when table 9 is chosen and a path is stored for this
        // oscillator; in other cases the layout's own label for the choice is used.
        if (table == 9 && osc < tables.size() && !tables[osc].empty())
            name = file_stem(tables[osc]);
        else
            name = std::string(sounds::layout_of(e.m)[b].choices[static_cast<std::size_t>(table)]);
        const gui::FontId font{gui::SEMIBOLD, 10.0f};
        text_box(p, {{s0 + 22.0f, top}, {s1 - 22.0f, bottom}},
                 elide_text(e.ui.ctx(), name, font, strip.strip_width - 50.0f), font, MINT);
    }
    // The wave picture: the table's frames stacked, the current wave on top.
    const gui::Rect frame{body.min, {body.max.x, body.max.y - 142.0f}};
    picture_frame(p, frame);
    const float level = e.value(b + layout::OSC_LEVEL);
    // The wave is drawn with 8-pixel margins inside the frame, so a very low frame is left empty,
    // as it is when there is no table.
    if (const wt::Wavetable* t = shown_table(e, osc, table); t && frame.height() > 20.0f) {
        const float ix0 = frame.min.x + 8.0f, iy1 = frame.max.y - 8.0f;
        const float W = frame.width() - 16.0f, H = frame.height() - 16.0f;
        // Draws one cycle at table position pos. Later positions shift right and up to suggest
        // depth: pos = 1 starts 22% across, and as a wave is 78% wide it ends exactly at the right
        // margin.
        const auto wave = [&](float pos, bool warped, gui::Stroke stroke) {
            const float ox = ix0 + pos * 0.22f * W, oy = iy1 - 0.2f * H - 2.0f - pos * 0.42f * H;
            std::array<gui::Pos2, 57> pts{};
            // The warp mode is also stored as a float and rounded to its number.
            const auto mode = static_cast<std::uint8_t>(std::round(e.value(b + layout::OSC_WARP)));
            for (std::size_t i = 0; i <= 56; ++i) {
                float phase = static_cast<float>(i) / 56.0f;
                // Warping applies to the current wave alone; the stacked frames behind it show the
                // table as it is.
                if (warped) phase = wt::warp_phase(phase, mode, e.value(b + layout::OSC_AMT), 0.0f);
                const float s = t->sample(pos, 3, phase);
                pts[i] = {ox + static_cast<float>(i) / 56.0f * 0.78f * W, oy - s * 0.2f * H};
            }
            p.with_clip_rect(frame).polyline(pts, stroke);
        };
        // At most 16 frames are drawn however many the table holds, spread evenly over positions 0
        // to 1.
        const std::size_t n = std::clamp<std::size_t>(t->frames(), 1, 16);
        // Counts down so that the farthest frame is painted first and nearer ones cover it. With n
        // = 16 the positions run from 15/15 to 0/15; a single frame uses 0, which avoids dividing
        // by n - 1 = 0.
        for (std::size_t k = n; k-- > 0;)
            wave(n < 2 ? 0.0f : static_cast<float>(k) / static_cast<float>(n - 1), false,
                 {1.0f, level > 0.0f ? gui::Colour{70, 70, 70, 255} : gui::Colour{45, 45, 45, 255}});
        // Painted last, over the stack, and in the dim colour when the oscillator's level is 0.
        wave(std::clamp(e.value(b + layout::OSC_POS), 0.0f, 1.0f), true,
             {2.0f, level > 0.0f ? e.accent : DIM});
    }
    p.text({frame.min.x + 6.0f, frame.min.y + 4.0f}, gui::Align2::left_top(),
           value_text(e, b + layout::OSC_POS), LABEL_FONT, MINT);
    // Offsets 1 to 15 each appear once. Offset 0, the table number, is missing because the header
    // sets it.
    const Rows rows = {{b + 4, b + 5, b + 6, b + 7, b + 15},
                       {b + 1, b + 8, b + 9, b + 10, b + 13},
                       {b + 2, b + 3, b + 11, b + 12, b + 14}};
    grid(e, {{body.min.x, body.max.y - 138.0f}, body.max}, rows);
}

// Shows one filter, whose values start at base: the switch, the type, the cutoff, the resonance,
// then four more knobs. The plot doubles as a two-way control for cutoff and resonance.
void filter_panel(Ed& e, gui::Rect r, std::size_t base) {
    const gui::Painter p = e.painter();
    const char* title = base == layout::FILTER_1 ? "FILTER 1" : "FILTER 2";
    const gui::Rect body = panel(p, r, title);
    const float top = r.min.y + 3.0f, bottom = r.min.y + 20.0f;
    const float sw_left = r.min.x + 10.0f + text_width_semibold(e.ui.ctx(), title) + 8.0f;
    choice_button(e, {{sw_left, top}, {sw_left + 36.0f, bottom}}, base, e.accent);
    // The type button gets what is left after the title and the switch, at most 66 pixels. With 50
    // left it is 50 wide; with nothing left it is omitted.
    const float type_w = std::min(std::max((r.max.x - 8.0f) - (sw_left + 36.0f + 4.0f), 0.0f), 66.0f);
    if (type_w > 0.0f) choice_button(e, {{r.max.x - 8.0f - type_w, top}, {r.max.x - 8.0f, bottom}}, base + 1, e.accent);
    const bool on = e.value(base) >= 0.5f;
    const gui::Rect frame{body.min, {body.max.x, body.max.y - 96.0f}};
    picture_frame(p, frame);
    const gui::Rect plot = frame.shrink(6.0f);
    const float cut = std::clamp(e.value(base + 2), 0.0f, 1.0f);
    if (plot.is_positive()) {
        gui::Response resp = e.ui.interact(plot, e.ui.make_id(title), gui::Sense::click_and_drag());
        e.ui.ctx().describe({resp.id, gui::WidgetKind::Slider,
                             fmt::format("{} {} curve", machine_display_name(e.m), base == layout::FILTER_1 ? "F1" : "F2"),
                             true, std::nullopt, static_cast<double>(cut), plot});
        resp.on_hover_text(translate("Drag the point: the cutoff across, the resonance up"));
        // The plot takes hover in either state, but changes the values just while the filter is
        // on.
        if ((resp.clicked || resp.dragged) && on && resp.interact_pointer_pos) {
            const gui::Pos2 q = *resp.interact_pointer_pos;
            // Across sets the cutoff and up the resonance, each as a share of the plot. The clamp
            // matters because a drag can go on beyond the plot's edges.
            e.set(base + 2, std::clamp((q.x - plot.min.x) / plot.width(), 0.0f, 1.0f));
            e.set(base + 3, std::clamp((plot.max.y - q.y) / plot.height(), 0.0f, 1.0f));
        }
        const auto type = static_cast<sound::FilterType>(std::round(std::clamp(e.value(base + 1), 0.0f, 9.0f)));
        // Read again after the edit above, whereas cut still holds the value from before it.
        const float c2 = std::clamp(e.value(base + 2), 0.0f, 1.0f), r2 = std::clamp(e.value(base + 3), 0.0f, 1.0f);
        // The cutoff is exponential, as pitch is heard: 0 gives 20 Hz, 0.5 about 632 Hz and 1
        // gives 20000 Hz. The resonance runs from q = 0.5 at 0 to about 16.7 at 1; the factor 1.94
        // keeps the divisor at 0.06 or more, so it does not reach zero.
        const float hz = 20.0f * std::pow(1000.0f, c2), q = 1.0f / (2.0f - 1.94f * r2);
        std::array<gui::Pos2, 121> pts{};
        for (std::size_t i = 0; i <= 120; ++i) {
            const auto pt = sound::filter_response(type, hz, q, on, plot.min.x, plot.min.y, plot.width(), plot.height(), i);
            pts[i] = {pt.x, pt.y};
        }
        const gui::Colour curve = on ? e.accent : DIM;
        p.with_clip_rect(frame).polyline(pts, {1.8f, curve});
        // Uses the inverse of the mapping applied to the pointer, so the dot lands where the user
        // pressed.
        const gui::Pos2 dot{plot.min.x + plot.width() * c2, plot.max.y - plot.height() * r2};
        p.circle_filled(dot, 5.0f, WELL);
        p.circle_stroke(dot, 5.0f, {1.6f, curve});
    }
    p.text({frame.min.x + 6.0f, frame.min.y + 4.0f}, gui::Align2::left_top(), value_text(e, base + 2), LABEL_FONT, MINT);
    Rows rows = {{base + 2, base + 3, base + 4, base + 5}, {base + 6, base + 7}};
    // Value 68 lies outside the filter's own block and is shown under filter 2 alone.
    if (base == layout::FILTER_2) rows[1].push_back(68);
    grid(e, {{body.min.x, body.max.y - 92.0f}, body.max}, rows);
}

void osc_c_panel(Ed& e, gui::Rect r) {
    const gui::Painter p = e.painter();
    const gui::Rect c = panel(p, r, "OSC C");
    const float free = (r.max.x - 8.0f) - (r.min.x + 10.0f + text_width_semibold(e.ui.ctx(), "OSC C") + 8.0f);
    // LOAD appears if the name box can keep 56 pixels beside it. With 98 free, the button takes 42
    // and the box 56; with 97, there is no button and the box gets all 97. The box stops growing
    // at 100.
    const bool load = free - 42.0f >= 56.0f;
    const float box_w = load ? std::min(free - 42.0f, 100.0f) : std::min(std::max(free, 0.0f), 100.0f);
    const float top = r.min.y + 3.0f, bottom = r.min.y + 20.0f;
    const float b1 = r.max.x - 8.0f, b0 = b1 - box_w;
    if (load && fixed_pill(e, {{b0 - 42.0f, top}, {b0 - 4.0f, bottom}}, "LOAD", false, e.accent,
                           "Load a sound for OSC C to play, straight or as grains")
                    .clicked)
        open_audio_dialog(e, "Load a sound", 2);
    // A reference into the machine's stored settings, so clearing it below changes the setting
    // itself.
    std::string& sample = e.meta().sample;
    if (!sample.empty() && box_w >= 18.0f &&
        fixed_pill(e, {{b1 - 18.0f, top}, {b1, bottom}}, "\u00d7", false, ROSE, "No sound").clicked) {
        // The path is emptied before the other two calls, so the settings notice and the asset
        // reload both come after the change.
        sample.clear();
        e.rack.services.settings_changed();
        sounds::load_sound_assets(e.rack, e.m);
    }
    if (box_w > 22.0f) {
        const gui::FontId font{gui::SEMIBOLD, 10.0f};
        const std::string name = sample.empty() ? std::string("\u2014") : file_stem(sample);
        text_box(p, {{b0, top}, {b1 - 22.0f, bottom}}, elide_text(e.ui.ctx(), name, font, box_w - 30.0f), font, MINT);
    }
    const gui::Rect box{c.min, {c.max.x, c.max.y - 142.0f}};
    if (box.height() > 4.0f) {
        p.rect(box, 4.0f, WELL, {1.0f, EDGE});
        const auto mi = static_cast<std::size_t>(e.m);
        // Null when this machine has no asset entry or no overview has been made, in which case a
        // prompt replaces the waveform.
        const std::vector<float>* peaks = mi < 2 && !e.rack.state.assets[mi].overview.empty()
                                              ? &e.rack.state.assets[mi].overview
                                              : nullptr;
        const float mode = e.value(32);
        if (!peaks) {
            p.text(box.center(), gui::Align2::center_center(), translate("LOAD a sound"), {gui::SEMIBOLD, 9.5f}, DIM);
        } else {
            // The waveform is tinted once the mode value reaches 0.5 and grey below that.
            const gui::Colour col = mode >= 0.5f ? with_alpha(scaled(e.accent, 0.6f), 153) : gui::Colour{54, 54, 54, 153};
            const float mid = box.center().y, n = static_cast<float>(peaks->size());
            for (std::size_t i = 0; i < peaks->size(); ++i) {
                // Each peak gets an equal share of the width and its line goes in the middle of
                // that share, which is what the 0.5 does; the first and last peaks so stay clear
                // of the 4-pixel margins.
                const float x = box.min.x + 4.0f + (box.width() - 8.0f) * (static_cast<float>(i) + 0.5f) / n;
                const float h = 0.42f * box.height() * (*peaks)[i];
                p.line_segment({x, mid - h}, {x, mid + h}, {1.0f, col});
            }
        }
        // The position marker is drawn with or without a loaded sound, since it depends on the
        // knob alone.
        const float x = box.min.x + 4.0f + (box.width() - 8.0f) * std::clamp(e.value(37), 0.0f, 1.0f);
        if (std::round(mode) == 2.0f) {
            // Half the width of the band around the marker in mode 2. With 200 pixels inside the
            // margins and the value at 1, half is 50, so the band spans 100.
            const float half = (box.width() - 8.0f) * std::clamp(e.value(41), 0.0f, 1.0f) / 4.0f;
            p.rect_filled({{x - half, box.min.y + 2.0f}, {x + half, box.max.y - 2.0f}}, 2.0f, with_alpha(AMBER, 46));
        }
        p.line_segment({x, box.min.y}, {x, box.max.y}, {1.5f, AMBER});
    }
    // Values 32 to 43, each shown once; 36 and 42 are placed out of numerical order.
    grid(e, {{c.min.x, c.max.y - 138.0f}, c.max}, {{32, 33, 34, 35}, {37, 38, 36, 42}, {39, 40, 41, 43}});
}

void sub_noise_panel(Ed& e, gui::Rect r) {
    const gui::Painter p = e.painter();
    const gui::Rect c = panel(p, r, "SUB \u00b7 NOISE");
    const gui::FontId font{gui::SEMIBOLD, 8.5f};
    const float h = (c.height() - 14.0f) / 2.0f;
    p.text(c.min, gui::Align2::left_top(), "SUB", font, DIM);
    const gui::Rect sub{{c.min.x, c.min.y + 12.0f}, {c.max.x, c.min.y + 12.0f + h}};
    // Two by two for each half of the panel: values 44 to 47 here and 48 to 51 below, the latter
    // ordered by column.
    grid(e, sub, {{44, 45}, {46, 47}});
    p.text({c.min.x, sub.max.y + 2.0f}, gui::Align2::left_top(), "NOISE", font, DIM);
    grid(e, {{c.min.x, sub.max.y + 14.0f}, {c.max.x, sub.max.y + 14.0f + h}}, {{48, 50}, {49, 51}});
}

// Puts four macro chips above their four knobs, with the voice knobs beneath. A chip can be
// dragged as a modulation source and right-clicked to rename it.
void macros_voice_panel(Ed& e, gui::Rect r) {
    const gui::Painter p = e.painter();
    const gui::Rect c = panel(p, r, "MACROS \u00b7 VOICE");
    const float slot = c.width() / 4.0f;
    for (std::size_t i = 0; i < 4; ++i) {
        const float w = std::min(slot - 4.0f, 64.0f);
        const float cx = c.min.x + slot * (static_cast<float>(i) + 0.5f);
        const gui::Rect chip{{cx - w / 2.0f, c.min.y}, {cx + w / 2.0f, c.min.y + 16.0f}};
        const gui::Response resp =
            source_chip(e, chip, static_cast<std::uint8_t>(15 + i), sounds::macro_chip_label(e.meta(), i));
        // Each macro needs its own popup id, or the four columns would share one popup.
        const std::string id = fmt::format("macro-name-{}", i);
        if (resp.secondary_clicked) ImGui::OpenPopup(id.c_str());
        if (ImGui::BeginPopup(id.c_str())) {
            ImGui::TextUnformatted(std::string(translate("Its name")).c_str());
            // Has to run before macros[i] is touched, so that the list holds an entry for each
            // index up to 3.
            sounds::keep_four_macros(e.meta());
            std::string& name = e.meta().macros[i];
            ImGui::SetNextItemWidth(160.0f);
            // ImGui edits the string's own storage. The size passed is the capacity plus one for
            // the terminating zero, and the callback flag lets the text grow beyond it.
            if (ImGui::InputText("##macro", name.data(), name.capacity() + 1, ImGuiInputTextFlags_CallbackResize,
                                 [](ImGuiInputTextCallbackData* d) {
                                     if (d->EventFlag == ImGuiInputTextFlags_CallbackResize) {
                                         auto* s = static_cast<std::string*>(d->UserData);
                                         // Resizing may move the storage, so ImGui must be handed
                                         // the new pointer straight afterwards; otherwise it would
                                         // go on writing to the old memory.
                                         s->resize(static_cast<std::size_t>(d->BufTextLen));
                                         d->Buf = s->data();
                                     }
                                     return 0;
                                 },
                                 &name))
                e.rack.services.settings_changed();
            ImGui::EndPopup();
        }
    }
    grid(e, {{c.min.x, c.min.y + 20.0f}, {c.max.x, c.min.y + 66.0f}}, {{129, 130, 131, 132}});
    p.line_segment({c.min.x, c.min.y + 70.0f}, {c.max.x, c.min.y + 70.0f}, {1.0f, EDGE});
    // The bass machine has no knob for value 70; the rest of the voice section is the same.
    const Rows voice = e.m == NoteMachineKey::Bass ? Rows{{69, 71, 72, 76}, {73, 74, 75, 77, 78}}
                                                   : Rows{{69, 70, 71, 72, 76}, {73, 74, 75, 77, 78}};
    grid(e, {{c.min.x, c.min.y + 78.0f}, c.max}, voice);
}

// Lists the nine effects in chain order with a switch, a name and two arrows each, and shows the
// knobs of the selected effect on the right.
void effects_page(Ed& e, gui::Rect r) {
    const gui::Painter p = e.painter();
    const gui::Rect c = panel(p, r, "EFFECTS");
    page_tabs(e, r.min.y, r.max.x - 8.0f);
    // Entry k is the effect at position k of the chain. The rows follow the chain, while the
    // selection is kept by effect number, so it stays with an effect that is moved.
    const auto order = sounds::effect_order(e.knobs());
    // Nine rows share the height, up to 22 pixels each: a height of 180 gives rows of 20, of which
    // 3 pixels are the gap.
    const float row = std::min(c.height() / 9.0f, 22.0f);
    const float L = std::min(0.42f * c.width(), 170.0f);
    const std::size_t shown = std::min<std::size_t>(e.st.shown_effect, 8);
    // A click on an arrow is noted here and carried out after the loop, so the nine rows are drawn
    // from one unchanged order.
    std::optional<std::pair<std::size_t, int>> move;
    for (std::size_t k = 0; k < 9; ++k) {
        const std::size_t fx = order[k];
        const float y0 = c.min.y + static_cast<float>(k) * row, y1 = y0 + row - 3.0f;
        choice_button(e, {{c.min.x, y0}, {c.min.x + 34.0f, y1}}, sounds::effect_switch(fx), e.accent);
        if (fixed_pill(e, {{c.min.x + 38.0f, y0}, {c.min.x + L - 44.0f, y1}}, sounds::effect_name(fx), fx == shown,
                       e.accent, "Show its knobs")
                .clicked)
            e.st.shown_effect = fx;
        // The end rows have both arrows too, so the first can send position 0 with step -1;
        // move_effect receives such steps as they are.
        if (fixed_pill(e, {{c.min.x + L - 42.0f, y0}, {c.min.x + L - 22.0f, y1}}, "\u25b2", false, e.accent,
                       "Earlier in the chain")
                .clicked)
            move = {k, -1};
        if (fixed_pill(e, {{c.min.x + L - 20.0f, y0}, {c.min.x + L, y1}}, "\u25bc", false, e.accent,
                       "Later in the chain")
                .clicked)
            move = {k, 1};
    }
    if (move) sounds::move_effect(e.rack, e.m, order, move->first, move->second);
    const float x = c.min.x + L + 12.0f;
    p.text({x, c.min.y}, gui::Align2::left_top(), sounds::effect_name(shown), {gui::SEMIBOLD, 10.0f}, GREY);
    const auto knobs = sounds::effect_knobs(shown);
    // Three knobs go in the upper row and the rest in the lower one, so an effect must list at
    // least three.
    Rows rows{{knobs.begin(), knobs.begin() + 3}, {knobs.begin() + 3, knobs.end()}};
    grid(e, {{x, c.min.y + 18.0f}, c.max}, rows);
}

void arp_page(Ed& e, gui::Rect r) {
    const gui::Painter p = e.painter();
    const gui::Rect c = panel(p, r, "ARPEGGIATOR");
    page_tabs(e, r.min.y, r.max.x - 8.0f);
    p.text(c.min, gui::Align2::left_top(),
           translate("Plays the keys held one at a time on the beat (the keyboard, the MIDI input)"),
           {gui::SEMIBOLD, 9.0f}, DIM);
    // Values 133 to 139 in rows of four and three, starting 18 pixels down to clear the line of
    // text.
    grid(e, {{c.min.x, c.min.y + 18.0f}, c.max}, {{133, 134, 135, 136}, {137, 138, 139}});
}

}  // namespace kestruneplayer::ui::sound_editor
