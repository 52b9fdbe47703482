// The settings reader's rules on both routes: exact messages and key paths.
#include <gtest/gtest.h>

#include <string>

#include "core/settings/read_text.hpp"
#include "core/settings/sections/sections.hpp"
#include "core/settings/storage/storage.hpp"
#include "core/settings/toml/toml_depth.hpp"

namespace ks = ks_core::settings;
using ks::Route;

namespace {

using ks_test::read_settings;

// One malformed settings text and the single error it must give. The message and path are compared
// as whole strings, so a change in wording, quoting or backticks in the reader breaks the matching
// rows.
struct ReaderErrorRow {
    // A complete settings document, not a fragment. Keys it leaves out take defaults, so the error
    // can come only from what is written here.
    const char* toml;
    // The bare message, without the path or the line and column that the display functions add
    // around it.
    const char* message;
    // Array positions are left out and map keys are kept: a bad `bypass` in the first chain entry
    // gives `fx.chain.bypass`, while a bad seed under mode 12 gives `playback.modes.12.seed`. A
    // missing field is reported at the container, so a band without `on` gives `eq.bands`.
    const char* path;  // dotted
};

using ks_test::route_name;

// Rows that fail the same way on both routes.
const ReaderErrorRow BOTH_ROUTES[] = {
    // record of the wrong kind
    {"export = \"x\"", "invalid type: string \"x\", expected struct ExportSettings", "export"},
    {"export = 5", "invalid type: integer `5`, expected struct ExportSettings", "export"},
    {"audio = 5", "invalid type: integer `5`, expected struct AudioSettings", "audio"},
    {"audio = true", "invalid type: boolean `true`, expected struct AudioSettings", "audio"},
    {"audio = 2.5", "invalid type: floating point `2.5`, expected struct AudioSettings", "audio"},
    // integer widths and kinds
    {"[remote]\nport = 70000", "invalid value: integer `70000`, expected u16", "remote.port"},
    {"[remote]\nport = -1", "invalid value: integer `-1`, expected u16", "remote.port"},
    {"[remote]\nport = 8080.0", "invalid type: floating point `8080.0`, expected u16",
     "remote.port"},
    {"version = -1", "invalid value: integer `-1`, expected u32", "version"},
    {"version = 4294967296", "invalid value: integer `4294967296`, expected u32", "version"},
    {"version = \"1\"", "invalid type: string \"1\", expected u32", "version"},
    {"version = 1.0", "invalid type: floating point `1.0`, expected u32", "version"},
    {"[audio]\nasio_sample_rate = 48000.0", "invalid type: floating point `48000.0`, expected u32",
     "audio.asio_sample_rate"},
    {"[audio]\ndeck_pairs = [1, 2.0, 3, 4]", "invalid type: floating point `2.0`, expected i32",
     "audio.deck_pairs"},
    {"[audio]\ndeck_pairs = [1, 2147483648, 3, 4]",
     "invalid value: integer `2147483648`, expected i32", "audio.deck_pairs"},
    // booleans, strings, floats
    {"[export]\nzip = 1", "invalid type: integer `1`, expected a boolean", "export.zip"},
    {"[export]\nzip = \"true\"", "invalid type: string \"true\", expected a boolean", "export.zip"},
    {"[updates]\nsource = 3", "invalid type: integer `3`, expected a string", "updates.source"},
    {"[export]\nfolder = false", "invalid type: boolean `false`, expected path string",
     "export.folder"},
    {"[dynamics]\nratio = \"4\"", "invalid type: string \"4\", expected f32", "dynamics.ratio"},
    {"[updates]\nsource = \"a\\\"b\\\\c\"\ncheck = \"q\\\"\"",
     "invalid type: string \"q\\\"\", expected a boolean", "updates.check"},
    // lists and fixed arrays
    {"[audio]\ndeck_pairs = [1, 2]", "invalid length 2, expected an array of length 4",
     "audio.deck_pairs"},
    {"[audio]\ndeck_pairs = 3", "invalid type: integer `3`, expected an array of length 4",
     "audio.deck_pairs"},
    {"[fx]\nchain = {}", "invalid type: map, expected a sequence", "fx.chain"},
    {"[fx]\nfolders = [\"/a\", 1]", "invalid type: integer `1`, expected path string",
     "fx.folders"},
    {"[fx]\nchain = [{ bypass = 1 }]", "invalid type: integer `1`, expected a boolean",
     "fx.chain.bypass"},
    {"[fx]\nchain = [\"x\"]", "invalid type: string \"x\", expected struct FxSlotSettings",
     "fx.chain"},
    // required keys
    {"[eq]\nbands = [{}, {}, {}, {}, {}, {}, {}, {}]", "missing field `on`", "eq.bands"},
    {"[eq]\nbands = [{ on = true, kind = \"bell\", freq = 1, q = 1 }]", "missing field `gain_db`",
     "eq.bands"},
    {"[eq]\nbands = [[true, \"bell\", 100, 0]]",
     "invalid length 4, expected struct EqBand with 5 elements", "eq.bands"},
    // enums
    {"[audio]\nbackend = \"ASIO\"", "unknown variant `ASIO`, expected one of `pulse`, `alsa`, `jack`",
     "audio.backend"},
    {"[audio]\nbackend = \"Asio\"", "unknown variant `Asio`, expected one of `pulse`, `alsa`, `jack`",
     "audio.backend"},
    {"[audio]\nbackend = \"asio \"", "unknown variant `asio `, expected one of `pulse`, `alsa`, `jack`",
     "audio.backend"},
    {"[stems]\nmodel = \"x\"", "unknown variant `x`, expected one of `best`, `fast`, `six_stems`",
     "stems.model"},
    {"[stems]\nlyrics_model = \"tiny\"",
     "unknown variant `tiny`, expected one of `turbo`, `large`, `small`, `base`",
     "stems.lyrics_model"},
    {"[audio]\nbackend = {}", "wanted exactly 1 element, found 0 elements", "audio.backend"},
    {"[audio]\nbackend = { wasapi = {}, asio = {} }",
     "wanted exactly 1 element, more than 1 element", "audio.backend"},
    {"[audio]\nbackend = { asio = 1 }", "expected table, found integer", "audio.backend"},
    {"[audio]\nbackend = { asio = \"x\" }", "expected table, found string", "audio.backend"},
    {"[audio]\nbackend = { asio = 1.5 }", "expected table, found float", "audio.backend"},
    {"[audio]\nbackend = { asio = true }", "expected table, found boolean", "audio.backend"},
    {"[audio]\nbackend = { asio = 1979-05-27 }", "expected table, found datetime", "audio.backend"},
    {"[audio]\nbackend = { asio = { a = 1 } }", "expected empty table", "audio.backend"},
    {"[audio]\nbackend = { asio = [1] }", "expected empty array", "audio.backend"},
    {"[audio]\nbackend = { ASIO = {} }", "unknown variant `ASIO`, expected one of `pulse`, `alsa`, `jack`",
     "audio.backend"},
    // sections with nested records
    {"chat = 1", "invalid type: integer `1`, expected struct ChatSettings", "chat"},
    {"[chat]\nshare_avatars = 1", "invalid type: integer `1`, expected a boolean",
     "chat.share_avatars"},
    {"[chat]\nbot = \"x\"", "invalid type: string \"x\", expected struct BotSettings", "chat.bot"},
    {"[chat.bot]\navatar = 256", "invalid value: integer `256`, expected u8", "chat.bot.avatar"},
    {"[chat.bot]\napi = \"openai\"",
     "unknown variant `openai`, expected one of `open_ai`, `anthropic`, `custom`", "chat.bot.api"},
    {"[radio]\nbitrate = 4294967296", "invalid value: integer `4294967296`, expected u32",
     "radio.bitrate"},
    {"[radio]\nsecret = 5", "invalid type: integer `5`, expected a string", "radio.secret"},
    {"[radio]\nshared = \"/a\"", "invalid type: string \"/a\", expected a sequence",
     "radio.shared"},
    {"[radio]\nchat_age = \"teen\"",
     "unknown variant `teen`, expected one of `unknown`, `adult`, `minor`", "radio.chat_age"},
    {"[dj]\ndecks = 256", "invalid value: integer `256`, expected u8", "dj.decks"},
    {"[dj]\ndecks = 2.0", "invalid type: floating point `2.0`, expected u8", "dj.decks"},
    {"[dj]\njogs = {}", "invalid type: map, expected a sequence", "dj.jogs"},
    {"[[dj.jogs]]\nmode = \"Vinyl\"", "unknown variant `Vinyl`, expected `vinyl` or `jog`",
     "dj.jogs.mode"},
    {"[[dj.units]]\nplugin = 1", "invalid type: integer `1`, expected struct FxSlotSettings",
     "dj.units.plugin"},
    {"[inputs]\nslots = [{}, {}, {}]", "invalid length 3, expected an array of length 4",
     "inputs.slots"},
    {"[inputs]\nslots = {}", "invalid type: map, expected an array of length 4", "inputs.slots"},
    {"[[inputs.voices]]\neq = [1, 2]", "invalid length 2, expected an array of length 3",
     "inputs.voices.eq"},
    {"[[tags.intensities]]\nname = \"x\"", "missing field `code`", "tags.intensities"},
    {"[tags]\nintensities = [[1]]",
     "invalid length 1, expected struct IntensityLevel with 3 elements", "tags.intensities"},
    {"[tags]\nnotation = \"open_key\"",
     "unknown variant `open_key`, expected one of `camelot`, `openkey`, `musical`",
     "tags.notation"},
    {"[playback]\nfilter_slope = \"36\"", "unknown variant `36`, expected `12` or `24`",
     "playback.filter_slope"},
    {"[playback]\nmodes = [1]", "invalid type: sequence, expected a map", "playback.modes"},
    {"[playback.modes]\n12 = { seed = -1 }", "invalid value: integer `-1`, expected u64",
     "playback.modes.12.seed"},
    {"[playback]\ntime_sig = 3", "invalid type: integer `3`, expected a string",
     "playback.time_sig"},
    // the first bad key by byte order decides
    {"[remote]\nport = 70000\nenabled = 3", "invalid type: integer `3`, expected a boolean",
     "remote.enabled"},
    {"remote = 1\nexport = 1", "invalid type: integer `1`, expected struct ExportSettings",
     "export"},
    {"export = 1\naudio = 1", "invalid type: integer `1`, expected struct AudioSettings", "audio"},
};

// Rows where the routes differ: the value route's error, or "" for success.
struct RouteRow {
    // The same text goes through both routes; what differs is the outcome expected from each.
    const char* toml;
    // Error expected from Route::Value, where an empty string means the text must read
    // successfully.
    const char* value_message;
    // Error expected from Route::Document, with the same meaning for an empty string.
    const char* document_message;
    // Shared by both routes when both fail. When one route succeeds, the path applies to the
    // failing route alone.
    const char* path;
};

// Three differences are pinned here. Surplus array elements fail on the value route and are
// ignored on the document route: five deck pairs give `invalid length 5` on one and succeed on the
// other. A value that is neither string nor table given for an enum fails on both, with different
// wording. A date acts as a string on the value route and as a map on the document route, so it
// suits a string field on the first and a record on the second.
const RouteRow BY_ROUTE[] = {
    {"export = [\"/p\", false, false, 1]", "invalid length 4, expected fewer elements in array", "",
     "export"},
    {"[audio]\ndeck_pairs = [1, 2, 3, 4, 5]", "invalid length 5, expected fewer elements in array",
     "", "audio.deck_pairs"},
    {"audio = [\"wasapi\", \"d\", \"a\", 1, 2, 3, 4, 5, [1, 2, 3, 4], 10]",
     "invalid length 10, expected fewer elements in array", "", "audio"},
    {"[stems]\nquality = 24", "invalid type: unit variant, expected string only",
     "wanted string or table", "stems.quality"},
    {"[audio]\nbackend = true", "invalid type: unit variant, expected string only",
     "wanted string or table", "audio.backend"},
    {"[audio]\nbackend = [\"asio\"]", "invalid type: unit variant, expected string only",
     "wanted string or table", "audio.backend"},
    {"export = 1979-05-27", "invalid type: string \"1979-05-27\", expected struct ExportSettings", "",
     "export"},
    {"[updates]\nsource = 1979-05-27", "", "invalid type: map, expected a string", "updates.source"},
    {"[inputs]\nslots = [{}, {}, {}, {}, {}]", "invalid length 5, expected fewer elements in array",
     "", "inputs.slots"},
    {"[inputs]\nslots = [{ eq = [1, 2, 3, 4] }, {}, {}, {}]",
     "invalid length 4, expected fewer elements in array", "", "inputs.slots.eq"},
    {"dj = 1979-05-27", "invalid type: string \"1979-05-27\", expected struct DjSettings", "", "dj"},
};

}  // namespace

