// The sections audio, playback, dynamics, tags, eq, fx, stems, remote,
// updates, export, radio, dj, inputs and chat: what a text reads to on both
// routes (value: settings.toml; document: defaults.toml), what the clean-up
// after loading makes of it, and the exact error with its key path.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/settings/read_text.hpp"
#include "core/settings/sections/sections.hpp"
#include "core/settings/storage/storage.hpp"

namespace ks = ks_core::settings;
using ks::Route;

namespace {

using Check = std::function<void(const ks::Settings&)>;

// One text and what each route makes of it. An empty error reads.
struct Row {
    // Parsed afresh for each route. It also goes into the trace of a failing check, so a row is
    // found by its text rather than by an index.
    std::string toml;
    // The two error strings are independent, because the routes may differ in whether they fail
    // and in how they word it. bad fills both alike, value_fails leaves the document one empty,
    // and enum_kind gives two wordings.
    std::string value_error;
    std::string document_error;
    std::string path;   // dotted key path of the error
    Check read = {};    // the record as read
    Check loaded = {};  // the record after the clean-up of loading
};

// For a text that both routes read. The read check sees the record before the clean-up and the
// loaded check a cleaned copy, so a row with both checks pins the raw value and what becomes of
// it. A check left out is an empty function, which run skips.
Row ok(std::string toml, Check read, Check loaded = {}) {
    return {std::move(toml), "", "", "", std::move(read), std::move(loaded)};
}
// For rows where just the cleaned record matters. The read check stays empty, so such a row says
// nothing about the raw value, only that both routes read the text without an error.
Row loaded(std::string toml, Check after) {
    return {std::move(toml), "", "", "", {}, std::move(after)};
}
// Both routes must fail with the same message at the same path. The message is used twice and is
// therefore copied, while the text and the path are moved.
Row bad(std::string toml, std::string message, std::string path) {
    return {std::move(toml), message, message, std::move(path)};
}
// The value route fails, the document route reads (surplus elements, or a
// date-time where a record is).
Row value_fails(std::string toml, std::string message, std::string path, Check document = {}) {
    // The check lands in the read slot. run leaves a row as soon as the expected error of a route
    // has been compared, so this check sees just the document route's record. Without a check, the
    // row still demands that the document route succeeds.
    return {std::move(toml), std::move(message), "", std::move(path), std::move(document)};
}
// An enumeration of the wrong kind: each route words it its own way.
Row enum_kind(std::string toml, std::string path) {
    // The path is shared, because the routes differ in wording but not in the place they report.
    // This is for a value that is neither a string nor a table, such as a number. An unknown name
    // inside a string is worded alike on both routes and belongs in bad.
    return {std::move(toml), "invalid type: unit variant, expected string only",
            "wanted string or table", std::move(path)};
}

using ks_test::route_name;

// Runs each row through both routes. An ASSERT that fails here returns from run, so the rows after
// it are not tried, while a failing EXPECT lets the table go on. An ASSERT inside a row's check
// leaves that check alone.
void run(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        for (Route route : {Route::Value, Route::Document}) {
            // The checks are lambdas that do not know their route. This trace adds the route and
            // the text to a failure inside them, which would otherwise show just the line of the
            // check.
            SCOPED_TRACE(std::string(route_name(route)) + ": " + row.toml);
            // Parsing must succeed even for rows that expect an error, since those errors come
            // from deserializing. Texts that the parser itself refuses are tested separately at
            // the end.
            auto parsed = ks::toml::parse(row.toml);
            ASSERT_TRUE(parsed) << parsed.error().message;
            auto r = route == Route::Value ? ks::deserialize_value(*parsed)
                                           : ks::deserialize_document(*parsed);
            // An empty string means that this route has to read the text. An expected error can
            // therefore never be the empty message.
            const std::string& want = route == Route::Value ? row.value_error : row.document_error;
            if (!want.empty()) {
                // Has to be an ASSERT, because the next lines use r.error(), which is there only
                // if reading failed.
                ASSERT_FALSE(r.has_value());
                EXPECT_EQ(r.error().message, want);
                EXPECT_EQ(r.error().dotted_path(), row.path);
                // There is no record after an error, so the checks are skipped for this route. The
                // loop then goes on with the other route of the same row, which may well succeed.
                continue;
            }
            ASSERT_TRUE(r.has_value()) << r.error().display();
            // A missing check is an empty std::function, which tests false. Calling it without
            // this test would throw std::bad_function_call.
            if (row.read) row.read(*r);
            if (row.loaded) {
                // The clean-up changes the record in place, so it gets a copy and the record as
                // read stays as it was. It runs after the read check, which needs values such as
                // nan or an overlarge number still untouched.
                ks::Settings s = *r;
                ks::sanitize(s);
                row.loaded(s);
            }
        }
    }
}

// Eight EQ bands (or n) as an inline array.
std::string bands(int n, const std::string& first = "{ on = true, kind = \"bell\", freq = 100, gain_db = 0, q = 1 }") {
    // The Eq test cuts this prefix off with substr(9) to get the bare list, so its length of nine
    // characters must stay in step with that call.
    std::string out = "bands = [";
    for (int i = 0; i < n; ++i) {
        if (i) out += ", ";
        // Just the first band can be replaced. The others are valid, so an error or a changed
        // value in a row built with this comes from band 0. With n = 0 the result is an empty
        // list.
        out += i == 0 ? first : "{ on = true, kind = \"bell\", freq = 100, gain_db = 0, q = 1 }";
    }
    return out + "]";
}

// Gives an inline array with n equal elements, so repeat("{}", 2) is \"[{}, {}]\" and n = 0 gives
// \"[]\". The key in front of it is up to the caller.
std::string repeat(const std::string& element, int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += (i ? ", " : "") + element;
    return out + "]";
}

// Infinity equals itself, so EXPECT_EQ works with it. A nan equals nothing, not even itself, which
// is why the checks for nan use std::isnan.
constexpr float INF = std::numeric_limits<float>::infinity();

}  // namespace

TEST(SettingsSections, Audio) {
    // The clean-up of deck_pairs works on single entries: [-5, 100, 0, 0] reads unchanged and then
    // becomes [-1, 62, 0, 0]. Too few entries fail on both routes, and one too many fails on the
    // value route alone.
    run({
        ok("[audio]\n", [](auto& s) { EXPECT_EQ(s.audio, ks::AudioSettings{}); }),
        ok("[audio]\nbackend = \"asio\"\n",
           [](auto& s) {
               // The older name already reads as Jack, before the clean-up and without any device.
               // The clean-up may still change it when a device is named, as the rows with
               // \"alsa:hw:2\" show.
               EXPECT_EQ(s.audio.backend, ks::AudioBackend::Jack);
               EXPECT_FALSE(s.audio.asio_driver);
           }),
        // The Linux backends by their names; the names of earlier files read
        // as what the chosen device played through.
        ok("[audio]\nbackend = \"alsa\"\nasio_driver = \"alsa:hw:1\"\n",
           [](auto& s) { EXPECT_EQ(s.audio.backend, ks::AudioBackend::Alsa); }),
        loaded("[audio]\nbackend = \"wasapi\"\nwasapi_device = \"pulse:Sink\"\n",
               [](auto& s) {
                   // The older name covers more than one backend, so the prefix of the device
                   // decides: \"pulse:Sink\" gives Pulse and stays in its field. Without a device
                   // the section ends up equal to the defaults.
                   EXPECT_EQ(s.audio.backend, ks::AudioBackend::Pulse);
                   EXPECT_EQ(s.audio.wasapi_device, "pulse:Sink");
               }),
        loaded("[audio]\nbackend = \"wasapi\"\n",
               [](auto& s) { EXPECT_EQ(s.audio, ks::AudioSettings{}); }),
        loaded("[audio]\nbackend = \"wasapi\"\nwasapi_device = \"alsa:default\"\n"
               "asio_driver = \"jack:system\"\n",
               [](auto& s) {
                   // With this backend name wasapi_device counts and asio_driver does not. The
                   // prefix \"alsa:\" selects Alsa, the device moves to asio_driver, where it
                   // replaces \"jack:system\", and wasapi_device is cleared.
                   EXPECT_EQ(s.audio.backend, ks::AudioBackend::Alsa);
                   EXPECT_EQ(s.audio.asio_driver, "alsa:default");
                   EXPECT_FALSE(s.audio.wasapi_device);
               }),
        loaded("[audio]\nbackend = \"asio\"\nasio_driver = \"alsa:hw:2\"\n",
               [](auto& s) {
                   // Here asio_driver decides. The name alone would give Jack, but the prefix
                   // \"alsa:\" turns it into Alsa, while \"jack:system\" in the next row leaves it
                   // at Jack.
                   EXPECT_EQ(s.audio.backend, ks::AudioBackend::Alsa);
                   EXPECT_EQ(s.audio.asio_driver, "alsa:hw:2");
               }),
        loaded("[audio]\nbackend = \"asio\"\nasio_driver = \"jack:system\"\n",
               [](auto& s) { EXPECT_EQ(s.audio.backend, ks::AudioBackend::Jack); }),
        // A backend that does not match its device follows the device.
        loaded("[audio]\nbackend = \"jack\"\nasio_driver = \"alsa:hw:2\"\n",
               [](auto& s) { EXPECT_EQ(s.audio.backend, ks::AudioBackend::Alsa); }),
        bad("[audio]\nbackend = \"ASIO\"", "unknown variant `ASIO`, expected one of `pulse`, `alsa`, `jack`",
            "audio.backend"),
        enum_kind("[audio]\nbackend = 1", "audio.backend"),
        ok("[audio]\nasio_sample_rate = 48000\nasio_buffer_frames = 0\n",
           [](auto& s) {
               // Integers are read strictly. A number of the wrong kind is an invalid type, even
               // 48000.0, which is whole, while an integer outside the range is an invalid value.
               // Both routes keep this difference in their wording.
               EXPECT_EQ(s.audio.asio_sample_rate, 48000u);
               EXPECT_EQ(s.audio.asio_buffer_frames, 0u);  // 0 is a value, not none
           }),
        bad("[audio]\nasio_sample_rate = 48000.0",
            "invalid type: floating point `48000.0`, expected u32", "audio.asio_sample_rate"),
        bad("[audio]\nasio_buffer_frames = -1", "invalid value: integer `-1`, expected u32",
            "audio.asio_buffer_frames"),
        ok("[audio]\nmonitor_pair = 2\nplayer_pair = 0\n",
           [](auto& s) {
               // Pair 0 is a real choice and must not read like an absent key. The fields are 16
               // bits wide, so 65535 is the largest number that fits and 70000 in the next row is
               // refused.
               EXPECT_EQ(s.audio.monitor_pair, 2);
               EXPECT_EQ(s.audio.player_pair, 0);
           }),
        bad("[audio]\nmonitor_pair = 70000", "invalid value: integer `70000`, expected u16",
            "audio.monitor_pair"),
        bad("[audio]\nchannel_offset = \"2\"", "invalid type: string \"2\", expected u16",
            "audio.channel_offset"),
        ok("[audio]\ndeck_pairs = [4, -1, 6, -1]\n",
           [](auto& s) { EXPECT_EQ(s.audio.deck_pairs, (std::array<std::int32_t, 4>{4, -1, 6, -1})); }),
        ok("[audio]\ndeck_pairs = [-5, 100, 0, 0]\n",
           [](auto& s) { EXPECT_EQ(s.audio.deck_pairs, (std::array<std::int32_t, 4>{-5, 100, 0, 0})); },
           [](auto& s) { EXPECT_EQ(s.audio.deck_pairs, (std::array<std::int32_t, 4>{-1, 62, 0, 0})); }),
        bad("[audio]\ndeck_pairs = [1, 2, 3]", "invalid length 3, expected an array of length 4",
            "audio.deck_pairs"),
        value_fails("[audio]\ndeck_pairs = [1, 2, 3, 4, 5]",
                    "invalid length 5, expected fewer elements in array", "audio.deck_pairs",
                    [](auto& s) {
                        // The document route takes the first four elements and drops the fifth,
                        // where the value route fails. An array that is too short fails on both,
                        // so neither route fills up missing entries.
                        EXPECT_EQ(s.audio.deck_pairs, (std::array<std::int32_t, 4>{1, 2, 3, 4}));
                    }),
        ok("[audio]\nwasapi_device = \"\"\n",
           [](auto& s) { EXPECT_EQ(s.audio.wasapi_device, std::optional<std::string>("")); }),
        bad("[audio]\nwasapi_device = 5", "invalid type: integer `5`, expected a string",
            "audio.wasapi_device"),
        ok("audio = [\"asio\", \"Out 1\"]\n",
           [](auto& s) {
               // A section may also be an array that fills the fields in their declared order,
               // here the backend and then wasapi_device. Fields past the end of the array keep
               // their defaults. Reordering the fields of the record would therefore change what
               // such a text means.
               ks::AudioSettings want;
               want.backend = ks::AudioBackend::Jack;
               want.wasapi_device = "Out 1";
               EXPECT_EQ(s.audio, want);
           }),
        bad("audio = \"x\"", "invalid type: string \"x\", expected struct AudioSettings", "audio"),
    });
}

