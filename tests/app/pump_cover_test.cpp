// The pump's cover step: a search per change of the playing track, only the
// answer for the track that still plays becomes a texture, and stopping
// frees it.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "app/pump/cover.hpp"
#include "app_fixture.hpp"
#include "platform/window/window.hpp"

namespace {

namespace fs = std::filesystem;
using kestruneplayer::app::CoverSide;

struct CoverWorld : ::testing::Test, ks_test::app::AppWorld {
    std::vector<std::function<void()>> searches;
    // The searches the step asked for, run when the test says.

    CoverWorld() {
        // Five tracks, each in its own folder with a 300 × 200 cover.
        for (int i = 1; i <= 5; ++i) {
            const fs::path folder = dir.path() / ("album" + std::to_string(i));
            fs::create_directories(folder);
            ks_platform::window::Image picture{300, 200,
                                               std::vector<std::uint8_t>(300 * 200 * 4, 90)};
            EXPECT_TRUE(ks_platform::window::write_png(picture, folder / "cover.png"));
            ks_library::Track t;
            t.id = i;
            t.path = folder / "song.mp3";
            app->track_map.insert(std::move(t));
        }
    }
    void step(std::optional<std::int64_t> playing) {
        app->player.current_track = playing;
        kestruneplayer::app::keep_cover(
            *app, toolkit, [this](ks_library::cover::CoverRequest request) {
                searches.push_back([this, request = std::move(request)] {
                    ks_library::cover::cover_search(app->cover.sender, request.path, request.track,
                                                    nullptr, request.found);
                });
            });
    }
};

TEST_F(CoverWorld, OnlyThePlayingTracksPictureBecomesATextureAndStoppingFreesIt) {
    for (std::int64_t t = 1; t <= 5; ++t) step(t);
    EXPECT_EQ(searches.size(), 5u);
    step(5);
    EXPECT_EQ(searches.size(), 5u) << "the same track: no new search";
    for (auto& search : searches) search();
    step(5);
    EXPECT_EQ(app->cover.state, CoverSide::State::Texture);
    EXPECT_EQ(app->cover.track, 5);
    ASSERT_EQ(toolkit.textures.size(), 1u) << "the late answers of tracks 1 to 4 were dropped";
    EXPECT_EQ(toolkit.textures.begin()->second,
              (std::pair<std::uint32_t, std::uint32_t>{192, 128}));

    step(std::nullopt);
    EXPECT_EQ(app->cover.state, CoverSide::State::None);
    EXPECT_TRUE(toolkit.textures.empty());

    // The same track again is looked for again; a folder without a cover
    // gives no picture.
    fs::remove(dir.path() / "album5" / "cover.png");
    step(5);
    ASSERT_EQ(searches.size(), 6u);
    searches.back()();
    step(5);
    EXPECT_EQ(app->cover.state, CoverSide::State::NoPicture);
    EXPECT_TRUE(toolkit.textures.empty());
}

}  // namespace