// Runs each shared row through both routes, so a message changed in one route's code alone shows
// up as a failure naming that route and the text.
TEST(SettingsReader, ErrorTableBothRoutes) {
    for (Route route : {Route::Value, Route::Document}) {
        for (const auto& row : BOTH_ROUTES) {
            auto r = read_settings(route, row.toml);
            // ASSERT rather than EXPECT, because the two checks below call error(), which has
            // meaning only when the read failed. It ends the whole test at the first text that
            // reads successfully, so later rows are not tried.
            ASSERT_FALSE(r.has_value()) << route_name(route) << ": " << row.toml;
            EXPECT_EQ(r.error().message, row.message) << route_name(route) << ": " << row.toml;
            EXPECT_EQ(r.error().dotted_path(), row.path) << route_name(route) << ": " << row.toml;
        }
    }
}

// The expected message picks the branch: empty demands success, anything else demands that exact
// error at the row's path.
TEST(SettingsReader, RowsThatDifferByRoute) {
    for (const auto& row : BY_ROUTE) {
        for (Route route : {Route::Value, Route::Document}) {
            // Held as std::string so that empty() and the comparison below work on the characters
            // and not on pointers.
            const std::string want =
                route == Route::Value ? row.value_message : row.document_message;
            auto r = read_settings(route, row.toml);
            if (want.empty()) {
                // The error is added to the failure output only when there is one; the conditional
                // keeps error() from being called on a successful read.
                EXPECT_TRUE(r.has_value()) << route_name(route) << ": " << row.toml << " -> "
                                           << (r ? "" : r.error().display());
            } else {
                ASSERT_FALSE(r.has_value()) << route_name(route) << ": " << row.toml;
                EXPECT_EQ(r.error().message, want) << route_name(route) << ": " << row.toml;
                EXPECT_EQ(r.error().dotted_path(), row.path) << route_name(route) << ": " << row.toml;
            }
        }
    }
}

