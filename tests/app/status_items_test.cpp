// The status items: their texts and order from a snapshot of the
// application, and the requests their clicks produce (headless frames).

#include <gtest/gtest.h>

#include "active_language.hpp"
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "app/i18n/i18n.hpp"
#include "app/ui/status/status_items.hpp"
#include "core/text.hpp"
#include "common/ui_fixture.hpp"

namespace status = kestruneplayer::ui::status;
namespace gui = ks_platform::gui;

namespace {

std::vector<std::string> texts(const status::StatusInputs& in) {
    std::vector<std::string> out;
    for (const auto& item : status::status_items(in)) out.push_back(item.text);
    return out;
}

}  // namespace

TEST(StatusItems, IdleShowsOnlyTheOutput) {
    EXPECT_EQ(texts({}), std::vector<std::string>{"Opening the audio output…"});
    status::StatusInputs in;
    in.output_name = "Speakers";
    in.latency_us = 12345;
    EXPECT_EQ(texts(in), std::vector<std::string>{"Speakers · 12.3 ms"});
    in.latency_us = 0;
    EXPECT_EQ(texts(in), std::vector<std::string>{"Speakers"});
    in.output_name.clear();
    in.latency_us = 12345;  // measured, but no name yet
    EXPECT_EQ(texts(in), std::vector<std::string>{"Opening the audio output…"});
}

TEST(StatusItems, ExportPercentRounding) {
    EXPECT_EQ(status::export_percent(3, 8), 38);  // 37.5 goes up
    EXPECT_EQ(status::export_percent(1, 3), 33);
    EXPECT_EQ(status::export_percent(9, 8), 100);
    EXPECT_EQ(status::export_percent(0, 0), 0);
}

TEST(StatusItems, EveryItemInOrder) {
    status::StatusInputs in;
    in.tags_left = 1;
    in.export_job = status::ExportProgress{"Friday", 3, 8};
    in.radio_text = "On air";
    in.analysis_left = 1;
    in.stem_job = status::StemJob{"Song", 0.37f};
    in.remote_port = 8123;
    in.output_name = "Speakers";
    in.midi_ports = {"DJ Control (busy)", "Pads (off)"};
    in.dropouts = 1;
    const std::vector<std::string> want{"Reading tags · 1 left",
                                        "Exporting “Friday” · 38 %",
                                        "×",
                                        "On air",
                                        "Analyzing BPM and key · 1 left",
                                        "Separating stems · Song · 37%",
                                        "Remote on · port 8123",
                                        "Speakers",
                                        "MIDI: DJ Control (busy), Pads (off)",
                                        "⚠ 1 dropout"};
    EXPECT_EQ(texts(in), want);
    const auto items = status::status_items(in);
    EXPECT_EQ(items[1].tone, status::Tone::Accent);
    EXPECT_EQ(items[2].action, status::ItemAction::CancelExport);
    EXPECT_EQ(items[3].page, status::PAGE_RADIO);
    EXPECT_EQ(items[6].page, status::PAGE_REMOTE);
    EXPECT_TRUE(items[8].separator_before);
    EXPECT_TRUE(items[9].separator_before);
    EXPECT_FALSE(items[7].separator_after);

    in.dropouts = 4;
    EXPECT_EQ(texts(in).back(), "⚠ 4 dropouts");
}

// Tag writes the player holds back show after the tags being read, with
// what happens to them.
TEST(StatusItems, TagWritesWaitingForThePlayer) {
    status::StatusInputs in;
    in.tags_left = 2;
    in.tag_writes_waiting = 1;
    in.output_name = "Speakers";
    EXPECT_EQ(texts(in), (std::vector<std::string>{"Reading tags · 2 left", "Tag writes waiting · 1",
                                                   "Speakers"}));
    const auto items = status::status_items(in);
    EXPECT_EQ(items[1].hover, "Written into the file as soon as the player lets go of it");
}

TEST(StatusItems, StemTexts) {
    status::StatusInputs in;
    in.stem_job = status::StemJob{"Song", std::nullopt};
    EXPECT_EQ(texts(in).front(), "Separating stems · Song");
    in.stem_job.reset();
    in.stem_install_step = 0;
    EXPECT_EQ(texts(in).front(), "Installing stem separation · step 1 of 8");
}

namespace {

// Draws the items in a 26-point bar at the bottom of the test area.
struct Bar {
    std::vector<status::StatusItem> items;
    status::StatusRequests last;
    status::StatusRequests operator()(gui::Ui& u) {
        ImGui::SetCursorScreenPos({0.0f, 574.0f});
        ImGui::BeginChild("bar", {800.0f, 26.0f});
        gui::Ui bar(u.ctx());
        last = status::show_status_items(bar, items);
        ImGui::EndChild();
        return last;
    }
};

}  // namespace

