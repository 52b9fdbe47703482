// The sound editor drawn headless in the application and driven with a
// synthetic pointer and keys: a knob turned over many frames is one undo
// step, Ctrl+Z and Ctrl+Shift+Z step back and forth, the LFO 1 tab dragged
// onto F1 CUT routes it, keys played with the pointer send their notes,
// the pages and the browser draw, every value text is rounded, and the
// effects page shows an effect's knobs and moves it through the chain.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/app/machines_ports.hpp"
#include "app/machines/rack_state.hpp"
#include "app/sounds/browser.hpp"
#include "app/sounds/editor_geometry.hpp"
#include "app/sounds/keyboard.hpp"
#include "app/sounds/routings.hpp"
#include "app/ui/sound_editor/sound_editor.hpp"
#include "app/ui/views.hpp"
#include "app_fixture.hpp"
#include "common/shell.hpp"
#include "common/ui_fixture.hpp"
#include "common/wait_until.hpp"
#include "engine/machines/sound/layout.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/key_events.hpp"
#include "hover_map.hpp"
#include "rack_rig.hpp"

namespace {

using namespace std::chrono_literals;
namespace se = kestruneplayer::ui::sound_editor;
namespace gui = ks_platform::gui;
using ks_core::settings::NoteMachineKey;
using ks_test::rack::RecordingPort;
using ks_test::rack::kcmd::LiveNote;

struct EditorWorld : ks_test::app::AppWorld {
    ks_test::UiFixture ui;
    RecordingPort* port = nullptr;
    NoteMachineKey machine = NoteMachineKey::Synth;