// Covers accepted input: which spellings are taken, which keys are ignored, and that whatever a
// text leaves out keeps its default.
TEST(SettingsReader, ValuesReadAndDefaultsKept) {
    for (Route route : {Route::Value, Route::Document}) {
        SCOPED_TRACE(route_name(route));
        // Empty text is a valid document and must equal a default-constructed Settings in full,
        // which also fixes the default version at 1.
        auto empty = read_settings(route, "");
        ASSERT_TRUE(empty);
        EXPECT_EQ(*empty, ks::Settings{});
        EXPECT_EQ(empty->version, 1u);

        // One text gathers several lenient cases. `Audio = 5` would be a type error if key names
        // ignored case, so success shows it is treated as an unknown key, like the nested
        // `unknown` table. The integer 4 is accepted for a float field, although the error table
        // refuses 8080.0 for an integer one. 65535 is the largest u16 and must pass, where 70000
        // does not.
        auto r =
            read_settings(route,
                          "version = 0\nAudio = 5\nunknown = { a = [1, { b = 2 }] }\n"
                          "[dynamics]\nratio = 4\n[export]\nZip = false\n[remote]\nport = 65535\n"
                          "[audio]\nbackend = { asio = {} }\n");
        ASSERT_TRUE(r) << r.error().display();
        // Zero is kept as written and not replaced by the default of 1.
        EXPECT_EQ(r->version, 0u);
        EXPECT_EQ(r->dynamics.ratio, 4.0f);
        EXPECT_TRUE(r->export_.zip);  // "Zip" is another key
        EXPECT_EQ(r->remote.port, 65535);
        // `asio` is accepted as a name for Jack although the unknown-variant message lists just
        // `pulse`, `alsa` and `jack`. The match is still exact, since `ASIO` and `Asio` are
        // refused in the error table. Written as a table, the variant's content must be empty.
        EXPECT_EQ(r->audio.backend, ks::AudioBackend::Jack);
        // Comparing the whole section against defaults with one field changed proves that reading
        // `backend` disturbed no other audio setting.
        ks::AudioSettings want_audio;
        want_audio.backend = ks::AudioBackend::Jack;
        EXPECT_EQ(r->audio, want_audio);
        // With no [playback] header the section equals PlaybackSettings{}. A header with nothing
        // under it gives different values, as the PlaybackSection test checks.
        EXPECT_EQ(r->playback, ks::PlaybackSettings{});

        // A record may be written as an array whose elements fill its fields in declared order:
        // "/p" goes to the folder and false to zip, which would otherwise be true. The array may
        // stop early, and `numbered` then reads as false. An empty array is also accepted as the
        // content of a unit variant.
        auto arr =
            read_settings(route, "export = [\"/p\", false]\n[audio]\nbackend = { asio = [] }\n");
        ASSERT_TRUE(arr) << arr.error().display();
        EXPECT_EQ(arr->export_.folder, std::optional<std::string>("/p"));
        EXPECT_FALSE(arr->export_.zip);
        EXPECT_FALSE(arr->export_.numbered);
        EXPECT_EQ(arr->audio.backend, ks::AudioBackend::Jack);

        // Each [[fx.chain]] header appends one slot, and file order is kept. The key in the text
        // is `class`, while the field that receives it is class_name.
        auto chain = read_settings(
            route, "[[fx.chain]]\npath = \"/a.vst3\"\nclass = \"C\"\n[[fx.chain]]\nname = \"b\"\n");
        ASSERT_TRUE(chain) << chain.error().display();
        ASSERT_EQ(chain->fx.chain.size(), 2u);
        EXPECT_EQ(chain->fx.chain[0].class_name, std::optional<std::string>("C"));
        EXPECT_EQ(chain->fx.chain[1].name, "b");
    }
}

