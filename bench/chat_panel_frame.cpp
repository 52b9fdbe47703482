// CPU time of one headless frame of the chat panel's pieces (ImGui's
// NewFrame, drawing, Render into draw lists; no GPU): a conversation of 500
// entries of which 30 are pictures, scrolled to its end, beside the people
// list of 64 people, and the composer under them (goal under 1 ms). The
// texts' wrapped heights are cached, so a frame wraps only what it shows;
// the second case scrolls every frame.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/chat/chat.hpp"
#include "app/ui/chat/composer.hpp"
#include "app/ui/chat/message_list.hpp"
#include "app/ui/chat/people_list.hpp"
#include "common/ui_fixture.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace kc = kestruneplayer::chat;
namespace uc = kestruneplayer::ui::chat;

// Holds what carries over from frame to frame: the conversation, the people, the draft and the
// list's own state with its textures. One Scene must serve a whole run, because a new one for each
// frame would start with an empty MessageListState.
struct Scene {
    std::vector<kc::ChatEntry> log;
    std::vector<ks_stream::chat::Person> people;
    std::vector<std::pair<std::uint64_t, std::string>> names;
    std::string draft = "typing…";
    uc::MessageListState state;
    uc::PictureTextures textures;

    Scene() {
        for (std::uint64_t i = 0; i < 64; ++i) {
            // The first person has id 0 and the rest 101 to 163. draw() relies on this: the muted
            // id 101 is person 1 and the guest slot 109 is person 9.
            people.push_back({i == 0 ? 0 : 100 + i, "person " + std::to_string(i), static_cast<std::uint8_t>(i % 48),
                              {}, i % 3 == 0, i % 9 == 0});
            names.emplace_back(people.back().id, people.back().nick);
        }
        for (int i = 0; i < 500; ++i) {
            kc::ChatEntry e;
            // Entries lie 61,000 apart, so the last is 30,439,000 after the first, still before
            // the 1'750'100'000'000 that draw() passes to the list.
            e.at = 1'750'000'000'000ull + static_cast<std::uint64_t>(i) * 61'000;
            e.nick = "person " + std::to_string(i % 64);
            e.avatar = static_cast<std::uint8_t>(i % 48);
            // The multiples of 17 below 500 run from 0 to 493, which gives exactly 30 pictures;
            // the second test holds that number if the log grows. Pictures win over notices, so
            // entries 0, 187 and 374 are pictures although 11 divides them too.
            if (i % 17 == 0 && i / 17 < 30) {
                kc::pictures::Rgba pixels{400, 300, std::vector<std::uint8_t>(400 * 300 * 4, 128)};
                e.picture = kc::pictures::ChatPicture::with_pixels(std::move(pixels));
            } else if (i % 11 == 0) {
                e.notice = true;
                e.kind = kc::NoteKind::Joined;
                e.text = e.nick + " joined";
            } else {
                e.text = "A message of some length, number " + std::to_string(i) +
                         (i % 3 == 0 ? ", that goes on long enough to wrap over two or three lines of the list" : "");
            }
            e.mine = i % 5 == 0;
            log.push_back(std::move(e));
        }
        // Stands in for the GPU upload: a picture gets the same made-up id, and nothing may read
        // through it. As nothing is allocated, free has nothing to do.
        textures.make = [](std::uint32_t, std::uint32_t, const std::uint8_t*) {
            return reinterpret_cast<gui::TextureId>(std::intptr_t{2});
        };
        textures.free = [](gui::TextureId) {};
    }

    // A negative scroll keeps the list at its end; any other value is a position in pixels. ImGui
    // applies a scroll request when the window next begins, so it shows one frame later.
    void draw(float scroll) {
        ImGui::BeginChild("messages", {560, 700});
        if (scroll >= 0) ImGui::SetScrollY(scroll);
        gui::Ui inner;
        // Built anew in each frame, so its cost over all 500 entries is part of the measured time.
        const auto entries = uc::conversation_entries(log, std::nullopt);
        kc::pictures::PictureHandle viewer;
        uc::MessageRequests requests;
        uc::message_list(inner, {entries, std::nullopt, names, 0, true, &viewer, textures, {0, 1'750'100'000'000ull}},
                         requests, state);
        // Must follow the list: it refers to the cursor, which only now stands below the last
        // entry.
        if (scroll < 0) ImGui::SetScrollHereY(1.0f);
        ImGui::EndChild();
        ImGui::SameLine();
        ImGui::BeginChild("people", {180, 700});
        gui::Ui roster;
        const std::set<std::uint64_t> muted{101};
        const std::vector<uc::GuestSlotState> slots{{109, false}};
        uc::RosterRequests r;
        uc::people_list(roster, {people, 0, false, &muted, slots, true}, r);
        ImGui::EndChild();
        gui::Ui bottom;
        uc::ComposerInput in;
        in.unsent = &draft;
        in.can_write = true;
        uc::ComposerRequests c;
        uc::composer(bottom, in, c);
    }
};

void BM_ChatPanelFrame(benchmark::State& state) {
    ks_test::UiFixture ui({800.0f, 800.0f});
    Scene scene;
    // Untimed frames, so that the first layout and the delayed scroll to the end are not measured.
    ui.frames(3, [&](gui::Ui&) { scene.draw(-1); });
    for (auto _ : state) ui.frame([&](gui::Ui&) { scene.draw(-1); });
}
BENCHMARK(BM_ChatPanelFrame)->Unit(benchmark::kMicrosecond);

void BM_ChatPanelFrameScrolling(benchmark::State& state) {
    ks_test::UiFixture ui({800.0f, 800.0f});
    Scene scene;
    ui.frames(3, [&](gui::Ui&) { scene.draw(-1); });
    float y = 0;
    for (auto _ : state) {
        // Steps 137 pixels a frame: 137, 274 and so on to 9042, the first value above 9000, and
        // then back to 0.
        y = y > 9000 ? 0 : y + 137;
        ui.frame([&](gui::Ui&) { scene.draw(y); });
    }
}
BENCHMARK(BM_ChatPanelFrameScrolling)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
