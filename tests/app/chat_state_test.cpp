/*
 * Drives the chat state directly and checks what each call leaves in the log, the unread marks,
 * the drafts and the half-received pictures. Most tests share a fixture whose Chat reads its time
 * from a FakeClock, so a test moves time by changing a field. Entries go in through push_entry, or
 * take the longer way: picture parts through open_private, sealed text through receive_private.
 * The picture tests swap the decoder for a recorder, so they see the bytes that would be decoded.
 */
#include "app/chat/chat.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "stream/base64.hpp"
#include "stream/e2e/keyring.hpp"

namespace {

namespace chat = kestruneplayer::chat;
namespace pictures = kestruneplayer::chat::pictures;
using chat::Chat;
using chat::ChatEntry;
using ks_stream::chat::Person;

// Both lambdas hold a pointer to this object and read its fields at the time of the call. A change
// to now or wall therefore shows at once in each Chat made with clock(), and the FakeClock must
// neither move nor die before those Chats. wall counts milliseconds.
struct FakeClock {
    std::chrono::steady_clock::time_point now{std::chrono::hours(100)};
    std::uint64_t wall = 1'800'000'000'000;
    std::shared_ptr<const chat::ChatClock> clock() {
        return std::make_shared<const chat::ChatClock>(
            chat::ChatClock{[this] { return now; }, [this] { return wall; }});
    }
};

// Has no conversation set, so the entry is a public one. Without an id it can't be found by
// delete_message.
ChatEntry message(std::string nick, std::string text, std::optional<std::uint64_t> id = {}) {
    ChatEntry e;
    e.id = id;
    e.from = 7;
    e.nick = std::move(nick);
    e.text = std::move(text);
    e.at = 1;
    return e;
}

// The picture never finishes decoding here, so it is counted by its side: 16 gives 16 × 16 × 4 =
// 1,024 bytes, small enough that the limit on the number of pictures is met long before the one on
// memory.
ChatEntry picture_entry(std::uint64_t from, std::uint32_t side) {
    ChatEntry e;
    e.from = from;
    e.nick = "p";
    e.picture = std::make_shared<pictures::ChatPicture>(side);
    return e;
}

class ChatState : public ::testing::Test {
  protected:
    // Must stay above chat: members are destroyed in reverse order, so the clock's fields outlive
    // the Chat that reads them.
    FakeClock fake;
    Chat chat{true, "http://radio.example/radio/?c=A", 5, {}, fake.clock()};
};

TEST_F(ChatState, TheLogKeepsItsNewest500) {
    // Texts run from "0" to "500". The 501st push drops "0", which leaves "1" at the front.
    for (int i = 0; i < 501; ++i) chat.push_entry(message("a", std::to_string(i)), false);
    ASSERT_EQ(chat.log.size(), 500u);
    EXPECT_EQ(chat.log.front().text, "1");
    EXPECT_EQ(chat.log.back().text, "500");
    EXPECT_TRUE(chat.unsaved);
}

TEST_F(ChatState, The31stPictureTakesTheOldestAndANoteChangesNothing) {
    for (int i = 0; i < 30; ++i) chat.push_entry(picture_entry(7, 16), true);
    chat.add_message(std::nullopt, "a note");
    EXPECT_TRUE(chat.log.front().picture);
    EXPECT_FALSE(chat.unsaved);  // pictures and notes are not saved
    // The oldest picture's entry is turned into a notice in its place, not removed, so the next
    // picture is still found at index 1.
    chat.push_entry(picture_entry(7, 16), true);
    EXPECT_FALSE(chat.log.front().picture);
    EXPECT_TRUE(chat.log.front().notice);
    EXPECT_EQ(chat.log.front().text, chat::older_picture_text());
    EXPECT_TRUE(chat.log[1].picture);
}

TEST_F(ChatState, FullSizePicturesKeepTheNewest26UnderTheMemoryCap) {
    // A picture still decoding counts as 1600 × 1600 × 4 = 10,240,000 bytes;
    // the 27th brings the total to 276,480,000, past 268,435,456.
    for (int i = 0; i < 27; ++i) chat.push_entry(picture_entry(7, 1600), true);
    EXPECT_FALSE(chat.log.front().picture);
    // 26 pictures make 266,240,000 bytes, which fits, so giving up one picture is enough.
    for (std::size_t i = 1; i < chat.log.size(); ++i) EXPECT_TRUE(chat.log[i].picture) << i;
}

TEST_F(ChatState, CountedEntriesMarkUnreadUnlessTheirConversationIsOnScreen) {
    ChatEntry pm = message("b", "psst");
    // The id and nick of the other side make this entry part of the private conversation with 9.
    pm.with.emplace(9, "b");
    // Closed beforehand to show that a new entry opens the conversation again.
    chat.closed.insert(9);
    chat.push_entry(pm, true);
    EXPECT_EQ(chat.unread_count, 1u);
    EXPECT_TRUE(chat.unread.count(chat::Conversation(9)));
    EXPECT_FALSE(chat.closed.count(9));
    chat.switch_conversation(9);
    // The same entry with its conversation on screen: the total still goes up, but no mark is left
    // on the conversation.
    chat.push_entry(pm, true);
    EXPECT_EQ(chat.unread_count, 2u);
    EXPECT_FALSE(chat.unread.count(chat::Conversation(9)));
}

TEST_F(ChatState, DraftsFollowTheirConversations) {
    chat.draft = "for everyone";
    chat.switch_conversation(3);
    EXPECT_EQ(chat.draft, "");
    chat.draft = "for three";
    chat.switch_conversation(3);  // already there: the draft stays
    EXPECT_EQ(chat.draft, "for three");
    // nullopt stands for the public conversation, the one the Chat starts in. Leaving 3 stores
    // "for three", which comes back at the last switch.
    chat.switch_conversation(std::nullopt);
    EXPECT_EQ(chat.draft, "for everyone");
    chat.draft.clear();
    chat.switch_conversation(3);
    EXPECT_EQ(chat.draft, "for three");
    EXPECT_FALSE(chat.drafts.count(std::nullopt));  // an empty draft leaves nothing stored
}

TEST_F(ChatState, DeleteMessageRemovesEveryEntryOfTheIdOnly) {
    chat.push_entry(message("a", "one", 4), false);
    chat.push_entry(message("a", "two", 5), false);
    chat.push_entry(message("a", "again", 4), false);
    // The pushes above set the flag. Cleared here, it shows what delete_message does by itself:
    // nothing for an unknown id, set once something was removed.
    chat.unsaved = false;
    EXPECT_FALSE(chat.delete_message(99));
    EXPECT_FALSE(chat.unsaved);
    EXPECT_TRUE(chat.delete_message(4));
    ASSERT_EQ(chat.log.size(), 1u);
    EXPECT_EQ(chat.log[0].text, "two");
    EXPECT_TRUE(chat.unsaved);
}

TEST_F(ChatState, RestoredEntriesLoseTheirIds) {
    // An id kept from the saved log could equal that of a new message, and deleting the new one
    // would then take the old entry too.
    Chat restored(false, "k", 0, {message("a", "old", 12)}, fake.clock());
    ASSERT_EQ(restored.log.size(), 1u);
    EXPECT_FALSE(restored.log[0].id);
    // 0 is a real id, so it must come back as a filled optional. UNKNOWN_ID is the value that
    // gives an empty one.
    EXPECT_EQ(restored.own_id(), std::optional<std::uint64_t>(0));
    Chat listener(true, "k", chat::UNKNOWN_ID, {}, fake.clock());
    EXPECT_FALSE(listener.own_id());
}

TEST_F(ChatState, ClearPublicKeepsPrivateEntriesAndEraseKeepsItsNotes) {
    ChatEntry pm = message("b", "psst");
    pm.with.emplace(9, "b");
    chat.push_entry(message("a", "hi"), false);
    chat.push_entry(pm, false);
    // Adds a note to the conversation with 9, without a nick. clear_public takes "hi" and leaves
    // two entries; erase_private then takes the message from "b" and leaves this note.
    chat.add_message(std::pair<std::uint64_t, std::string>(9, ""), "a note in there");
    chat.clear_public();
    ASSERT_EQ(chat.log.size(), 2u);
    chat.erase_private("b");
    ASSERT_EQ(chat.log.size(), 1u);
    EXPECT_EQ(chat.log[0].text, "a note in there");
}

TEST_F(ChatState, RosterNotesJoinsRenamesAndLeavesAfterTheFirstList) {
    Person a{1, "ann", 0, {}, false, false};
    Person b{2, "bob", 0, {}, false, false};
    Person me{5, "me", 0, {}, false, false};
    // The first list has nothing to be compared with, so the people in it are not reported as
    // joining.
    EXPECT_TRUE(chat.apply_roster({a, me}).empty());
    EXPECT_TRUE(chat.log.empty());
    chat.push_entry(picture_entry(1, 16), true);
    Person renamed = b;
    // Ann is missing, Bob and the bot are new. The bot gets a note in the log but is not among the
    // returned names. Ann's picture entry becomes a note where it stood, and the joins are noted
    // before the leave.
    const auto joined = chat.apply_roster({me, b, Person{ks_stream::chat::BOT_ID, "Bot", 0, {}, false, false}});
    EXPECT_EQ(joined, std::vector<std::string>{"bob"});
    std::vector<std::string> texts;
    for (const auto& e : chat.log) texts.push_back(e.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"ann left: their picture went with them.", "bob joined",
                                               "Bot joined", "ann left"}));
    renamed.nick = "robert";
    // Id 2 is matched with another nick, which makes a rename and not a leave and a join. The bot
    // is missing from this list, so its leave is the last note, after the rename.
    chat.apply_roster({me, renamed});
    EXPECT_EQ(chat.log[chat.log.size() - 2].text, "bob is now robert");
    EXPECT_EQ(chat.log.back().kind, chat::NoteKind::Left);
}