// Defaults must hold at each level of nesting: setting one key in an inner table may not reset or
// lose its neighbours.
TEST(SettingsReader, NestedSections) {
    for (Route route : {Route::Value, Route::Document}) {
        SCOPED_TRACE(route_name(route));
        // Array form again, one element long: false fills share_avatars and the bot record, which
        // has no element, stays at its defaults.
        auto chat = read_settings(route, "chat = [false]\n");
        ASSERT_TRUE(chat) << chat.error().display();
        EXPECT_FALSE(chat->chat.share_avatars);
        EXPECT_EQ(chat->chat.bot, ks::BotSettings{});
        // The [chat.bot] header alone creates the path through chat, and the name not given keeps
        // its default.
        auto bot = read_settings(route, "[chat.bot]\non = true\n");
        ASSERT_TRUE(bot);
        EXPECT_TRUE(bot->chat.bot.on);
        EXPECT_EQ(bot->chat.bot.name, "KestruneBot");

        // The list fields here accept fewer entries than the full set, unlike fixed arrays such as
        // deck_pairs, which refuse a short one. The jog entry gives rpm only, so its
        // ticks_per_turn must come from the defaults of a single entry.
        auto dj = read_settings(route,
                                "[dj]\ntempo_range = 8\nflux = [true]\n[[dj.jogs]]\nrpm = 45\n"
                                "[dj.show]\ncrossfader = false\n");
        ASSERT_TRUE(dj) << dj.error().display();
        EXPECT_EQ(dj->dj.tempo_range, 8.0f);
        ASSERT_EQ(dj->dj.jogs.size(), 1u);  // the clean-up after loading pads to four
        EXPECT_EQ(dj->dj.jogs[0].rpm, 45.0f);
        EXPECT_EQ(dj->dj.jogs[0].ticks_per_turn, 128);
        // Not in the text: a [dj.show] table that sets crossfader alone must leave gain at true.
        EXPECT_TRUE(dj->dj.show.gain);
        EXPECT_FALSE(dj->dj.show.crossfader);

        // Four is the required length: three entries fail on both routes, and five fail on the
        // value route.
        auto in = read_settings(route, "[inputs]\nslots = [{}, {}, {}, {}]\n");
        ASSERT_TRUE(in) << in.error().display();
        EXPECT_EQ(in->inputs.slots[0].name, "");  // an empty table is an empty strip
        // The `voices` key is absent, so its built-in entries stay, names included. The slots were
        // given as empty tables and so lost theirs.
        EXPECT_EQ(in->inputs.voices[0].name, "Voice 1");
        // An empty strip is not all zeros: its switches still default to on.
        EXPECT_TRUE(in->inputs.slots[0].on);
        EXPECT_TRUE(in->inputs.slots[0].low_cut);
    }
}

