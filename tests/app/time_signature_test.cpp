// The time-signature rows on headless frames: what they show selected for
// a signature, what a click or a drag of the beats reports (every step of a
// drag, clamped to 1-16), that hovering changes nothing, the preset row
// wrapping in a narrow place, and the track chooser's default entry.

#include "app/ui/time_signature.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/ui_fixture.hpp"
#include "hover_map.hpp"
#include "platform/gui/ui.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace ui = kestruneplayer::ui;
using ks_core::TimeSig;

// The editor body over a stored signature that, like its callers, stores
// every change it reports.
struct Editor {
    ks_test::UiFixture f;
    std::optional<TimeSig> stored;
    std::vector<std::string> reported;
    std::map<ImGuiID, gui::Pos2> where;
    // The lambda captures this, so it writes to the Editor it was built in. An Editor must stay
    // where it was constructed, since a copy's draw would still store into the original.
    std::function<void(gui::Ui&)> draw = [this](gui::Ui&) {
        const ui::TimeSigChoice c = ui::time_signature_editor(stored);
        if (!c.changed) return;
        reported.push_back(c.sig.text());
        stored = c.sig;
    };
    // The first frame lays the rows out, then the sweep moves the pointer over the top 60 points
    // in steps of 3 to learn where each widget lies. Leaving and drawing once more means shown()
    // reads a frame with no pointer over the rows. Anything the sweep made the editor report stays
    // in reported, which the first test relies on.
    explicit Editor(std::optional<TimeSig> sig, float width = 400.0f)
        : f({width, 200.0f}), stored(sig) {
        f.frame(draw);
        where = ks_test::hover_map(f, draw, {{0, 0}, {width, 60}}, {3.0f, 3.0f});
        f.leave();
        f.frame(draw);
    }
    // A label that isn't found fails the test by name and yields a point outside the frame, so the
    // test carries on without a lookup throwing.
    gui::Pos2 at(std::string_view label) {
        const auto id = ks_test::described_id(f.ctx(), label);
        EXPECT_TRUE(id && where.contains(*id)) << label;
        return id && where.contains(*id) ? where.at(*id) : gui::Pos2{-1, -1};
    }
    // The labels shown selected, and the beats value.
    std::pair<std::vector<std::string>, double> shown() {
        // Reads the latest frame only. Labels keep the order they were described in, and beats
        // ends as the last value found, or 0 if no widget has one.
        std::vector<std::string> selected;
        double beats = 0;
        for (const auto& w : f.ctx().described()) {
            if (w.selected.value_or(false)) selected.push_back(w.label);
            if (w.value) beats = *w.value;
        }
        return {selected, beats};
    }
};

TEST(TimeSignatureRows, WhatASignatureShowsAndThatHoveringChangesNothing) {
    struct Case {
        std::optional<TimeSig> sig;
        std::vector<std::string> selected;
        double beats;
    };
    // Presets come before note values in the expected lists. 4/4 selects both its preset and the
    // note value 4, while 11/16 can select only the 16.
    for (const Case& c : {Case{TimeSig{4, 4}, {"4/4", "4"}, 4},
                          Case{TimeSig{11, 16}, {"16"}, 11},  // no preset
                          Case{TimeSig{6, 8}, {"6/8", "8"}, 6},
                          Case{std::nullopt, {}, 4}}) {  // none set: nothing selected, from 4/4
        Editor e(c.sig);
        EXPECT_EQ(e.shown(), std::make_pair(c.selected, c.beats));
        EXPECT_TRUE(e.reported.empty()) << "pointing at every row reported nothing";
        EXPECT_GE(e.where.size(), 13u) << "8 presets, the beats and 4 note values";
    }
}

TEST(TimeSignatureRows, ClicksReportTheirSignatureEvenWhenAlreadyChosen) {
    struct Case {
        TimeSig sig;
        const char* click;
        const char* want;
    };
    // A note value keeps the beats, so 3/4 with "8" gives 3/8, while a preset replaces both
    // numbers, so 11/16 becomes 12/8. Each click must report exactly once, even 6/8 on 6/8.
    for (const Case& c : {Case{{3, 4}, "8", "3/8"}, Case{{3, 4}, "6/8", "6/8"},
                          Case{{11, 16}, "12/8", "12/8"}, Case{{6, 8}, "6/8", "6/8"},
                          Case{{6, 8}, "8", "6/8"}, Case{{5, 4}, "2", "5/2"}}) {
        Editor e(c.sig);
        e.f.click(e.at(c.click), e.draw);
        EXPECT_EQ(e.reported, (std::vector<std::string>{c.want})) << c.sig.text() << " " << c.click;
    }
}