class ChatPictureParts : public ChatState {
  protected:
    void SetUp() override {
        // Parts from an id that is not in this list are ignored, so the sender must be here before
        // the first part. The entry's nick and avatar also come from here.
        chat.people = {Person{7, "sender", 3, {}, false, false}};
        chat.spawn_picture = [this](std::uint64_t sender, std::vector<std::uint8_t> bytes) {
            // Recorded before the refusal, so a test can tell a refused picture from one that
            // never reached the decoder.
            senders.push_back(sender);
            spawned.push_back(std::move(bytes));
            if (refuse) return pictures::PictureHandle{};
            return std::make_shared<pictures::ChatPicture>(pictures::SHOWN_SIDE);
        };
    }
    // Hands over one part as if already opened. n counts from 0, and the sender together with id
    // tells which picture it belongs to.
    void part(std::uint16_t n, std::uint16_t parts, std::string data, std::uint64_t from = 7,
              std::uint32_t id = 1) {
        chat.open_private(from, id, n, parts, std::move(data), "", false);
    }
    std::vector<std::vector<std::uint8_t>> spawned;
    std::vector<std::uint64_t> senders;
    bool refuse = false;
};

TEST_F(ChatPictureParts, APictureTheDecoderRefusesLeavesNoEntry) {
    const std::string text = ks_stream::base64_encode(std::string_view("picture bytes"));
    refuse = true;
    part(0, 1, text);
    EXPECT_EQ(senders, std::vector<std::uint64_t>{7});
    EXPECT_TRUE(chat.log.empty());
    EXPECT_EQ(chat.unread_count, 0u);
    refuse = false;
    part(0, 1, text, 7, 2);
    EXPECT_EQ(chat.log.size(), 1u);
}