// Playback has two sets of defaults, one for a missing section and one for missing keys inside a
// section that is present. Merging them would change what existing settings files mean.
TEST(SettingsReader, PlaybackSection) {
    for (Route route : {Route::Value, Route::Document}) {
        SCOPED_TRACE(route_name(route));
        auto none = read_settings(route, "");
        ASSERT_TRUE(none);
        EXPECT_EQ(none->playback.filter_type, ks::FilterType::LowPass);  // the built-in section
        EXPECT_FALSE(none->playback.keylock);
        // The header alone switches to the per-key defaults: high-pass instead of low-pass, and
        // keylock on instead of off.
        auto empty = read_settings(route, "[playback]\n");
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->playback.filter_type, ks::FilterType::HighPass);  // absent keys
        EXPECT_TRUE(empty->playback.keylock);
        // A malformed or out-of-range time signature is no error; it falls back to 4/4 and the
        // rest of the file is still read. The list covers units outside the accepted set (4/3,
        // 4/1, 4/32), beat counts out of range (0, 17, -3) and texts of the wrong shape. A value
        // that is not a string, such as `time_sig = 3`, still fails with a type error.
        for (const char* bad : {"4/3", "0/4", "17/4", "4/1", "4/32", "-3/4", "3/4/4", "3-4", "abc", ""}) {
            auto r = read_settings(route, std::string("[playback]\ntime_sig = \"") + bad + "\"\n");
            ASSERT_TRUE(r) << bad;
            EXPECT_EQ(r->playback.time_sig.beats, 4) << bad;
            EXPECT_EQ(r->playback.time_sig.unit, 4) << bad;
        }
        // Spaces, a plus sign and a leading zero are tolerated, so " +7 / 08 " reads as 7/8. The
        // slope is given as a table keyed by the variant name, the long form of "12".
        auto ts =
            read_settings(route,
                          "[playback]\ntime_sig = \" +7 / 08 \"\nfilter_slope = { \"12\" = {} }\n"
                          "[playback.modes]\n\"-3\" = { repeat = true, seed = 9 }\n");
        ASSERT_TRUE(ts) << ts.error().display();
        EXPECT_EQ(ts->playback.time_sig.beats, 7);
        EXPECT_EQ(ts->playback.time_sig.unit, 8);
        EXPECT_EQ(ts->playback.filter_slope, ks::FilterSlope::Db12);
        // Mode keys stay text: "-3" is looked up as the same string and is not turned into a
        // number.
        ASSERT_EQ(ts->playback.modes.count("-3"), 1u);
        EXPECT_TRUE(ts->playback.modes.at("-3").repeat);
        EXPECT_EQ(ts->playback.modes.at("-3").seed, 9u);
    }
}