TEST(StatusItems, ClicksBecomeRequests) {
    ks_test::UiFixture f;
    status::StatusInputs in;
    in.export_job = status::ExportProgress{"Mix", 1, 2};
    in.remote_port = 9000;
    in.output_name = "Out";
    in.midi_ports = {"Pads"};
    Bar bar{status::status_items(in), {}};

    // The items sit left to right from the bar's left edge, 6 points
    // apart, a separator (7 points and a gap) after the first six kinds.
    const auto items = bar.items;
    float x = 0.0f;
    std::vector<float> centres;
    for (const auto& item : items) {
        if (item.separator_before) x += 7.0f + 6.0f;
        const float w = gui::Painter::text_size({gui::PROPORTIONAL, 12.5f}, item.text).x;
        centres.push_back(x + w / 2.0f);
        x += w + 6.0f;
        if (item.separator_after) x += 7.0f + 6.0f;
    }
    const float y = 574.0f + 13.0f;
    // Export "×" cancels; the remote opens page 9; MIDI opens page 1.
    auto r = f.click({centres[1], y}, bar);
    EXPECT_TRUE(r.cancel_export);
    r = f.click({centres[2], y}, bar);
    EXPECT_EQ(r.settings_page, status::PAGE_REMOTE);
    r = f.click({centres[0], y}, bar);
    EXPECT_FALSE(r.cancel_export);
    EXPECT_FALSE(r.settings_page);
    r = f.click({centres[4], y}, bar);
    EXPECT_EQ(r.settings_page, status::PAGE_MIDI);

    // Right-click on MIDI opens the menu; its entry asks for a rescan.
    f.pause(bar);
    f.move_to({centres[4], y});
    f.frame(bar);
    f.press(1);
    f.frame(bar);
    f.release(1);
    f.frame(bar);
    f.frame(bar);
    ImGuiWindow* popup = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if ((w->Flags & ImGuiWindowFlags_Popup) && w->Active) popup = w;
    ASSERT_NE(popup, nullptr) << "the rescan menu is open";
    const ImVec2 entry{popup->Pos.x + 20.0f, popup->Pos.y + popup->WindowPadding.y + 6.0f};
    r = f.click({entry.x, entry.y}, bar);
    EXPECT_TRUE(r.rescan_midi);
}

// A click on the running stem job, or on the install in progress, asks
// for the Stems window; a right-click on the job opens its menu: stop it,
// or it and the jobs waiting after it (offered only when some wait).
TEST(StatusItems, TheStemJobOpensTheStemsWindowAndItsMenuStopsIt) {
    // A job that waits to start, none running, shows with the same menu.
    for (const auto& [waiting, queued] :
         {std::pair{0u, false}, std::pair{2u, false}, std::pair{0u, true}, std::pair{1u, true}}) {
        SCOPED_TRACE(std::to_string(waiting) + (queued ? " queued" : " running"));
        ks_test::UiFixture f;
        status::StatusInputs in;
        in.stem_job = status::StemJob{"Song", 0.4f, waiting, queued};
        if (queued) in.stem_job->fraction.reset();
        in.output_name = "Out";
        Bar bar{status::status_items(in), {}};
        EXPECT_EQ(bar.items[0].text,
                  queued ? "Separating stems · Song · Waiting…" : "Separating stems · Song · 40%");
        EXPECT_EQ(bar.items[0].hover, "Open the Stems window");
        const float w = gui::Painter::text_size({gui::PROPORTIONAL, 12.5f}, bar.items[0].text).x;
        const gui::Pos2 item{w / 2.0f, 574.0f + 13.0f};
        status::StatusRequests r = f.click(item, bar);
        EXPECT_TRUE(r.open_stems_window);
        EXPECT_FALSE(r.stop_stem_job) << "a click stops nothing";
        f.pause(bar);
        f.move_to(item);
        f.frame(bar);
        f.press(1);
        f.frame(bar);
        f.release(1);
        f.frame(bar);
        EXPECT_FALSE(bar.last.open_stems_window) << "the right-click opens the menu only";
        f.frame(bar);
        const auto entry = [&](std::string_view label) -> std::optional<gui::Rect> {
            for (const auto& d : f.ctx().described())
                if (d.label == label) return d.rect;
            return std::nullopt;
        };
        ASSERT_TRUE(entry("Stop this separation"));
        EXPECT_EQ(entry("Stop it and the tracks waiting").has_value(), waiting > 0);
        const std::string_view pick = waiting > 0 ? "Stop it and the tracks waiting" : "Stop this separation";
        r = f.click(entry(pick)->center(), bar);
        EXPECT_TRUE(r.stop_stem_job);
        EXPECT_EQ(r.stop_waiting_stem_jobs, waiting > 0);
        EXPECT_FALSE(r.open_stems_window);
    }
    ks_test::UiFixture f;
    status::StatusInputs in;
    in.stem_install_step = 3;
    in.output_name = "Out";
    Bar bar{status::status_items(in), {}};
    EXPECT_EQ(bar.items[0].hover, "Open the Stems window");
    const float w = gui::Painter::text_size({gui::PROPORTIONAL, 12.5f}, bar.items[0].text).x;
    EXPECT_TRUE(f.click({w / 2.0f, 574.0f + 13.0f}, bar).open_stems_window);
}

// The bar keeps its items between frames: the same inputs give the items
// made before, other inputs or another language new ones.
TEST(StatusItems, TheKeptItemsFollowTheInputsAndTheLanguage) {
    ks_test::ActiveLanguage language("en");
    const auto item_texts = [](const std::vector<status::StatusItem>& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item.text);
        return out;
    };
    status::StatusItemsCache cache;
    status::StatusInputs in;
    EXPECT_EQ(item_texts(cache.items(in)), std::vector<std::string>{"Opening the audio output…"});
    in.tags_left = 3;
    EXPECT_EQ(item_texts(cache.items(in)), texts(in));
    in.tags_left = 2;
    EXPECT_EQ(item_texts(cache.items(in)), texts(in));
    EXPECT_EQ(item_texts(cache.items(in)).front(), "Reading tags · 2 left");

    const auto* german = kestruneplayer::i18n::resolve_setting("de");
    ASSERT_NE(german, nullptr);
    ASSERT_EQ(german->code, "de");
    language.set("de");
    const std::vector<std::string> want = texts(in);
    ASSERT_NE(want.back(), "Opening the audio output…");
    EXPECT_EQ(item_texts(cache.items(in)), want);
    language.set("en");
    EXPECT_EQ(item_texts(cache.items(in)).back(), "Opening the audio output…");
}