    explicit EditorWorld(gui::Vec2 display = {1440.0f, 880.0f}) : ui(display) {
        app->repaint = [] {};
        kestruneplayer::app::start_machines(*app);
        clock->at += 16ms;
        app->logic(toolkit);
        auto p = std::make_unique<RecordingPort>();
        port = p.get();
        app->rack->commands = std::move(p);
        se::open_sound_editor(*app, 1);
        frame();
    }
    void frame() {
        ui.frame([&](gui::Ui& u) { se::show_sound_editor(*app, u, machine); });
    }
    std::vector<float>& knobs() { return app->settings.rack.synth.knobs; }
    kestruneplayer::sounds::SoundHistory& history() { return app->rack->sound_history; }
    se::SoundEditorState& state() { return kestruneplayer::ui::views(*app).sound_editor; }
    // Where the widget of that label was drawn in the last frame.
    gui::Rect where(std::string_view label) {
        for (const auto& w : ui.ctx().described())
            if (w.label == label && w.rect.is_positive()) return w.rect;
        ADD_FAILURE() << "no widget " << label;
        return {};
    }
    void key(int code, bool shift) {
        ui.ctrl(true);
        ui.shift(shift);
        gui::push_key_event(ui.ctx(), {.key = code, .physical = code, .ctrl = true, .shift = shift});
        frame();
        ui.ctrl(false);
        ui.shift(false);
        frame();
    }
};

// The wheels at the keyboard's side: PITCH follows the pointer and springs
// back to the middle once let go, MOD stays where it was left; the octave
// buttons step between -1 and 4 and no further.
TEST(SoundEditorUi, PitchSpringsBackModStaysAndTheOctaveStopsAtItsEnds) {
    EditorWorld w;
    namespace sounds = kestruneplayer::sounds;
    const auto wheels = [&] {
        std::pair<float, float> out{-9.0f, -9.0f};
        kestruneplayer::app::with_rack(*w.app, [&](kestruneplayer::machines::RackContext& c) {
            out = {sounds::pitch_bend(c, w.machine), sounds::mod_wheel(c, w.machine)};
        });
        return out;
    };
    const auto drag = [&](gui::Rect box, float from, float to, bool release) {
        w.ui.move_to({box.center().x, from});
        w.frame();
        w.ui.press();
        w.frame();
        for (int i = 1; i <= 4; ++i) {
            w.ui.move_to({box.center().x, from + (to - from) * static_cast<float>(i) / 4.0f});
            w.frame();
        }
        if (release) {
            w.ui.release();
            w.frame();
        }
    };
    const gui::Rect pitch = w.where("KESTRUNESYNTH PITCH");
    const gui::Rect mod = w.where("KESTRUNESYNTH MOD");
    EXPECT_EQ(wheels(), (std::pair{0.0f, 0.0f}));

    drag(pitch, pitch.center().y, pitch.min.y + 1.0f, false);
    EXPECT_GT(wheels().first, 0.9f) << "held near the top";
    drag(pitch, pitch.min.y + 1.0f, pitch.max.y - 1.0f, false);
    EXPECT_LT(wheels().first, -0.9f) << "held near the bottom";
    w.ui.release();
    w.frame();
    w.frame();
    EXPECT_EQ(wheels().first, 0.0f) << "let go, it springs back";

    drag(mod, mod.max.y - 1.0f, mod.min.y + 15.0f, true);
    const float left = wheels().second;
    EXPECT_NEAR(left, 0.75f, 0.05f);
    for (int i = 0; i < 3; ++i) w.frame();
    EXPECT_EQ(wheels().second, left) << "MOD stays where it was left";

    // The octave buttons beside the wheels: down at the top, up below it.
    const gui::Pos2 down{pitch.min.x + 76.0f, pitch.min.y + 10.0f};
    const gui::Pos2 up{pitch.min.x + 76.0f, pitch.min.y + 34.0f};
    const auto click = [&](gui::Pos2 at) {
        w.ui.move_to(at);
        w.frame();
        w.ui.press();
        w.frame();
        w.ui.release();
        w.frame();
    };
    const int start = w.state().octave;
    for (int i = 0; i < 8; ++i) click(down);
    EXPECT_EQ(w.state().octave, -1) << "from " << start;
    click(up);
    EXPECT_EQ(w.state().octave, 0);
    for (int i = 0; i < 8; ++i) click(up);
    EXPECT_EQ(w.state().octave, 4);
}

// A macro's chip, right-clicked, opens the field that names it: the sound
// keeps four names (more are dropped), the one typed is that macro's, the
// modulation menus call the macro by it, and the settings are to be saved.
TEST(SoundEditorUi, AMacroIsNamedFromItsChip) {
    EditorWorld w;
    namespace sounds = kestruneplayer::sounds;
    auto& meta = w.app->settings.rack.synth.meta;
    meta.macros = {"a", "", "c", "d", "e", "f"};
    w.frame();
    const gui::Rect chip = w.where("MACRO 2 source");
    w.ui.move_to(chip.center());
    w.frame();
    w.ui.press(1);
    w.frame();
    w.ui.release(1);
    w.frame();
    ImGuiWindow* popup = ks_test::top_window(ImGuiWindowFlags_Popup);
    ASSERT_TRUE(popup) << "no naming pop-up";
    EXPECT_EQ(meta.macros, (std::vector<std::string>{"a", "", "c", "d"}));

    // The field is the pop-up's second line: a click in it, then the name.
    w.app->settings_changed = false;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float line = ImGui::GetTextLineHeight();
    const gui::Pos2 field{popup->Pos.x + style.WindowPadding.x + 40.0f,
                          popup->Pos.y + style.WindowPadding.y + line + style.ItemSpacing.y +
                              style.FramePadding.y + line / 2.0f};
    w.ui.move_to(field);
    w.frame();
    w.ui.press();
    w.frame();
    w.ui.release();
    w.frame();
    w.ui.type("wobble");
    w.frame();
    w.frame();
    EXPECT_EQ(meta.macros.at(1), "wobble");
    EXPECT_TRUE(w.app->settings_changed);
    EXPECT_EQ(sounds::mod_source_name(meta, 16), "WOBBLE");
}

// A row's source and via pills open their menus: the source picked, or
// the via, is written into the routing's slot with the rest of it kept, an
// amount from outside -1..1 clamped on the way.
TEST(SoundEditorUi, TheSourceAndViaMenusOfARowWriteItsSlot) {
    EditorWorld w;
    auto& knobs = w.knobs();
    const std::vector<float> stored{1.0f, 54.0f, 1.5f, 0.25f, 0.0f};  // ENV 1 -> F1 CUT, from outside
    std::copy(stored.begin(), stored.end(), knobs.begin() + 188);
    w.frame();
    const float left = w.where("VELO source").min.x;  // the matrix's first chip starts its rows
    const float row_y = w.where("KESTRUNESYNTH amount 1").center().y;
    const auto slot = [&] { return std::vector<float>(knobs.begin() + 188, knobs.begin() + 193); };
    // Entry `n` (from 0) of the menu open now.
    const auto pick = [&](int n) {
        ImGuiWindow* menu = ks_test::top_window(ImGuiWindowFlags_Popup);
        ASSERT_TRUE(menu) << "no menu";
        const ImGuiStyle& style = ImGui::GetStyle();
        const float line = ImGui::GetTextLineHeight();
        const gui::Pos2 at{menu->Pos.x + style.WindowPadding.x + 20.0f,
                           menu->Pos.y + style.WindowPadding.y + static_cast<float>(n) * (line + style.ItemSpacing.y) +
                               line / 2.0f};
        w.ui.move_to(at);
        w.frame();
        w.ui.press();
        w.frame();
        w.ui.release();
        w.frame();
    };
    const auto click = [&](gui::Pos2 at) {
        w.ui.move_to(at);
        w.frame();
        w.ui.press();
        w.frame();
        w.ui.release();
        w.frame();
    };

    click({left + 33.0f, row_y});  // the source pill
    pick(4);                       // sources from ENV 1: the fifth is LFO 2
    EXPECT_EQ(slot(), (std::vector<float>{5.0f, 54.0f, 1.0f, 0.25f, 0.0f}));

    // The via pill, 56 points wide, starts 42 points right of the amount's well.
    const gui::Rect well = w.where("KESTRUNESYNTH amount 1");
    click({well.max.x + 42.0f + 28.0f, row_y});
    pick(2);  // ×1, then the sources: ENV 2
    EXPECT_EQ(slot(), (std::vector<float>{5.0f, 54.0f, 1.0f, 0.25f, 2.0f}));
    click({well.max.x + 42.0f + 28.0f, row_y});
    pick(0);  // ×1: no second source
    EXPECT_EQ(slot(), (std::vector<float>{5.0f, 54.0f, 1.0f, 0.25f, 0.0f}));
}

// The modulation matrix's rows, one a routing in slot order: the amount's
// well shows the amount and a double-click halves it to 50 %, a drag to the
// right raises it; the curve's box goes straight on a double-click; the
// row's × removes that routing and no other.
TEST(SoundEditorUi, TheMatrixRowsEditAndRemoveTheirRoutings) {
    EditorWorld w;
    namespace sounds = kestruneplayer::sounds;
    const auto write = [&](const sounds::ModRouting& r) {
        kestruneplayer::app::with_rack(*w.app, [&](kestruneplayer::machines::RackContext& c) {
            sounds::write_routing(c, w.machine, r);
        });
    };
    write({.slot = 0, .target = 54, .amount = 0.25f, .curve = 0.4f, .source = 1, .via = 0});
    write({.slot = 1, .target = 55, .amount = -0.5f, .curve = 0.0f, .source = 2, .via = 0});
    w.frame();
    const auto row = [&](std::string_view what, std::size_t n) {
        for (const auto& d : w.ui.ctx().described())
            if (d.label == fmt::format("KESTRUNESYNTH {} {}", what, n) && d.rect.is_positive()) return d;
        ADD_FAILURE() << what << " " << n;
        return gui::WidgetInfo{};
    };
    EXPECT_EQ(row("amount", 1).value, 0.25);
    EXPECT_EQ(row("amount", 2).value, -0.5);
    const auto double_click = [&](gui::Pos2 at) {
        w.ui.move_to(at);
        w.frame();
        for (int i = 0; i < 2; ++i) {
            w.ui.press();
            w.frame();
            w.ui.release();
            w.frame();
        }
    };
    const auto routings = [&] { return sounds::routings(w.knobs()); };

    double_click(row("amount", 1).rect.center());
    ASSERT_EQ(routings().size(), 2u);
    EXPECT_EQ(routings()[0].amount, 0.5f);
    double_click(row("curve", 1).rect.center());
    EXPECT_EQ(routings()[0].curve, 0.0f);

    const gui::Pos2 well = row("amount", 2).rect.center();
    w.ui.move_to(well);
    w.frame();
    w.ui.press();
    w.frame();
    for (int i = 1; i <= 4; ++i) {
        w.ui.move_to({well.x + 6.0f * static_cast<float>(i), well.y});
        w.frame();
    }
    w.ui.release();
    w.frame();
    EXPECT_GT(routings()[1].amount, -0.5f) << "dragged to the right";

    // The first row's ×, at the row's right end (186 points past the start
    // of its amount's well): the second routing stays, in its slot.
    const gui::Rect first = row("amount", 1).rect;
    const std::optional<gui::Rect> remove =
        gui::Rect{{first.min.x + 186.0f, first.min.y}, {first.min.x + 208.0f, first.max.y}};
    w.ui.move_to(remove->center());
    w.frame();
    w.ui.press();
    w.frame();
    w.ui.release();
    w.frame();
    ASSERT_EQ(routings().size(), 1u);
    EXPECT_EQ(routings()[0].slot, 1u);
    EXPECT_EQ(routings()[0].target, 55u);
}

std::vector<std::string>& editor_texts() {
    static std::vector<std::string> texts;
    return texts;
}

void note_editor_text(std::string_view text, std::string_view) { editor_texts().emplace_back(text); }

// The matrix page as each machine draws it: six source chips for the synth,
// seven (with ACCENT) for the bass; without a routing only the hint and no
// page buttons; sixteen routings in pages whose last button shows the last
// routings, the shown page following a shorter list while the stored page
// stays; the via pill reads "×1" until a second source is chosen.
TEST(SoundEditorUi, TheMatrixShowsItsChipsItsHintAndItsPages) {
    EditorWorld w;
    namespace sounds = kestruneplayer::sounds;
    struct Restore {
        ~Restore() { gui::set_text_drawn_hook(nullptr); }
    } restore;
    gui::set_text_drawn_hook(&note_editor_text);
    const std::vector<std::string> chips{"VELO", "NOTE", "MOD WHL", "PRESSURE", "SLIDE", "RANDOM", "ACCENT"};
    for (const auto m : {NoteMachineKey::Synth, NoteMachineKey::Bass}) {
        SCOPED_TRACE(m == NoteMachineKey::Synth ? "synth" : "bass");
        w.machine = m;
        auto& knobs = m == NoteMachineKey::Synth ? w.app->settings.rack.synth.knobs : w.app->settings.rack.bass.knobs;
        for (std::size_t i = sounds::ROUTING_BASE; i < sounds::ROUTING_BASE + 5 * sounds::ROUTING_SLOTS; ++i)
            knobs[i] = 0.0f;
        w.state().lower_page = 0;
        w.state().matrix_page = 0;
        editor_texts().clear();
        w.frame();
        w.frame();
        std::vector<std::string> shown;
        for (const auto& chip : chips)
            for (const auto& d : w.ui.ctx().described())
                if (d.label == chip + " source" && d.rect.is_positive()) shown.push_back(chip);
        EXPECT_EQ(shown, std::vector<std::string>(chips.begin(), chips.end() - (m == NoteMachineKey::Bass ? 0 : 1)));
        const auto drew = [&](std::string_view text) {
            return std::ranges::find(editor_texts(), text) != editor_texts().end();
        };
        EXPECT_TRUE(drew("Drag a source onto a knob to modulate it"));
        EXPECT_FALSE(drew("1")) << "no page buttons";
    }

    // Sixteen routings on the synth, each its own amount.
    w.machine = NoteMachineKey::Synth;
    const auto write = [&](const sounds::ModRouting& r) {
        kestruneplayer::app::with_rack(*w.app, [&](kestruneplayer::machines::RackContext& c) {
            sounds::write_routing(c, w.machine, r);
        });
    };
    const auto amount_of = [](std::size_t slot) { return static_cast<float>(slot + 1) / 20.0f; };
    for (std::size_t slot = 0; slot < 16; ++slot)
        write({.slot = slot, .target = 54 + slot, .amount = amount_of(slot), .curve = 0.0f, .source = 1, .via = 0});
    w.frame();
    w.frame();
    const auto rows = [&] {
        std::vector<double> amounts;
        for (std::size_t n = 1; n <= 16; ++n)
            for (const auto& d : w.ui.ctx().described())
                if (d.label == fmt::format("KESTRUNESYNTH amount {}", n) && d.rect.is_positive() && d.value)
                    amounts.push_back(*d.value);
        return amounts;
    };
    const std::size_t per_page = rows().size();
    ASSERT_GE(per_page, 1u);
    ASSERT_LT(per_page, 16u) << "the panel holds fewer rows than sixteen";
    const std::size_t pages = (16 + per_page - 1) / per_page;
    // The page buttons sit under the rows, 34 points apart from the panel's
    // left edge (the first chip's); the last one is looked for below the rows.
    const gui::Rect first_chip = w.where("VELO source");
    const gui::Rect first_row = w.where("KESTRUNESYNTH amount 1");
    const float x = first_chip.min.x + 34.0f * static_cast<float>(pages - 1) + 15.0f;
    const float below = first_row.min.y + 22.0f * static_cast<float>(per_page);
    for (float y = below; y < below + 60.0f && w.state().matrix_page != pages - 1; y += 3.0f) {
        w.ui.move_to({x, y});
        w.frame();
        w.ui.press();
        w.frame();
        w.ui.release();
        w.frame();
    }
    ASSERT_EQ(w.state().matrix_page, pages - 1) << "the last page's button";
    w.frame();
    std::vector<double> want;
    for (std::size_t slot = (pages - 1) * per_page; slot < 16; ++slot) want.push_back(amount_of(slot));
    const auto near = [](std::vector<double> a, const std::vector<double>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::abs(a[i] - b[i]) > 1e-6) return false;
        return true;
    };
    EXPECT_TRUE(near(rows(), want)) << "the last routings, from row 1 of their page";

