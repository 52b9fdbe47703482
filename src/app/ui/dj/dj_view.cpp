// The DJ view's frame: the meters' peaks taken and held, the deck panels in
// two columns around the mixer, the mixer's header, strips and crossfader,
// and the effect units below (or the pill that shows them again).

#include "app/ui/dj/dj_view.hpp"

#include <imgui.h>

#include <cmath>

#include "app/app/app.hpp"
#include "app/ui/dj/dj_learn.hpp"
#include "app/ui/dj/view_rules.hpp"
#include "app/ui/fader.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/theme/pill.hpp"
#include "app/ui/views.hpp"
#include "core/text.hpp"
#include "dj/dj_engine.hpp"

namespace kestruneplayer::ui::dj {

namespace gui = ks_platform::gui;
using ks_core::text::translate;

namespace {

// The peaks the audio side raised since the last frame, held with a decay
// of e every 0.3 s.
void take_peaks(App& app, ks_dj::DjShared& sh) {
    // Each exchange reads a peak and resets it to zero in one step. With a separate load and
    // store, a peak raised between the two would be wiped without being shown.
    DjViewState& view = views(app).dj_view;
    // Worked out from the frame time, so meters fall at the same speed whatever the frame rate.
    const float decay = peak_decay(ImGui::GetIO().DeltaTime);
    for (std::size_t c = 0; c < view.peaks.size(); ++c)
        view.peaks[c] = held_peak(sh.channels[c].peak.exchange(0.0f), view.peaks[c], decay);
    for (std::size_t c = 0; c < view.master_peaks.size(); ++c)
        view.master_peaks[c] = held_peak(sh.master_peak[c].exchange(0.0f), view.master_peaks[c], decay);
}

void crossfader(App& app, gui::Ui& ui, ks_dj::DjShared& sh, gui::Rect row) {
    const theme::Palette pal = theme::active_palette();
    const gui::Painter p = ui.painter();
    const float cy = row.center().y;
    const gui::FontId font{gui::SEMIBOLD, 11.0f};
    p.text({row.min.x + 8.0f, cy}, gui::Align2::left_center(), "A", font, pal.text_dim);
    p.text({row.max.x - 8.0f, cy}, gui::Align2::right_center(), "B", font, pal.text_dim);
    // The shared value runs from 0 (A) to 1 (B), while the fader works from -1 to 1 with its
    // centre at 0. A stored 0.25 is shown at -0.5.
    float v = 2.0f * sh.xfader.load() - 1.0f;
    const std::string name(translate("Crossfader (double-click centres it)"));
    const gui::Response f = fader(ui, {.rect = {{row.min.x + 20.0f, row.min.y}, {row.max.x - 20.0f, row.max.y}},
                                       .name = name,
                                       .id = gui::id_with(ui.id(), "dj-crossfader"),
                                       .value = v,
                                       .max = 1.0f,
                                       .reset = 0.0f,
                                       .kind = FaderKind::Crossfader{}});
    // The fader changes only the local `v`. The inverse mapping takes it back to 0..1, so -0.5 is
    // stored as 0.25, and a result that is not finite is dropped, leaving the previous position in
    // force.
    if (f.changed) {
        const float stored = (v + 1.0f) / 2.0f;
        if (std::isfinite(stored)) sh.xfader.store(stored);
    }
    learnable(app, ui, f, ks_core::settings::MidiTarget::of(ks_core::settings::MidiTargetKind::DjCrossfader));
}

}  // namespace

void show_dj_view(App& app, gui::Ui& ui) {
    // Without an engine there are no shared controls to read, so nothing is drawn and the held
    // peaks stay as they were.
    if (!app.dj.engine) return;
    ks_dj::DjShared& sh = *app.dj.engine->shared();
    // Done once per frame and before the strips are drawn. Taking the peaks clears them on the
    // shared side, so a second call in the same frame would find them mostly empty.
    take_peaks(app, sh);

    const gui::Rect area = ui.available_rect();
    const auto& dj = app.settings.dj;
    const DjViewLayout l = dj_view_layout(area, dj.decks, dj.show.units, dj.show.crossfader);
    const theme::Palette pal = theme::active_palette();
    const gui::Painter p = ui.painter();

    for (const auto& [deck, rect] : l.deck_panels) show_deck(app, ui, deck, rect);

    // The mixer's background goes down first, because the header, rules, strips and crossfader are
    // painted on top of it.
    p.rect(l.mixer, 6.0f, pal.panel, {1.0f, pal.line});
    show_dj_header(app, ui, l.header, l.header_one_row);
    p.line_segment({l.mixer.min.x + 6.0f, l.rule_y}, {l.mixer.max.x - 6.0f, l.rule_y}, {1.0f, pal.line});
    for (const float x : l.strip_rules) p.line_segment({x, l.strips_top}, {x, l.strips_bottom}, {1.0f, pal.line});
    for (const auto& [deck, rect] : l.strips) show_mixer_channel(app, ui, deck, rect);
    // The layout leaves this empty when there is no crossfader to show, so it must be tested
    // before it is dereferenced.
    if (l.crossfader) crossfader(app, ui, sh, *l.crossfader);

    if (l.units_pill) {
        const std::string label(translate("+ EFFECT UNITS"));
        // The pill keeps the layout's left edge and height but takes its width from the translated
        // label plus 20 pixels of padding, so a longer translation still fits.
        const float w = gui::Painter::text_size({gui::SEMIBOLD, 10.5f}, label).x + 20.0f;
        const gui::Rect pill{l.units_pill->min, {l.units_pill->min.x + w, l.units_pill->max.y}};
        if (theme::theme_pill(ui, pill, label, false, pal.accent, translate("Show the four effect units again"))
                .clicked) {
            // Takes effect in the next frame, since this frame's layout was already made with the
            // units hidden.
            app.settings.dj.show.units = true;
            app.settings_changed = true;
        }
    } else {
        for (std::size_t u = 0; u < l.units.size(); ++u) show_effect_unit(app, ui, u, l.units[u], l.decks);
    }
    // The parts are placed by absolute rectangles, so the cursor is moved past the whole area
    // here, once, for whatever follows in the parent.
    ui.advance_cursor_after_rect(area);
}

}  // namespace kestruneplayer::ui::dj
