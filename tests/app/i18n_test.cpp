#include "app/i18n.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

TEST(I18n, EnglishShowsTheTextItselfThroughTheHook) {
    kestruneplayer::i18n::install();
    EXPECT_EQ(kestruneplayer::i18n::translate("Playlist {n}"), "Playlist {n}");
    EXPECT_EQ(ks_core::text::tr("Playlist {n}", {{"n", 2}}), "Playlist 2");
}