TEST(SettingsSections, Playback) {
    // Makes a check for one meter. The returned lambda must capture by value, because beats and
    // unit are parameters that are gone by the time run calls it. The casts avoid narrowing from
    // int inside the braces.
    const auto sig = [](int beats, int unit) {
        return [=](const ks::Settings& s) {
            EXPECT_EQ(s.playback.time_sig, (ks_core::TimeSig{static_cast<std::uint8_t>(beats),
                                                             static_cast<std::uint8_t>(unit)}));
        };
    };
    // The rows go into a named vector instead of straight into run, because the loop at the end
    // adds more of them.
    std::vector<Row> rows = {
        ok("[playback]\n",
           [](auto& s) {
               ks::PlaybackSettings want;  // absent keys: these two differ from the built-in section
               want.filter_type = ks::FilterType::HighPass;
               want.keylock = true;
               EXPECT_EQ(s.playback, want);
           }),
        ok("version = 1\n",
           [](auto& s) {
               // Without a [playback] table the built-in section stands, with LowPass and keylock
               // off. An empty [playback] table gives HighPass and keylock on, as the row before
               // shows, so the mere presence of the header changes two values.
               EXPECT_EQ(s.playback.filter_type, ks::FilterType::LowPass);
               EXPECT_FALSE(s.playback.keylock);
           }),
        ok("[playback]\nfilter_slope = \"12\"\n",
           [](auto& s) { EXPECT_EQ(s.playback.filter_slope, ks::FilterSlope::Db12); }),
        ok("[playback]\nfilter_slope = { \"12\" = {} }\n",
           [](auto& s) { EXPECT_EQ(s.playback.filter_slope, ks::FilterSlope::Db12); }),
        enum_kind("[playback]\nfilter_slope = 12", "playback.filter_slope"),
        bad("[playback]\nfilter_slope = \"18\"", "unknown variant `18`, expected `12` or `24`",
            "playback.filter_slope"),
        bad("[playback]\nfilter_type = \"lowpass\"",
            "unknown variant `lowpass`, expected one of `high_pass`, `low_pass`, `band_pass`, "
            "`notch`, `dj`",
            "playback.filter_type"),
        ok("[playback]\ntime_sig = \"3/4\"", sig(3, 4)),
        ok("[playback]\ntime_sig = \" 7 / 8 \"", sig(7, 8)),
        ok("[playback]\ntime_sig = \"+6/8\"", sig(6, 8)),
        ok("[playback]\ntime_sig = \"+7/08\"", sig(7, 8)),
        ok("[playback]\ntime_sig = \"12/8\"", sig(12, 8)),
        ok("[playback]\ntime_sig = \"16/16\"", sig(16, 16)),
        bad("[playback]\ntime_sig = 34", "invalid type: integer `34`, expected a string",
            "playback.time_sig"),
        loaded("[playback]\nvolume_db = 3\nradio_db = nan\ndeck_db = -80.5\nmonitor_db = inf\n"
               "cue_mix = 2\n",
               [](auto& s) {
                   // What the clean-up makes of five levels: 3 comes down to 0, nan and inf end at
                   // 0, -80.5 comes up to -60, and a cue_mix of 2 becomes 1.
                   EXPECT_EQ(s.playback.volume_db, 0.0f);
                   EXPECT_EQ(s.playback.radio_db, 0.0f);
                   EXPECT_EQ(s.playback.deck_db, -60.0f);
                   EXPECT_EQ(s.playback.monitor_db, 0.0f);
                   EXPECT_EQ(s.playback.cue_mix, 1.0f);
               }),
        ok("[playback]\nvolume_db = 3\nradio_db = nan\n",
           [](auto& s) {
               // Reading does not look at ranges, so 3 and nan arrive as written and both routes
               // succeed. Bringing them into range is left to the clean-up, which turns the same
               // two values into 0 in the row above.
               EXPECT_EQ(s.playback.volume_db, 3.0f);
               EXPECT_TRUE(std::isnan(s.playback.radio_db));
           }),
        loaded("[playback]\ntempo = 12.0\ntempo_range = 8.0\ntarget_lufs = -40\n",
               [](auto& s) {
                   // The limit of tempo is not fixed but comes from tempo_range: 12 with a range
                   // of 8 ends at 8. target_lufs has a limit of its own, and -40 is raised to -30.
                   EXPECT_EQ(s.playback.tempo, 8.0f);
                   EXPECT_EQ(s.playback.target_lufs, -30.0f);
               }),
        loaded("[playback]\ntempo = 5\ntempo_range = 0\n",
               [](auto& s) {
                   // Pins the order of the clean-up. The range is raised from 0 to 1 first, and
                   // then the tempo of 5 is brought down to that 1. Limiting the tempo by the
                   // range as written would give 0.
                   EXPECT_EQ(s.playback.tempo_range, 1.0f);
                   EXPECT_EQ(s.playback.tempo, 1.0f);
               }),
        ok("[playback]\nbpm_range = 3\n", [](auto& s) { EXPECT_EQ(s.playback.bpm_range, 3); }),
        ok("[playback]\nbpm_range = 7\n", [](auto& s) { EXPECT_EQ(s.playback.bpm_range, 7); },
           [](auto& s) { EXPECT_EQ(s.playback.bpm_range, 7); }),
        bad("[playback]\nbpm_range = 256", "invalid value: integer `256`, expected u8",
            "playback.bpm_range"),
        bad("[playback]\nbpm_range = 1.5", "invalid type: floating point `1.5`, expected u8",
            "playback.bpm_range"),
        bad("[playback]\nnormalize = 1", "invalid type: integer `1`, expected a boolean",
            "playback.normalize"),
        bad("[playback]\nvolume_db = \"loud\"", "invalid type: string \"loud\", expected f32",
            "playback.volume_db"),
        ok("[playback.modes]\n12 = {}\nabc = { repeat = true }\n",
           [](auto& s) {
               // Keys are kept as text, so the bare key 12 and the key abc stand side by side in
               // one map. An empty table is a valid entry with default modes and is not dropped.
               ASSERT_EQ(s.playback.modes.size(), 2u);
               EXPECT_EQ(s.playback.modes.at("12"), ks::PlayModes{});
               EXPECT_TRUE(s.playback.modes.at("abc").repeat);
           }),
        ok("[playback.modes]\n7 = { random = true }\n",
           [](auto& s) { EXPECT_EQ(s.playback.modes.at("7"), (ks::PlayModes{false, false, true, 0})); }),
        ok("[playback.modes]\n7 = [true, false]\n8 = { random = true, shuffle = 3 }\n",
           [](auto& s) {
               // An entry may be an array of its first fields or a table. The array leaves the
               // missing fields at their defaults, and the unknown key shuffle in the table is
               // ignored without an error.
               EXPECT_EQ(s.playback.modes.at("7"), (ks::PlayModes{true, false, false, 0}));
               EXPECT_EQ(s.playback.modes.at("8"), (ks::PlayModes{false, false, true, 0}));
           }),
        value_fails("[playback.modes]\n7 = [true, false, true, 5, 1]\n",
                    "invalid length 5, expected fewer elements in array", "playback.modes.7",
                    [](auto& s) {
                        // Four elements are the whole record, and the fifth is dropped on the
                        // document route. The path of the error ends in the map key 7. Positions
                        // in an array never show up like this: a bad band is reported under
                        // eq.bands without its index.
                        EXPECT_EQ(s.playback.modes.at("7"), (ks::PlayModes{true, false, true, 5}));
                    }),
        ok("[playback.modes]\n2 = { seed = 0 }\n10 = { seed = 9223372036854775807 }\n",
           [](auto& s) {
               ASSERT_EQ(s.playback.modes.size(), 2u);
               // Keys compare as text, where \"1\" sorts before \"2\", so \"10\" comes ahead of
               // \"2\". Code that walks the map must not expect numeric order.
               EXPECT_EQ(s.playback.modes.begin()->first, "10");  // byte order
               // This is 2^63 - 1, the largest signed 64-bit integer, and the field is unsigned
               // and holds it with room to spare. A seed of -1 parses as TOML but does not fit the
               // field, so it is an invalid value and not an invalid type.
               EXPECT_EQ(s.playback.modes.at("10").seed, 9223372036854775807u);
               EXPECT_EQ(s.playback.modes.at("2").seed, 0u);
           }),
        bad("[playback.modes]\n1 = { seed = -1 }", "invalid value: integer `-1`, expected u64",
            "playback.modes.1.seed"),
        bad("[playback.modes]\n1 = { seed = \"x\" }", "invalid type: string \"x\", expected u64",
            "playback.modes.1.seed"),
        bad("[playback.modes]\n1 = 3", "invalid type: integer `3`, expected struct PlayModes",
            "playback.modes.1"),
        bad("[playback]\nmodes = [1]", "invalid type: sequence, expected a map", "playback.modes"),
        ok("[playback]\nvolume = 3\n[playback.jog]\nrpm = 45\n",
           [](auto& s) {
               // The unknown key volume is ignored and does not reach volume_db. In the nested jog
               // table just rpm is given, and the other two fields take their defaults of 128 and
               // Vinyl.
               EXPECT_EQ(s.playback.volume_db, 0.0f);
               EXPECT_EQ(s.playback.jog, (ks::JogSettings{128, 45.0f, ks::JogMode::Vinyl}));
           }),
        ok("[playback.jog]\nmode = \"jog\"\n",
           [](auto& s) {
               // EXPECT_EQ compares floats exactly, so the literal has to be the float nearest to
               // 33 1/3. A rounder number such as 33.33 would fail.
               EXPECT_EQ(s.playback.jog, (ks::JogSettings{128, 33.333332f, ks::JogMode::Jog}));
           }),
        ok("playback = [-6, -3]\n",
           [](auto& s) {
               // The array form takes the same values for absent fields as the empty table does,
               // HighPass and keylock on, and not those of the built-in section. The first two
               // elements are volume_db and radio_db.
               ks::PlaybackSettings want;
               want.filter_type = ks::FilterType::HighPass;
               want.keylock = true;
               want.volume_db = -6.0f;
               want.radio_db = -3.0f;
               EXPECT_EQ(s.playback, want);
           }),
        value_fails("playback = [0, 0, 0, 0, 0, false, {}, \"24\", \"high_pass\", true, -14, 0, 8, "
                    "false, true, 0, \"4/4\", {}, {}, 1]", "invalid length 20, expected fewer elements in array",
                    "playback"),
        bad("playback = true", "invalid type: boolean `true`, expected struct PlaybackSettings",
            "playback"),
    };
    // Text that is no usable meter is not an error but reads as 4/4 on both routes. 17 beats are
    // too many where 16/16 above is accepted, and the units 1, 3 and 32 are refused while 4, 8 and
    // 16 are taken. Spaces, a leading plus and a leading zero are allowed, so \"+7/08\" is 7/8. A
    // number in place of the string does fail.
    for (const char* text : {"4/3", "0/4", "17/4", "4/1", "4/32", "-3/4", "3/4/4", "3-4", "abc", "4", ""})
        rows.push_back(ok(std::string("[playback]\ntime_sig = \"") + text + "\"", sig(4, 4)));
    run(rows);
}