    // The last page's routings removed: the page before shows, the stored page stays.
    for (std::size_t slot = (pages - 1) * per_page; slot < 16; ++slot)
        kestruneplayer::app::with_rack(*w.app, [&](kestruneplayer::machines::RackContext& c) {
            sounds::remove_routing(c, w.machine, slot);
        });
    w.frame();
    w.frame();
    want.clear();
    for (std::size_t slot = (pages - 2) * per_page; slot < (pages - 1) * per_page; ++slot)
        want.push_back(amount_of(slot));
    EXPECT_TRUE(near(rows(), want));
    EXPECT_EQ(w.state().matrix_page, pages - 1);

    // The via pill of the first routing.
    w.state().matrix_page = 0;
    editor_texts().clear();
    w.frame();
    EXPECT_NE(std::ranges::find(editor_texts(), "\u00d71"), editor_texts().end());
    write({.slot = 0, .target = 54, .amount = amount_of(0), .curve = 0.0f, .source = 1, .via = 5});
    editor_texts().clear();
    w.frame();
    EXPECT_NE(std::ranges::find(editor_texts(), "\u00d7LFO 2"), editor_texts().end());
}

// The lower right panel's tabs: ARP shows the arpeggiator page with its
// hint, its ARP switch and its knobs, each writing the sound's own value;
// FX and MATRIX lead back.
TEST(SoundEditorUi, TheArpTabShowsTheArpeggiatorWhoseSwitchAndKnobsWriteTheSound) {
    EditorWorld w;
    struct Restore {
        ~Restore() { gui::set_text_drawn_hook(nullptr); }
    } restore;
    gui::set_text_drawn_hook(&note_editor_text);
    w.state().lower_page = 0;
    w.frame();
    // The panel's content: from the first chip's left to the last chip's
    // right (plus its gap), its title row 24 points above the chips.
    const gui::Rect first = w.where("VELO source");
    const gui::Rect last = w.where("RANDOM source");
    const float L = first.min.x, T = first.min.y, R = last.max.x + 4.0f;
    const auto click = [&](gui::Pos2 at) {
        w.ui.move_to(at);
        w.frame();
        w.ui.press();
        w.frame();
        w.ui.release();
        w.frame();
    };
    const gui::Pos2 arp_tab{R - 30.0f, T - 24.0f + 11.5f};
    const gui::Pos2 fx_tab{R - 76.0f, T - 24.0f + 11.5f};
    const gui::Pos2 matrix_tab{R - 132.0f, T - 24.0f + 11.5f};

    click(arp_tab);
    ASSERT_EQ(w.state().lower_page, 2u);
    editor_texts().clear();
    w.frame();
    const auto drew = [&](std::string_view text) {
        return std::ranges::find(editor_texts(), text) != editor_texts().end();
    };
    EXPECT_TRUE(drew("ARPEGGIATOR"));
    EXPECT_TRUE(drew("Plays the keys held one at a time on the beat (the keyboard, the MIDI input)"));
    for (const char* knob : {"ARP GATE", "ARP SWING"}) EXPECT_TRUE(w.where(knob).is_positive()) << knob;

    // The ARP switch, first in the first row: OFF, then ON.
    auto& knobs = w.knobs();
    ASSERT_EQ(knobs[133], 0.0f);
    click({L + (R - L) / 8.0f, T + 18.0f + 15.5f});
    EXPECT_EQ(knobs[133], 1.0f);

    // ARP GATE turned up writes value 137.
    const float gate = knobs[137];
    const gui::Pos2 at = w.where("ARP GATE").center();
    w.ui.move_to(at);
    w.frame();
    w.ui.press();
    w.frame();
    for (int i = 1; i <= 8; ++i) {
        w.ui.move_to({at.x, at.y + 4.0f * static_cast<float>(i)});
        w.frame();
    }
    w.ui.release();
    w.frame();
    EXPECT_LT(knobs[137], gate);

    click(fx_tab);
    EXPECT_EQ(w.state().lower_page, 1u);
    click(matrix_tab);
    EXPECT_EQ(w.state().lower_page, 0u);
}

