// The UI side of the library's writer: which value memory goes back to
// when writes fail, and the queue that numbers writes and settles their
// outcomes.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/writes/library_writes.hpp"

using kestruneplayer::writes::Pending;
using kestruneplayer::writes::WriteQueue;
using ks_library::persist::PersistMsg;
using ks_library::persist::WriteOutcome;

TEST(PendingWrites, MemoryGoesBackToTheLastStoredValueOnlyAfterTheLastWriteFails) {
    // Memory held "a"; writes of "b", "c" and "d" go out one after the other
    // (memory holding each at once); each row settles them with these
    // outcomes, in order, and names what memory goes back to after each.
    struct Case {
        std::vector<bool> stored;
        std::vector<std::optional<std::string>> back;
    };
    const std::vector<Case> cases = {
        {{true, true, true}, {std::nullopt, std::nullopt, std::nullopt}},
        {{true, true, false}, {std::nullopt, std::nullopt, "c"}},
        {{false, false, false}, {std::nullopt, std::nullopt, "a"}},
        {{true, false, false}, {std::nullopt, std::nullopt, "b"}},
        {{false, false, true}, {std::nullopt, std::nullopt, std::nullopt}},
        {{false, true, false}, {std::nullopt, std::nullopt, "c"}},
    };
    for (const Case& c : cases) {
        Pending<int, std::string> pending;
        pending.sent(7, "a", "b");
        pending.sent(7, "b", "c");
        pending.sent(7, "c", "d");
        pending.sent(8, "x", "y");  // another key keeps its own
        for (std::size_t i = 0; i < c.stored.size(); ++i)
            EXPECT_EQ(pending.settled(7, c.stored[i]), c.back[i]) << "write " << i;
        EXPECT_FALSE(pending.on_the_way(7));
        EXPECT_TRUE(pending.on_the_way(8));
        EXPECT_EQ(pending.settled(8, false), "x");
        EXPECT_TRUE(pending.empty());
    }
    // A key with nothing on its way settles nothing.
    Pending<int, std::string> none;
    EXPECT_EQ(none.settled(1, false), std::nullopt);
}

TEST(WriteQueue, SettlesEachOutcomeOnceInOrderAndDropsWritesWithoutAWriter) {
    std::vector<std::uint64_t> sent;
    bool writer = true;
    WriteQueue queue([&](PersistMsg msg) {
        if (!writer) return false;
        sent.push_back(std::get<PersistMsg::Write>(msg.value).ticket);
        return true;
    });
    std::vector<std::string> settled;
    auto settle_as = [&](std::string name) {
        return [&settled, name](const kestruneplayer::writes::WriteError* e) {
            settled.push_back(name + (e ? ": " + e->display() : ""));
        };
    };
    auto nothing = [](ks_library::db::Library&) { return ks_library::db::Result<void>{}; };
    ASSERT_TRUE(queue.write(nothing, settle_as("first")));
    ASSERT_TRUE(queue.write(nothing, settle_as("second")));
    writer = false;
    EXPECT_FALSE(queue.write(nothing, settle_as("dropped")));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(queue.waiting(), 2u);

    auto outcomes = queue.outcome_sender();
    outcomes.send(WriteOutcome{sent[1], ks_library::db::LibraryError::sqlite(5, "database is locked")});
    outcomes.send(WriteOutcome{sent[0], std::nullopt});
    outcomes.send(WriteOutcome{sent[0], std::nullopt});  // told twice: settled once
    EXPECT_EQ(queue.settle_outcomes(), 2u);
    EXPECT_EQ(settled, (std::vector<std::string>{"second: database error: database is locked", "first"}));
    EXPECT_EQ(queue.waiting(), 0u);
    EXPECT_EQ(queue.settle_outcomes(), 0u);
}