TEST(SettingsSections, JogAndScratch) {
    // The clean-up turns 0 ticks into 8 and an rpm of 78 into 45. For scratch it lowers a spin-up
    // of 9000 to 5000 and replaces a nan brake by 0. Absent keys give a spin-up of 50 and a brake
    // of 0.
    run({
        ok("[playback.jog]\n[playback.scratch]\n",
           [](auto& s) {
               // An empty table gives the default record for both sections. Unlike [playback]
               // itself, the header alone changes nothing here.
               EXPECT_EQ(s.playback.jog, ks::JogSettings{});
               EXPECT_EQ(s.playback.jog.rpm, 33.333332f);
               EXPECT_EQ(s.playback.scratch, ks::ScratchSettings{});
           }),
        ok("[playback.jog]\nticks_per_turn = 0\nrpm = 78.0\n",
           [](auto& s) { EXPECT_EQ(s.playback.jog, (ks::JogSettings{0, 78.0f, ks::JogMode::Vinyl})); },
           [](auto& s) { EXPECT_EQ(s.playback.jog, (ks::JogSettings{8, 45.0f, ks::JogMode::Vinyl})); }),
        ok("[playback.jog]\nmode = { jog = {} }\nspeed = 3\n",
           [](auto& s) { EXPECT_EQ(s.playback.jog.mode, ks::JogMode::Jog); }),
        ok("[playback]\njog = [1024]\n",
           [](auto& s) {
               // A one-element array sets the first field, the ticks, and leaves rpm and mode at
               // their defaults. 1024 is kept as read, since this row has no check after the
               // clean-up.
               EXPECT_EQ(s.playback.jog, (ks::JogSettings{1024, 33.333332f, ks::JogMode::Vinyl}));
           }),
        value_fails("[playback]\njog = [1024, 45.0, \"jog\", 1]\n",
                    "invalid length 4, expected fewer elements in array", "playback.jog",
                    [](auto& s) {
                        // The document route still reads the three real fields, the variant name
                        // included, and drops the surplus fourth element. The value route names
                        // the path of the array, not of an element.
                        EXPECT_EQ(s.playback.jog, (ks::JogSettings{1024, 45.0f, ks::JogMode::Jog}));
                    }),
        bad("[playback.jog]\nticks_per_turn = 70000", "invalid value: integer `70000`, expected u16",
            "playback.jog.ticks_per_turn"),
        bad("[playback.jog]\nticks_per_turn = 128.0",
            "invalid type: floating point `128.0`, expected u16", "playback.jog.ticks_per_turn"),
        bad("[playback.jog]\nrpm = true", "invalid type: boolean `true`, expected f32",
            "playback.jog.rpm"),
        bad("[playback.jog]\nmode = \"spin\"", "unknown variant `spin`, expected `vinyl` or `jog`",
            "playback.jog.mode"),
        enum_kind("[playback.jog]\nmode = 1", "playback.jog.mode"),
        bad("[playback]\njog = 5", "invalid type: integer `5`, expected struct JogSettings",
            "playback.jog"),
        ok("[playback.scratch]\nbrake_ms = 300\n",
           [](auto& s) { EXPECT_EQ(s.playback.scratch, (ks::ScratchSettings{50.0f, 300.0f})); }),
        ok("[playback]\nscratch = [0.0]\n",
           [](auto& s) { EXPECT_EQ(s.playback.scratch, (ks::ScratchSettings{0.0f, 0.0f})); }),
        loaded("[playback.scratch]\nspin_up_ms = 9000\nbrake_ms = nan\n",
               [](auto& s) { EXPECT_EQ(s.playback.scratch, (ks::ScratchSettings{5000.0f, 0.0f})); }),
        bad("[playback]\nscratch = \"x\"", "invalid type: string \"x\", expected struct ScratchSettings",
            "playback.scratch"),
        value_fails("[playback]\nscratch = [1, 2, 3]", "invalid length 3, expected fewer elements in array",
                    "playback.scratch"),
    });
}

TEST(SettingsSections, Dynamics) {
    run({
        ok("[dynamics]\n", [](auto& s) { EXPECT_EQ(s.dynamics, ks::Dynamics{}); }),
        ok("[dynamics]\nratio = 8\nthreshold_db = -60\nattack_ms = 0\nceiling_db = 3\n",
           [](auto& s) {
               // The raw record keeps a threshold of -60 even though the clean-up will not. Limits
               // are not part of reading, so a text with such values is never reported as an
               // error.
               EXPECT_EQ(s.dynamics.ratio, 8.0f);
               EXPECT_EQ(s.dynamics.threshold_db, -60.0f);
           },
           [](auto& s) {
               // Each value moves to the nearest limit it crossed: -60 rises to -48, an attack of
               // 0 to 0.1, and a ceiling of 3 falls to 0.
               EXPECT_EQ(s.dynamics.threshold_db, -48.0f);
               EXPECT_EQ(s.dynamics.attack_ms, 0.1f);
               EXPECT_EQ(s.dynamics.ceiling_db, 0.0f);
           }),
        ok("[dynamics]\nmakeup_db = inf\nrelease_ms = nan\nratio = 0.5\n",
           [](auto& s) {
               // inf and nan are valid TOML floats and pass the reader like other numbers. The
               // release time is nan at this point and is left unchecked here, because EXPECT_EQ
               // could not match it.
               EXPECT_EQ(s.dynamics.makeup_db, INF);
               EXPECT_EQ(s.dynamics.ratio, 0.5f);
           },
           [](auto& s) {
               // Numbers that are not finite must not survive loading: an infinite makeup ends at
               // 0 and a nan release at 150. The ratio is finite but too small, and 0.5 is raised
               // to 1.
               EXPECT_EQ(s.dynamics.makeup_db, 0.0f);
               EXPECT_EQ(s.dynamics.release_ms, 150.0f);
               EXPECT_EQ(s.dynamics.ratio, 1.0f);
           }),
        bad("[dynamics]\ncomp_on = 1", "invalid type: integer `1`, expected a boolean",
            "dynamics.comp_on"),
        bad("[dynamics]\nthreshold_db = \"-18\"", "invalid type: string \"-18\", expected f32",
            "dynamics.threshold_db"),
        ok("dynamics = [true, -20.0]\n",
           [](auto& s) {
               // The array gives comp_on and threshold_db by position, and the other eight fields
               // keep their defaults. The row after this one has eleven elements, one more than
               // the record has fields.
               ks::Dynamics want;
               want.comp_on = true;
               want.threshold_db = -20.0f;
               EXPECT_EQ(s.dynamics, want);
           }),
        value_fails("dynamics = [false, -18, 4, 10, 150, 6, 0, true, -1, 80, 1]", "invalid length 11, expected fewer elements in array",
                    "dynamics"),
        bad("dynamics = 1", "invalid type: integer `1`, expected struct Dynamics", "dynamics"),
    });
}

TEST(SettingsSections, Tags) {
    // An enumeration may be a string or a table with exactly one key that names the variant, so {
    // openkey = {} } reads as OpenKey. An empty table and one with two names both fail. Names are
    // case-sensitive, and \"Camelot\" is unknown. An intensity without code fails too, because
    // that key has no default, and the path then ends at the list.
    run({
        ok("version = 1\n",
           [](auto& s) {
               // These are the values when the file has no [tags] table at all: writing on,
               // musical notation and no intensities.
               EXPECT_TRUE(s.tags.write);
               EXPECT_EQ(s.tags.notation, ks::KeyNotation::Musical);
               EXPECT_TRUE(s.tags.intensities.empty());
           }),
        ok("[tags]\n", [](auto& s) { EXPECT_EQ(s.tags, ks::TagSettings{}); }),
        bad("[tags]\nwrite = \"true\"", "invalid type: string \"true\", expected a boolean",
            "tags.write"),
        bad("[tags]\nnotation = \"Camelot\"",
            "unknown variant `Camelot`, expected one of `camelot`, `openkey`, `musical`",
            "tags.notation"),
        ok("[tags]\nnotation = { openkey = {} }\n",
           [](auto& s) { EXPECT_EQ(s.tags.notation, ks::KeyNotation::OpenKey); }),
        ok("[tags]\nnotation = \"camelot\"\n",
           [](auto& s) { EXPECT_EQ(s.tags.notation, ks::KeyNotation::Camelot); }),
        enum_kind("[tags]\nnotation = 2", "tags.notation"),
        bad("[tags]\nnotation = {}", "wanted exactly 1 element, found 0 elements", "tags.notation"),
        bad("[tags]\nnotation = { camelot = {}, musical = {} }",
            "wanted exactly 1 element, more than 1 element", "tags.notation"),
        ok("[tags]\nintensities = []\n", [](auto& s) { EXPECT_TRUE(s.tags.intensities.empty()); }),
        bad("[tags]\nintensities = {}", "invalid type: map, expected a sequence", "tags.intensities"),
        bad("[[tags.intensities]]\nname = \"x\"", "missing field `code`", "tags.intensities"),
        ok("tags = [false]\n",
           [](auto& s) {
               // write is the first field, so the one-element array turns it off. notation and
               // intensities keep their defaults.
               ks::TagSettings want;
               want.write = false;
               EXPECT_EQ(s.tags, want);
           }),
        value_fails("tags = [true, \"musical\", [], 1]",
                    "invalid length 4, expected fewer elements in array", "tags"),
        bad("tags = 1.5", "invalid type: floating point `1.5`, expected struct TagSettings", "tags"),
    });
}

