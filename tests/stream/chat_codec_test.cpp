/*
 * Holds the chat codec to literal JSON texts in both directions, so a change in what goes over the
 * wire fails a comparison. The tests are mainly tables of pairs run through one loop: the writing
 * tables encode, decode and encode again, while the reading and refusal tables go from text to
 * message alone. Further tables give inputs and expected results for the text helpers that clean a
 * line or a name, balance bidirectional controls and check the shape of a sealed payload. The
 * tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream/chat/messages.hpp"

namespace {

using namespace ks_stream::chat;

// ---- Up ----

TEST(ChatCodecUp, WritesTagFirstAndFieldsInOrder) {
    const std::pair<Up, const char*> cases[] = {
        {up::Adult{}, R"({"t":"adult"})"},
        {up::Hello{"Ann", 3, "", false}, R"({"t":"hello","nick":"Ann","avatar":3,"key":""})"},
        {up::Hello{"Ann", 3, "K", true},
         R"({"t":"hello","nick":"Ann","avatar":3,"key":"K","mic":true})"},
        {up::Voice{false}, R"({"t":"voice","on":false})"},
        {up::Say{"a\"b\\c\n\x01\x7f\xC3\xA9"},
         "{\"t\":\"say\",\"text\":\"a\\\"b\\\\c\\n\\u0001\x7f\xC3\xA9\"}"},
        {up::Pm{18446744073709551615ull, "iv", "da"},
         R"({"t":"pm","to":18446744073709551615,"iv":"iv","data":"da"})"},
        {up::Unpm{5}, R"({"t":"unpm","to":5})"},
        {up::Img{1, 0, 2, "QQ==", std::nullopt, ""},
         R"({"t":"img","id":1,"part":0,"parts":2,"data":"QQ=="})"},
        {up::Img{1, 1, 2, "QQ==", 7, "IV"},
         R"({"t":"img","id":1,"part":1,"parts":2,"data":"QQ==","to":7,"iv":"IV"})"},
        {up::Shares{}, R"({"t":"shares"})"},
        {up::Get{4294967295u}, R"({"t":"get","id":4294967295})"},
    };
    for (const auto& [message, text] : cases) {
        // Both directions are compared with the literal, then the decoded value is encoded once
        // more. A field lost on the way back would show in the comparison of values or in the
        // second text.
        EXPECT_EQ(encode_up(message), text);
        const auto back = decode_up(text);
        // An ASSERT, because the next lines dereference the result; a failure ends the whole test,
        // so the rows after it are not tried.
        ASSERT_TRUE(back) << text << ": " << back.error().display();
        EXPECT_EQ(*back, message) << text;
        EXPECT_EQ(encode_up(*back), text);
    }
}

TEST(ChatCodecUp, ReadsWhatTheConventionsAllow) {
    const std::pair<const char*, Up> cases[] = {
        {R"({"text":"hi","t":"say"})", up::Say{"hi"}},
        {R"({"t":"say","text":"hi","extra":[1,{"a":null}],"extra":2})", up::Say{"hi"}},
        {R"({"t":"hello","nick":"Bo"})", up::Hello{"Bo", 0, "", false}},
        {R"({"t":"img","id":1,"part":0,"parts":1,"data":"x","to":null})",
         up::Img{1, 0, 1, "x", std::nullopt, ""}},
        {R"(["say","hi"])", up::Say{"hi"}},
        {R"(["img",1,0,1,"x"])", up::Img{1, 0, 1, "x", std::nullopt, ""}},
        {" {\"t\":\"adult\"} \r\n\t", up::Adult{}},
        {R"({"t":"say","text":"\u00e9\ud83d\ude00"})", up::Say{"\xC3\xA9\xF0\x9F\x98\x80"}},
    };
    for (const auto& [text, message] : cases) {
        const auto read = decode_up(text);
        ASSERT_TRUE(read) << text << ": " << read.error().display();
        EXPECT_EQ(*read, message) << text;
    }
}

// Numbers are tried just past their range: 256 for an avatar, 4294967296 and -1 for an id. A known
// field given twice is refused, although the table above accepts a repeated unknown one, so the
// decoder has to tell the two apart.
TEST(ChatCodecUp, RefusesEveryBreachOfTheConventions) {
    for (const char* text : {
             R"({"t":"Say","text":"hi"})",                 // tags are case-sensitive
             R"({"t":"ping"})",                            // unknown tag
             R"({"text":"hi"})",                           // no tag
             R"({"t":"say","t":"say","text":"hi"})",       // a second "t"
             R"({"t":3})",                                 // a tag that isn't a text
             R"({"t":"say"})",                             // say without text
             R"({"t":"pm","to":1,"data":"x"})",            // pm without iv
             R"({"t":"img","id":1,"part":0,"data":"x"})",  // img without parts
             R"({"t":"get","id":-1})",
             R"({"t":"get","id":4294967296})",
             R"({"t":"hello","nick":"a","avatar":3.0})",  // a fraction, even .0
             R"({"t":"hello","nick":"a","avatar":3e0})",  // an exponent
             R"({"t":"hello","nick":"a","avatar":256})",
             R"({"t":"hello","nick":"a","nick":"b"})",  // a field twice
             R"({"t":"voice","on":1})",
             R"({"t":"voice","on":"true"})",
             R"({"t":"say","text":null})",  // null only where allowed
             R"({"t":"pm","to":null,"iv":"a","data":"b"})",
             R"({"t":"say","text":"hi"} x)",  // trailing text
             R"({"t":"say","text":"hi"}{"t":"adult"})",
             R"(["say","hi","more"])",  // too many elements
             R"(["say"])",
             R"([])",
             R"("say")",
             R"({"t":"say","text":"hi",})",
             "",
         }) {
        EXPECT_FALSE(decode_up(text)) << text;
    }
}

TEST(ChatCodecUp, DropsMessagesOverTheSizeLimit) {
    const std::string head = R"({"t":"say","text":")";
    const std::string tail = "\"}";
    // The limit covers the whole text, not the text field alone. With 19 bytes before the letters
    // and 2 after them, 16,363 letters make exactly 16,384 bytes, which is still read.
    const std::string fits =
        head + std::string(MAX_MESSAGE_BYTES - head.size() - tail.size(), 'a') + tail;
    // Pins the constant itself: the strings are built from MAX_MESSAGE_BYTES and would follow a
    // new value without failing.
    ASSERT_EQ(fits.size(), 16384u);
    EXPECT_TRUE(decode_up(fits));
    const std::string over =
        head + std::string(MAX_MESSAGE_BYTES + 1 - head.size() - tail.size(), 'a') + tail;
    EXPECT_FALSE(decode_up(over));
    // Blanks after a message are allowed, so it is the length alone that refuses this one: 13
    // bytes of message and 16,384 spaces.
    EXPECT_FALSE(decode_down(R"({"t":"clear"})" + std::string(MAX_MESSAGE_BYTES, ' ')));
}

// ---- Down ----

Person host_person() {
    // In order: id, nick, avatar, key, mic, voice. The codec carries the key as plain text and
    // doesn't judge it; the roster rows below pass with a key of one letter.
    return {0, "Host", 48, std::string(88, 'A'), false, false};
}

TEST(ChatCodecDown, WritesEveryVariantAndReadsItBack) {
    // In order: id, from, nick, avatar, host, text, at, bot. The two messages differ in the flag
    // at the end, because bot is written only when true while host is written even when false.
    const Message listener_msg{12, 5, "Ann", 3, false, "hello", 1700000000000ull, false};
    const Message bot_msg{13, BOT_ID, "KestruneBot", 1, false, "hi", 1700000000001ull, true};
    // An empty list is written as [] and an empty name or data as "", so a reader can rely on
    // those fields. The flags mic, voice and private, and a picture's iv, are left out when false
    // or empty.
    const std::pair<Down, const char*> cases[] = {
        {down::Welcome{5, false, 0, host_person()},
         R"({"t":"welcome","you":5,"chat":false,"slow":0,"host":{"id":0,"nick":"Host","avatar":48,"key":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}})"},
        {down::Age{}, R"({"t":"age"})"},
        {down::Roster{}, R"({"t":"roster","people":[]})"},
        {down::Roster{{{0, "Host", 0, "", false, false}, {7, "Bo", 2, "k", true, true}}},
         R"({"t":"roster","people":[{"id":0,"nick":"Host","avatar":0,"key":""},{"id":7,"nick":"Bo","avatar":2,"key":"k","mic":true,"voice":true}]})"},
        {down::Avatars{64}, R"({"t":"avatars","count":64})"},
        {down::Avatar{50, "QUJD"}, R"({"t":"avatar","n":50,"data":"QUJD"})"},
        {down::Img{5, 1, 0, 1, "QQ==", "", false},
         R"({"t":"img","from":5,"id":1,"part":0,"parts":1,"data":"QQ=="})"},
        {down::Img{0, 2, 1, 3, "QQ==", "IV", true},
         R"({"t":"img","from":0,"id":2,"part":1,"parts":3,"data":"QQ==","iv":"IV","private":true})"},
        {down::Msg{listener_msg},
         R"({"t":"msg","id":12,"from":5,"nick":"Ann","avatar":3,"host":false,"text":"hello","at":1700000000000})"},
        {down::Msg{bot_msg},
         R"({"t":"msg","id":13,"from":2147483646,"nick":"KestruneBot","avatar":1,"host":false,"text":"hi","at":1700000000001,"bot":true})"},
        {down::Pm{0, "iv", "data"}, R"({"t":"pm","from":0,"iv":"iv","data":"data"})"},
        {down::Delete{5}, R"({"t":"delete","id":5})"},
        {down::Clear{}, R"({"t":"clear"})"},
        {down::Unpm{9}, R"({"t":"unpm","from":9})"},
        {down::Slow{3}, R"({"t":"slow","wait":3})"},
        {down::Shares{{{1, "a.flac", 11001}, {2, "", 0}}},
         R"({"t":"shares","list":[{"id":1,"name":"a.flac","size":11001},{"id":2,"name":"","size":0}]})"},
        {down::File{1, 0, 1, ""}, R"({"t":"file","id":1,"part":0,"parts":1,"data":""})"},
        {down::Voice{true}, R"({"t":"voice","on":true})"},
        {down::Bye{"removed"}, R"({"t":"bye","reason":"removed"})"},
    };
    for (const auto& [message, text] : cases) {
        EXPECT_EQ(encode_down(message), text);
        // read_down gives the reason for a refusal, which the next line prints; the tests that
        // need no reason call decode_down.
        const auto back = read_down(text);
        ASSERT_TRUE(back) << text << ": " << back.error().display();
        EXPECT_EQ(*back, message) << text;
        EXPECT_EQ(encode_down(*back), text);
    }
    EXPECT_EQ(std::string(R"({"t":"clear"})").size(), 13u);
}

TEST(ChatCodecDown, ReadsTheEdgeCasesItMust) {
    // A msg without host and bot reads both as false, and a person needs nothing but a nick: id,
    // avatar and key fall back to 0, 0 and "". People in a roster may be objects or arrays, mixed
    // in one list, and an array may stop after the nick.
    const std::pair<const char*, Down> cases[] = {
        {R"({"t":"clear","x":1})", down::Clear{}},
        {R"({"id":5,"t":"delete"})", down::Delete{5}},
        {R"({"t":"clear","x":1,"x":2})", down::Clear{}},
        {R"({"t":"img","from":1,"id":2,"part":0,"parts":1,"data":"x"})",
         down::Img{1, 2, 0, 1, "x", "", false}},
        {R"({"t":"msg","id":1,"from":2,"nick":"n","avatar":3,"text":"x","at":4})",
         down::Msg{{1, 2, "n", 3, false, "x", 4, false}}},
        {R"({"t":"roster","people":[{"nick":"n"}]})",
         down::Roster{{{0, "n", 0, "", false, false}}}},
        {R"({"t":"slow","wait":4294967295})", down::Slow{4294967295u}},
        {"{\"t\":\"clear\"}  \n", down::Clear{}},
        {R"(["delete",5])", down::Delete{5}},
        {R"(["roster",[[3,"n"],{"nick":"m","id":4}]])",
         down::Roster{{{3, "n", 0, "", false, false}, {4, "m", 0, "", false, false}}}},
        {R"(["msg",1,2,"n",3,true,"x",4])", down::Msg{{1, 2, "n", 3, true, "x", 4, false}}},
    };
    for (const auto& [text, message] : cases) {
        const auto read = read_down(text);
        ASSERT_TRUE(read) << text << ": " << read.error().display();
        EXPECT_EQ(*read, message) << text;
    }
}

// A fault inside a list refuses the whole message: one person without a nick, or with a seventh
// element, leaves no shortened roster. An iv of null is refused here, although a picture sent up
// may have a to of null.
TEST(ChatCodecDown, GivesNothingForWhatItMustRefuse) {
    for (const char* text : {
             R"({"t":"clear","t":"clear"})",
             R"({"t":3})",
             R"({"t":"Clear"})",
             R"({"t":"ping"})",
             R"({"x":1})",
             R"({"t":"delete","id":5,"id":6})",
             R"({"t":"msg","id":1,"from":2,"nick":"n","text":"x","at":4})",  // no avatar
             R"({"t":"roster","people":[{"id":1}]})",  // a person without nick
             R"({"t":"roster","people":[{"nick":"a"},{"nick":"b","nick":"c"}]})",
             R"({"t":"shares","list":[{"id":1,"name":"a"}]})",  // a share without size
             R"({"t":"slow","wait":-1})",
             R"({"t":"slow","wait":4294967296})",
             R"({"t":"slow","wait":2.0})",
             R"({"t":"slow","wait":2e0})",
             R"({"t":"slow","wait":"2"})",
             R"({"t":"img","from":1,"id":2,"part":0,"parts":1,"data":"x","iv":null})",
             R"({"t":"welcome","you":1,"chat":true,"slow":0})",
             R"({"t":"welcome","you":1,"chat":true,"slow":0,"host":null})",
             R"({"t":"avatar","n":256,"data":""})",
             R"({"t":"clear"}{"t":"clear"})",
             R"({"t":"clear"} x)",
             R"(["delete"])",
             R"(["delete",5,6])",
             R"(["roster",[[3]]])",
             R"(["roster",[[3,"n",0,"",false,false,1]]])",
             R"(null)",
         }) {
        EXPECT_FALSE(decode_down(text)) << text;
    }
}

TEST(ChatCodecDown, AFileOfElevenThousandBytesAndOneIsTwoParts) {
    // The second part of an 11,001-byte file holds one byte: four characters.
    const auto read = decode_down(R"({"t":"file","id":3,"part":1,"parts":2,"data":"QQ=="})");
    // Decoding a message leaves data in base64, so the size below is that of the text, two
    // characters and two of padding, not that of the byte.
    ASSERT_TRUE(read);
    EXPECT_EQ(std::get<down::File>(*read).data.size(), 4u);
}

// ---- Private, clean_line, is_sealed ----

TEST(ChatCodecPrivate, WritesTextThenAtAndReadsTheOtherForms) {
    EXPECT_EQ(encode_private({"hi \"you\"", 1700000000000ull}),
              R"({"text":"hi \"you\"","at":1700000000000})");
    // A refusal is an empty optional, so accepted and refused texts fit one table and one
    // comparison. The form follows the same conventions as the messages but has no tag: the array
    // holds just the text and the time.
    const std::pair<const char*, std::optional<Private>> cases[] = {
        {R"({"text":"a","at":5})", Private{"a", 5}},
        {R"({"at":5,"x":[1],"text":"a"})", Private{"a", 5}},
        {R"(["a",5])", Private{"a", 5}},
        {" {\"text\":\"a\",\"at\":5}\n", Private{"a", 5}},
        {R"({"text":"a"})", std::nullopt},
        {R"({"text":"a","at":5,"at":6})", std::nullopt},
        {R"({"text":"a","at":5.0})", std::nullopt},
        {R"(["a",5,6])", std::nullopt},
        {R"({"text":"a","at":5} 1)", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(decode_private(text), expected) << text;
}

TEST(ChatCleanLine, MakesOneLineOfAtMostTheGivenCharacters) {
    // A control character turns into a space before the ends are trimmed, so the newline, tab,
    // 0x7f and U+0085 of the second row each leave one space between the letters. A byte that is
    // no UTF-8 becomes U+FFFD. Literals are split after an escape such as \x7f because a following
    // d would be read as another hex digit.
    const std::tuple<std::string, std::size_t, std::string> cases[] = {
        {"  hello  ", 500, "hello"},
        {"a\nb\tc\x7f"
         "d\xC2\x85"
         "e",
         500, "a b c d e"},
        {"\x01\x02 x \x1f", 500, "x"},
        {"\xC2\xA0 x \xE3\x80\x80", 500, "x"},  // Unicode white space trimmed too
        {std::string(600, 'z'), 500, std::string(500, 'z')},
        {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},  // characters, not bytes
        {"ab\xFF"
         "c",
         500,
         "ab\xEF\xBF\xBD"
         "c"},
        {"   ", 24, ""},
    };
    for (const auto& [in, max, out] : cases) EXPECT_EQ(clean_line(in, max), out) << in;
}

// U+202A LRE, U+202B RLE, U+202C PDF, U+202D LRO, U+202E RLO; U+2066 LRI,
// U+2067 RLI, U+2068 FSI, U+2069 PDI.
#define LRE "\u202A"
// Macros and not constants, because the tables rely on adjacent string literals joining into one,
// which named variables wouldn't do.
#define RLE "\u202B"
#define PDF "\u202C"
#define LRO "\u202D"
#define RLO "\u202E"
#define LRI "\u2066"
#define RLI "\u2067"
#define FSI "\u2068"
#define PDI "\u2069"

TEST(ChatCleanName, DropsTheBidirectionalControlsThenCleansTheLine) {
    // Removal has to come before the cut: counted first, the control ahead of the 30 letters would
    // leave 23 of them instead of 24. In the file name, the override would make calf.exe read as
    // exe.flac. The row of two bytes holds the beginning of a three-byte control, and each byte
    // becomes its own U+FFFD.
    const std::tuple<std::string, std::size_t, std::string> cases[] = {
        {RLO "TSOH", 24, "TSOH"},  // would read as "HOST"
        {"Ann" LRE RLE PDF LRO RLO LRI RLI FSI PDI, 24, "Ann"},
        {" " RLO " Bo\n", 24, "Bo"},  // trimmed once they are gone
        {"\u200F\u061C"
         "Ali",
         24,
         "\u200F\u061C"
         "Ali"},  // marks are kept: they override nothing
        {RLO + std::string(30, 'x'), 24, std::string(24, 'x')},  // counted once they are gone
        {"Friday mix" RLO "calf.exe", 160, "Friday mixcalf.exe"},
        {"\xE2\x80", 24, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a control cut short is no control
        {"caf\xC3\xA9 \xE2\x82\xAC", 24, "caf\xC3\xA9 \xE2\x82\xAC"},
    };
    for (const auto& [in, max, out] : cases) EXPECT_EQ(clean_name(in, max), out) << in;
}

TEST(ChatIsolateText, KeepsTheControlsOfAMessageInsideOneIsolate) {
    // Text without controls comes back as it is; with any, even a stray closer that is then
    // dropped, it is wrapped in FSI and PDI. What is still open at the end is closed innermost
    // first: in the row beginning with RLE, the PDF inside the isolate is dropped, then PDI closes
    // the LRI, PDF the RLE and the last PDI the wrapper.
    const std::pair<std::string, std::string> cases[] = {
        {"plain text", "plain text"},                // nothing to isolate
        {RLO "gnp.exe", FSI RLO "gnp.exe" PDF PDI},  // an override closed at its end
        {"a" RLI "b", FSI "a" RLI "b" PDI PDI},      // an isolate closed too
        {"a" PDF "b" PDI "c", FSI "abc" PDI},        // closers without an opener go
        {LRI "a" RLE "b" PDI "c",
         FSI LRI "a" RLE "b" PDI "c" PDI},  // a PDI closes what its isolate opened
        {RLE "a" LRI "b" PDF "c",
         FSI RLE "a" LRI "bc" PDI PDF PDI},                  // a PDF can't reach out of an isolate
        {FSI "a" RLO "b" PDF PDI, FSI "a" RLO "b" PDF PDI},  // isolated already
        {FSI "a" PDI "b" LRI "c" PDI, FSI FSI "a" PDI "b" LRI "c" PDI PDI},  // two side by side
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(isolate_text(in), out) << in;
        // A second pass must find the wrapper and add none. Looking at the first and last
        // character is not enough: the last row begins with FSI and ends with PDI, yet they belong
        // to two isolates and the text still needs its own.
        EXPECT_EQ(isolate_text(isolate_text(in)), isolate_text(in)) << "isolated once: " << in;
    }
}

#undef LRE
#undef RLE
#undef PDF
#undef LRO
#undef RLO
#undef LRI
#undef RLI
#undef FSI
#undef PDI

TEST(ChatIsSealed, ChecksTheOuterShapeOfASealedPayload) {
    const std::string iv = "AAAAAAAAAAAAAAAA";              // 12 bytes
    const std::string data17 = "AAAAAAAAAAAAAAAAAAAAAAA=";  // 17 bytes
    const std::string data16 = "AAAAAAAAAAAAAAAAAAAAAA==";  // 16 bytes
    // The nonce must be exactly 12 bytes and the data at least 17. The upper limit counts
    // characters: 4096 pass, and 4100, the next length base64 can have, doesn't.
    EXPECT_TRUE(is_sealed(iv, data17));
    EXPECT_FALSE(is_sealed(iv, data16));
    EXPECT_FALSE(is_sealed("AAAAAAAAAAAAAAA=", data17));      // 11 bytes
    EXPECT_FALSE(is_sealed("AAAAAAAAAAAAAAAAAA==", data17));  // 13 bytes
    EXPECT_FALSE(is_sealed(iv, "AA AA"));
    EXPECT_TRUE(is_sealed(iv, std::string(4096, 'A')));
    EXPECT_FALSE(is_sealed(iv, std::string(4100, 'A')));
}

}  // namespace
