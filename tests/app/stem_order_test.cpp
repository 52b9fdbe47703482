/*
 * Checks how people in a roster and stem files on disk are ordered, and how a stem's name is read
 * out of a file name. The ordering tests feed a shuffled list through a stable sort with the
 * comparator under test and compare the whole result, so one misplaced entry fails them. The name
 * tests go from a single path to its name, from a name to its rank, and then over a list of paths.
 * The tests share no state and can run in any order.
 */
#include "app/chat/roster_order.hpp"
#include "app/stems/stem_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using kestruneplayer::stems::cmp_stem_files_lt;
using Path = std::filesystem::path;
using Texts = std::vector<std::string>;

std::vector<std::string> sorted_paths(std::vector<std::string> names,
                                      bool (*lt)(const Path&, const Path&)) {
    std::vector<Path> paths(names.begin(), names.end());
    // A stable sort leaves entries that compare equal in their input order, so the result is the
    // same on every run even where the comparator sees a tie.
    std::stable_sort(paths.begin(), paths.end(), lt);
    std::vector<std::string> out;
    for (const Path& p : paths) out.push_back(p.native());
    return out;
}

TEST(SortOrders, Roster) {
    struct Person {
        std::uint64_t id;
        std::string nick;
    };
    std::vector<Person> people = {{5, "b"}, {0, "host"}, {7, "me"}, {2147483646, "bot"}, {3, "a"}};
    std::stable_sort(people.begin(), people.end(), [](const Person& a, const Person& b) {
        return kestruneplayer::chat::cmp_roster_lt(7, a, b);
    });
    std::vector<std::uint64_t> ids;
    for (const Person& p : people) ids.push_back(p.id);
    // The viewer is id 7. Id 0 leads, then 2147483646, then the viewer, and the remaining two
    // follow by nick: "a" (3) before "b" (5), although 5 came first in the input.
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{0, 2147483646, 7, 3, 5}));

    // Everyone else by nick without regard to case.
    std::vector<Person> others = {{9, "Zed"}, {8, "amy"}, {10, "Bob"}};
    std::stable_sort(others.begin(), others.end(), [](const Person& a, const Person& b) {
        // The viewer's id 1 is not in this list, so nicks alone decide. A plain byte comparison
        // would put "amy" last, since capitals sort before small letters.
        return kestruneplayer::chat::cmp_roster_lt(1, a, b);
    });
    EXPECT_EQ(others[0].nick, "amy");
    EXPECT_EQ(others[1].nick, "Bob");
    EXPECT_EQ(others[2].nick, "Zed");
}

// A name without a known rank, such as kazoo, sorts after the known stems but before a file with
// no stem name. In the last case "/m/a/x.mid" precedes "/m/a b/x.mid" because "a" is a shorter
// component than "a b"; compared as whole strings the order would flip, as a space sorts before a
// slash.
TEST(SortOrders, StemFiles) {
    EXPECT_EQ(sorted_paths({"/m/Song (Bass).mid", "/m/Song (vocals).mid", "/m/Song.mid",
                            "/m/Song (kazoo).mid"},
                           &cmp_stem_files_lt),
              (Texts{"/m/Song (vocals).mid", "/m/Song (Bass).mid", "/m/Song (kazoo).mid",
                     "/m/Song.mid"}));
    EXPECT_EQ(sorted_paths(
                  {"/m/x (instrumental).mid", "/m/x (piano).mid", "/m/x (guitar).mid",
                   "/m/x (other).mid", "/m/x (bass).mid", "/m/x (drums).mid", "/m/x (vocals).mid"},
                  &cmp_stem_files_lt),
              (Texts{"/m/x (vocals).mid", "/m/x (drums).mid", "/m/x (bass).mid", "/m/x (other).mid",
                     "/m/x (guitar).mid", "/m/x (piano).mid", "/m/x (instrumental).mid"}));
    // Equal ranks fall back to the paths, component by component.
    EXPECT_EQ(
        sorted_paths({"/m/b/A (kazoo).mid", "/m/a/Z (flute).mid", "/m/a b/x.mid", "/m/a/x.mid"},
                     &cmp_stem_files_lt),
        (Texts{"/m/a/Z (flute).mid", "/m/b/A (kazoo).mid", "/m/a/x.mid", "/m/a b/x.mid"}));
}

TEST(StemFiles, NameOfFile) {
    using kestruneplayer::stems::stem_name_of_file;
    struct Case {
        const char* path;
        std::optional<std::string> name;
    };
    // The name is the last bracketed group, lowercased beyond ASCII too. It must follow a space
    // and end the file name once a single extension is taken off: ".wav.bak" leaves "Title
    // (vocals).wav", which ends in no bracket. Empty brackets and bytes that are not valid UTF-8
    // give no name, while an empty title before the group is accepted.
    const Case cases[] = {
        {"/s/Title (Vocals).wav", "vocals"},
        {"/s/Title (a) (DRUMS).flac", "drums"},
        {"/s/Title (vocals)", "vocals"},
        {"/s/Title (\xC3\x84).wav", "\xC3\xA4"},
        {"/s/Title ().wav", std::nullopt},
        {"/s/Title(vocals).wav", std::nullopt},
        {"/s/Title (vocals) x.wav", std::nullopt},
        {"/s/Title (vocals).wav.bak", std::nullopt},
        {"/s/\xFF (vocals).wav", std::nullopt},
        {"/s/ (x y).wav", "x y"},
        {"/s/..", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(stem_name_of_file(c.path), c.name) << c.path;

    using kestruneplayer::stems::stem_rank;
    EXPECT_EQ(stem_rank("vocals"), 0u);
    EXPECT_EQ(stem_rank("instrumental"), 6u);
    // The runner names its files "Title (Vocals).wav": case does not count.
    EXPECT_EQ(stem_rank("Vocals"), 0u);
    // An empty name ranks far behind the known ranks, of which instrumental holds 6.
    EXPECT_EQ(stem_rank(""), 99u);

    const std::vector<Path> paths = {"/s/A (Bass).wav", "/s/B.wav", "/s/C (kazoo).wav"};
    const auto named = kestruneplayer::stems::named_stem_files(paths);
    // The file without a stem name is left out rather than paired with an empty name, and the
    // others keep their input order.
    ASSERT_EQ(named.size(), 2u);
    EXPECT_EQ(named[0], (std::pair<std::string, Path>{"bass", "/s/A (Bass).wav"}));
    EXPECT_EQ(named[1], (std::pair<std::string, Path>{"kazoo", "/s/C (kazoo).wav"}));
}

}  // namespace