TEST(SettingsSections, Eq) {
    // bands can vary just the first element, and this case needs nan in two later ones: the gain
    // of band 1 and the frequency of band 6. The remaining numbers are valid, so a change
    // elsewhere would stand out.
    const std::string nan_band7 = [] {
        std::string b = "bands = [";
        for (int i = 0; i < 8; ++i)
            b += std::string(i ? ", " : "") + "{ on = true, kind = \"bell\", freq = " +
                 (i == 6 ? "nan" : "100") + ", gain_db = " + (i == 1 ? "nan" : "0") + ", q = 1 }";
        return b + "]";
    }();
    // To put bands into the array form of eq, substr(9) cuts off \"bands = [\" and the row
    // supplies the bracket again, so the list becomes the second element. The third element is the
    // surplus that the value route rejects. A list needs eight bands: seven fail on both routes,
    // nine on the value route alone.
    run({
        ok("version = 1\n",
           [](auto& s) {
               // Without an [eq] table the equalizer is off and has the built-in bands, so the
               // list is never empty.
               EXPECT_FALSE(s.eq.on);
               EXPECT_EQ(s.eq.bands, ks::DEFAULT_EQ_BANDS);
           }),
        ok("[eq]\non = true\n",
           [](auto& s) {
               // Switching the equalizer on without naming bands must keep the built-in ones. An
               // absent list is thus different from an empty one, which fails for its length of 0.
               EXPECT_TRUE(s.eq.on);
               EXPECT_EQ(s.eq.bands, ks::DEFAULT_EQ_BANDS);
           }),
        ok("eq = [true]\n", [](auto& s) { EXPECT_TRUE(s.eq.on); }),
        value_fails("eq = [true, [" + bands(8).substr(9) + ", 3]",
                    "invalid length 3, expected fewer elements in array", "eq",
                    [](auto& s) { EXPECT_TRUE(s.eq.on); }),
        bad("[eq]\n" + bands(7), "invalid length 7, expected an array of length 8", "eq.bands"),
        bad("[eq]\nbands = []", "invalid length 0, expected an array of length 8", "eq.bands"),
        value_fails("[eq]\n" + bands(9), "invalid length 9, expected fewer elements in array",
                    "eq.bands", [](auto& s) { EXPECT_EQ(s.eq.bands[7].freq, 100.0f); }),
        bad("[eq]\nbands = {}", "invalid type: map, expected an array of length 8", "eq.bands"),
        ok("[eq]\n" + bands(8, "{ on = false, kind = \"notch\", freq = 1000, gain_db = -3, q = 2, width = 1 }"),
           [](auto& s) {
               // The extra key width is ignored, but the keys of a band have no defaults: a band
               // without q fails, and so does one without on. When on, freq and gain_db are
               // missing together, the error names on.
               EXPECT_EQ(s.eq.bands[0], (ks::EqBand{false, ks::BandKind::Notch, 1000.0f, -3.0f, 2.0f}));
           }),
        ok("[eq]\n" + bands(8, "[true, \"low_cut\", 5, 24, 0]"),
           [](auto& s) {
               // A band may be an array inside the array of bands, in the order on, kind, freq,
               // gain_db, q. The three numbers are out of range on purpose and are read as they
               // are.
               EXPECT_EQ(s.eq.bands[0], (ks::EqBand{true, ks::BandKind::LowCut, 5.0f, 24.0f, 0.0f}));
           },
           [](auto& s) {
               // After the clean-up the frequency goes up from 5 to 20, the gain down from 24 to
               // 18 and the q up from 0 to 0.1. The switch and the kind are left alone.
               EXPECT_EQ(s.eq.bands[0], (ks::EqBand{true, ks::BandKind::LowCut, 20.0f, 18.0f, 0.1f}));
           }),
        loaded("[eq]\n" + bands(8, "{ on = true, kind = \"bell\", freq = 50000, gain_db = -inf, q = 30 }"),
               [](auto& s) {
                   // The opposite ends: 50000 comes down to 20000 and a q of 30 to 18. A gain of
                   // minus infinity is not a number to limit and becomes 0.
                   EXPECT_EQ(s.eq.bands[0], (ks::EqBand{true, ks::BandKind::Bell, 20000.0f, 0.0f, 18.0f}));
               }),
        loaded("[eq]\n" + nan_band7,
               [](auto& s) {
                   // A nan frequency is replaced, not limited: band 6 comes back at 12000, which
                   // lies well inside the limits of 20 and 20000 from the rows above. The nan gain
                   // of band 1 becomes 0.
                   EXPECT_EQ(s.eq.bands[6].freq, 12000.0f);
                   EXPECT_EQ(s.eq.bands[1].gain_db, 0.0f);
               }),
        bad("[eq]\n" + bands(8, "{ on = true, kind = \"bell\", freq = 1, gain_db = 0 }"),
            "missing field `q`", "eq.bands"),
        bad("[eq]\n" + bands(8, "{ kind = \"bell\", q = 1 }"), "missing field `on`", "eq.bands"),
        bad("[eq]\n" + bands(8, "{ on = true, kind = \"Bell\", freq = 1, gain_db = 0, q = 1 }"),
            "unknown variant `Bell`, expected one of `low_cut`, `low_shelf`, `bell`, `high_shelf`, "
            "`high_cut`, `notch`",
            "eq.bands.kind"),
        bad("[eq]\n" + bands(8, "{ on = true, kind = \"bell\", freq = \"1k\", gain_db = 0, q = 1 }"),
            "invalid type: string \"1k\", expected f32", "eq.bands.freq"),
        bad("[eq]\non = \"yes\"", "invalid type: string \"yes\", expected a boolean", "eq.on"),
        bad("eq = \"x\"", "invalid type: string \"x\", expected struct EqSettings", "eq"),
    });
}

TEST(SettingsSections, Fx) {
    run({
        ok("version = 1\n", [](auto& s) { EXPECT_EQ(s.fx, ks::FxSettings{}); }),
        ok("[fx]\nchain = []\nfolders = [\"\"]\n",
           [](auto& s) {
               // An empty chain is valid, and an empty string in the folder list is kept as an
               // entry. Reading does not filter the list, so code that uses it has to expect such
               // an entry.
               EXPECT_TRUE(s.fx.chain.empty());
               EXPECT_EQ(s.fx.folders, std::vector<std::string>{""});
           }),
        bad("[fx]\nfolders = \"/vst\"", "invalid type: string \"/vst\", expected a sequence",
            "fx.folders"),
        bad("[fx]\nfolders = [\"/vst\", 3]", "invalid type: integer `3`, expected path string",
            "fx.folders"),
        bad("[fx]\nbridge_default = 1", "invalid type: integer `1`, expected a boolean",
            "fx.bridge_default"),
        bad("[fx]\nchain = {}", "invalid type: map, expected a sequence", "fx.chain"),
        ok("fx = [[]]\n", [](auto& s) { EXPECT_EQ(s.fx, ks::FxSettings{}); }),
        value_fails("fx = [[], [], true, 1]", "invalid length 4, expected fewer elements in array",
                    "fx", [](auto& s) { EXPECT_TRUE(s.fx.bridge_default); }),
        // effect slots
        ok("[[fx.chain]]\npath = \"/p.vst3\"\n",
           [](auto& s) {
               // Absent keys of a slot take the defaults of the record. class_name and own_process
               // are optional and stay unset, which differs from being set to an empty string or
               // to false.
               ks::FxSlotSettings want;
               want.path = "/p.vst3";
               // Has to be an ASSERT, since chain[0] on an empty vector would be undefined
               // behaviour.
               ASSERT_EQ(s.fx.chain.size(), 1u);
               EXPECT_EQ(s.fx.chain[0], want);
               EXPECT_FALSE(s.fx.chain[0].class_name);
               EXPECT_FALSE(s.fx.chain[0].own_process);
           }),
        ok("[[fx.chain]]\nown_process = false\nclass = \"\"\n",
           [](auto& s) {
               // Compared with a set optional on purpose. EXPECT_FALSE on the optional would ask
               // whether it holds a value, and here it does hold one, namely false. The key in the
               // text is class, a reserved word in C++, so the field is called class_name.
               EXPECT_EQ(s.fx.chain[0].own_process, std::optional<bool>(false));
               EXPECT_EQ(s.fx.chain[0].class_name, std::optional<std::string>(""));
           }),
        ok("fx = [[[\"/a\", \"vst2\", \"K\", \"A\", true, \"a.state\", true]]]\n",
           [](auto& s) {
               // Three brackets open in a row: the array of the fx section, the chain as its first
               // field, and the slot as the first element of the chain. The seven values then fill
               // the slot in field order.
               EXPECT_EQ(s.fx.chain[0], (ks::FxSlotSettings{"/a", "vst2", "K", "A", true, "a.state", true}));
           }),
        bad("[[fx.chain]]\npath = 1", "invalid type: integer `1`, expected path string",
            "fx.chain.path"),
        bad("[[fx.chain]]\nformat = true", "invalid type: boolean `true`, expected a string",
            "fx.chain.format"),
        bad("[[fx.chain]]\nown_process = \"yes\"", "invalid type: string \"yes\", expected a boolean",
            "fx.chain.own_process"),
        bad("fx = false", "invalid type: boolean `false`, expected struct FxSettings", "fx"),
    });
}

TEST(SettingsSections, Stems) {
    // When two keys are wrong, the error need not be the one that comes first in the text: split =
    // 1 stands above folder = 2, yet folder is reported. Rows with several faults depend on this
    // order, so most rows carry a single one.
    run({
        ok("version = 1\n",
           [](auto& s) {
               EXPECT_EQ(s.stems, ks::StemSettings{});
               EXPECT_EQ(s.stems.quality, ks::StemQuality::Maximum);
               // The folder is optional and unset by default, which the empty string in a later
               // row is not.
               EXPECT_FALSE(s.stems.folder);
           }),
        bad("[stems]\nmodel = \"Best\"",
            "unknown variant `Best`, expected one of `best`, `fast`, `six_stems`", "stems.model"),
        bad("[stems]\nsplit = \"vocals\"",
            "unknown variant `vocals`, expected `all` or `vocals_instrumental`", "stems.split"),
        bad("[stems]\nquality = \"Maximum\"",
            "unknown variant `Maximum`, expected one of `normal`, `high`, `maximum`", "stems.quality"),
        enum_kind("[stems]\nquality = 2", "stems.quality"),
        ok("[stems]\nformat = { flac24 = {} }\nsplit = \"vocals_instrumental\"\n",
           [](auto& s) {
               // The table form of an enumeration and the plain string may be mixed within one
               // section, and both give the same kind of value.
               EXPECT_EQ(s.stems.format, ks::StemFormat::Flac24);
               EXPECT_EQ(s.stems.split, ks::StemSplit::VocalsInstrumental);
           }),
        ok("[stems]\nfolder = \"\"\nlanguage = \"\"\n",
           [](auto& s) {
               // An empty folder is a set value that holds an empty string, whereas language is a
               // plain string that is merely empty. Both are accepted as written.
               EXPECT_EQ(s.stems.folder, std::optional<std::string>(""));
               EXPECT_EQ(s.stems.language, "");
           }),
        bad("[stems]\nlyrics_model = \"medium\"",
            "unknown variant `medium`, expected one of `turbo`, `large`, `small`, `base`",
            "stems.lyrics_model"),
        bad("[stems]\nsplit = 1\nfolder = 2", "invalid type: integer `2`, expected path string",
            "stems.folder"),
        bad("[stems]\nmidi = 0", "invalid type: integer `0`, expected a boolean", "stems.midi"),
        bad("[stems]\nlanguage = 1", "invalid type: integer `1`, expected a string", "stems.language"),
        ok("stems = [\"fast\", \"high\"]\n",
           [](auto& s) {
               // The first two elements are the model and the quality. Seven further fields are
               // absent and keep their defaults.
               ks::StemSettings want;
               want.model = ks::StemModel::Fast;
               want.quality = ks::StemQuality::High;
               EXPECT_EQ(s.stems, want);
           }),
        value_fails("stems = [\"fast\", \"normal\", \"all\", \"wav24\", \"/s\", true, true, \"base\", "
                    "\"de\", 10]",
                    "invalid length 10, expected fewer elements in array", "stems",
                    [](auto& s) {
                        // Nine fields are read and the tenth element is dropped. Checking the
                        // quality near the front and the language at the very end shows that no
                        // element has slipped by a position.
                        EXPECT_EQ(s.stems.quality, ks::StemQuality::Normal);
                        EXPECT_EQ(s.stems.language, "de");
                    }),
    });
}