// The accepting half of the date rules. On the document route a date stands in for a record
// without supplying any of its fields, so the section ends up with its defaults.
TEST(SettingsReader, DateTimeAsRecordReadsDefaultsOnDocumentRoute) {
    auto r = read_settings(Route::Document, "export = 1979-05-27T07:32:00Z\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->export_, ks::ExportSettings{});
    // On the value route the date arrives as its own text, so a string field takes it unchanged.
    auto s = read_settings(Route::Value, "[updates]\nsource = 1979-05-27\n");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->updates.source, "1979-05-27");
}

// The two routes tell the user where the fault lies in different ways: the value route names the
// key, and the document route points into the text.
TEST(SettingsReader, ErrorDisplayCarriesPathOrPlace) {
    auto v = read_settings(Route::Value, "[remote]\nport = 70000\n");
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().display(), "invalid value: integer `70000`, expected u16\nin `remote.port`");
    // The value route has no position to give, so callers must check `where` before using it.
    EXPECT_FALSE(v.error().where.has_value());

    const std::string doc = "[remote]\nport = 70000\n";
    auto d = read_settings(Route::Document, doc);
    ASSERT_FALSE(d);
    ASSERT_TRUE(d.error().where.has_value());
    EXPECT_EQ(d.error().where->line, 2u);
    // Lines and columns count from 1 and mark the value, not its key: `port = ` takes seven
    // characters, so 70000 starts at column 8.
    EXPECT_EQ(d.error().where->column, 8u);
    // The source text is passed in again so that the line can be quoted. The carets span the whole
    // value, five for 70000, and the message follows without the key path.
    EXPECT_EQ(d.error().display_in(doc),
              "TOML parse error at line 2, column 8\n"
              "2 | port = 70000\n"
              "  |        ^^^^^\n"
              "invalid value: integer `70000`, expected u16");
}