// The oscillator's arrows step through the tables and wrap between BASIC
// and USER; the filter's curve takes a click as the cutoff across and the
// resonance up, and a switched-off filter's curve edits nothing.
TEST(SoundEditorUi, TheTableArrowsWrapAndTheFilterCurveSetsCutoffAndResonance) {
    EditorWorld w;
    auto& knobs = w.knobs();
    const auto click = [&](gui::Pos2 at) {
        w.ui.move_to(at);
        w.frame();
        w.ui.press();
        w.frame();
        w.ui.release();
        w.frame();
    };
    // OSC A's arrows sit on the title row of the top row of panels (27
    // points above the filter's plot), the leftmost there; the preset strip
    // has arrows of its own elsewhere.
    knobs[0] = 9.0f;  // USER
    w.frame();
    const float title_row = w.where("KESTRUNESYNTH F1 curve").min.y - 27.0f;
    const auto leftmost = [&](std::string_view label) {
        std::optional<gui::Rect> found;
        for (const auto& d : w.ui.ctx().described())
            if (d.label == label && std::abs(d.rect.min.y - title_row) < 0.5f && (!found || d.rect.min.x < found->min.x))
                found = d.rect;
        return found;
    };
    const auto after = leftmost(">");
    const auto before = leftmost("<");
    ASSERT_TRUE(after && before);
    ASSERT_LT(before->max.x, after->min.x);
    click(after->center());
    EXPECT_EQ(knobs[0], 0.0f) << "after USER comes BASIC";
    click(before->center());
    EXPECT_EQ(knobs[0], 9.0f) << "before BASIC comes USER";
    click(before->center());
    EXPECT_EQ(knobs[0], 8.0f);
    EXPECT_TRUE(w.where("LOAD").is_positive()) << "the panel is wide enough for LOAD";

    // FILTER 1 on: a click near the plot's top left corner is a low cutoff
    // with the resonance up.
    knobs[52] = 1.0f;
    knobs[54] = 0.5f;
    knobs[55] = 0.0f;
    w.frame();
    const gui::Rect plot = w.where("KESTRUNESYNTH F1 curve");
    click({plot.min.x + plot.width() * 0.25f, plot.min.y + plot.height() * 0.1f});
    EXPECT_NEAR(knobs[54], 0.25f, 0.02f);
    EXPECT_NEAR(knobs[55], 0.9f, 0.02f);
    // Switched off, the curve edits nothing.
    knobs[52] = 0.0f;
    w.frame();
    click({plot.min.x + plot.width() * 0.75f, plot.max.y - plot.height() * 0.5f});
    EXPECT_NEAR(knobs[54], 0.25f, 0.02f);
    EXPECT_NEAR(knobs[55], 0.9f, 0.02f);
    EXPECT_TRUE(w.where("KESTRUNESYNTH F2 curve").is_positive());
}

TEST(SoundEditorUi, AKnobTurnedOverManyFramesIsOneUndoStepAndTheKeysStepIt) {
    EditorWorld w;
    const float before = w.knobs()[54];
    const gui::Pos2 knob = w.where("F1 CUT").center();
    w.ui.move_to(knob);
    w.frame();
    w.ui.press();
    w.frame();
    for (int i = 1; i <= 12; ++i) {
        w.ui.move_to({knob.x, knob.y - 4.0f * static_cast<float>(i)});
        w.frame();
    }
    const float turned = w.knobs()[54];
    EXPECT_GT(turned, before);
    EXPECT_TRUE(w.history().undo.empty());  // still held
    w.ui.release();
    w.frame();
    EXPECT_EQ(w.history().undo.size(), 1u);
    // Ctrl+Z undoes, Ctrl+Shift+Z redoes (and does not undo), Ctrl+Y redoes.
    w.ui.move_to({700.0f, 20.0f});
    w.frame();
    w.key(90, false);
    EXPECT_EQ(w.knobs()[54], before);
    w.key(90, true);
    EXPECT_EQ(w.knobs()[54], turned);
    w.key(90, false);
    w.key(89, false);
    EXPECT_EQ(w.knobs()[54], turned);
    // Ctrl+Z with the pointer outside the editor does nothing.
    w.ui.leave();
    w.frame();
    w.key(90, false);
    EXPECT_EQ(w.knobs()[54], turned);
}

