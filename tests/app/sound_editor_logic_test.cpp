// The sound editor's logic without drawing: the knobs' value texts, what
// the widgets read and write (choices, drops, labels, macro names), the
// matrix page's pages and drags, the LFO and envelope editors' geometry,
// the oscillator header, the routing menus and the effect order, the undo
// history, the keyboard's keys and its releases through a full ring, sound
// files and the browser's model.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <filesystem>

#include "app/machines/note_patterns.hpp"
#include "app/machines/rack_update.hpp"
#include "app/machines/sound_presets.hpp"
#include "app/machines/sounds.hpp"
#include "app/sounds/browser.hpp"
#include "app/sounds/editor_geometry.hpp"
#include "app/sounds/history.hpp"
#include "app/sounds/keyboard.hpp"
#include "app/sounds/routings.hpp"
#include "app/sounds/value_texts.hpp"
#include "common/test_env.hpp"
#include "engine/machines/sound/layout.hpp"
#include "formats/sounds/sound_file.hpp"
#include "rack_rig.hpp"

namespace {

namespace ks = kestruneplayer::sounds;
namespace km = kestruneplayer::machines;
namespace fs = std::filesystem;
namespace layout = ks_engine::machines::sound::layout;
using ks_engine::machines::sound::PathPoint;
using kestruneplayer::note_machines::NoteMachineKey;
using ks_platform::gui::Pos2;
using ks_platform::gui::Rect;
using ks_test::rack::RackRig;
using ks_test::rack::kcmd::LiveNote;

constexpr auto Bass = NoteMachineKey::Bass;
constexpr auto Synth = NoteMachineKey::Synth;
constexpr auto Seq = NoteMachineKey::Seq;

// --- value texts ------------------------------------------------------------------

TEST(SoundValueTexts, EveryRowShowsItsUnit) {
    struct Case {
        NoteMachineKey m;
        std::size_t p;
        float x;
        const char* text;
    };
    const Case cases[] = {
        {Synth, 0, 2.0f, "SYNC"},        {Synth, 0, 11.6f, "USER"},       {Synth, 0, -1.0f, "BASIC"},
        {Synth, 54, 0.33f, "195 Hz"},    {Synth, 54, 0.7f, "2.5 kHz"},    {Synth, 62, 0.0f, "20 Hz"},
        {Synth, 71, 0.0f, "OFF"},        {Synth, 71, 0.005f, "OFF"},      {Synth, 71, 1.0f, "1.50 s"},
        {Synth, 71, 0.3f, "28 ms"},      {Synth, 80, 0.0f, "0"},          {Synth, 80, 1.0f, "10.00 s"},
        {Synth, 82, 0.5f, "224 ms"},     {Synth, 99, 0.45f, "0.54 Hz"},   {Synth, 99, 0.0f, "0.02 Hz"},
        {Synth, 6, 12.4f, "+12 ct"},     {Synth, 6, -7.0f, "-7 ct"},      {Synth, 34, 3.6f, "+4 st"},
        {Synth, 73, 2.0f, "\u00b12 st"}, {Synth, 183, 4.0f, "4:1"},       {Synth, 182, -18.0f, "-18 dB"},
        {Synth, 177, 3.0f, "+3 dB"},     {Synth, 7, 3.0f, "3"},           {Synth, 4, -1.0f, "-1"},
        {Synth, 4, 2.0f, "+2"},          {Synth, 13, 0.5f, "+50%"},       {Synth, 14, 0.8f, "80%"},
        {Synth, 187, -6.0f, "-6"},       {Synth, 75, 7.0f, "+7"},         {Seq, 0, 0.5f, "47%"},
        {Seq, 1, 0.0f, "+0"},            {Seq, 2, 1.0f, "1"},             {Synth, 188, 1.0f, ""},
        {Seq, 3, 1.0f, ""},              {Synth, 39, 0.0f, "10 ms"},      {Synth, 40, 1.0f, "120 /s"},
        {Synth, 143, 1.0f, "20.0 kHz"},  {Synth, 149, 0.0f, "20 ms"},     {Synth, 152, 1.0f, "5.00 Hz"},
        {Synth, 157, 0.0f, "0.05 Hz"},   {Synth, 179, 0.0f, "150 Hz"},    {Synth, 184, 0.0f, "0 ms"},
        {Synth, 185, 1.0f, "1.00 s"},    {Synth, 102, 0.0f, "0"},         {Synth, 83, 0.5f, "50%"},
        {Bass, 74, 0.25f, "25%"},        {Synth, 78, 12.0f, "\u00b112 st"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ks::param_text(c.m, c.p, c.x), c.text) << "parameter " << c.p << " at " << c.x;
}

TEST(SoundValueTexts, TheMakersRoundAtTheirEdges) {
    EXPECT_EQ(ks::format_hz(999.4f), "999 Hz");
    EXPECT_EQ(ks::format_hz(999.6f), "1000 Hz");
    EXPECT_EQ(ks::format_hz(1000.0f), "1.0 kHz");
    EXPECT_EQ(ks::format_hz(12345.0f), "12.3 kHz");
    EXPECT_EQ(ks::format_exp_rate(0.0f, 5.0f), "0.05 Hz");
    EXPECT_EQ(ks::format_exp_rate(0.5f, 5.0f), "0.50 Hz");
    EXPECT_EQ(ks::format_exp_rate(1.5f, 5.0f), "5.00 Hz");
    EXPECT_EQ(ks::format_time(0.0f), "0");
    EXPECT_EQ(ks::format_time(-1.0f), "0");
    EXPECT_EQ(ks::format_time(0.0004f), "0 ms");
    EXPECT_EQ(ks::format_time(0.25f), "250 ms");
    EXPECT_EQ(ks::format_time(0.9996f), "1000 ms");
    EXPECT_EQ(ks::format_time(1.0f), "1.00 s");
    const ks_engine::machines::sound::SoundParam centred{"X", {}, -1.0f, 1.0f, 0.0f};
    const ks_engine::machines::sound::SoundParam part{"X", {}, 0.05f, 1.0f, 0.0f};
    const ks_engine::machines::sound::SoundParam semis{"X", {}, -12.0f, 12.0f, 0.0f};
    const ks_engine::machines::sound::SoundParam count{"X", {}, 1.0f, 16.0f, 1.0f};
    EXPECT_EQ(ks::format_percent(false, centred, -0.25f), "-25%");
    EXPECT_EQ(ks::format_percent(false, part, 0.05f), "0%");
    EXPECT_EQ(ks::format_percent(true, semis, 3.4f), "+3");
    EXPECT_EQ(ks::format_percent(true, semis, 0.0f), "+0");
    EXPECT_EQ(ks::format_percent(true, count, 7.5f), "8");
}

// --- widgets ---------------------------------------------------------------------------

TEST(SoundWidgets, ChoicesStayInRangeAndSwitchesLight) {
    // The bass's VOICES has one choice: click, Shift+click and wheel keep it.
    const auto& voices = ks::layout_of(Bass)[70];
    ASSERT_EQ(voices.choices.size(), 1u);
    EXPECT_EQ(ks::clicked_choice(0, 1, false), 0u);
    EXPECT_EQ(ks::clicked_choice(0, 1, true), 0u);
    EXPECT_EQ(ks::wheeled_choice(0, 1, 3), 0u);
    // Ten choices: 12.7 shows the last, -3 the first; clicks wrap, the wheel stops.
    EXPECT_EQ(ks::choice_index(12.7f, 10), 9u);
    EXPECT_EQ(ks::choice_index(-3.0f, 10), 0u);
    EXPECT_EQ(ks::clicked_choice(9, 10, false), 0u);
    EXPECT_EQ(ks::clicked_choice(0, 10, true), 9u);
    EXPECT_EQ(ks::wheeled_choice(8, 10, 5), 9u);
    EXPECT_EQ(ks::wheeled_choice(1, 10, -5), 0u);
    // An OFF/ON switch lights when on; SUB OCT's second choice is not ON.
    const auto& f1 = ks::layout_of(Synth)[52];
    EXPECT_TRUE(ks::choice_lit(f1, 1));
    EXPECT_FALSE(ks::choice_lit(f1, 0));
    EXPECT_FALSE(ks::choice_lit(ks::layout_of(Synth)[45], 1));
}

TEST(SoundWidgets, ADropFillsTheFirstFreeSlotOnce) {
    RackRig rig;
    rig.first_frame();
    auto& knobs = rig.settings.rack.synth.knobs;
    for (std::size_t i = 188; i < 268; ++i) knobs[i] = 0.0f;
    ks::drop_routing(rig.ctx, Synth, 4, 54);  // LFO 1 on F1 CUT
    EXPECT_EQ(std::vector<float>(knobs.begin() + 188, knobs.begin() + 193),
              (std::vector<float>{4.0f, 54.0f, 0.5f, 0.0f, 0.0f}));
    ks::drop_routing(rig.ctx, Synth, 4, 54);  // again: nothing
    EXPECT_EQ(knobs[193], 0.0f);
    ks::drop_routing(rig.ctx, Synth, 4, 62);  // another knob: slot 1
    EXPECT_EQ(knobs[193], 4.0f);
    EXPECT_EQ(knobs[194], 62.0f);
    // With slot 1 free between used ones, the next drop fills slot 1.
    knobs[193] = 0.0f;
    knobs[198] = 9.0f;
    ks::drop_routing(rig.ctx, Synth, 10, 1);
    EXPECT_EQ(knobs[193], 10.0f);
    // All sixteen in use: a drop is ignored.
    for (std::size_t s = 0; s < 16; ++s) knobs[188 + 5 * s] = 8.0f;
    const auto before = knobs;
    ks::drop_routing(rig.ctx, Synth, 13, 100);
    EXPECT_EQ(knobs, before);
    // A list too short for the routings reads every slot free and gains nothing.
    EXPECT_TRUE(ks::routings(std::vector<float>(100, 1.0f)).empty());
    EXPECT_EQ(ks::drop_slot(std::vector<float>(100, 1.0f), 4, 54), 0u);
}

TEST(SoundWidgets, AKnobRingsTheFirstThreeRoutingsOntoItWithinItsSweep) {
    // Routings in slots 0..5 as (source, target, amount); slot 1 moves
    // another knob and slot 3 is free.
    std::vector<float> knobs(268, 0.0f);
    const auto route = [&](std::size_t slot, float source, float target, float amount) {
        knobs[188 + 5 * slot] = source;
        knobs[189 + 5 * slot] = target;
        knobs[190 + 5 * slot] = amount;
    };
    route(0, 4, 54, -0.5f);
    route(1, 5, 62, 0.25f);
    route(2, 1, 54, 2.0f);
    route(4, 8, 54, 0.125f);
    route(5, 9, 54, 0.5f);  // the fourth onto 54: no ring
    std::vector<float> live(16, 0.0f);
    live[0] = -0.5f;  // the dot stops at the sweep's start
    live[2] = 0.125f;
    live[4] = 0.875f;  // ... and at its end
    live[5] = 0.5f;
    using Ring = ks::KnobRing;
    // A knob at a quarter: -0.5 arcs back to the start, 2 on to the end.
    EXPECT_EQ(ks::knob_rings(knobs, 54, 0.25f, live),
              (std::vector<Ring>{{0, 0.0f, 0.25f, 0.0f}, {2, 0.25f, 1.0f, 0.375f}, {4, 0.25f, 0.375f, 1.0f}}));
    EXPECT_EQ(ks::knob_rings(knobs, 62, 0.0f, live), (std::vector<Ring>{{1, 0.0f, 0.25f, 0.0f}}));
    EXPECT_TRUE(ks::knob_rings(knobs, 100, 0.5f, live).empty());
    // Without the engine's outputs the dots sit on the knob's place.
    EXPECT_EQ(ks::knob_rings(knobs, 62, 0.5f, {}), (std::vector<Ring>{{1, 0.5f, 0.75f, 0.5f}}));
}

TEST(SoundWidgets, LabelsAndSourceNames) {
    EXPECT_EQ(ks::short_label("F1 CUT"), "CUT");
    EXPECT_EQ(ks::short_label("CHO RATE"), "RATE");
    EXPECT_EQ(ks::short_label("NOISE TYPE"), "TYPE");
    EXPECT_EQ(ks::short_label("SUB"), "LEVEL");
    EXPECT_EQ(ks::short_label("NOISE"), "LEVEL");
    EXPECT_EQ(ks::short_label("GLIDE MODE"), "GLIDE MODE");
    EXPECT_EQ(ks::short_label("MACRO 1"), "MACRO 1");
    EXPECT_EQ(ks::short_label("VOLUME"), "VOLUME");
    ks_core::settings::SoundMeta meta;
    meta.macros = {"wobble", "   ", "MACRO 7"};
    EXPECT_EQ(ks::mod_source_name(meta, 15), "WOBBLE");
    EXPECT_EQ(ks::mod_source_name(meta, 16), "MACRO 2");
    EXPECT_EQ(ks::mod_source_name(meta, 18), "MACRO 4");
    EXPECT_EQ(ks::mod_source_name(meta, 4), "LFO 1");
    EXPECT_EQ(ks::mod_source_name(meta, 0), "\u2014");
    EXPECT_EQ(ks::macro_chip_label(meta, 0), "WOBBLE");
    EXPECT_EQ(ks::macro_chip_label(meta, 1), "M2");
    EXPECT_EQ(ks::macro_chip_label(meta, 2), "M3");
    EXPECT_EQ(ks::macro_chip_label(meta, 3), "M4");
    // Letters beyond ASCII are upper-cased too.
    meta.macros = {"wöbble", "straße"};
    EXPECT_EQ(ks::macro_chip_label(meta, 0), "WÖBBLE");
    EXPECT_EQ(ks::mod_source_name(meta, 15), "WÖBBLE");
    EXPECT_EQ(ks::macro_chip_label(meta, 1), "STRASSE");
    meta.macros = {"a", "b", "c", "d", "e", "f"};
    ks::keep_four_macros(meta);
    EXPECT_EQ(meta.macros, (std::vector<std::string>{"a", "b", "c", "d"}));
    meta.macros.clear();
    ks::keep_four_macros(meta);
    EXPECT_EQ(meta.macros, (std::vector<std::string>(4)));
}

// --- matrix -------------------------------------------------------------------------

TEST(SoundMatrix, PagesAndDrags) {
    // Five rows a page: 16 routings make four pages; a stored page past
    // the last shows the last.
    const float top = 100.0f, bottom = top + 22.0f * 6.0f;
    auto pages = ks::matrix_pages(top, bottom, 16, 3);
    EXPECT_EQ(pages.rows, 5u);
    EXPECT_EQ(pages.pages, 4u);
    EXPECT_EQ(pages.shown, 3u);
    pages = ks::matrix_pages(top, bottom, 15, 3);
    EXPECT_EQ(pages.shown, 2u);
    EXPECT_EQ(ks::matrix_pages(top, top + 10.0f, 3, 0).rows, 1u);
    EXPECT_EQ(ks::dragged_amount(0.9f, 40.0f, false), 1.0f);
    EXPECT_EQ(ks::dragged_amount(0.9f, 40.0f, true), 1.0f);
    EXPECT_NEAR(ks::dragged_amount(0.9f, -20.0f, true), 0.8f, 1e-6f);
    EXPECT_NEAR(ks::dragged_curve(0.0f, -30.0f), 0.5f, 1e-6f);
    EXPECT_EQ(ks::amount_bar_end(500.0f, 1.7f), 568.0f);
}

TEST(SoundMatrix, MenusWriteTheWholeSlotClamped) {
    RackRig rig;
    rig.first_frame();
    auto& knobs = rig.settings.rack.synth.knobs;
    for (std::size_t i = 188; i < 268; ++i) knobs[i] = 0.0f;
    knobs[190] = 1.5f;  // an amount from outside
    knobs[188] = 4.0f;
    auto r = ks::routings(knobs).at(0);
    r.via = 5;
    ks::write_routing(rig.ctx, Synth, r);
    EXPECT_EQ(std::vector<float>(knobs.begin() + 188, knobs.begin() + 193),
              (std::vector<float>{4.0f, 0.0f, 1.0f, 0.0f, 5.0f}));
    ks::remove_routing(rig.ctx, Synth, 0);
    EXPECT_EQ(std::vector<float>(knobs.begin() + 188, knobs.begin() + 193), std::vector<float>(5, 0.0f));
    // The destination sections: FILTER 2 lists nine with ROUTING last, OUTPUT only VOLUME.
    const auto sections = ks::destination_sections();
    ASSERT_EQ(sections.size(), 19u);
    EXPECT_EQ(sections[5].last - sections[5].first, 9u);
    EXPECT_EQ(ks::layout_of(Synth)[sections[5].last - 1].name, "ROUTING");
    EXPECT_EQ(sections[18].last - sections[18].first, 1u);
    EXPECT_EQ(ks::layout_of(Synth)[sections[18].first].name, "VOLUME");
}

TEST(SoundEffects, OrderMovesAndFallsBack) {
    RackRig rig;
    rig.first_frame();
    auto& knobs = rig.settings.rack.synth.knobs;
    auto order = ks::effect_order(knobs);
    EXPECT_EQ(order, (std::array<std::size_t, 9>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    ks::move_effect(rig.ctx, Synth, order, 3, 1);
    EXPECT_EQ(std::vector<float>(knobs.begin() + 537, knobs.end()),
              (std::vector<float>{0, 1, 2, 4, 3, 5, 6, 7, 8}));
    const auto moved = knobs;
    ks::move_effect(rig.ctx, Synth, ks::effect_order(knobs), 0, -1);
    ks::move_effect(rig.ctx, Synth, ks::effect_order(knobs), 8, 1);
    EXPECT_EQ(knobs, moved);
    // An order with 3 twice shows 0-8; the first move writes that back.
    knobs[540] = 3.0f;
    knobs[541] = 3.0f;
    order = ks::effect_order(knobs);
    EXPECT_EQ(order, (std::array<std::size_t, 9>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    ks::move_effect(rig.ctx, Synth, order, 0, 1);
    EXPECT_EQ(std::vector<float>(knobs.begin() + 537, knobs.end()),
              (std::vector<float>{1, 0, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(ks::effect_switch(8), 181u);
    EXPECT_EQ(ks::effect_knobs(8), (std::vector<std::size_t>{182, 183, 184, 185, 186}));
    EXPECT_EQ(ks::effect_knobs(5), (std::vector<std::size_t>{166, 167, 168, 169, 170}));
}

// --- LFO and envelope editors ---------------------------------------------------------

TEST(SoundShapeEditor, StepsPointsAndBends) {
    const ks::ShapePlot s{Rect{{0.0f, 0.0f}, {400.0f, 200.0f}}};
    EXPECT_EQ(ks::step_at(s, 4, 450.0f), 3u);
    EXPECT_EQ(ks::step_at(s, 4, -20.0f), 0u);
    EXPECT_EQ(ks::step_at(s, 4, 150.0f), 1u);
    EXPECT_EQ(ks::step_value_at(s, -50.0f), 1.0f);
    EXPECT_EQ(ks::step_value_at(s, 300.0f), -1.0f);
    std::vector<PathPoint> pts{{0.0f, 0.0f, 0.0f}, {0.5f, 1.0f, 0.0f}, {0.8f, -0.5f, 0.0f}};
    // Point 0 only goes up and down; the last stops at 0.999; a middle one
    // 0.005 short of its neighbours.
    EXPECT_EQ(ks::dragged_point(s, pts, 0, {300.0f, 100.0f}).x, 0.0f);
    EXPECT_NEAR(ks::dragged_point(s, pts, 2, {900.0f, 100.0f}).x, 0.999f, 1e-6f);
    EXPECT_NEAR(ks::dragged_point(s, pts, 1, {390.0f, 100.0f}).x, 0.795f, 1e-6f);
    EXPECT_NEAR(ks::dragged_point(s, pts, 1, {0.0f, 100.0f}).x, 0.005f, 1e-6f);
    // A rising segment's bend grows as the square moves up; a falling one's shrinks.
    EXPECT_NEAR(ks::dragged_bend(pts, 0, -30.0f), 0.5f, 1e-6f);
    EXPECT_NEAR(ks::dragged_bend(pts, 1, -30.0f), -0.5f, 1e-6f);
    // Double clicks: nothing hit adds a point in its place; a point of two
    // is kept; sixteen take no more; a bend square changes nothing.
    auto three = pts;
    EXPECT_TRUE(ks::double_click_path(s, three, std::nullopt, {100.0f, 100.0f}));
    ASSERT_EQ(three.size(), 4u);
    EXPECT_NEAR(three[1].x, 0.25f, 1e-6f);
    std::vector<PathPoint> two{{0.0f, 0.0f, 0.0f}, {0.5f, 0.0f, 0.0f}};
    EXPECT_FALSE(ks::double_click_path(s, two, ks::ShapeHit{false, 1}, {}));
    EXPECT_FALSE(ks::double_click_path(s, three, ks::ShapeHit{true, 1}, {}));
    std::vector<PathPoint> full(16);
    EXPECT_FALSE(ks::double_click_path(s, full, std::nullopt, {10.0f, 10.0f}));
    EXPECT_TRUE(ks::double_click_path(s, three, ks::ShapeHit{false, 1}, {}));
    EXPECT_EQ(three.size(), 3u);
    // A hit: a point within 10 px before a square within 9 px.
    const auto squares = ks::bend_squares(s, pts);
    EXPECT_EQ(ks::hit_shape_point(s, pts, squares, {203.0f, 3.0f}), (ks::ShapeHit{false, 1}));
    EXPECT_EQ(ks::hit_shape_point(s, pts, squares, {squares[1].x + 3.0f, squares[1].y}), (ks::ShapeHit{true, 1}));
    EXPECT_EQ(ks::hit_shape_point(s, pts, squares, {390.0f, 190.0f}), std::nullopt);
}

TEST(SoundEnvelopeEditor, UnitsPointsAndTargets) {
    const Rect plot{{10.0f, 20.0f}, {550.0f, 120.0f}};
    auto g = ks::env_geometry(plot, {1, 1, 1, 1, 1, 1}, {0, 0, 0});
    EXPECT_FLOAT_EQ(g.u, 540.0f / 5.4f);
    EXPECT_NEAR(g.points[4].x, plot.max.x, 1e-3f);
    g = ks::env_geometry(plot, {0, 0, 0, 0, 0.5f, 0}, {0, 0, 0});
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g.points[i].x, plot.min.x);
    EXPECT_NEAR(g.points[4].x, plot.min.x + 0.4f * g.u, 1e-4f);
    // A straight curve puts its square halfway up.
    g = ks::env_geometry(plot, {0.2f, 0.5f, 0.1f, 0.4f, 0.5f, 0.6f}, {0, 0.0005f, 0});
    EXPECT_NEAR(g.squares[0].y, g.level_y(0.5f), 1e-4f);
    // A square within 14 px beats a point within 18.
    const Pos2 sq = g.squares[0];
    const Pos2 near_both{sq.x + 10.0f, sq.y};
    EXPECT_EQ(ks::env_target(g, near_both), 10);
    EXPECT_EQ(ks::env_target(g, {g.points[4].x + 12.0f, g.points[4].y}), 4);
    EXPECT_EQ(ks::env_target(g, {g.points[4].x + 30.0f, g.points[4].y}), std::nullopt);
    // The attack point left of the delay writes 0; the decay point writes decay and sustain.
    EXPECT_EQ(ks::env_point_drag(g, 1, {0.0f, 50.0f})[0].value, 0.0f);
    const auto decay = ks::env_point_drag(g, 3, {g.xh + 0.5f * g.u, plot.min.y + 25.0f});
    ASSERT_EQ(decay.size(), 2u);
    EXPECT_NEAR(decay[0].value, 0.5f, 1e-5f);
    EXPECT_NEAR(decay[1].value, 0.75f, 1e-5f);
    EXPECT_NEAR(ks::env_curve_drag(10, 0.0f, -30.0f), 0.5f, 1e-6f);
    EXPECT_NEAR(ks::env_curve_drag(11, 0.0f, -30.0f), -0.5f, 1e-6f);
}

TEST(SoundOscillatorHeader, LoadPillAndTableSteps) {
    // free − 42 ≥ 56 gives LOAD: free = (right − 8) − (left + 10 + title + 8).
    const float title = 40.0f;
    const float at_edge = 56.0f + 42.0f + 8.0f + 10.0f + title + 8.0f;
    EXPECT_TRUE(ks::header_strip(0.0f, at_edge, title, 150.0f).load);
    EXPECT_FALSE(ks::header_strip(0.0f, at_edge - 1.0f, title, 150.0f).load);
    EXPECT_EQ(ks::header_strip(0.0f, 20.0f, title, 150.0f).strip_width, 0.0f);
    EXPECT_EQ(ks::header_strip(0.0f, 2000.0f, title, 150.0f).strip_width, 150.0f);
    EXPECT_EQ(ks::stepped_table(9, 1), 0);
    EXPECT_EQ(ks::stepped_table(0, -1), 9);
}

// --- keyboard ---------------------------------------------------------------------------

TEST(SoundKeyboard, KeysNotesAndVelocities) {
    auto k = ks::keyboard_layout(0.0f, 200.0f, 10.0f, 82.0f, 0);
    EXPECT_EQ(k.whites, 7u);
    k = ks::keyboard_layout(0.0f, 5000.0f, 10.0f, 82.0f, 4);
    EXPECT_EQ(k.whites, 52u);
    EXPECT_EQ(ks::white_note(k, 51), 127);
    EXPECT_EQ(ks::base_note_name(-1), "C1");
    EXPECT_EQ(ks::base_note_name(0), "C2");
    EXPECT_EQ(ks::base_note_name(4), "C6");
    k = ks::keyboard_layout(0.0f, 1000.0f, 10.0f, 82.0f, 0);
    const auto r = ks::white_rect(k, 2);  // E
    EXPECT_EQ(ks::key_at(k, {r.center().x, 80.0f}), 40);
    EXPECT_EQ(ks::key_velocity(k, 10.0f), 40);
    EXPECT_EQ(ks::key_velocity(k, 82.0f), 127);
    const auto blacks = ks::black_keys(k);
    EXPECT_EQ(ks::key_at(k, blacks[0].rect.center()), 37);
    EXPECT_EQ(ks::key_at(k, {k.left - 1.0f, 50.0f}), std::nullopt);
}

TEST(SoundKeyboard, AReleaseTheFullRingRefusesGoesNextFrame) {
    RackRig rig;
    rig.first_frame();
    ks::press_key(rig.ctx, Synth, 60, 100);
    rig.port->room = 0;
    ks::release_key(rig.ctx, Synth, 60);
    EXPECT_TRUE(rig.state.unsent.note_offs[1][60]);
    rig.port->room = static_cast<std::size_t>(-1);
    km::update_rack(rig.ctx, 0.016f);
    const auto notes = rig.port->of<LiveNote>();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1]->note, 60);
    EXPECT_EQ(notes[1]->velocity, 0);
    EXPECT_FALSE(rig.state.unsent.note_offs[1].any());
}

TEST(SoundKeyboard, StepRecordingOfTheSynthAdvancesOnTheRelease) {
    RackRig rig;
    rig.first_frame();
    rig.state.notes[1].record_cursor = 0;
    ks::press_key(rig.ctx, Synth, 64, 90);
    EXPECT_EQ(rig.state.notes[1].record_cursor, 0u);
    ks::release_key(rig.ctx, Synth, 64);
    EXPECT_EQ(rig.state.notes[1].record_cursor, 1u);
}

// --- history ----------------------------------------------------------------------------

TEST(SoundHistory, AGestureIsOneStepAndTheListHoldsAHundred) {
    RackRig rig;
    rig.first_frame();
    ks::SoundHistory h;
    auto& knobs = rig.settings.rack.synth.knobs;
    ks::record_sound(h, Synth, ks::snapshot(rig.ctx, Synth), false);
    // A drag over many frames with the button held: one step after the release.
    for (int i = 1; i <= 10; ++i) {
        knobs[54] = 0.1f * static_cast<float>(i);
        ks::record_sound(h, Synth, ks::snapshot(rig.ctx, Synth), true);
    }
    EXPECT_TRUE(h.undo.empty());
    ks::record_sound(h, Synth, ks::snapshot(rig.ctx, Synth), false);
    EXPECT_EQ(h.undo.size(), 1u);
    ks::undo_sound(rig.ctx, h, Synth);
    EXPECT_FLOAT_EQ(knobs[54], layout::default_params(false)[54]);
    ks::record_sound(h, Synth, ks::snapshot(rig.ctx, Synth), false);
    EXPECT_TRUE(h.undo.empty());
    EXPECT_EQ(h.redo.size(), 1u);
    // A new change after an undo empties the redo list.
    knobs[55] = 0.9f;
    ks::record_sound(h, Synth, ks::snapshot(rig.ctx, Synth), false);
    EXPECT_TRUE(h.redo.empty());
    // 101 changes keep 100 steps, the oldest dropped.
    for (int i = 0; i < 101; ++i) {
        knobs[56] = static_cast<float>(i) / 200.0f;
        ks::record_sound(h, Synth, ks::snapshot(rig.ctx, Synth), false);
    }
    EXPECT_EQ(h.undo.size(), 100u);
    EXPECT_FLOAT_EQ(h.undo.front().values[56], 0.0f / 200.0f);
    // A NaN always differs; a meta change is a step too.
    knobs[57] = std::nanf("");
    ks::record_sound(h, Synth, ks::snapshot(rig.ctx, Synth), false);
    EXPECT_FLOAT_EQ(h.undo.front().values[56], 1.0f / 200.0f);
    // Drawn for the bass: the history starts again.
    ks::record_sound(h, Bass, ks::snapshot(rig.ctx, Bass), false);
    EXPECT_TRUE(h.undo.empty());
    EXPECT_TRUE(h.redo.empty());
    // Undo with nothing to undo changes nothing.
    const auto bass = rig.settings.rack.bass.knobs;
    ks::undo_sound(rig.ctx, h, Bass);
    EXPECT_EQ(rig.settings.rack.bass.knobs, bass);
}

// --- files and the browser --------------------------------------------------------------

TEST(SoundBrowser, FileNamesFromTypedNames) {
    EXPECT_EQ(ks::sound_file_stem("  Deep/Bass  "), "Deep_Bass");
    EXPECT_EQ(ks::sound_file_stem("?!"), "__");
    EXPECT_EQ(ks::sound_file_stem(""), "Sound");
    EXPECT_EQ(ks::sound_file_stem("    "), "Sound");
    EXPECT_EQ(ks::sound_file_stem("Глубокий бас-2_x"), "Глубокий бас-2_x");
    EXPECT_EQ(ks::sound_file_stem("Bass/1"), ks::sound_file_stem("Bass?1"));
}

TEST(SoundBrowser, CategoriesTabsAndEntries) {
    const auto bass = ks::factory_categories(Bass);
    const auto synth = ks::factory_categories(Synth);
    ASSERT_FALSE(bass.empty());
    std::size_t total = 0;
    for (const auto& c : synth) total += c.count;
    EXPECT_EQ(total, km::factory_sounds(Synth).size());
    EXPECT_EQ(ks::category_tab_label({"PAD", 3}), "PAD  3");
    EXPECT_EQ(ks::shown_tab(synth.size() + 1, bass.size()), bass.size() + 1);
    EXPECT_EQ(ks::shown_tab(0, bass.size()), 0u);
    EXPECT_EQ(ks::entry_text({{}, "Warm", "pad", "synth"}), "PAD \u00b7 Warm");
    EXPECT_EQ(ks::entry_text({{}, "Warm", "", "synth"}), "Warm");
}

TEST(SoundBrowser, TheFolderIsListedSortedWithoutRegardToCase) {
    const ks_test::TempDir dir("ks-sound-list");
    const auto write = [&](const char* file, const char* machine, const char* name, const char* category) {
        ks_test::write_file(dir.path() / file,
                            fmt::format(R"({{"machine": "{}", "version": 4, "meta": {{"name": "{}", "category": "{}"}}, "numbers": [0.5]}})",
                                        machine, name, category));
    };
    write("b.kssound", "synth", "beta", "pad");
    write("a.KSSOUND", "synth", "Alpha", "PAD");
    write("c.kssound", "bass", "Low", "bass");
    write(".kssound", "synth", "hidden", "");
    write("d.kssound", "synth", "", "Lead");
    ks_test::write_file(dir.path() / "broken.kssound", "{");
    const auto all = ks::list_sound_entries(dir.path());
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].name, "Low");
    EXPECT_EQ(all[1].name, "d");  // no name: the file's
    EXPECT_EQ(all[2].name, "Alpha");
    EXPECT_EQ(all[3].name, "beta");
    EXPECT_EQ(ks::entries_for(all, Synth).size(), 3u);
    EXPECT_EQ(ks::entries_for(all, Bass).size(), 1u);
    {
        // Letters beyond ASCII are lower-cased too: "Élan" reads "élan", after "éclat".
        const ks_test::TempDir accents("ks-sound-list-accents");
        ks_test::write_file(accents.path() / "1.kssound",
                            R"({"machine": "synth", "version": 4, "meta": {"name": "Élan", "category": "pad"}, "numbers": [0.5]})");
        ks_test::write_file(accents.path() / "2.kssound",
                            R"({"machine": "synth", "version": 4, "meta": {"name": "éclat", "category": "PAD"}, "numbers": [0.5]})");
        const auto sorted = ks::list_sound_entries(accents.path());
        ASSERT_EQ(sorted.size(), 2u);
        EXPECT_EQ(sorted[0].name, "éclat");
        EXPECT_EQ(sorted[1].name, "Élan");
    }
    // Listed on the loader, taken by the frame update.
    RackRig rig;
    rig.first_frame();
    ks::want_sound_files(rig.ctx, dir.path());
    EXPECT_TRUE(rig.state.sound_files.listing);
    rig.frame_after_loads();
    ASSERT_TRUE(rig.state.sound_files.entries);
    EXPECT_EQ(*rig.state.sound_files.entries, all);
    // Dropped, the old list stays drawn until the new one comes; a listing
    // dropped while on its way is not taken.
    write("e.kssound", "synth", "Echo", "pad");
    ks::drop_sound_files(rig.ctx);
    ks::want_sound_files(rig.ctx, dir.path());
    ks::drop_sound_files(rig.ctx);
    rig.frame_after_loads();
    EXPECT_EQ(*rig.state.sound_files.entries, all);
    EXPECT_TRUE(rig.state.sound_files.stale);
    ks::want_sound_files(rig.ctx, dir.path());
    rig.frame_after_loads();
    EXPECT_EQ(rig.state.sound_files.entries->size(), 5u);
}

TEST(SoundBrowser, SavedFilesReadBackAndAnotherSoundIsReplacedOnlyWhenAsked) {
    const ks_test::TempDir dir("ks-sound-save");
    const fs::path folder = dir.path() / "data" / "sounds";
    RackRig rig;
    rig.first_frame();
    auto& synth = rig.settings.rack.synth;
    synth.knobs[54] = 0.25f;
    synth.meta.macros = {"wob"};
    // The save is written on the rack's loader; its outcome comes with the
    // frame after it.
    const auto save = [&](const fs::path& to, std::string_view name, std::string_view category,
                          bool replace) {
        EXPECT_TRUE(ks::save_sound(rig.ctx, Synth, to, name, category, replace));
        rig.frame_after_loads();
        EXPECT_FALSE(rig.state.sound_files.saving);
        const auto out = std::exchange(rig.state.sound_files.saved, nullptr);
        return out ? *out : ks::SaveOutcome{};
    };
    const std::string before = synth.meta.name;
    ASSERT_TRUE(ks::save_sound(rig.ctx, Synth, folder, " Bass/1 ", " pad ", false));
    EXPECT_TRUE(rig.state.sound_files.saving);
    EXPECT_EQ(synth.meta.name, before) << "named once saved";
    rig.frame_after_loads();
    ASSERT_TRUE(rig.state.sound_files.saved);
    auto out = *std::exchange(rig.state.sound_files.saved, nullptr);
    ASSERT_EQ(out.kind, ks::SaveOutcome::Kind::Saved) << out.text;
    EXPECT_EQ(out.file, folder / "Bass_1.kssound");
    EXPECT_EQ(out.text, "Saved Bass_1.kssound");
    EXPECT_EQ(synth.meta.name, "Bass/1");
    EXPECT_EQ(synth.meta.category, "pad");
    const auto values = synth.knobs;
    const auto meta = synth.meta;
    // Read back into the synth after INIT: values and meta equal.
    synth.knobs = layout::default_params(false);
    synth.meta = {};
    ks::open_sound_file(rig.ctx, Synth, {out.file});
    rig.frame_after_loads();
    EXPECT_EQ(synth.knobs, values);
    EXPECT_EQ(synth.meta, meta);
    // "Bass?1" makes the same file: asked first, written only when told.
    out = save(folder, "Bass?1", "", false);
    EXPECT_EQ(out.kind, ks::SaveOutcome::Kind::AsksFirst);
    EXPECT_EQ(out.text, "Bass/1");
    EXPECT_EQ(synth.meta.name, "Bass/1");
    out = save(folder, "Bass?1", "", true);
    EXPECT_EQ(out.kind, ks::SaveOutcome::Kind::Saved);
    EXPECT_EQ(ks_formats::sounds::read_sound_file(folder / "Bass_1.kssound")->meta.name, "Bass?1");
    // The same name again replaces its own file without a question.
    EXPECT_EQ(save(folder, "Bass?1", "", false).kind, ks::SaveOutcome::Kind::Saved);
    // A folder that cannot be made.
    ks_test::write_file(dir.path() / "file", "x");
    out = save(dir.path() / "file" / "sounds", "X", "", false);
    EXPECT_EQ(out.kind, ks::SaveOutcome::Kind::Failed);
    EXPECT_TRUE(out.text.starts_with("Could not save the sound: ")) << out.text;
    EXPECT_EQ(synth.meta.name, "Bass?1") << "a failed save keeps the name";
}

TEST(SoundFiles, MachineBeforeVersionAndTheLayoutRules) {
    namespace f = ks_formats::sounds;
    f::SoundFile file;
    file.machine = "synth";
    file.version = 2;
    file.numbers.assign(10, 0.5f);
    EXPECT_EQ(f::sound_numbers_for(f::SoundMachine::Bass, file).error().display(), "it is a sound for KESTRUNESYNTH");
    file.machine = "bass";
    EXPECT_EQ(f::sound_numbers_for(f::SoundMachine::Bass, file).error().display(),
              "it was made for another version of the sound");
    file.version = 3;
    file.numbers.assign(200, 0.5f);
    auto v = f::sound_numbers_for(f::SoundMachine::Bass, file);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->size(), 201u);
    EXPECT_EQ((*v)[187], 0.0f);
    file.version = 5;
    EXPECT_EQ(f::sound_numbers_for(f::SoundMachine::Bass, file)->size(), 200u);
    // 268 numbers get the shape tables from the defaults; more than 546 are cut.
    RackRig rig;
    rig.first_frame();
    ks::apply_sound(rig.ctx, Bass, std::vector<float>(268, 0.25f), {});
    const auto defaults = layout::default_params(true);
    EXPECT_EQ(rig.settings.rack.bass.knobs.size(), 546u);
    EXPECT_EQ(rig.settings.rack.bass.knobs[300], defaults[300]);
    EXPECT_EQ(rig.settings.rack.bass.knobs[267], 0.25f);
    ks::apply_sound(rig.ctx, Bass, std::vector<float>(600, 0.25f), {});
    EXPECT_EQ(rig.settings.rack.bass.knobs.size(), 546u);
}

TEST(SoundAssets, AFailedLoadIsTriedAgainWhenTheSoundIsPutInAgain) {
    RackRig rig;
    rig.first_frame();
    auto& synth = rig.settings.rack.synth;
    synth.meta.sample = "/nonexistent/Hit.wav";
    ks::load_sound_assets(rig.ctx, Synth);
    rig.frame_after_loads();
    ASSERT_EQ(rig.services.errors.size(), 1u);
    // The same sound put in again (an undo, a preset step): asked again, with its notice.
    ks::apply_sound(rig.ctx, Synth, synth.knobs, synth.meta);
    rig.frame_after_loads();
    EXPECT_EQ(rig.services.errors.size(), 2u);
}

}  // namespace