// This fails in the parser, before any field type is considered, which is why the message names
// neither the number nor an expected type. Compare 4294967296, which parses and is then refused as
// a u32.
TEST(SettingsReader, IntegerLiteralTooLargeIsAParseError) {
    auto p = ks::toml::parse("x = 1234567890123456789012345678901234567890\n");
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message, "integer number overflowed");
}

// Checks the name lookup directly, without a document around it. The accepted text is `openkey`,
// so the enumerator's name OpenKey gives no licence for `open_key`.
TEST(SettingsReader, EnumLookupIsExact) {
    EXPECT_EQ(*ks::variant_visit_str<ks::KeyNotation>("openkey"), ks::KeyNotation::OpenKey);
    auto bad = ks::variant_visit_str<ks::KeyNotation>("open_key");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message,
              "unknown variant `open_key`, expected one of `camelot`, `openkey`, `musical`");
    EXPECT_EQ(*ks::variant_visit_str<ks::FilterSlope>("24"), ks::FilterSlope::Db24);
    EXPECT_FALSE(ks::variant_visit_str<ks::DockSide>("devices"));
    EXPECT_EQ(*ks::variant_visit_str<ks::PanelKey>("playlist"), ks::PanelKey::Playlist);
}

// A dotted key or a table header of thousands of parts nests that deep:
// the parser refuses it with its message and place instead of following it
// down (the settings file, translation files and theme files are all read
// through it at start).
TEST(SettingsReader, DocumentsNestedTooDeepAreRefused) {
    // Builds a dotted key of n parts: parts(3) is "a.a.a". The length is 2n - 1 characters, so
    // 10,000 parts make 19,999.
    const auto parts = [](std::size_t n) {
        std::string key = "a";
        for (std::size_t i = 1; i < n; ++i) key += ".a";
        return key;
    };
    // The smallest depth that must be refused. The message below puts the limit at 128, so this is
    // 129.
    const std::size_t deep = ks::toml::MAX_DEPTH + 1;
    struct Row {
        std::string text;
        // Line on which the refusal must be placed, counted from 1.
        std::uint32_t line;
    };
    // Each way of nesting is tried: dotted keys, table headers, array-of-table headers, nested
    // arrays and inline tables. The last row shows that levels add up across forms: 128 key parts
    // reach the limit and `b` inside the inline table is one level further.
    const Row rows[] = {
        {parts(deep) + " = 1\n", 1},
        {"x = 1\n[" + parts(deep) + "]\n", 2},
        {"[[" + parts(deep) + "]]\n", 1},
        {"x = 1\n" + parts(10'000) + " = 1\n", 2},
        {"[" + parts(10'000) + "]\n", 1},
        {"[" + parts(10'000) + "]\nx = \n", 1},  // before the parser's own fault
        {"a = " + std::string(deep, '[') + std::string(deep, ']') + "\n", 1},
        {parts(deep - 1) + " = { b = 1 }\n", 1},
    };
    for (const Row& row : rows) {
        // Cut to 40 characters because some rows run to about 20,000 and would flood the failure
        // output.
        SCOPED_TRACE(row.text.substr(0, 40));
        auto parsed = ks::toml::parse(row.text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().where.line, row.line);
    }
    EXPECT_EQ(ks::toml::parse(parts(deep) + " = 1\n").error().message,
              "nested more than 128 levels deep");
    // The message shows the long line around the place only.
    const std::string long_line = "x = 1\n" + std::string(100, ' ') + parts(10'000) + " = 1\n";
    // The place is the start of the key, not the part that crosses the limit: after 100 spaces
    // that is column 101. The quoted line keeps 40 characters before the place and 80 from it
    // onwards, since parts(40) is 79 characters and the dot makes 80. An ellipsis marks each cut,
    // and the caret line has one extra space to make up for the leading one.
    const auto refused = ks::toml::parse(long_line);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(long_line),
              "TOML parse error at line 2, column 101\n"
              "2 | \u2026" + std::string(40, ' ') + parts(40) + ".\u2026\n"
              "  |  " + std::string(40, ' ') + "^\n"
              "nested more than 128 levels deep");
    // As deep as it may go still reads.
    auto deepest = ks::toml::parse(parts(ks::toml::MAX_DEPTH) + " = 1\n");
    // Exactly 128 parts must parse, so the limit is inclusive. Together with the 129-part rows
    // this catches an off-by-one in either direction.
    ASSERT_TRUE(deepest) << deepest.error().message;
}

// The look at the text before parsing counts levels as the parsed tree
// has them, whatever strings, comments and dates hold.
TEST(SettingsReader, TheDepthOfATextIsCountedAsTheTreeHasIt) {
    // 300 dots or brackets exceed the parser's limit as well, so counting those inside a string or
    // comment would make the parse itself fail, not merely give a wrong depth.
    const std::string dots(300, '.');
    const std::string open(300, '[');
    struct Row {
        std::string text;
        std::size_t depth;  // of the deepest value; the root is 0
    };
    // Each key part, array element and array-of-tables entry adds a level. `[[a.b]]` with `c.d =
    // 1` gives 5: a is 1, b is 2, its entry is 3, c is 4 and d is 5. A new header starts again
    // from the root, so [a.b] followed by [x] stays at 2. Dots in quoted keys, floats and dates
    // add nothing. The strings closed by five quotes end in two quotes of their own, and `t.u`
    // after them must still be counted.
    const Row rows[] = {
        {"", 0},
        {"a = 1", 1},
        {"a.b.c = 1", 3},
        {"a . 'b.c' . \"d.e\" = 1", 3},
        {"[a.b]\nc = 1", 3},
        {"[a.b]\n[x]\nc = 1", 2},
        {"[[a.b]]\nc.d = 1", 5},
        {"a = [[1], [2, [3]]]", 4},
        {"a = []", 1},
        {"a = { b.c = { d = [1] } }", 5},
        {"s = \"" + dots + open + "\"", 1},
        {"s = '" + open + "'", 1},
        {"s = \"\"\"\n" + open + "\n\"\"\"\"\"\nt.u = 1", 2},
        {"s = '''" + open + "\n''''' \nt.u = 1", 2},
        {"s = \"a\\\"" + dots + "\"\nt = 1", 1},
        {"# " + dots + open + "\na = 1 # " + open, 1},
        {"a = [1.5, 2.5e3, 1979-05-27 07:32:00Z, # " + open + "\n 3]", 2},
        {"a = 1\r\nb.c = 2\r\n", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto parsed = ks::toml::parse(row.text);
        // The text must be valid TOML, otherwise the expected depth would describe a tree that
        // never exists.
        ASSERT_TRUE(parsed) << parsed.error().message;
        // The second argument is the deepest level allowed. Nothing found at `depth`, but
        // something at `depth - 1`, fixes the count exactly: a text of depth 5 passes with 5 and
        // is caught with 4.
        EXPECT_FALSE(ks::toml::first_too_deep(row.text, row.depth));
        // Depth is unsigned, so for the empty text 0 - 1 would wrap round to a huge limit that
        // nothing could exceed.
        if (row.depth > 0) {
            EXPECT_TRUE(ks::toml::first_too_deep(row.text, row.depth - 1));
        }
    }
}