TEST(TimeSignatureRows, DraggingTheBeatsReportsEveryStepAndStopsAt1And16) {
    Editor e(TimeSig{4, 8});
    const gui::Pos2 beats = e.at("Beats a bar");
    // The pointer gets a frame over the beats before the press, so that the press lands on a
    // widget already hovered.
    e.f.move_to(beats);
    e.f.frame(e.draw);
    e.f.press();
    e.f.frame(e.draw);
    // 20 points a frame: one beat a frame at 0.05 a point.
    gui::Pos2 p = beats;
    for (int i = 0; i < 3; ++i) {
        p.x += 20.0f;
        e.f.move_to(p);
        e.f.frame(e.draw);
    }
    EXPECT_EQ(e.reported, (std::vector<std::string>{"5/8", "6/8", "7/8"}));
    e.reported.clear();
    // 2000 points at 0.05 is 100 beats down, far past the lower limit. The second frame, with the
    // pointer still, must not report 1/8 again.
    p.x -= 2000.0f;
    e.f.move_to(p);
    e.f.frame(e.draw);
    e.f.frame(e.draw);
    EXPECT_EQ(e.reported, (std::vector<std::string>{"1/8"}));
    e.reported.clear();
    // The same drag goes on, without a release, 200 beats up to the other limit. The note value
    // stays 8 throughout.
    p.x += 4000.0f;
    e.f.move_to(p);
    e.f.frame(e.draw);
    e.f.frame(e.draw);
    EXPECT_EQ(e.reported, (std::vector<std::string>{"16/8"}));
    e.f.release();
    e.f.frame(e.draw);
    EXPECT_EQ(e.stored, (TimeSig{16, 8}));
}

TEST(TimeSignatureRows, ThePresetRowWrapsWhereItRunsOutOfWidth) {
    for (const auto& [width, wraps] : {std::pair{400.0f, false}, std::pair{110.0f, true}}) {
        Editor e(TimeSig{4, 4}, width);
        // On one row both presets share a y, so the comparison is false; once wrapped, 12/8 sits
        // lower than 2/4.
        EXPECT_EQ(e.at("2/4").y < e.at("12/8").y, wraps) << width;
        EXPECT_LT(e.at("12/8").y, e.at("Beats a bar").y) << "the custom row comes below";
    }
}

TEST(TimeSignatureChooser, TheDefaultEntryAndAPickedSignature) {
    ks_test::UiFixture f;
    using Kind = ui::TimeSigComboChoice::Kind;
    // Keeps the latest real choice, as later frames that report NoChange don't overwrite it.
    // Unlike Editor, draw never stores the choice, so own stays 7/8 through both clicks.
    ui::TimeSigComboChoice last;
    std::optional<TimeSig> own = TimeSig{7, 8};
    const auto draw = [&](gui::Ui&) {
        const auto c = ui::time_signature_combo(own, TimeSig{3, 4});
        if (c.kind != Kind::NoChange) last = c;
    };
    f.frame(draw);
    const auto where = ks_test::hover_map(f, draw, {{0, 0}, {400, 80}}, {4.0f, 3.0f});
    const auto at = [&](std::string_view label) { return where.at(*ks_test::described_id(f.ctx(), label)); };
    // Starts true so that a missing default entry fails the check below too.
    bool default_selected = true;
    for (const auto& w : f.ctx().described())
        if (w.label == "Default (3/4)") default_selected = w.selected.value_or(false);
    EXPECT_FALSE(default_selected) << "the track has its own";
    f.click(at("Default (3/4)"), draw);
    EXPECT_EQ(last.kind, Kind::UseDefault);
    f.click(at("2/4"), draw);
    EXPECT_EQ(last.kind, Kind::Set);
    EXPECT_EQ(last.sig, (TimeSig{2, 4}));

    // Without its own signature the default is selected and the rows show it.
    own.reset();
    // draw holds own by reference, so this frame already sees it empty and falls back to the 3/4
    // passed as the default.
    f.frame(draw);
    std::vector<std::string> selected;
    for (const auto& w : f.ctx().described())
        if (w.selected.value_or(false)) selected.push_back(w.label);
    EXPECT_EQ(selected, (std::vector<std::string>{"Default (3/4)", "3/4", "4"}));
}

}  // namespace