TEST(SoundEditorUi, TheLfoTabDraggedOntoTheCutoffRoutesIt) {
    EditorWorld w;
    auto& knobs = w.knobs();
    for (std::size_t i = 188; i < 268; ++i) knobs[i] = 0.0f;
    w.frame();
    const gui::Pos2 tab = w.where("LFO 1").center();
    const gui::Pos2 cut = w.where("F1 CUT").center();
    w.ui.move_to(tab);
    w.frame();
    w.ui.press();
    w.frame();
    for (int i = 1; i <= 8; ++i) {
        w.ui.move_to({tab.x + (cut.x - tab.x) * static_cast<float>(i) / 8.0f,
                      tab.y + (cut.y - tab.y) * static_cast<float>(i) / 8.0f});
        w.frame();
    }
    EXPECT_EQ(w.state().mod_drag, 4);
    w.ui.release();
    w.frame();
    EXPECT_FALSE(w.state().mod_drag);
    const auto r = kestruneplayer::sounds::routings(knobs);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].source, 4);
    EXPECT_EQ(r[0].target, 54u);
    EXPECT_EQ(r[0].amount, 0.5f);
}

TEST(SoundEditorUi, KeysPlayedWithThePointerSendTheirNotes) {
    EditorWorld w;
    const gui::Rect keys = w.where("KESTRUNESYNTH keyboard");
    // The first white key, near its top: C2 softly.
    const gui::Pos2 first{keys.min.x + 6.0f, keys.max.y - 4.0f};
    w.ui.move_to(first);
    w.frame();
    w.ui.press();
    w.frame();
    auto notes = w.port->of<LiveNote>();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]->note, 36);
    EXPECT_GE(notes[0]->velocity, 120);
    EXPECT_EQ(w.state().held_key, 36);
    // Within the key nothing more; onto the next white key: release, then the new note.
    w.ui.move_to({first.x + 2.0f, first.y});
    w.frame();
    EXPECT_EQ(w.port->of<LiveNote>().size(), 1u);
    const float key_width = (keys.width()) / 52.0f;
    w.ui.move_to({first.x + std::max(key_width, 20.0f), first.y});
    w.frame();
    notes = w.port->of<LiveNote>();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[1]->velocity, 0);
    EXPECT_EQ(notes[1]->note, 36);
    EXPECT_EQ(notes[2]->note, 38);
    // Let go outside the keys: released.
    w.ui.move_to({700.0f, 20.0f});
    w.frame();
    w.ui.release();
    w.frame();
    notes = w.port->of<LiveNote>();
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[3]->note, 38);
    EXPECT_EQ(notes[3]->velocity, 0);
    EXPECT_FALSE(w.state().held_key);
}

TEST(SoundEditorUi, EveryPageAndTheBrowserDrawForBothMachines) {
    EditorWorld w;
    for (const auto m : {NoteMachineKey::Synth, NoteMachineKey::Bass}) {
        w.machine = m;
        for (std::size_t page = 0; page < 3; ++page) {
            w.state().lower_page = page;
            for (std::size_t tab = 0; tab < 7; ++tab) {
                w.state().mod_tab = tab;
                w.frame();
            }
        }
        w.state().browser_open = true;
        for (std::size_t tab = 0; tab < 12; ++tab) {
            w.state().tab = tab;
            w.frame();
        }
        w.state().browser_open = false;
    }
    // Drawing the bass after the synth started its history again.
    EXPECT_EQ(w.history().machine, NoteMachineKey::Bass);
    EXPECT_TRUE(w.history().undo.empty());
}

// With every value two thirds up its range, no page, tab or panel of the
// editor shows a number with more decimals than its own rounding gives
// (two at most): the wavetable's position reads "67%", not "66.66667%".
TEST(SoundEditorUi, EveryValueTextIsRoundedAsItsValueIs) {
    EditorWorld w;
    struct Restore {
        ~Restore() { gui::set_text_drawn_hook(nullptr); }
    } restore;
    gui::set_text_drawn_hook(&note_editor_text);
    const std::regex unrounded(R"(\d\.\d{3,})");
    for (const auto m : {NoteMachineKey::Synth, NoteMachineKey::Bass}) {
        SCOPED_TRACE(m == NoteMachineKey::Synth ? "synth" : "bass");
        w.machine = m;
        auto& knobs = m == NoteMachineKey::Synth ? w.app->settings.rack.synth.knobs : w.app->settings.rack.bass.knobs;
        const auto params = ks_engine::machines::sound::layout::entries(static_cast<ks_engine::machines::NoteMachineKey>(m));
        for (std::size_t i = 0; i < params.size() && i < knobs.size(); ++i) {
            if (params[i].choices.empty()) knobs[i] = params[i].min + (params[i].max - params[i].min) * 2.0f / 3.0f;
        }
        editor_texts().clear();
        for (std::size_t page = 0; page < 3; ++page) {
            w.state().lower_page = page;
            for (std::size_t tab = 0; tab < 7; ++tab) {
                w.state().mod_tab = tab;
                w.frame();
            }
        }
        ASSERT_FALSE(editor_texts().empty());
        if (m == NoteMachineKey::Synth) {
            EXPECT_NE(std::find(editor_texts().begin(), editor_texts().end(), "67%"), editor_texts().end());
        }
        for (const std::string& t : editor_texts()) EXPECT_FALSE(std::regex_search(t, unrounded)) << t;
    }
}

}  // namespace

// In the program's least window (960 x 600) the editor's window fits whole:
// its header and keyboard stay in view and its panels scroll between them,
// laid out as in a taller window.
TEST(SoundEditorUi, InTheLeastWindowTheEditorFitsAndItsPanelsScroll) {
    EditorWorld w({960.0f, 600.0f});
    const auto window_frame = [&] { w.ui.own_windows_frame([&](gui::Context& c) { se::show_sound_editor_window(*w.app, c); }); };
    for (int i = 0; i < 3; ++i) window_frame();
    const ImGuiWindow* win = ImGui::FindWindowByName("###sound-editor");
    ASSERT_NE(win, nullptr);
    EXPECT_GE(win->Pos.x, 0.0f);
    EXPECT_GE(win->Pos.y, 0.0f);
    EXPECT_LE(win->Pos.x + win->Size.x, 960.0f);
    EXPECT_LE(win->Pos.y + win->Size.y, 600.0f);
    const gui::Rect keyboard = w.where("KESTRUNESYNTH keyboard");
    EXPECT_LE(keyboard.max.y, win->Pos.y + win->Size.y);
    // The lowest panels' knobs lie below the scrolled area's edge at first
    // and come up with the wheel over the envelope's picture.
    const auto shown = [&](std::string_view label) {
        for (const auto& d : w.ui.ctx().described())
            if (d.label == label && d.rect.is_positive()) return true;
        return false;
    };
    EXPECT_FALSE(shown("BEND"));
    const gui::Rect envelope = w.where("KESTRUNESYNTH envelope");
    w.ui.move_to({envelope.center().x, envelope.min.y + 10.0f});
    window_frame();
    for (int i = 0; i < 8; ++i) {
        w.ui.wheel(-1.0f);
        window_frame();
    }
    window_frame();
    ASSERT_TRUE(shown("BEND"));
    EXPECT_LT(w.where("BEND").max.y, keyboard.min.y);
    EXPECT_EQ(w.where("KESTRUNESYNTH keyboard").min.y, keyboard.min.y);
}