// Key names are case-sensitive: Port = 80 is an unknown key, is ignored, and leaves the port at
// 41414. For the port itself both ends of 16 bits are accepted, 0 and 65535, and one step beyond
// either end fails.
TEST(SettingsSections, RemoteUpdatesExport) {
    // A date-time where a table is due splits the routes. The value route sees a string with the
    // text of the date and fails, while the document route reads the section as its defaults.
    // Other plain values, such as \"on\" or 0, fail on both.
    run({
        ok("[remote]\n[updates]\n[export]\n",
           [](auto& s) {
               EXPECT_EQ(s.remote, ks::RemoteSettings{});
               EXPECT_EQ(s.remote.port, 41414);
               EXPECT_EQ(s.updates, ks::UpdateSettings{});
               // The section is named export in the text. That is a reserved word in C++, hence
               // the underscore on the member.
               EXPECT_EQ(s.export_, ks::ExportSettings{});
               EXPECT_TRUE(s.export_.zip);
           }),
        ok("[remote]\nport = 0\n", [](auto& s) { EXPECT_EQ(s.remote.port, 0); }),
        ok("[remote]\nport = 65535\n", [](auto& s) { EXPECT_EQ(s.remote.port, 65535); }),
        bad("[remote]\nport = 65536", "invalid value: integer `65536`, expected u16", "remote.port"),
        bad("[remote]\nport = -1", "invalid value: integer `-1`, expected u16", "remote.port"),
        bad("[remote]\nport = 41414.0", "invalid type: floating point `41414.0`, expected u16",
            "remote.port"),
        bad("[remote]\nenabled = \"true\"", "invalid type: string \"true\", expected a boolean",
            "remote.enabled"),
        bad("[remote]\nenabled = 1", "invalid type: integer `1`, expected a boolean", "remote.enabled"),
        ok("[remote]\nkey = \"\"\nenabled = true\n",
           [](auto& s) {
               // An empty key does not stop the section from being enabled. Reading reports no
               // error for this pair, so code that relies on the key has to check for it.
               EXPECT_TRUE(s.remote.key.empty());
               EXPECT_TRUE(s.remote.enabled);
           }),
        ok("[remote]\nkey = \"plain-key\"\n",
           [](auto& s) {
               // text is what stands in the file, and usable() is what the program can work with.
               // For plain text the two are the same, but for a text with the \"dpapi:\" prefix
               // they are not.
               EXPECT_EQ(s.remote.key.text, "plain-key");
               EXPECT_EQ(s.remote.key.usable(), "plain-key");
           }),
        bad("[remote]\nkey = 5", "invalid type: integer `5`, expected a string", "remote.key"),
        ok("[remote]\nPort = 80\n", [](auto& s) { EXPECT_EQ(s.remote.port, 41414); }),
        ok("remote = [true, 5000]\n",
           [](auto& s) {
               // Array order again: enabled comes first, then port. The key is absent and keeps
               // its default.
               ks::RemoteSettings want;
               want.enabled = true;
               want.port = 5000;
               EXPECT_EQ(s.remote, want);
           }),
        ok("[updates]\nsource = \"ftp://updates.example/\"\ncheck = false\n",
           [](auto& s) {
               // The source is read as any other string and its scheme is not looked at. Turning
               // check off leaves install at its default of true, since the two switches are
               // independent.
               EXPECT_EQ(s.updates.source, "ftp://updates.example/");
               EXPECT_FALSE(s.updates.check);
               EXPECT_TRUE(s.updates.install);
           }),
        bad("[updates]\ninstall = 0", "invalid type: integer `0`, expected a boolean", "updates.install"),
        value_fails("updates = [true, true, \"\", 1]",
                    "invalid length 4, expected fewer elements in array", "updates"),
        ok("export = [\"/p\"]\n",
           [](auto& s) {
               // The folder is the first field, and zip stays on because the array ends before it.
               EXPECT_EQ(s.export_.folder, std::optional<std::string>("/p"));
               EXPECT_TRUE(s.export_.zip);
           }),
        value_fails("export = 1979-05-27T07:32:00Z",
                    "invalid type: string \"1979-05-27T07:32:00Z\", expected struct ExportSettings",
                    "export", [](auto& s) { EXPECT_EQ(s.export_, ks::ExportSettings{}); }),
        bad("[export]\nfolder = 5", "invalid type: integer `5`, expected path string", "export.folder"),
        bad("remote = \"on\"", "invalid type: string \"on\", expected struct RemoteSettings", "remote"),
        bad("updates = 0", "invalid type: integer `0`, expected struct UpdateSettings", "updates"),
    });
}

TEST(SettingsSections, Radio) {
    // Builds a list of twenty names from s0 to s19. The first element opens with just a quote, the
    // later ones with a comma before it, so the result has no trailing comma.
    std::string twenty = "recent = [";
    for (int i = 0; i < 20; ++i) twenty += (i ? ", \"s" : "\"s") + std::to_string(i) + "\"";
    twenty += "]";
    run({
        ok("[radio]\n",
           [](auto& s) {
               EXPECT_EQ(s.radio, ks::RadioSettings{});
               // The key in the text is public, which is reserved in C++, so the member is called
               // is_public. An error still names the key as it is written, radio.public.
               EXPECT_TRUE(s.radio.is_public);
               EXPECT_TRUE(s.radio.chat_on);
               EXPECT_EQ(s.radio.bitrate, 128000u);
               EXPECT_FALSE(s.radio.show_cover);
           }),
        ok("[radio]\nbitrate = 96000\nchat_slow = 4294967295\n",
           [](auto& s) {
               // Reading takes any bitrate that fits 32 bits and does not compare it with a list.
               // 4294967295 is the largest number the field holds, and 4294967296 in a later row
               // is refused as an invalid value.
               EXPECT_EQ(s.radio.bitrate, 96000u);
               EXPECT_EQ(s.radio.chat_slow, 4294967295u);
           }),
        bad("[radio]\nbitrate = 96000.0", "invalid type: floating point `96000.0`, expected u32",
            "radio.bitrate"),
        bad("[radio]\nbitrate = -1", "invalid value: integer `-1`, expected u32", "radio.bitrate"),
        bad("[radio]\nbitrate = 4294967296", "invalid value: integer `4294967296`, expected u32",
            "radio.bitrate"),
        bad("[radio]\nchat_avatar = 300", "invalid value: integer `300`, expected u8",
            "radio.chat_avatar"),
        ok("[radio]\nchat_age = \"adult\"\n",
           [](auto& s) { EXPECT_EQ(s.radio.chat_age, ks::ChatAge::Adult); }),
        ok("[radio]\nchat_age = \"unknown\"\n",
           [](auto& s) { EXPECT_EQ(s.radio.chat_age, ks::ChatAge::Unknown); }),
        bad("[radio]\nchat_age = \"teen\"",
            "unknown variant `teen`, expected one of `unknown`, `adult`, `minor`", "radio.chat_age"),
        enum_kind("[radio]\nchat_age = 18", "radio.chat_age"),
        ok("[radio]\nsecret = \"plain\"\n", [](auto& s) { EXPECT_EQ(s.radio.secret.text, "plain"); }),
        ok("[radio]\nsecret = \"dpapi:!!not base64\"\n",
           [](auto& s) {
               // A protected text that cannot be decoded is not a read error. The text stays as it
               // was in the file, so it is not lost when the settings are read, and usable() is
               // empty so that nobody takes the encoded form for the secret itself.
               EXPECT_EQ(s.radio.secret.text, "dpapi:!!not base64");
               EXPECT_TRUE(s.radio.secret.usable().empty());
           }),
        ok("[radio]\nsecret = \"\"\n", [](auto& s) { EXPECT_TRUE(s.radio.secret.empty()); }),
        ok("[radio]\nshow_cover = \"\"\n",
           [](auto& s) { EXPECT_EQ(s.radio.show_cover, std::optional<std::string>("")); }),
        bad("[radio]\nshow_cover = true", "invalid type: boolean `true`, expected path string",
            "radio.show_cover"),
        ok("[radio]\n" + twenty + "\n", [](auto& s) {
            // Reading does not shorten the list, and the next row shows that it neither sorts nor
            // removes duplicates: b, a, b stays as it is. The size is asserted first because
            // recent[19] needs twenty entries.
            ASSERT_EQ(s.radio.recent.size(), 20u);
            EXPECT_EQ(s.radio.recent[19], "s19");
        }),
        ok("[radio]\nrecent = [\"b\", \"a\", \"b\"]\nshared = []\n",
           [](auto& s) { EXPECT_EQ(s.radio.recent, (std::vector<std::string>{"b", "a", "b"})); }),
        bad("[radio]\nrecent = \"x\"", "invalid type: string \"x\", expected a sequence",
            "radio.recent"),
        bad("[radio]\nrecent = [\"a\", 1]", "invalid type: integer `1`, expected a string",
            "radio.recent"),
        bad("[radio]\nshared = [1]", "invalid type: integer `1`, expected path string",
            "radio.shared"),
        bad("[radio]\npublic = 1", "invalid type: integer `1`, expected a boolean", "radio.public"),
        bad("[radio]\nserver = 1", "invalid type: integer `1`, expected a string", "radio.server"),
        ok("[radio]\nport = 8000\nname = \"KS\"\n",
           [](auto& s) {
               // The radio section has no port key, so port = 8000 is ignored while the name
               // beside it is read. The value does not end up in another field.
               EXPECT_EQ(s.radio.name, "KS");
               EXPECT_TRUE(s.radio.is_public);
           }),
        ok("radio = [\"https://radio.example\"]\n",
           [](auto& s) {
               // server is the first of twenty fields. The long array in the next row has 21
               // elements, and its seventh, \"/c\", must arrive in show_cover, which pins the
               // positions in between.
               ks::RadioSettings want;
               want.server = "https://radio.example";
               EXPECT_EQ(s.radio, want);
           }),
        value_fails("radio = [\"\", \"\", \"\", \"\", \"\", \"\", \"/c\", true, \"\", \"\", \"\", \"\", [], "
                        "true, 0, \"\", 0, \"unknown\", 128000, [], 1]",
                    "invalid length 21, expected fewer elements in array", "radio",
                    [](auto& s) { EXPECT_EQ(s.radio.show_cover, std::optional<std::string>("/c")); }),
        bad("radio = 1", "invalid type: integer `1`, expected struct RadioSettings", "radio"),
    });
}

