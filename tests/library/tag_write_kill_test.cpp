// A tag write killed before its copy is put in place leaves the hidden copy
// beside the music file; the next start removes it and the music file is as
// it was, also when the kill came right after the copy was made, before the
// job's note named it. A tag write that ends leaves no note.
#include <gtest/gtest.h>

#include <unistd.h>

#include "common/killed_child.hpp"
#include "core/leftovers.hpp"
#include "library/tags/tag_io.hpp"
#include "library/tags/tags.hpp"
#include "library/tags_test_util.hpp"

namespace {

using namespace ks_test;
namespace tags = ks_library::tags;
namespace lo = ks_core::leftovers;

TEST(TagWriteKill, TheCopyAKillLeftIsRemovedAtTheNextStart) {
    TempDir dir;
    const auto file = make_audio(dir.path(), "song", "flac", "-metadata title=Old");
    const std::string bytes = read_file(file);
    const fs::path notes = dir / "data/unfinished";
    const auto killed = kill_at_signal([&](const KillPoint& here) {
        lo::set_folder(notes);
        (void)tags::run_through_copy(file, [&](const fs::path&) -> tags::TagResult<void> {
            here.reached();
            return {};
        });
        ::_exit(7);
    });
    ASSERT_TRUE(killed.killed_there) << killed.status;
    ASSERT_TRUE(fs::exists(tags::temp_path(file)));
    EXPECT_EQ(read_file(tags::temp_path(file)).size(), bytes.size());

    const auto cleaned = lo::clean_up(notes);
    EXPECT_EQ(cleaned.notes, 1u);
    EXPECT_EQ(cleaned.removed, 1u);
    EXPECT_FALSE(fs::exists(tags::temp_path(file)));
    EXPECT_EQ(read_file(file), bytes);
    EXPECT_TRUE(fs::is_empty(notes));

    // A write that ends: the file tagged, no copy, no note.
    lo::set_folder(notes);
    ASSERT_TRUE(tags::save_field(file, ks_library::meta::TagField::Title, "New"));
    lo::set_folder({});
    EXPECT_FALSE(fs::exists(tags::temp_path(file)));
    EXPECT_TRUE(fs::is_empty(notes));
    EXPECT_EQ(lo::clean_up(notes).removed, 0u);
    EXPECT_NE(read_file(file), bytes);
}

const ks_test::KillPoint* made_kill = nullptr;
void kill_when_made(const fs::path&) { made_kill->reached(); }

TEST(TagWriteKill, ACopyKilledRightAfterItWasMadeIsRemovedAtTheNextStart) {
    TempDir dir;
    const auto file = make_audio(dir.path(), "song", "mp3", "-metadata title=Old");
    const std::string bytes = read_file(file);
    const fs::path notes = dir / "data/unfinished";
    const auto killed = kill_at_signal([&](const KillPoint& here) {
        lo::set_folder(notes);
        made_kill = &here;
        lo::set_made_hook(kill_when_made);
        (void)tags::save_field(file, ks_library::meta::TagField::Title, "New");
        ::_exit(7);
    });
    ASSERT_TRUE(killed.killed_there) << killed.status;
    ASSERT_TRUE(fs::exists(tags::temp_path(file)));
    EXPECT_EQ(fs::file_size(tags::temp_path(file)), 0u);

    const auto cleaned = lo::clean_up(notes);
    EXPECT_EQ(cleaned.notes, 1u);
    EXPECT_EQ(cleaned.removed, 1u);
    EXPECT_FALSE(fs::exists(tags::temp_path(file)));
    EXPECT_EQ(read_file(file), bytes);
    EXPECT_TRUE(fs::is_empty(notes));
}

}  // namespace