namespace {

std::vector<std::string>& header_texts() {
    static std::vector<std::string> texts;
    return texts;
}
void note_header_text(std::string_view text, std::string_view) { header_texts().emplace_back(text); }

bool painted(std::string_view text) {
    const auto& t = header_texts();
    return std::find(t.begin(), t.end(), text) != t.end();
}

// The texts one frame of the editor paints.
void frame_noting_texts(EditorWorld& w) {
    header_texts().clear();
    gui::set_text_drawn_hook(&note_header_text);
    w.frame();
    gui::set_text_drawn_hook(nullptr);
}

// INIT on a sound whose OSC C plays a file: the file goes with the rest,
// its name box shows the dash and the overview asks for a sound again.
TEST(SoundEditorUi, InitTakesOscCsFileAwayWithItsPicture) {
    EditorWorld w;
    const std::string file = (w.dir.path() / "Vocal Chop.wav").string();
    auto& assets = w.app->rack->assets[1];
    w.app->settings.rack.synth.meta.sample = file;
    assets.requested[2] = file;
    assets.overview.assign(160, 0.5f);
    frame_noting_texts(w);
    ASSERT_TRUE(painted("Vocal Chop")) << "OSC C's name box names its file";
    EXPECT_FALSE(painted("LOAD a sound")) << "the file's picture is drawn instead";

    ASSERT_TRUE(w.state().area);
    const gui::Pos2 init{w.state().area->min.x + 382.0f + 25.0f, w.state().area->min.y + 13.0f};
    w.ui.move_to(init);
    w.frame();
    w.ui.press();
    w.frame();
    w.ui.release();
    frame_noting_texts(w);
    EXPECT_TRUE(w.app->settings.rack.synth.meta.sample.empty());
    EXPECT_TRUE(assets.overview.empty());
    EXPECT_FALSE(painted("Vocal Chop"));
    EXPECT_TRUE(painted("\u2014")) << "the name box's dash";
    EXPECT_TRUE(painted("LOAD a sound"));
}

// The BANK tab: a filled slot shows its sound's name (a dot when it has
// none), a click on it brings its sound in and makes its row the bank; an
// empty slot clicked becomes the current slot and leaves the sound as it is.
TEST(SoundEditorUi, TheBanksSlotsShowTheirSoundsAndAClickChoosesOne) {
    EditorWorld w;
    namespace sounds = kestruneplayer::sounds;
    auto& synth = w.app->settings.rack.synth;
    synth.presets.clear();
    synth.preset_meta.clear();
    std::vector<float> stored = w.knobs();
    stored[54] = 0.125f;
    synth.presets["A2"] = stored;
    synth.preset_meta["A2"].name = "Warm";
    synth.presets["C3"] = w.knobs();
    w.state().browser_open = true;
    w.state().tab = sounds::factory_categories(NoteMachineKey::Synth).size();  // BANK
    w.frame();
    const auto click = [&](std::string_view label) {
        const gui::Pos2 at = w.where(label).center();
        w.ui.move_to(at);
        w.frame();
        w.ui.press();
        w.frame();
        w.ui.release();
        w.frame();
    };
    auto& state = w.app->rack->notes[1];
    EXPECT_TRUE(w.where("C3 \u00b7").is_positive()) << "a filled slot without a name";
    EXPECT_TRUE(w.where("E8").is_positive()) << "an empty slot";
    click("A2 Warm");
    EXPECT_EQ(state.preset_slot, 1u);
    EXPECT_EQ(state.preset_bank, 0);
    EXPECT_EQ(w.knobs()[54], 0.125f) << "the slot's sound came in";
    EXPECT_EQ(synth.meta.name, "Warm");
    const std::vector<float> now = w.knobs();
    click("D5");
    EXPECT_EQ(state.preset_slot, 28u);
    EXPECT_EQ(state.preset_bank, 3) << "the row of D";
    EXPECT_EQ(w.knobs(), now) << "an empty slot leaves the sound for STORE";
}

// The FILES tab of a machine the folder holds no file for says how to keep
// one, even when files for the other machine lie there; once one of its
// own is saved there it is listed.
TEST(SoundEditorUi, TheFilesTabWithoutAFileOfItsMachineSaysHowToKeepOne) {
    EditorWorld w;
    const std::filesystem::path folder = w.app->dirs.sounds_dir();
    std::filesystem::create_directories(folder);
    ks_test::write_file(folder / "Low.kssound",
                        R"({"machine": "bass", "version": 4, "meta": {"name": "Low Rumble", "category": "bass"}, "numbers": [0.5]})");
    w.state().browser_open = true;
    w.state().tab = 99;  // the last tab: FILES
    const auto listed = [&] {
        w.frame();  // asks for the listing
        EXPECT_TRUE(ks_test::wait_until([&] { return w.app->rack->loader.pending() == 0; }));
        w.clock->at += std::chrono::milliseconds(16);
        w.app->logic(w.toolkit);
        frame_noting_texts(w);
    };
    listed();
    EXPECT_TRUE(painted("No sound files yet: SAVE FILE keeps one"));
    EXPECT_FALSE(painted("Low Rumble")) << "the bass's file is not the synth's";

    ks_test::write_file(folder / "Glass.kssound",
                        R"({"machine": "synth", "version": 4, "meta": {"name": "Glass Keys", "category": "keys"}, "numbers": [0.5]})");
    kestruneplayer::app::with_rack(*w.app, [](kestruneplayer::machines::RackContext& c) {
        kestruneplayer::sounds::drop_sound_files(c);
    });
    listed();
    EXPECT_FALSE(painted("No sound files yet: SAVE FILE keeps one"));
    EXPECT_TRUE(std::any_of(header_texts().begin(), header_texts().end(),
                            [](const std::string& t) { return t.find("Glass Keys") != std::string::npos; }));
}

}  // namespace