TEST(SettingsSections, Dj) {
    // Six units are more than the clean-up keeps. Both routes read all six, and the cleaned record
    // has four.
    const std::string units6 = "[dj]\nunits = " + repeat("{}", 6);
    // Deck counts are brought into the range 1 to 4: 0 becomes 1 and 9 becomes 4. A tempo_range is
    // not limited but matched: 0.16 stays, while 8 and 0.1 both fall back to 0.08. A simple upper
    // limit would have turned 8 into the largest allowed range instead.
    run({
        ok("[dj]\n", [](auto& s) { EXPECT_EQ(s.dj, ks::DjSettings{}); }),
        ok("[dj]\n",
           [](auto& s) {
               EXPECT_EQ(s.dj.decks, 4);
               EXPECT_EQ(s.dj.tempo_range, 0.08f);
               // The jogs and the flux switches default to four entries, as many as there are
               // decks, so they can be indexed by deck without a size check after loading.
               EXPECT_EQ(s.dj.jogs, std::vector<ks::JogSettings>(4));
               EXPECT_EQ(s.dj.flux, std::vector<bool>(4, false));
               EXPECT_EQ(s.dj.show, ks::DjShow{});
           }),
        ok("[dj]\ndecks = 0\n", [](auto& s) { EXPECT_EQ(s.dj.decks, 0); },
           [](auto& s) { EXPECT_EQ(s.dj.decks, 1); }),
        loaded("[dj]\ndecks = 9\n", [](auto& s) { EXPECT_EQ(s.dj.decks, 4); }),
        bad("[dj]\ndecks = 300", "invalid value: integer `300`, expected u8", "dj.decks"),
        bad("[dj]\ndecks = 2.0", "invalid type: floating point `2.0`, expected u8", "dj.decks"),
        ok("[dj]\ntempo_range = 8\n", [](auto& s) { EXPECT_EQ(s.dj.tempo_range, 8.0f); },
           [](auto& s) { EXPECT_EQ(s.dj.tempo_range, 0.08f); }),
        loaded("[dj]\ntempo_range = 0.16\n", [](auto& s) { EXPECT_EQ(s.dj.tempo_range, 0.16f); }),
        loaded("[dj]\ntempo_range = 0.1\n", [](auto& s) { EXPECT_EQ(s.dj.tempo_range, 0.08f); }),
        loaded("[dj]\njump_beats = 0\nclock_bpm = 300\n",
               [](auto& s) {
                   // A jump of 0 beats is raised to 1, and a clock of 300 is lowered to 250. A nan
                   // clock has no nearest limit and becomes 120 in a row further down.
                   EXPECT_EQ(s.dj.jump_beats, 1u);
                   EXPECT_EQ(s.dj.clock_bpm, 250.0f);
               }),
        bad("[dj]\njump_beats = -1", "invalid value: integer `-1`, expected u32", "dj.jump_beats"),
        ok("[dj]\nclock_bpm = 90\n", [](auto& s) { EXPECT_EQ(s.dj.clock_bpm, 90.0f); }),
        ok("[dj]\nclock_bpm = nan\n", [](auto& s) { EXPECT_TRUE(std::isnan(s.dj.clock_bpm)); },
           [](auto& s) { EXPECT_EQ(s.dj.clock_bpm, 120.0f); }),
        bad("[dj]\nclock_bpm = \"fast\"", "invalid type: string \"fast\", expected f32", "dj.clock_bpm"),
        ok("[dj]\nclock_main = true\nclock_ext = true\n",
           [](auto& s) { EXPECT_TRUE(s.dj.clock_main && s.dj.clock_ext); }),
        ok("[[dj.jogs]]\nrpm = 40\n[[dj.jogs]]\nrpm = 33\n[[dj.jogs]]\nrpm = 45\n",
           [](auto& s) { EXPECT_EQ(s.dj.jogs.size(), 3u); },
           [](auto& s) {
               // Three jogs were given, and the clean-up fills the list up to four. Asserted
               // first, because the next lines index up to 3.
               ASSERT_EQ(s.dj.jogs.size(), 4u);
               // The speed goes to the closer of 33 1/3 and 45. 40 is 5 away from 45 and about
               // 6.67 from 33 1/3, so it becomes 45, while 33 becomes 33 1/3.
               EXPECT_EQ(s.dj.jogs[0].rpm, 45.0f);
               EXPECT_EQ(s.dj.jogs[1].rpm, 33.333332f);
               EXPECT_EQ(s.dj.jogs[2].rpm, 45.0f);
               // The entry that was added is a default jog, not a copy of the last one given,
               // whose rpm was 45.
               EXPECT_EQ(s.dj.jogs[3], ks::JogSettings{});
           }),
        loaded("[dj]\njogs = " + repeat("{ ticks_per_turn = 5 }", 6),
               [](auto& s) {
                   // Six jogs are cut down to four. The last one has 8 ticks, raised from 5, which
                   // shows that it comes from the text: a jog added as filling would have the
                   // default of 128.
                   ASSERT_EQ(s.dj.jogs.size(), 4u);
                   EXPECT_EQ(s.dj.jogs[3].ticks_per_turn, 8);
               }),
        ok("[dj]\njogs = []\n", [](auto& s) { EXPECT_TRUE(s.dj.jogs.empty()); },
           [](auto& s) { EXPECT_EQ(s.dj.jogs, std::vector<ks::JogSettings>(4)); }),
        ok("[dj]\nflux = [true]\n", [](auto& s) { EXPECT_EQ(s.dj.flux, std::vector<bool>{true}); },
           [](auto& s) { EXPECT_EQ(s.dj.flux, (std::vector<bool>{true, false, false, false})); }),
        bad("[dj]\nflux = {}", "invalid type: map, expected a sequence", "dj.flux"),
        bad("[dj]\nflux = [1]", "invalid type: integer `1`, expected a boolean", "dj.flux"),
        ok(units6, [](auto& s) { EXPECT_EQ(s.dj.units.size(), 6u); },
           [](auto& s) { EXPECT_EQ(s.dj.units.size(), 4u); }),
        ok("[dj]\nunits = []\n", [](auto& s) { EXPECT_TRUE(s.dj.units.empty()); }),
        ok("[dj.show]\ncrossfader = false\ncolour = \"x\"\n",
           [](auto& s) {
               // The unknown key colour is ignored, and of the known switches just the one named
               // in the text changes.
               ks::DjShow want;
               want.crossfader = false;
               EXPECT_EQ(s.dj.show, want);
           }),
        ok("[dj]\nshow = [true, false]\n",
           [](auto& s) {
               // eq is the second switch of the record. The remaining ones are absent from the
               // array and keep their defaults.
               ks::DjShow want;
               want.eq = false;
               EXPECT_EQ(s.dj.show, want);
           }),
        value_fails("[dj]\nshow = " + repeat("true", 8), "invalid length 8, expected fewer elements in array",
                    "dj.show"),
        bad("[dj]\nshow = 1", "invalid type: integer `1`, expected struct DjShow", "dj.show"),
        ok("dj = [true, 2]\nrogue = 1\n",
           [](auto& s) {
               // Unknown keys are ignored at the top level too, so rogue = 1 does not disturb the
               // section before it. The array gives on and decks by position.
               ks::DjSettings want;
               want.on = true;
               want.decks = 2;
               EXPECT_EQ(s.dj, want);
           }),
        value_fails("dj = [true, 2, 0.08, true, 4, [], false, false, 120, {}, {}, [], [], 1]",
                    "invalid length 14, expected fewer elements in array", "dj"),
        ok("[dj]\nmystery = \"x\"\non = true\n", [](auto& s) { EXPECT_TRUE(s.dj.on); }),
        bad("dj = 1", "invalid type: integer `1`, expected struct DjSettings", "dj"),
    });
}