TEST_F(ChatPictureParts, PartsInOrderMakeOnePicture) {
    const std::string text = ks_stream::base64_encode(std::string_view("picture bytes"));
    // The 13 bytes make 20 characters of base64, sent as 8 and 12. The decoder is called once,
    // with the whole picture.
    part(0, 2, text.substr(0, 8));
    part(1, 2, text.substr(8));
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(std::string(spawned[0].begin(), spawned[0].end()), "picture bytes");
    ASSERT_EQ(chat.log.size(), 1u);
    EXPECT_TRUE(chat.log[0].picture);
    EXPECT_EQ(chat.log[0].nick, "sender");
    EXPECT_EQ(chat.log[0].avatar, 3);
    EXPECT_EQ(chat.unread_count, 1u);
}

TEST_F(ChatPictureParts, AGapLeavesItUnfinishedAndItIsForgottenAfter60Seconds) {
    part(0, 3, "QUJD");
    part(2, 3, "QUJD");  // part 1 missing
    part(1, 3, "QUJD");  // in order now, but the gap dropped part 2
    EXPECT_TRUE(spawned.empty());
    ASSERT_EQ(chat.incoming.size(), 1u);
    // After 59 seconds the first picture is still held next to the second. One second later the
    // arrival of the third finds it 60 seconds old and drops it, while the second, 1 second old,
    // stays.
    fake.now += std::chrono::seconds(59);
    part(0, 2, "QUJD", 7, 2);
    EXPECT_EQ(chat.incoming.size(), 2u);
    fake.now += std::chrono::seconds(1);
    part(0, 2, "QUJD", 7, 3);
    EXPECT_EQ(chat.incoming.size(), 2u);  // the first is gone
    EXPECT_FALSE(chat.incoming.count({7, 1}));
}