namespace {

// Closing the editor while a key is held down with the pointer and the
// PITCH wheel is pulled: the note ends and the bend goes back to the
// middle, so nothing goes on sounding out of tune behind the closed window.
TEST(SoundEditorUi, ClosingWithAKeyHeldEndsTheNoteAndCentresTheBend) {
    EditorWorld w;
    namespace sounds = kestruneplayer::sounds;
    const gui::Rect keys = w.where("KESTRUNESYNTH keyboard");
    w.ui.move_to({keys.min.x + 6.0f, keys.max.y - 4.0f});
    w.frame();
    w.ui.press();
    w.frame();
    ASSERT_EQ(w.state().held_key, 36);
    kestruneplayer::app::with_rack(*w.app, [&](kestruneplayer::machines::RackContext& c) {
        sounds::set_pitch_bend(c, w.machine, 0.8f);
    });
    se::close_sound_editor(*w.app);
    const auto notes = w.port->of<LiveNote>();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1]->note, 36);
    EXPECT_EQ(notes[1]->velocity, 0) << "the held note ends";
    float bend = 1.0f;
    kestruneplayer::app::with_rack(*w.app, [&](kestruneplayer::machines::RackContext& c) {
        bend = sounds::pitch_bend(c, w.machine);
    });
    EXPECT_EQ(bend, 0.0f);
    EXPECT_FALSE(w.state().held_key);
    EXPECT_FALSE(w.app->rack->sound_editor);
}

}  // namespace