TEST(SettingsSections, DjUnits) {
    // One unit with every key set: as a table and as the array of its values.
    const auto full_unit_list = [] {
        ks::DjUnitSettings u;
        // The plugin is optional, so it must be given a value before its members are set through
        // the arrow. Using the arrow on an empty optional is undefined behaviour.
        u.plugin = ks::FxSlotSettings{};
        u.plugin->path = "/fx.so";
        u.plugin->bypass = true;
        u.knobs = {{3, "Wet"}};
        u.insert = true;
        u.target = 2;
        u.mix = 0.5f;
        // Returned as a list of one, so that the checks can compare the whole units vector and
        // thereby also its length.
        return std::vector<ks::DjUnitSettings>{u};
    };
    // Two rows below capture full_unit_list by reference. This is sound because run calls the
    // checks before it returns, while the lambda is still alive.
    run({
        ok("[[dj.units]]\n",
           [](auto& s) {
               ASSERT_EQ(s.dj.units.size(), 1u);
               EXPECT_EQ(s.dj.units[0], ks::DjUnitSettings{});
               EXPECT_EQ(s.dj.units[0].mix, 1.0f);
               // A unit without a plugin key has no plugin at all. An empty table there would be a
               // plugin with default values, which is a different state.
               EXPECT_FALSE(s.dj.units[0].plugin);
           }),
        ok("[[dj.units]]\nmix = 1\nenabled = true\n", [](auto& s) { EXPECT_EQ(s.dj.units[0].mix, 1.0f); }),
        ok("[[dj.units]]\nmix = 2.5\ntarget = 9\n",
           [](auto& s) {
               // The raw record keeps the 2.5 and the 9. The target fits its 8-bit field, so
               // reading has no reason to refuse it, while 300 further down does not fit and is an
               // error.
               EXPECT_EQ(s.dj.units[0].mix, 2.5f);
               EXPECT_EQ(s.dj.units[0].target, 9);
           },
           [](auto& s) {
               // The mix is limited to 1 and the target to 4. In the next rows a mix of -1 becomes
               // 0 and a nan becomes 1, which is also the default.
               EXPECT_EQ(s.dj.units[0].mix, 1.0f);
               EXPECT_EQ(s.dj.units[0].target, 4);
           }),
        loaded("[[dj.units]]\nmix = -1\n", [](auto& s) { EXPECT_EQ(s.dj.units[0].mix, 0.0f); }),
        loaded("[[dj.units]]\nmix = nan\n", [](auto& s) { EXPECT_EQ(s.dj.units[0].mix, 1.0f); }),
        bad("[[dj.units]]\nmix = \"x\"", "invalid type: string \"x\", expected f32", "dj.units.mix"),
        bad("[[dj.units]]\ntarget = 300", "invalid value: integer `300`, expected u8", "dj.units.target"),
        bad("[[dj.units]]\ninsert = 1", "invalid type: integer `1`, expected a boolean",
            "dj.units.insert"),
        ok("[[dj.units]]\n[[dj.units.knobs]]\nname = \"Time\"\n[[dj.units.knobs]]\nid = 4294967295\n",
           [](auto& s) {
               // Both [[dj.units.knobs]] headers add to the unit opened just before them. A knob
               // may omit either key: a missing id reads as 0 and a missing name as an empty
               // string. The second id is the largest that 32 bits hold, and one more fails in the
               // next row.
               EXPECT_EQ(s.dj.units[0].knobs,
                         (std::vector<ks::DjKnob>{{0, "Time"}, {4294967295u, ""}}));
           }),
        bad("[[dj.units]]\n[[dj.units.knobs]]\nid = 4294967296",
            "invalid value: integer `4294967296`, expected u32", "dj.units.knobs.id"),
        bad("[[dj.units]]\n[[dj.units.knobs]]\nid = -1", "invalid value: integer `-1`, expected u32",
            "dj.units.knobs.id"),
        ok("[dj]\nunits = [{ knobs = [[7]] }]\n",
           [](auto& s) { EXPECT_EQ(s.dj.units[0].knobs, (std::vector<ks::DjKnob>{{7, ""}})); }),
        value_fails("[dj]\nunits = [{ knobs = [[7, \"x\", 1]] }]\n",
                    "invalid length 3, expected fewer elements in array", "dj.units.knobs",
                    [](auto& s) { EXPECT_EQ(s.dj.units[0].knobs, (std::vector<ks::DjKnob>{{7, "x"}})); }),
        bad("[dj]\nunits = [\"x\"]", "invalid type: string \"x\", expected struct DjUnitSettings",
            "dj.units"),
        bad("[dj]\nunits = [{ knobs = [5] }]", "invalid type: integer `5`, expected struct DjKnob",
            "dj.units.knobs"),
        bad("[dj]\nunits = [{ knobs = {} }]", "invalid type: map, expected a sequence",
            "dj.units.knobs"),
        ok("[dj]\nunits = [[{ path = \"/fx.so\", bypass = true }, [[3, \"Wet\"]], true, 2, 0.5]]\n",
           [&](auto& s) { EXPECT_EQ(s.dj.units, full_unit_list()); }),
        ok("[[dj.units]]\nplugin = { path = \"/fx.so\", bypass = true }\n"
           "knobs = [{ id = 3, name = \"Wet\" }]\ninsert = true\ntarget = 2\nmix = 0.5\n",
           [&](auto& s) { EXPECT_EQ(s.dj.units, full_unit_list()); }),
        value_fails("[dj]\nunits = [[{}, [], true, 2, 0.5, 1]]\n",
                    "invalid length 6, expected fewer elements in array", "dj.units",
                    [](auto& s) { EXPECT_TRUE(s.dj.units[0].insert); }),
    });
}

TEST(SettingsSections, Inputs) {
    run({
        ok("[inputs]\n",
           [](auto& s) {
               // The default record is not uniform: its strips carry names such as \"Mic 4\" and
               // \"Voice 1\", which a single default strip does not have. The rows further down
               // depend on this difference.
               EXPECT_EQ(s.inputs, ks::InputsSettings{});
               // This is the height when the key is absent. The clean-up raises 0 to 180 and
               // lowers 1000 to 900, and it turns inf and nan into 330.
               EXPECT_EQ(s.inputs.panel_height, 480.0f);
               EXPECT_EQ(s.inputs.slots[3].name, "Mic 4");
               EXPECT_EQ(s.inputs.voices[0].name, "Voice 1");
               for (const auto& strip : s.inputs.slots) {
                   EXPECT_FALSE(strip.used);
                   EXPECT_TRUE(strip.on);
                   EXPECT_TRUE(strip.low_cut);
                   // The fader starts at 0.8, and the clean-up uses the same value for a nan fader
                   // in a later row.
                   EXPECT_EQ(strip.fader, 0.8f);
               }
           }),
        value_fails("[inputs]\nslots = [{}, {}, {}, {}, { used = true }]",
                    "invalid length 5, expected fewer elements in array", "inputs.slots",
                    [](auto& s) { EXPECT_FALSE(s.inputs.slots[3].used); }),
        bad("[inputs]\nslots = [{}, {}]", "invalid length 2, expected an array of length 4",
            "inputs.slots"),
        bad("[inputs]\nvoices = 1", "invalid type: integer `1`, expected an array of length 4",
            "inputs.voices"),
        ok("[inputs]\nslots = [{ used = true }, {}, {}, {}]\n",
           [](auto& s) {
               // Once slots is given, the list replaces the built-in strips instead of changing
               // them. The first strip is a default one plus used, so its name is empty and no
               // longer \"Mic 1\".
               ks::InputSettings want;
               want.used = true;
               EXPECT_EQ(s.inputs.slots[0], want);
               EXPECT_EQ(s.inputs.slots[0].name, "");
               EXPECT_EQ(s.inputs.voices[0].name, "Voice 1");  // the other group keeps the built-in strips
           }),
        ok("[inputs]\nvoices = [{}, {}, {}, {}]\n",
           [](auto& s) {
               // The same rule seen from the other group: naming the voices empties their names
               // and leaves the slots as built in.
               EXPECT_EQ(s.inputs.slots[0].name, "Mic 1");
               EXPECT_EQ(s.inputs.voices[0].name, "");
           }),
        ok("[inputs]\nslots = [{ channel = 100, fader = 2, trim_db = -40, pan = 0.5 }, {}, {}, {}]\n",
           [](auto& s) { EXPECT_EQ(s.inputs.slots[0].channel, 100); },
           [](auto& s) {
               // Channel 100 is lowered to 63, the fader from 2 to 1, and the trim raised from -40
               // to -24. The pan of 0.5 was in range and must come through unchanged.
               EXPECT_EQ(s.inputs.slots[0].channel, 63);
               EXPECT_EQ(s.inputs.slots[0].fader, 1.0f);
               EXPECT_EQ(s.inputs.slots[0].trim_db, -24.0f);
               EXPECT_EQ(s.inputs.slots[0].pan, 0.5f);
           }),
        loaded("[inputs]\nvoices = [{ eq = [20, -20, nan], pan = -3, fader = nan }, {}, {}, {}]\n",
               [](auto& s) {
                   // The three eq values are treated one by one: 20 becomes 15, -20 becomes -15
                   // and nan becomes 0, so a bad entry does not reset its neighbours. The pan of
                   // -3 rises to -1, and the nan fader returns to 0.8.
                   EXPECT_EQ(s.inputs.voices[0].eq, (std::array<float, 3>{15.0f, -15.0f, 0.0f}));
                   EXPECT_EQ(s.inputs.voices[0].pan, -1.0f);
                   EXPECT_EQ(s.inputs.voices[0].fader, 0.8f);
               }),
        bad("[inputs]\nslots = [{ channel = -1 }, {}, {}, {}]",
            "invalid value: integer `-1`, expected u16", "inputs.slots.channel"),
        bad("[inputs]\nslots = [{ channel = 70000 }, {}, {}, {}]",
            "invalid value: integer `70000`, expected u16", "inputs.slots.channel"),
        bad("[inputs]\nslots = [{ eq = [1, 2] }, {}, {}, {}]",
            "invalid length 2, expected an array of length 3", "inputs.slots.eq"),
        bad("[inputs]\nslots = [{ eq = 1 }, {}, {}, {}]",
            "invalid type: integer `1`, expected an array of length 3", "inputs.slots.eq"),
        value_fails("[inputs]\nslots = [{ eq = [1, 2, 3, 4] }, {}, {}, {}]",
                    "invalid length 4, expected fewer elements in array", "inputs.slots.eq",
                    [](auto& s) {
                        // The fixed length holds for nested arrays too. The document route drops
                        // the fourth value, and the value route reports the path down to eq,
                        // without the number of the strip.
                        EXPECT_EQ(s.inputs.slots[0].eq, (std::array<float, 3>{1.0f, 2.0f, 3.0f}));
                    }),
        ok("[inputs]\npanel_height = 0\n", [](auto& s) { EXPECT_EQ(s.inputs.panel_height, 0.0f); },
           [](auto& s) { EXPECT_EQ(s.inputs.panel_height, 180.0f); }),
        loaded("[inputs]\npanel_height = 1000\n", [](auto& s) { EXPECT_EQ(s.inputs.panel_height, 900.0f); }),
        loaded("[inputs]\npanel_height = inf\n", [](auto& s) { EXPECT_EQ(s.inputs.panel_height, 330.0f); }),
        loaded("[inputs]\npanel_height = nan\n", [](auto& s) { EXPECT_EQ(s.inputs.panel_height, 330.0f); }),
        ok("[inputs]\npanel_height = 300\n", [](auto& s) { EXPECT_EQ(s.inputs.panel_height, 300.0f); }),
        value_fails("inputs = 1979-05-27", "invalid type: string \"1979-05-27\", expected struct InputsSettings",
                    "inputs", [](auto& s) { EXPECT_EQ(s.inputs, ks::InputsSettings{}); }),
        bad("[inputs]\nstrips = [{}, {}]", "invalid type: sequence, expected a boolean", "inputs.strips"),
        bad("[inputs]\npanel_height = \"tall\"", "invalid type: string \"tall\", expected f32",
            "inputs.panel_height"),
        ok("[inputs]\nslots = [[true, false], [], {}, {}]\n",
           [](auto& s) {
               // Tables and arrays may be mixed within one list. The first strip gives used and on
               // by position, and an empty array is a strip with nothing but defaults, just like
               // {}.
               EXPECT_TRUE(s.inputs.slots[0].used);
               EXPECT_FALSE(s.inputs.slots[0].on);
               EXPECT_EQ(s.inputs.slots[1], ks::InputSettings{});
           }),
        ok("[inputs]\nslots = [{ eq = [1, 2, 3], device = \"\", trim_db = 100, gain = 1 }, {}, {}, {}]\n",
           [](auto& s) {
               // An empty device counts as set, the trim of 100 is still unlimited at this stage,
               // and the unknown key gain is ignored.
               EXPECT_EQ(s.inputs.slots[0].eq, (std::array<float, 3>{1.0f, 2.0f, 3.0f}));
               EXPECT_EQ(s.inputs.slots[0].device, std::optional<std::string>(""));
               EXPECT_EQ(s.inputs.slots[0].trim_db, 100.0f);
           }),
        bad("[inputs]\nslots = [\"x\", {}, {}, {}]",
            "invalid type: string \"x\", expected struct InputSettings", "inputs.slots"),
        bad("[inputs]\nslots = [{ chain = {} }, {}, {}, {}]", "invalid type: map, expected a sequence",
            "inputs.slots.chain"),
        bad("inputs = true", "invalid type: boolean `true`, expected struct InputsSettings", "inputs"),
    });
}

