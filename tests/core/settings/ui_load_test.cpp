// Loading a settings.toml whose `ui` section is partly unreadable: only the
// values that can't be read go back to their defaults.
#include <gtest/gtest.h>

#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "core/settings/storage/storage.hpp"

namespace ks = ks_core::settings;
using C = ks::PlaylistColumn;

TEST(UiSectionLoad, UnreadableValuesAloneFallBack) {
    ks_test::TempDir dir("ks-ui-load");
    const auto file = dir / "settings.toml";
    // a column this version does not know, in the list and among the widths,
    // and a wave style spelt wrongly
    ks_test::write_file(file,
                        "[ui]\n"
                        "theme = \"Mono Custom\"\n"
                        "columns = [\"bpm\", \"stars\", \"artist\"]\n"
                        "zoom_secs = 0\n"
                        "\n"
                        "[ui.column_widths]\n"
                        "artist = 210.5\n"
                        "stars = 40\n"
                        "bpm = 60\n"
                        "\n"
                        "[ui.mono]\n"
                        "light = true\n"
                        "style = \"Bars\"\n");
    const ks::LoadResult r = ks::load(file);
    ks::UiSettings want;
    want.theme = "Mono Custom";
    want.columns = {C::Bpm, C::Artist};
    want.column_widths = {{C::Artist, 210.5f}, {C::Bpm, 60.0f}};
    want.mono.light = true;  // zoom_secs 0 is mended to 12, the default
    EXPECT_EQ(r.settings.ui, want);
    ASSERT_TRUE(r.message);
    EXPECT_EQ(r.message->rfind("Some settings could not be read (", 0), 0u) << *r.message;
}