namespace {

// Where the effects page's rows and OSC C's name box lie in the editor's
// area: the body under the header and above the keyboard, its top row of
// six panels and the lower page right of the macros and the modulators.
struct EffectsGeometry {
    gui::Rect content;  // the effects page inside its panel
    float list = 0.0f;  // the list's width
    float row = 0.0f;
    gui::Rect osc_c;  // OSC C's column
    explicit EffectsGeometry(gui::Rect area) {
        const gui::Rect b{{area.min.x, area.min.y + se::HEADER_HEIGHT}, {area.max.x, area.max.y - se::KEYBOARD_HEIGHT}};
        const float top_h = 0.52f * (b.height() - 8.0f);
        const float w = b.width() - 40.0f;
        const float c_left = b.min.x + 2.0f * (0.195f * w + 8.0f);
        osc_c = {{c_left, b.min.y}, {c_left + 0.17f * w, b.min.y + top_h}};
        const float w2 = b.width() - 16.0f, y = b.min.y + top_h + 8.0f;
        const float macros_w = std::max(0.2f * w2, 220.0f);
        const float shapes_w = std::min(0.44f * w2, w2 - macros_w - 340.0f);
        const gui::Rect lower{{b.min.x + macros_w + 8.0f + shapes_w + 8.0f, y}, {b.max.x, b.max.y}};
        content = {{lower.min.x + 8.0f, lower.min.y + 24.0f}, {lower.max.x - 8.0f, lower.max.y - 6.0f}};
        list = std::min(0.42f * content.width(), 170.0f);
        row = std::min(content.height() / 9.0f, 22.0f);
    }
    float row_middle(std::size_t k) const { return content.min.y + static_cast<float>(k) * row + (row - 3.0f) / 2.0f; }
    gui::Pos2 name(std::size_t k) const { return {content.min.x + 38.0f + 10.0f, row_middle(k)}; }
    gui::Pos2 earlier(std::size_t k) const { return {content.min.x + list - 32.0f, row_middle(k)}; }
    gui::Pos2 later(std::size_t k) const { return {content.min.x + list - 10.0f, row_middle(k)}; }
};

// The effects page: a name shows that effect's knobs and leaves the chain
// alone; ▼ and ▲ move a row through the chain, and nothing moves past
// either end. OSC C's × takes its file away.
TEST(SoundEditorUi, TheEffectsPageShowsAnEffectsKnobsAndMovesItThroughTheChain) {
    EditorWorld w;
    w.state().lower_page = 1;
    w.frame();
    w.frame();
    ASSERT_TRUE(w.state().area);
    const EffectsGeometry g(*w.state().area);
    const auto order = [&] { return std::vector<float>(w.knobs().begin() + 537, w.knobs().begin() + 546); };
    const std::vector<float> first{0, 1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(order(), first);

    const auto click = [&](gui::Pos2 at) {
        w.ui.click(at, [&](gui::Ui& u) { se::show_sound_editor(*w.app, u, w.machine); });
        w.frame();
    };
    click(g.name(1));
    EXPECT_EQ(w.state().shown_effect, 1u) << "OTT's knobs";
    EXPECT_EQ(order(), first) << "showing an effect leaves the chain as it was";

    click(g.earlier(0));
    EXPECT_EQ(order(), first) << "nothing comes before the first";
    click(g.later(8));
    EXPECT_EQ(order(), first) << "nor after the last";
    click(g.later(0));
    EXPECT_EQ(order(), (std::vector<float>{1, 0, 2, 3, 4, 5, 6, 7, 8})) << "DIST goes after OTT";
    click(g.earlier(2));
    EXPECT_EQ(order(), (std::vector<float>{1, 2, 0, 3, 4, 5, 6, 7, 8})) << "CHORUS before DIST";
    EXPECT_EQ(w.state().shown_effect, 1u);

    // OSC C's file, taken away with the × at its name box's right end.
    auto& meta = w.app->settings.rack.synth.meta;
    meta.sample = (w.dir.path() / "Vocal Chop.wav").string();
    w.frame();
    const gui::Pos2 cross{g.osc_c.max.x - 8.0f - 9.0f, g.osc_c.min.y + 3.0f + 8.5f};
    click(cross);
    EXPECT_TRUE(meta.sample.empty());
}

// LFO 2's shape edited with the pointer in the running editor: a STEPS shape
// of 4 is drawn into LFO 2's own step table (a drag past the right edge
// writes the last step, above the plot 1); a PATH point dragged is written
// back into LFO 2's path, its count and points kept in ascending x.
TEST(SoundEditorUi, TheLfoShapeIsDrawnIntoItsOwnStepsAndPath) {
    namespace layout = ks_engine::machines::sound::layout;
    EditorWorld w;
    auto& knobs = w.knobs();
    constexpr std::size_t L = 1;
    const std::size_t b = layout::LFOS + 8 * L;
    knobs[b + layout::LFO_SHAPE] = 6.0f;  // STEPS
    knobs[b + layout::LFO_STEPS] = 4.0f;
    for (std::size_t k = 0; k < 16; ++k) knobs[layout::STEP_TABLES + 16 * L + k] = 0.0f;
    const std::vector<float> lfo1(knobs.begin() + layout::STEP_TABLES, knobs.begin() + layout::STEP_TABLES + 16);
    w.frame();
    w.ui.click(w.where("LFO 2").center(), [&](gui::Ui& u) { se::show_sound_editor(*w.app, u, w.machine); });
    w.frame();
    ASSERT_EQ(w.state().mod_tab, 4u);
    const gui::Rect plot = w.where("KESTRUNESYNTH LFO 2 steps");
    // Pressed in step 0 near the bottom, carried out past the right edge
    // and above the top.
    w.ui.move_to({plot.min.x + plot.width() * 0.1f, plot.max.y - 1.0f});
    w.frame();
    w.ui.press();
    w.frame();
    for (int i = 1; i <= 6; ++i) {
        w.ui.move_to({plot.min.x + plot.width() * (0.1f + 0.2f * static_cast<float>(i)),
                      plot.max.y - (plot.height() + 40.0f) * static_cast<float>(i) / 6.0f});
        w.frame();
    }
    w.ui.release();
    w.frame();
    const std::size_t steps = layout::STEP_TABLES + 16 * L;
    EXPECT_LT(std::min({knobs[steps], knobs[steps + 1], knobs[steps + 2]}), -0.3f) << "drawn low first";
    EXPECT_EQ(knobs[steps + 3], 1.0f);
    for (std::size_t k = 4; k < 16; ++k) EXPECT_EQ(knobs[steps + k], 0.0f) << k;
    EXPECT_EQ(std::vector<float>(knobs.begin() + layout::STEP_TABLES, knobs.begin() + layout::STEP_TABLES + 16),
              lfo1)
        << "LFO 1's steps are its own";

    // PATH: three points; the middle one carried right past the last stops
    // 0.005 short of it.
    knobs[b + layout::LFO_SHAPE] = 7.0f;
    const std::size_t path = layout::PATHS + layout::PATH_VALUES * L;
    const std::vector<float> three{3.0f, 0.0f, 0.0f, 0.0f, 0.4f, 0.5f, 0.0f, 0.8f, -0.5f, 0.0f};
    std::copy(three.begin(), three.end(), knobs.begin() + static_cast<std::ptrdiff_t>(path));
    w.frame();
    const gui::Rect grown = w.where("KESTRUNESYNTH LFO 2 path");
    const gui::Rect p = grown.shrink(6.0f);
    const gui::Pos2 middle{p.min.x + 0.4f * p.width(), p.center().y - 0.5f * p.height() / 2.0f};
    w.ui.move_to(middle);
    w.frame();
    w.ui.press();
    w.frame();
    for (int i = 1; i <= 6; ++i) {
        w.ui.move_to({middle.x + (p.max.x - middle.x) * static_cast<float>(i) / 6.0f, middle.y});
        w.frame();
    }
    w.ui.release();
    w.frame();
    EXPECT_EQ(knobs[path], 3.0f);
    EXPECT_NEAR(knobs[path + 4], 0.795f, 1e-3f);
    EXPECT_NEAR(knobs[path + 5], 0.5f, 0.02f);
    EXPECT_NEAR(knobs[path + 7], 0.8f, 1e-6f);
    EXPECT_LE(knobs[path + 1], knobs[path + 4]);
    EXPECT_LE(knobs[path + 4], knobs[path + 7]);
}

// The envelope editor of the shown ENV tab: dragging the decay point writes
// DECAY across and SUSTAIN up and down; dragging the hold point writes HOLD
// and no level; the attack point dragged left of the delay point writes
// ATTACK 0. Each marks the settings to be saved, like a turned knob.
TEST(SoundEditorUi, TheEnvelopesPointsDraggedWriteTheirKnobs) {
    namespace layout = ks_engine::machines::sound::layout;
    namespace snd = kestruneplayer::sounds;
    EditorWorld w;
    auto& knobs = w.knobs();
    const std::size_t b = layout::ENVELOPES;  // ENV 1
    const std::array<float, 6> start{0.1f, 0.2f, 0.1f, 0.3f, 0.5f, 0.3f};
    for (std::size_t i = 0; i < 6; ++i) knobs[b + i] = start[i];
    for (std::size_t i = 0; i < 3; ++i) knobs[layout::ENV_CURVES + i] = 0.0f;
    w.state().mod_tab = 0;
    w.frame();
    w.frame();
    std::optional<gui::Rect> area;
    for (const auto& d : w.ui.ctx().described())
        if (d.label.ends_with(" envelope") && d.rect.is_positive()) area = d.rect;
    ASSERT_TRUE(area) << "the envelope editor is drawn";
    const gui::Rect plot = area->expand(-8.0f);
    const auto geometry = [&] {
        std::array<float, 6> v{};
        for (std::size_t i = 0; i < 6; ++i) v[i] = knobs[b + i];
        return snd::env_geometry(plot, v, {0.0f, 0.0f, 0.0f});
    };
    const auto drag = [&](gui::Pos2 from, gui::Pos2 to) {
        w.ui.move_to(from);
        w.frame();
        w.ui.press();
        w.frame();
        for (int i = 1; i <= 6; ++i) {
            const float t = static_cast<float>(i) / 6.0f;
            w.ui.move_to({from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
            w.frame();
        }
        w.ui.release();
        w.frame();
    };

    // The decay point: across and up.
    snd::EnvGeometry g = geometry();
    const gui::Pos2 decay_to{g.xh + 0.6f * g.u, g.level_y(0.8f)};
    const auto want = snd::env_point_drag(g, 3, decay_to);
    w.app->settings_changed = false;
    drag(g.points[3], decay_to);
    ASSERT_EQ(want.size(), 2u);
    EXPECT_NEAR(knobs[b + 3], want[0].value, 0.01f);
    EXPECT_NEAR(knobs[b + 3], 0.6f, 0.01f);
    EXPECT_NEAR(knobs[b + 4], 0.8f, 0.01f);
    EXPECT_FLOAT_EQ(knobs[b + 0], start[0]);
    EXPECT_FLOAT_EQ(knobs[b + 5], start[5]);
    EXPECT_TRUE(w.app->settings_changed);

    // The hold point moved right and down: HOLD grows, SUSTAIN stays.
    g = geometry();
    const float sustain = knobs[b + 4];
    drag(g.points[2], {g.xa + 0.4f * g.u, g.points[2].y + 30.0f});
    EXPECT_NEAR(knobs[b + 2], 0.4f, 0.01f);
    EXPECT_FLOAT_EQ(knobs[b + 4], sustain);

    // The attack point dragged past the delay point: ATTACK 0.
    g = geometry();
    drag(g.points[1], {g.x0 - 40.0f, g.points[1].y});
    EXPECT_FLOAT_EQ(knobs[b + 1], 0.0f);
    EXPECT_FLOAT_EQ(knobs[b + 0], start[0]);
    EXPECT_FALSE(w.state().env_drag) << "let go";
}

}  // namespace