TEST(SettingsSections, Chat) {
    // An api written as a table may carry an empty array as well as an empty table, so { anthropic
    // = [] } reads as Anthropic. The doubled backslash in the key row reaches TOML as an escape,
    // and the parser turns it into the two UTF-8 bytes c3 a9. A temperature of 5 is lowered to 2,
    // and nan goes back to 0.8.
    run({
        ok("version = 1\n",
           [](auto& s) {
               // The state of a file that never mentions chat. The bot and its ai switch are off
               // and the endpoint, model and key are empty, while welcome and now_playing are
               // already on for the moment the bot is enabled.
               EXPECT_TRUE(s.chat.share_avatars);
               const ks::BotSettings& b = s.chat.bot;
               EXPECT_FALSE(b.on);
               EXPECT_EQ(b.name, "KestruneBot");
               EXPECT_EQ(b.avatar, 21);
               EXPECT_TRUE(b.welcome && b.now_playing);
               EXPECT_FALSE(b.ai);
               EXPECT_EQ(b.api, ks::BotApi::OpenAi);
               EXPECT_EQ(b.temperature, 0.8f);
               EXPECT_EQ(b.max_tokens, 300u);
               EXPECT_EQ(b.context, 12u);
               EXPECT_EQ(b.cooldown, 8u);
               EXPECT_TRUE(b.endpoint.empty() && b.model.empty() && b.key.empty());
           }),
        ok("[chat]\n[chat.bot]\n", [](auto& s) { EXPECT_EQ(s.chat, ks::ChatSettings{}); }),
        ok("[chat]\nshare_avatars = false\nrooms = 3\n",
           [](auto& s) {
               // An absent bot table gives the default bot, and the unknown key rooms is ignored.
               EXPECT_FALSE(s.chat.share_avatars);
               EXPECT_EQ(s.chat.bot, ks::BotSettings{});
           }),
        ok("[chat.bot]\non = true\nvoice = 3\n",
           [](auto& s) {
               ks::BotSettings want;
               want.on = true;
               EXPECT_EQ(s.chat.bot, want);
           }),
        ok("chat = [false]\n", [](auto& s) { EXPECT_FALSE(s.chat.share_avatars); }),
        value_fails("chat = [false, {}, 1]", "invalid length 3, expected fewer elements in array", "chat"),
        ok("[chat.bot]\ntemperature = 1\n", [](auto& s) { EXPECT_EQ(s.chat.bot.temperature, 1.0f); }),
        ok("[chat.bot]\ntemperature = 5.0\n", [](auto& s) { EXPECT_EQ(s.chat.bot.temperature, 5.0f); },
           [](auto& s) { EXPECT_EQ(s.chat.bot.temperature, 2.0f); }),
        loaded("[chat.bot]\ntemperature = nan\n", [](auto& s) { EXPECT_EQ(s.chat.bot.temperature, 0.8f); }),
        ok("[chat.bot]\nmax_tokens = 0\navatar = 0\ncooldown = 4294967295\n",
           [](auto& s) {
               // Reading accepts both ends of these fields, from 0 to the largest 32-bit number.
               // -1 is refused for its range and 2.0 for its kind, although 2.0 is whole.
               EXPECT_EQ(s.chat.bot.max_tokens, 0u);
               EXPECT_EQ(s.chat.bot.avatar, 0);
               EXPECT_EQ(s.chat.bot.cooldown, 4294967295u);
           }),
        bad("[chat.bot]\nmax_tokens = -1", "invalid value: integer `-1`, expected u32",
            "chat.bot.max_tokens"),
        bad("[chat.bot]\ncontext = 2.0", "invalid type: floating point `2.0`, expected u32",
            "chat.bot.context"),
        bad("[chat.bot]\navatar = 300", "invalid value: integer `300`, expected u8", "chat.bot.avatar"),
        bad("[chat.bot]\napi = \"Custom\"",
            "unknown variant `Custom`, expected one of `open_ai`, `anthropic`, `custom`",
            "chat.bot.api"),
        ok("[chat.bot]\napi = \"custom\"\n", [](auto& s) { EXPECT_EQ(s.chat.bot.api, ks::BotApi::Custom); }),
        ok("[chat.bot]\napi = { anthropic = [] }\n",
           [](auto& s) { EXPECT_EQ(s.chat.bot.api, ks::BotApi::Anthropic); }),
        enum_kind("[chat.bot]\napi = 0", "chat.bot.api"),
        ok("[chat.bot]\nkey = \"sk-plain \\u00e9\"\n",
           [](auto& s) { EXPECT_EQ(s.chat.bot.key.usable(), "sk-plain \xc3\xa9"); }),
        ok("[chat.bot]\nkey = \"dpapi:AAAA\"\n",
           [](auto& s) {
               // As with the radio secret, the stored text is kept while usable() yields nothing.
               // An empty usable key therefore does not mean that the file had none.
               EXPECT_EQ(s.chat.bot.key.text, "dpapi:AAAA");
               EXPECT_TRUE(s.chat.bot.key.usable().empty());
           }),
        bad("[chat.bot]\nheaders = { a = \"b\" }", "invalid type: map, expected a string",
            "chat.bot.headers"),
        bad("[chat.bot]\nbody = [\"x\"]", "invalid type: sequence, expected a string", "chat.bot.body"),
        ok("[chat]\nbot = [true, \"Max\"]\n",
           [](auto& s) {
               // The array gives on and name by position, and the avatar shows that the third
               // field still has its default.
               EXPECT_TRUE(s.chat.bot.on);
               EXPECT_EQ(s.chat.bot.name, "Max");
               EXPECT_EQ(s.chat.bot.avatar, 21);
           }),
        value_fails("[chat]\nbot = [false, \"n\", 21, true, \"\", true, \"\", false, \"open_ai\", \"\", \"\", "
                    "\"\", \"\", \"\", \"\", \"\", 0.8, 300, 12, 8, 1]", "invalid length 21, expected fewer elements in array",
                    "chat.bot"),
        bad("[chat]\nbot = 1", "invalid type: integer `1`, expected struct BotSettings", "chat.bot"),
        bad("chat = \"x\"", "invalid type: string \"x\", expected struct ChatSettings", "chat"),
    });
}

TEST(SettingsSections, BytesThatAreNotUtf8AreAParseErrorWithTheirPlace) {
    // The header is on the second line, and after the bracket, a and b the first bad byte is at
    // column 4. Both counts start at 1.
    const std::string text = "version = 1\n[ab\xff\xfe]\nzip = 1\n";
    auto parsed = ks::toml::parse(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, "Encountered invalid utf-8 sequence");
    EXPECT_EQ(parsed.error().where.line, 2u);
    EXPECT_EQ(parsed.error().where.column, 4u);
    // The error holds a position but not the source, so display is given the text in order to
    // quote the line. The bad bytes are quoted unchanged, and the caret stands under column 4.
    EXPECT_EQ(parsed.error().display(text),
              "TOML parse error at line 2, column 4\n2 | [ab\xff\xfe]\n  |    ^\n"
              "Encountered invalid utf-8 sequence");
    // A surrogate and an overlong form are refused the same way; a text that
    // is UTF-8 throughout parses.
    EXPECT_FALSE(ks::toml::parse("a = \"\xed\xa0\x80\"\n"));
    // c0 af would be a two-byte form of the slash, which fits in one byte, and UTF-8 forbids such
    // longer forms.
    EXPECT_FALSE(ks::toml::parse("a = \"\xc0\xaf\"\n"));
    // The counterpart with valid characters of two and four bytes, so the refusals above are not
    // due to bytes outside ASCII as such.
    EXPECT_TRUE(ks::toml::parse("a = \"\xc3\xa9\xf0\x9f\x8e\xb5\"\n"));
}

TEST(SettingsSections, TableHeaderThatNoKeyCanStartIsAParseError) {
    // The first literal is split before \"au\" for a reason: a hex escape in C++ takes as many hex
    // digits as follow, so an a right after \\xbd would become part of the escape.
    for (const std::string text :
         {"[\xef\xbf\xbd\xef\xbf\xbd" "au\xef\xbf\xbdio]\nzip = 1\n", "[\n", "[[\n", "[ # x\n]\n",
          "version = 1\n[\xc3\xa9]\n", "[[ {a = 1} ]]\n", "[a.\xc3\xa9]\n"}) {
        auto parsed = ks::toml::parse(text);
        ASSERT_FALSE(parsed) << text;
        // Looks for a part of the message, because the parser may put more text around it. The
        // ASSERT before it ensures that there is an error to read.
        EXPECT_NE(parsed.error().message.find("expected bare key starting character"),
                  std::string::npos)
            << parsed.error().message;
    }
    // Keys that do start a key are read as usual.
    for (const std::string text : {"[\"\xc3\xa9\"]\n", "['a b']\n", "[ -_9 ]\n", "[[ x ]]\n"})
        EXPECT_TRUE(ks::toml::parse(text)) << text;
}

namespace {

// Encodes a character from U+0080 to U+FFFF, which is the range the test below walks through.
// Smaller values would need a single byte and larger ones four, and neither form is produced here.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x800) {
        // Two bytes carry 11 bits, five of them in the lead byte. For U+00E9 the lead is c0 | 3 =
        // c3 and the last byte 80 | 29 = a9, all in hex.
        out += static_cast<char>(0xC0 | (c >> 6));
    } else {
        // Three bytes carry 16 bits, split into 4, 6 and 6. U+20AC becomes e2 82 ac. The mask in
        // the middle byte removes the bits that already went into the lead byte.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (c & 0x3F));
    return out;
}

}  // namespace

// The TOML parser asks of a character where a key or white space may stand
// whether it is white space; for many characters outside ASCII its answer
// runs into code marked unreachable. The compiled library the program links
// answers no: every such text is refused with an error, and a character after
// a line-ending backslash in a string is read.
TEST(SettingsSections, EveryCharacterWhereAKeyOrWhiteSpaceMayStandIsRefusedOrRead) {
    // Counts refusals instead of checking each parse, so a failure shows as one wrong total and
    // not as thousands of messages.
    int refused = 0;
    for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
        // Surrogates are not characters and have no valid UTF-8 form, so they would be refused for
        // their bytes and not for where they stand. The expected total leaves them out as well.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::string ch = utf8(c);
        // has_value is negated to a bool, which adds 1 for a refusal and 0 otherwise. The
        // character stands once where a key starts and, in the next line, once inside a table
        // header.
        refused += !ks::toml::parse(ch + " = 1\n").has_value();
        refused += !ks::toml::parse("[" + ch + "]\n").has_value();
        (void)ks::toml::parse("a = \"\"\"x\\\n" + ch + "\"\"\"\n");
    }
    // From U+0080 to U+FFFF there are 65408 code points. Without the 2048 surrogates 63360 remain,
    // and with two refusals for each of them the total is 126720. A single accepted text makes the
    // comparison fail.
    EXPECT_EQ(refused, 2 * (0xFFFF - 0x80 + 1 - 0x800));
    // One case of the third kind of text with its result checked, since the loop throws those
    // results away. The backslash at the line end removes the line break, so the string is x
    // directly followed by the character.
    auto e = ks::toml::parse("a = \"\"\"x\\\n\xc3\xa9\"\"\"\n");
    ASSERT_TRUE(e);
    EXPECT_EQ(*e->table()->at("a").string(), "x\xc3\xa9");
}
