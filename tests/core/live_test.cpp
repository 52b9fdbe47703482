/*
 * Checks how MIDI input ports get their numbers and keys, and how incoming messages end up in the
 * controller tables. A message goes to record_controller as raw bytes with a port number, and the
 * tests then read the atomic records it changed. Most tests build their own PortNumbering or
 * ControllerTables and so start from nothing. Those named ProcessWide use state that lives as long
 * as the process, so they keep to names and a port that no other test here uses.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/captured_log.hpp"
#include "core/live.hpp"
#include "core/logging.hpp"

using namespace ks_core::live;
using ks_test::CapturedLog;

namespace {

// Goes on one character after each match, so overlapping matches count too: "aa" is found twice in
// "aaa".
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Takes ints so that a status byte such as 0xE0 can be written without a cast; a number above 255
// would keep only its low eight bits.
std::vector<std::uint8_t> bytes(std::initializer_list<int> v) {
    std::vector<std::uint8_t> out;
    for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

}  // namespace

TEST(LivePorts, NumbersInOrderOfFirstRequest) {
    PortNumbering numbering;
    EXPECT_EQ(numbering.id("Keys"), 1);
    EXPECT_EQ(numbering.id("Pads"), 2);
    EXPECT_EQ(numbering.id("Keys"), 1);
    EXPECT_EQ(numbering.id("keys"), 3);  // byte for byte, case-sensitive
    // An empty name is a name like the others and takes the next number, here 4, not the 0 that
    // stands for a name without a number.
    EXPECT_EQ(numbering.id(""), 4);
}

TEST(LivePorts, NamesBeyondTheFirst253GetZeroAndAWarningEachTime) {
    CapturedLog log;
    PortNumbering numbering;
    // Fills the numbering exactly to its limit, 1 to 253, so the next new name is the first
    // without a number.
    for (int i = 1; i <= 253; ++i) ASSERT_EQ(numbering.id("port " + std::to_string(i)), i);
    EXPECT_EQ(numbering.id("late port"), 0);
    EXPECT_EQ(numbering.id("late port"), 0);
    EXPECT_EQ(numbering.id("port 1"), 1);
    EXPECT_EQ(numbering.id("port 253"), 253);
    const std::string text = log.text();
    // Two warnings in all: one for each request of the late port, and none for "port 1" and "port
    // 253", which keep their numbers after the limit is reached.
    EXPECT_EQ(count(text, "MIDI input"), 2u) << text;
    EXPECT_EQ(count(text,
                    "WARN ks_core::live: MIDI input late port: more than 253 ports this run, so "
                    "no instrument can be given it alone\n"),
              2u)
        << text;
}

TEST(LivePorts, ProcessWideNumbering) {
    const std::uint8_t first = input_port_id("LivePorts.ProcessWideNumbering A");
    const std::uint8_t second = input_port_id("LivePorts.ProcessWideNumbering B");
    // The exact numbers depend on what else asked for ports earlier in this process, so only being
    // nonzero, distinct and stable can be checked.
    EXPECT_NE(first, 0);
    EXPECT_NE(second, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(input_port_id("LivePorts.ProcessWideNumbering A"), first);
}

TEST(LivePorts, PortKeys) {
    struct Case {
        const char* name;
        std::uint64_t key;
    };
    // Keys depend on the name's bytes alone and are fixed to exact values, so a change to the hash
    // shows here. They are all odd, and therefore none is zero.
    const Case cases[] = {
        {"", 0x30406ea523c53defull},
        {"abc", 0xef09e0f4895a251dull},
        {"Port A", 0xbe4af0f5eb780981ull},
        {"port A", 0x3da6980ddb780799ull},  // the hash is even: its low bit is set
        {"Launchkey MK3 MIDI 1", 0x0543298c03083015ull},
        {"USB MIDI Interface:0", 0x1ee1623aecc6d833ull},
    };
    for (const Case& c : cases) EXPECT_EQ(port_key(c.name), c.key) << c.name;
}

TEST(LiveControllers, RecordingTable) {
    enum Field { MOD, PRESSURE, BEND, TIMBRE, NONE };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> message;
        std::uint8_t port;
        bool recorded;
        Field field;
        float value;
    };
    // A bend has 14 bits, low byte first: 127 + 127 * 128 = 16383, and (16383 - 8192) / 8192 =
    // 8191/8192, so the top stays just under 1 while the bottom is exactly -1. Missing data bytes
    // count as 0. Controller numbers lose their high bit, which makes 0x81 controller 1, the
    // modulation.
    const Case cases[] = {
        {"bend centre", bytes({0xE0, 0, 64}), 1, true, BEND, 0.0f},
        {"bend bottom", bytes({0xE0, 0, 0}), 1, true, BEND, -1.0f},
        {"bend top", bytes({0xE0, 127, 127}), 1, true, BEND, 8191.0f / 8192.0f},
        {"bend with the MSB missing", bytes({0xE0, 16}), 1, true, BEND, (16 - 8192) / 8192.0f},
        {"modulation", bytes({0xB2, 1, 127}), 2, true, MOD, 1.0f},
        {"controller number modulo 128", bytes({0xB2, 0x81, 0x3F}), 2, true, MOD, 63 / 127.0f},
        {"timbre", bytes({0xB0, 74, 64}), 7, true, TIMBRE, 64 / 127.0f},
        {"channel pressure", bytes({0xD5, 100}), 9, true, PRESSURE, 100 / 127.0f},
        {"channel pressure without data", bytes({0xD5}), 9, true, PRESSURE, 0.0f},
        {"volume not recorded", bytes({0xB0, 7, 100}), 1, false, NONE, 0},
        {"program change", bytes({0xC0, 5}), 1, false, NONE, 0},
        {"note on", bytes({0x90, 60, 100}), 1, false, NONE, 0},
        {"clock", bytes({0xF8}), 1, false, NONE, 0},
        {"sysex", bytes({0xF0, 1, 0xF7}), 1, false, NONE, 0},
        {"empty", bytes({}), 1, false, NONE, 0},
        {"bend on port 0", bytes({0xE3, 0, 0}), 0, true, BEND, -1.0f},
    };
    // Returns a reference because an atomic cannot be copied. The default branch serves TIMBRE;
    // rows with NONE leave the loop before this is called.
    auto field = [](ControllerRecord& r, Field f) -> std::atomic<float>& {
        switch (f) {
            case MOD:
                return r.modulation;
            case PRESSURE:
                return r.pressure;
            case BEND:
                return r.bend;
            default:
                return r.timbre;
        }
    };
    auto all_zero = [](const ControllerTables& t) {
        for (const auto& port : t.per_port)
            for (const auto& r : port)
                if (r.modulation.load() != 0 || r.pressure.load() != 0 || r.bend.load() != 0 ||
                    r.timbre.load() != 0)
                    return false;
        for (const auto& r : t.any_port)
            if (r.modulation.load() != 0 || r.pressure.load() != 0 || r.bend.load() != 0 ||
                r.timbre.load() != 0)
                return false;
        return true;
    };
    for (const Case& c : cases) {
        // New tables for each row, so that a value left by an earlier row cannot make a later one
        // pass.
        auto tables = std::make_unique<ControllerTables>();
        EXPECT_EQ(record_controller(*tables, c.message, c.port), c.recorded) << c.what;
        if (c.field == NONE) {
            EXPECT_TRUE(all_zero(*tables)) << c.what;
            continue;
        }
        // One message writes four records, and the two tables are indexed differently. In
        // per_port, index 0 holds the latest of any channel and channels start at 1; in any_port,
        // channels start at 0 and index 16 is the latest. So 0xB2 on port 2 writes per_port[2][3],
        // per_port[2][0], any_port[2] and any_port[16].
        const unsigned channel = c.message[0] & 0x0F;
        EXPECT_FLOAT_EQ(field(tables->per_port[c.port][channel + 1], c.field).load(), c.value)
            << c.what;
        EXPECT_FLOAT_EQ(field(tables->per_port[c.port][0], c.field).load(), c.value) << c.what;
        EXPECT_FLOAT_EQ(field(tables->any_port[channel], c.field).load(), c.value) << c.what;
        EXPECT_FLOAT_EQ(field(tables->any_port[16], c.field).load(), c.value) << c.what;
    }
}

TEST(LiveControllers, OnlyTheRecordsOfTheMessageChange) {
    auto t = std::make_unique<ControllerTables>();
    ASSERT_TRUE(record_controller(*t, bytes({0xBF, 1, 127}), 3));  // channel 15, port 3
    int changed = 0;
    for (int p = 0; p < 256; ++p)
        for (int r = 0; r < 17; ++r)
            if (t->per_port[p][r].modulation.load() != 0) ++changed;
    // Counted over all 256 ports and 17 records: the channel's own record and the port's latest,
    // nothing else.
    EXPECT_EQ(changed, 2);
    EXPECT_EQ(t->per_port[3][16].modulation.load(), 1.0f);
    EXPECT_EQ(t->per_port[3][0].modulation.load(), 1.0f);
    for (int r = 0; r < 17; ++r) {
        EXPECT_EQ(t->any_port[r].modulation.load(), (r == 15 || r == 16) ? 1.0f : 0.0f) << r;
    }
    // A later message on another channel overwrites the field-by-field "latest" records only.
    ASSERT_TRUE(record_controller(*t, bytes({0xB0, 1, 0}), 3));
    // 0xB0 is channel 0, so the records of channel 15 keep their 1 while the two shared by all
    // channels, per_port[3][0] and any_port[16], drop to 0.
    EXPECT_EQ(t->per_port[3][16].modulation.load(), 1.0f);
    EXPECT_EQ(t->per_port[3][0].modulation.load(), 0.0f);
    EXPECT_EQ(t->any_port[15].modulation.load(), 1.0f);
    EXPECT_EQ(t->any_port[16].modulation.load(), 0.0f);
}

TEST(LiveControllers, Port255StaysOutOfTheAnyPortState) {
    auto t = std::make_unique<ControllerTables>();
    ASSERT_TRUE(record_controller(*t, bytes({0xE1, 0, 0}), 255));
    ASSERT_TRUE(record_controller(*t, bytes({0xA1, 60, 127}), 255));
    // Port 255 still fills its own records, channel 1 at index 2 and the latest at 0; only the
    // shared any_port tables are passed over, for bend and key pressure alike.
    EXPECT_EQ(t->per_port[255][2].bend.load(), -1.0f);
    EXPECT_EQ(t->per_port[255][0].bend.load(), -1.0f);
    EXPECT_EQ(t->per_port_key_pressure[255][60].load(), 1.0f);
    EXPECT_EQ(t->any_port[1].bend.load(), 0.0f);
    EXPECT_EQ(t->any_port[16].bend.load(), 0.0f);
    EXPECT_EQ(t->any_port_key_pressure[60].load(), 0.0f);
}

TEST(LiveControllers, KeyPressure) {
    auto t = std::make_unique<ControllerTables>();
    // 0xBC is 188, and 188 - 128 = 60; 0x40 is 64, hence 64/127.
    ASSERT_TRUE(record_controller(*t, bytes({0xA4, 0xBC, 0x40}), 12));  // key 60 after modulo
    EXPECT_FLOAT_EQ(t->per_port_key_pressure[12][60].load(), 64 / 127.0f);
    EXPECT_FLOAT_EQ(t->any_port_key_pressure[60].load(), 64 / 127.0f);
    EXPECT_EQ(t->per_port[12][0].pressure.load(), 0.0f);    // not a channel pressure
    ASSERT_TRUE(record_controller(*t, bytes({0xA4}), 12));  // both data bytes missing: key 0, 0
    EXPECT_EQ(t->per_port_key_pressure[12][0].load(), 0.0f);
}

TEST(LiveControllers, ProcessWideTables) {
    // The overload without tables writes to the ones controller_tables() returns. Channel 6 lands
    // at index 7.
    ASSERT_TRUE(record_controller(bytes({0xB6, 74, 127}), 201));
    EXPECT_EQ(controller_tables().per_port[201][7].timbre.load(std::memory_order_relaxed), 1.0f);
    EXPECT_EQ(controller_tables().per_port[201][0].timbre.load(std::memory_order_relaxed), 1.0f);
}