TEST_F(ChatPictureParts, PartsPastTheLimitsAreIgnored) {
    part(0, 65, "QUJD");                        // 65 parts
    part(0, 1, std::string(12001, 'A'));        // a part of 12,001 characters
    part(0, 1, "QUJD", 5);                      // from the own id
    part(0, 1, "QUJD", 8);                      // from nobody in the chat
    EXPECT_TRUE(chat.incoming.empty());
    EXPECT_TRUE(spawned.empty());
    // Uses the sender and id of the refused part above, so a refusal doesn't block a later part.
    part(0, 1, std::string(12000, 'A'));  // exactly 12,000 characters is taken
    EXPECT_EQ(spawned.size(), 1u);
}

TEST(ChatPrivate, ASealedMessageOpensOnceAndFarTimesAreRefused) {
    FakeClock fake;
    Chat host(false, "k", 0, {}, fake.clock());
    Chat guest(true, "k", 9, {}, fake.clock());
    const Person host_person{0, "host", 1, host.keyring.public_key_text(), false, false};
    const Person guest_person{9, "guest", 2, guest.keyring.public_key_text(), false, false};
    // The guest must be listed with its public key before its message can be opened. The seal
    // itself uses the guest's keyring and the host's public key.
    host.people = {guest_person};
    auto sealed = ks_stream::e2e::seal_private(guest.keyring, host_person, "hello host", fake.wall);
    ASSERT_TRUE(sealed);
    host.receive_private(9, sealed->iv, sealed->data);
    host.receive_private(9, sealed->iv, sealed->data);  // a repeat is dropped
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_EQ(host.log[0].text, "hello host");
    ASSERT_TRUE(host.log[0].with);
    EXPECT_EQ(host.log[0].with->first, 9u);
    // Sealed just as correctly, but stamped 25 hours (90,000,000 ms) before the host's clock, so
    // its time alone keeps it out of the log.
    auto far = ks_stream::e2e::seal_private(guest.keyring, host_person, "late",
                                            fake.wall - 25ull * 3600 * 1000);
    host.receive_private(9, far->iv, far->data);
    EXPECT_EQ(host.log.size(), 1u);
}

}  // namespace
