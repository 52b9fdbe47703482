// The `rack` and `parts` sections: reading on both routes (exact messages and
// key paths), the values read, the written text, and round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "away_rack.hpp"
#include "core/settings/read_text.hpp"
#include "core/settings/sections/rack_records.hpp"
#include "core/settings/storage/storage.hpp"
#include "core/settings/tomllib.hpp"

namespace ks = ks_core::settings;
namespace fs = std::filesystem;
using ks::Route;

namespace {

using ks_test::read_settings;

// Reads `text` on one route and returns the settings. EXPECT_TRUE does not stop a test, so a
// failed read still returns a default-constructed Settings and the caller carries on. One
// unexpected read error can therefore show up as several value mismatches after it, and the first
// message, with the TOML and the error, is the one to look at.
ks::Settings read_ok(Route route, const std::string& text) {
    auto r = read_settings(route, text);
    EXPECT_TRUE(r.has_value()) << text << "\n -> " << (r ? "" : r.error().display());
    return r ? *r : ks::Settings{};
}

using ks_test::route_name;

// The value route's message and the document route's; "" where that route reads.
struct RackErrorRow {
    // A whole TOML document, not a fragment, so most rows carry their own section header. Both
    // routes read this same text.
    const char* toml;
    // The full message, compared for equality, so a change of wording in the reader has to be made
    // here as well. An empty string flips the expectation: the read must then succeed on the value
    // route, as for a date-time given to a sound's `sample`, which that route takes as a string.
    const char* value_message;
    // Empty for two kinds of input in this table: an array form with surplus elements, which the
    // document route drops, and a date-time where a struct is wanted, which it reads as a record
    // of defaults.
    const char* document_message;
    // The dotted path of the key at fault, the same for both routes. Table keys such as preset
    // names are part of it, but list positions are not: a bad `len` in the second note of the
    // third pattern is still `rack.bass.patterns.notes.len`. When a list element itself has the
    // wrong type, the path ends at the list.
    const char* path;
};

// Two families of message recur. A number of the right kind but out of range is an `invalid value`
// (256 or -1 for a u8, 4294967296 for a u32), while a value of the wrong kind is an `invalid
// type`, and a float such as 16.0 is the wrong kind for an integer field even when it is whole.
// Surplus elements are reported with the number found: 19 for `rack`, which has 18 fields. When
// adding a row, fill in both messages, and leave one empty only if that route really reads the
// text.
const RackErrorRow ERRORS[] = {
    // ------------------------------------------------------------- the rack
    {"rack = 5", "invalid type: integer `5`, expected struct RackSettings",
     "invalid type: integer `5`, expected struct RackSettings", "rack"},
    {"rack = \"x\"", "invalid type: string \"x\", expected struct RackSettings",
     "invalid type: string \"x\", expected struct RackSettings", "rack"},
    {"rack = 1979-05-27", "invalid type: string \"1979-05-27\", expected struct RackSettings", "",
     "rack"},
    {"rack = [false, {}, {}, {}, {}, [], false, false, false, false, 120, {}, {}, {}, {}, {}, {},"
     " false, 7]",
     "invalid length 19, expected fewer elements in array", "", "rack"},
    {"[rack]\nbpm = true", "invalid type: boolean `true`, expected f32",
     "invalid type: boolean `true`, expected f32", "rack.bpm"},
    {"[rack]\ninternal = 1", "invalid type: integer `1`, expected a boolean",
     "invalid type: integer `1`, expected a boolean", "rack.internal"},
    {"[rack]\nall_steps = \"yes\"", "invalid type: string \"yes\", expected a boolean",
     "invalid type: string \"yes\", expected a boolean", "rack.all_steps"},
    {"[rack]\nchain = {}", "invalid type: map, expected a sequence",
     "invalid type: map, expected a sequence", "rack.chain"},
    {"[rack]\nchain = [1]", "invalid type: integer `1`, expected struct FxSlotSettings",
     "invalid type: integer `1`, expected struct FxSlotSettings", "rack.chain"},
    {"[rack]\ndrum_view = 3", "invalid type: integer `3`, expected struct MachineView",
     "invalid type: integer `3`, expected struct MachineView", "rack.drum_view"},
    {"[rack.seq_view]\nplace = \"dock\"",
     "unknown variant `dock`, expected one of `rack`, `main`, `side`",
     "unknown variant `dock`, expected one of `rack`, `main`, `side`", "rack.seq_view.place"},
    {"[rack.looper_view]\nplace = {}", "wanted exactly 1 element, found 0 elements",
     "wanted exactly 1 element, found 0 elements", "rack.looper_view.place"},
    {"[rack.bass_view]\nplace = 1", "invalid type: unit variant, expected string only",
     "wanted string or table", "rack.bass_view.place"},
    {"[rack.drum_view]\nwidth = \"wide\"", "invalid type: string \"wide\", expected f32",
     "invalid type: string \"wide\", expected f32", "rack.drum_view.width"},
    {"[rack.synth_view]\nfolded = 0", "invalid type: integer `0`, expected a boolean",
     "invalid type: integer `0`, expected a boolean", "rack.synth_view.folded"},
    {"[rack]\nsynth_view = [true, \"rack\", 1, false, false, false, 1]",
     "invalid length 7, expected fewer elements in array", "", "rack.synth_view"},
    // the first bad key in byte order is the one reported
    {"[rack]\nopen = 1\nbpm = \"x\"", "invalid type: string \"x\", expected f32",
     "invalid type: string \"x\", expected f32", "rack.bpm"},

    // ------------------------------------------------------ note machines
    {"[rack]\nbass = \"x\"", "invalid type: string \"x\", expected struct NoteMachineSettings",
     "invalid type: string \"x\", expected struct NoteMachineSettings", "rack.bass"},
    {"[rack]\nseq = 1979-05-27",
     "invalid type: string \"1979-05-27\", expected struct NoteMachineSettings", "", "rack.seq"},
    {"[rack.bass]\non = 1", "invalid type: integer `1`, expected a boolean",
     "invalid type: integer `1`, expected a boolean", "rack.bass.on"},
    {"[rack.bass]\nlevel = \"1\"", "invalid type: string \"1\", expected f32",
     "invalid type: string \"1\", expected f32", "rack.bass.level"},
    {"[rack.bass]\npattern = -1", "invalid value: integer `-1`, expected usize",
     "invalid value: integer `-1`, expected usize", "rack.bass.pattern"},
    {"[rack.bass]\npattern = 1.0", "invalid type: floating point `1.0`, expected usize",
     "invalid type: floating point `1.0`, expected usize", "rack.bass.pattern"},
    {"[rack.synth]\nsound = -1", "invalid value: integer `-1`, expected u32",
     "invalid value: integer `-1`, expected u32", "rack.synth.sound"},
    {"[rack.synth]\nsound = 4294967296", "invalid value: integer `4294967296`, expected u32",
     "invalid value: integer `4294967296`, expected u32", "rack.synth.sound"},
    {"[rack.synth]\nsound = 1.5", "invalid type: floating point `1.5`, expected u32",
     "invalid type: floating point `1.5`, expected u32", "rack.synth.sound"},
    {"[rack.seq]\nscale_root = 300", "invalid value: integer `300`, expected u8",
     "invalid value: integer `300`, expected u8", "rack.seq.scale_root"},
    {"[rack.seq]\nscale_root = 256", "invalid value: integer `256`, expected u8",
     "invalid value: integer `256`, expected u8", "rack.seq.scale_root"},
    {"[rack.seq]\nscale = 2.0", "invalid type: floating point `2.0`, expected u8",
     "invalid type: floating point `2.0`, expected u8", "rack.seq.scale"},
    {"[rack.bass]\nknobs = [1, \"x\"]", "invalid type: string \"x\", expected f32",
     "invalid type: string \"x\", expected f32", "rack.bass.knobs"},
    {"[rack.bass]\nknobs = 1", "invalid type: integer `1`, expected a sequence",
     "invalid type: integer `1`, expected a sequence", "rack.bass.knobs"},
    {"[rack.bass]\nchain = \"fx\"", "invalid type: string \"fx\", expected a sequence",
     "invalid type: string \"fx\", expected a sequence", "rack.bass.chain"},
    {"[rack.bass]\npresets = [[1.0]]", "invalid type: sequence, expected a map",
     "invalid type: sequence, expected a map", "rack.bass.presets"},
    {"[rack.bass.presets]\nA1 = [1, true]", "invalid type: boolean `true`, expected f32",
     "invalid type: boolean `true`, expected f32", "rack.bass.presets.A1"},
    {"[rack.bass.presets]\nA1 = 0.5", "invalid type: floating point `0.5`, expected a sequence",
     "invalid type: floating point `0.5`, expected a sequence", "rack.bass.presets.A1"},
    {"[rack.bass]\npreset_meta = [{}]", "invalid type: sequence, expected a map",
     "invalid type: sequence, expected a map", "rack.bass.preset_meta"},
    {"[rack.bass.preset_meta.A1]\nmacros = \"x\"",
     "invalid type: string \"x\", expected a sequence",
     "invalid type: string \"x\", expected a sequence", "rack.bass.preset_meta.A1.macros"},
    {"[rack.bass]\ninput = 3", "invalid type: integer `3`, expected struct MidiInput",
     "invalid type: integer `3`, expected struct MidiInput", "rack.bass.input"},
    {"[rack.bass]\nbass = 1\nwhat = [1, 2]\nsound = \"x\"",
     "invalid type: string \"x\", expected u32", "invalid type: string \"x\", expected u32",
     "rack.bass.sound"},
    {"[rack]\nbass = [false, 0.7, 0, [], [], [], {}, {}, 0, {}, {}, 9, 2, [], 1]",
     "invalid length 15, expected fewer elements in array", "", "rack.bass"},
    {"[rack.bass]\nfactory_presets = 1", "invalid type: integer `1`, expected a sequence",
     "invalid type: integer `1`, expected a sequence", "rack.bass.factory_presets"},

    // ------------------------------------------------------- sound identity
    {"[rack.bass]\nmeta = 1", "invalid type: integer `1`, expected struct SoundMeta",
     "invalid type: integer `1`, expected struct SoundMeta", "rack.bass.meta"},
    {"[rack.bass.meta]\nname = 1", "invalid type: integer `1`, expected a string",
     "invalid type: integer `1`, expected a string", "rack.bass.meta.name"},
    {"[rack.bass.meta]\ntables = [\"a\", 2]", "invalid type: integer `2`, expected a string",
     "invalid type: integer `2`, expected a string", "rack.bass.meta.tables"},
    {"[rack.bass]\nmeta = [\"n\", \"c\", [], [], \"s\", 1]",
     "invalid length 6, expected fewer elements in array", "", "rack.bass.meta"},
    {"[rack.bass.meta]\nsample = 1979-05-27", "", "invalid type: map, expected a string",
     "rack.bass.meta.sample"},

    // ----------------------------------------------- note patterns and steps
    {"[rack.bass]\npatterns = {}", "invalid type: map, expected a sequence",
     "invalid type: map, expected a sequence", "rack.bass.patterns"},
    {"[rack.bass]\npatterns = [\"x\"]",
     "invalid type: string \"x\", expected struct NotePatternSettings",
     "invalid type: string \"x\", expected struct NotePatternSettings", "rack.bass.patterns"},
    {"[[rack.bass.patterns]]\nsteps = 256", "invalid value: integer `256`, expected u8",
     "invalid value: integer `256`, expected u8", "rack.bass.patterns.steps"},
    {"[[rack.bass.patterns]]\nsteps = -1", "invalid value: integer `-1`, expected u8",
     "invalid value: integer `-1`, expected u8", "rack.bass.patterns.steps"},
    {"[[rack.bass.patterns]]\nsteps = 16.0", "invalid type: floating point `16.0`, expected u8",
     "invalid type: floating point `16.0`, expected u8", "rack.bass.patterns.steps"},
    {"[[rack.bass.patterns]]\nshuffle = true", "invalid type: boolean `true`, expected f32",
     "invalid type: boolean `true`, expected f32", "rack.bass.patterns.shuffle"},
    {"[[rack.bass.patterns]]\nthen = 256", "invalid value: integer `256`, expected u8",
     "invalid value: integer `256`, expected u8", "rack.bass.patterns.then"},
    {"[rack.synth]\npatterns = [[8, 2, 0.0, [], [], 1, 1, 9]]",
     "invalid length 8, expected fewer elements in array", "", "rack.synth.patterns"},
    {"[[rack.bass.patterns]]\nnotes = 1", "invalid type: integer `1`, expected a sequence",
     "invalid type: integer `1`, expected a sequence", "rack.bass.patterns.notes"},
    {"[[rack.bass.patterns]]\nnotes = [5]",
     "invalid type: integer `5`, expected struct NoteStepSettings",
     "invalid type: integer `5`, expected struct NoteStepSettings", "rack.bass.patterns.notes"},
    {"[[rack.bass.patterns]]\nnotes = [{ vel = 256 }]", "invalid value: integer `256`, expected u8",
     "invalid value: integer `256`, expected u8", "rack.bass.patterns.notes.vel"},
    {"[[rack.bass.patterns]]\nnotes = [{ note = 60.0 }]",
     "invalid type: floating point `60.0`, expected u8",
     "invalid type: floating point `60.0`, expected u8", "rack.bass.patterns.notes.note"},
    {"[[rack.bass.patterns]]\nnotes = [{ on = 1 }]",
     "invalid type: integer `1`, expected a boolean",
     "invalid type: integer `1`, expected a boolean", "rack.bass.patterns.notes.on"},
    {"[[rack.bass.patterns]]\nnotes = [[60, true, false, false, 0, 1, 100, 7]]",
     "invalid length 8, expected fewer elements in array", "", "rack.bass.patterns.notes"},
    {"[[rack.bass.patterns]]\npoly = [true]",
     "invalid type: boolean `true`, expected struct PolyNoteSettings",
     "invalid type: boolean `true`, expected struct PolyNoteSettings", "rack.bass.patterns.poly"},
    {"[[rack.bass.patterns]]\npoly = [[1, 2, 3, 4, 5]]",
     "invalid length 5, expected fewer elements in array", "", "rack.bass.patterns.poly"},
    {"[[rack.bass.patterns]]\npoly = [{ len = -1 }]", "invalid value: integer `-1`, expected u8",
     "invalid value: integer `-1`, expected u8", "rack.bass.patterns.poly.len"},
    // one bad step in the third pattern fails the whole list
    {"[rack.bass]\npatterns = [{}, {}, { notes = [{}, { len = -1 }] }]",
     "invalid value: integer `-1`, expected u8", "invalid value: integer `-1`, expected u8",
     "rack.bass.patterns.notes.len"},

    // -------------------------------------------------------- drum machine
    {"[rack]\ndrum = 1", "invalid type: integer `1`, expected struct DrumSettings",
     "invalid type: integer `1`, expected struct DrumSettings", "rack.drum"},
    {"[rack.drum]\non = 1", "invalid type: integer `1`, expected a boolean",
     "invalid type: integer `1`, expected a boolean", "rack.drum.on"},
    {"[rack.drum]\nlevel = \"loud\"", "invalid type: string \"loud\", expected f32",
     "invalid type: string \"loud\", expected f32", "rack.drum.level"},
    {"[rack.drum]\npattern = -1", "invalid value: integer `-1`, expected usize",
     "invalid value: integer `-1`, expected usize", "rack.drum.pattern"},
    {"[rack.drum]\npattern = 2.0", "invalid type: floating point `2.0`, expected usize",
     "invalid type: floating point `2.0`, expected usize", "rack.drum.pattern"},
    {"[rack.drum]\nkit = -1", "invalid value: integer `-1`, expected usize",
     "invalid value: integer `-1`, expected usize", "rack.drum.kit"},
    {"[rack]\ndrum = [true, 0.5, 0, 0, [], [], [], {}, {}, 1]",
     "invalid length 10, expected fewer elements in array", "", "rack.drum"},

    // --------------------------------------------------------- drum channels
    {"[rack.drum]\nchannels = 1", "invalid type: integer `1`, expected a sequence",
     "invalid type: integer `1`, expected a sequence", "rack.drum.channels"},
    {"[rack.drum]\nchannels = [\"kick\"]",
     "invalid type: string \"kick\", expected struct DrumChannelSettings",
     "invalid type: string \"kick\", expected struct DrumChannelSettings", "rack.drum.channels"},
    {"[[rack.drum.channels]]\nsample = 5", "invalid type: integer `5`, expected path string",
     "invalid type: integer `5`, expected path string", "rack.drum.channels.sample"},
    {"[[rack.drum.channels]]\nsynth = true", "invalid type: boolean `true`, expected a string",
     "invalid type: boolean `true`, expected a string", "rack.drum.channels.synth"},
    {"[[rack.drum.channels]]\nmute = 1", "invalid type: integer `1`, expected a boolean",
     "invalid type: integer `1`, expected a boolean", "rack.drum.channels.mute"},
    {"[[rack.drum.channels]]\npan = \"left\"", "invalid type: string \"left\", expected f32",
     "invalid type: string \"left\", expected f32", "rack.drum.channels.pan"},
    {"[rack.drum]\nchannels = [{}, {}, { decay = [] }]", "invalid type: sequence, expected f32",
     "invalid type: sequence, expected f32", "rack.drum.channels.decay"},
    {"[rack.drum]\nchannels = [[\"a.wav\", \"808 KICK\", 0.5, 0, 0, 1, false, false, 9]]",
     "invalid length 9, expected fewer elements in array", "", "rack.drum.channels"},

    // --------------------------------------------------------- drum patterns
    {"[rack.drum]\npatterns = [1]", "invalid type: integer `1`, expected struct PatternSettings",
     "invalid type: integer `1`, expected struct PatternSettings", "rack.drum.patterns"},
    {"[rack.drum]\npatterns = [1979-05-27]",
     "invalid type: string \"1979-05-27\", expected struct PatternSettings", "",
     "rack.drum.patterns"},
    {"[[rack.drum.patterns]]\nsteps = 256", "invalid value: integer `256`, expected u8",
     "invalid value: integer `256`, expected u8", "rack.drum.patterns.steps"},
    {"[[rack.drum.patterns]]\nrepeats = 1.0", "invalid type: floating point `1.0`, expected u8",
     "invalid type: floating point `1.0`, expected u8", "rack.drum.patterns.repeats"},
    {"[[rack.drum.patterns]]\nshuffle = \"x\"", "invalid type: string \"x\", expected f32",
     "invalid type: string \"x\", expected f32", "rack.drum.patterns.shuffle"},
    {"[[rack.drum.patterns]]\nrows = \"1000\"",
     "invalid type: string \"1000\", expected a sequence",
     "invalid type: string \"1000\", expected a sequence", "rack.drum.patterns.rows"},
    {"[[rack.drum.patterns]]\nrows = [\"1\", 2]", "invalid type: integer `2`, expected a string",
     "invalid type: integer `2`, expected a string", "rack.drum.patterns.rows"},
    {"[[rack.drum.patterns]]\nrows = [1979-05-27]", "", "invalid type: map, expected a string",
     "rack.drum.patterns.rows"},
    {"[rack.drum]\npatterns = [[16, 4, 0.0, [], 1, 1, 7]]",
     "invalid length 7, expected fewer elements in array", "", "rack.drum.patterns"},

    // ---------------------------------------------------------- drum presets
    {"[rack.drum]\npresets = []", "invalid type: sequence, expected a map",
     "invalid type: sequence, expected a map", "rack.drum.presets"},
    {"[rack.drum]\npresets = 1979-05-27", "invalid type: string \"1979-05-27\", expected a map",
     "invalid type: map, expected a map", "rack.drum.presets"},
    {"[rack.drum.presets]\nA1 = 5", "invalid type: integer `5`, expected struct DrumPreset",
     "invalid type: integer `5`, expected struct DrumPreset", "rack.drum.presets.A1"},
    {"[rack.drum.presets.A1]\nkit = -1", "invalid value: integer `-1`, expected usize",
     "invalid value: integer `-1`, expected usize", "rack.drum.presets.A1.kit"},
    {"[rack.drum.presets.A1]\nkit = 1.5", "invalid type: floating point `1.5`, expected usize",
     "invalid type: floating point `1.5`, expected usize", "rack.drum.presets.A1.kit"},
    {"[rack.drum.presets.A1]\nname = 3", "invalid type: integer `3`, expected a string",
     "invalid type: integer `3`, expected a string", "rack.drum.presets.A1.name"},
    {"[rack.drum.presets]\nA1 = [\"A1\", 2, 0.5, [], 1]",
     "invalid length 5, expected fewer elements in array", "", "rack.drum.presets.A1"},
    {"[[rack.drum.presets.B2.channels]]\nsolo = \"no\"",
     "invalid type: string \"no\", expected a boolean",
     "invalid type: string \"no\", expected a boolean", "rack.drum.presets.B2.channels.solo"},

    // ----------------------------------------------------------- MIDI input
    {"[rack.drum.input]\nsource = \"port\"", "invalid type: unit variant, expected newtype variant",
     "invalid type: unit variant, expected newtype variant", "rack.drum.input.source"},
    {"[rack.drum.input]\nsource = \"Any\"",
     "unknown variant `Any`, expected one of `none`, `any`, `port`, `sequencer`",
     "unknown variant `Any`, expected one of `none`, `any`, `port`, `sequencer`",
     "rack.drum.input.source"},
    {"[rack.drum.input]\nsource = { any = 1 }", "expected table, found integer",
     "expected table, found integer", "rack.drum.input.source"},
    {"[rack.drum.input]\nsource = { port = 1 }", "invalid type: integer `1`, expected a string",
     "invalid type: integer `1`, expected a string", "rack.drum.input.source"},
    {"[rack.drum.input]\nchannel = 256", "invalid value: integer `256`, expected u8",
     "invalid value: integer `256`, expected u8", "rack.drum.input.channel"},
    {"[rack.drum]\ninput = [\"any\", 1, 2]", "invalid length 3, expected fewer elements in array",
     "", "rack.drum.input"},

    // ---------------------------------------------------------------- looper
    {"[rack]\nlooper = \"x\"", "invalid type: string \"x\", expected struct LooperSettings",
     "invalid type: string \"x\", expected struct LooperSettings", "rack.looper"},
    {"[rack.looper]\nlevel = \"x\"", "invalid type: string \"x\", expected f32",
     "invalid type: string \"x\", expected f32", "rack.looper.level"},
    {"[rack.looper]\ncols = -1", "invalid value: integer `-1`, expected usize",
     "invalid value: integer `-1`, expected usize", "rack.looper.cols"},
    {"[rack.looper]\ncols = 8.0", "invalid type: floating point `8.0`, expected usize",
     "invalid type: floating point `8.0`, expected usize", "rack.looper.cols"},
    {"[rack.looper]\nlegato = 1", "invalid type: integer `1`, expected a boolean",
     "invalid type: integer `1`, expected a boolean", "rack.looper.legato"},
    {"[rack.looper]\ncol_mute = {}", "invalid type: map, expected a sequence",
     "invalid type: map, expected a sequence", "rack.looper.col_mute"},
    {"[rack.looper]\ncol_mute = [true, 1]", "invalid type: integer `1`, expected a boolean",
     "invalid type: integer `1`, expected a boolean", "rack.looper.col_mute"},
    {"[rack.looper]\ncol_level = [0.5, \"x\"]", "invalid type: string \"x\", expected f32",
     "invalid type: string \"x\", expected f32", "rack.looper.col_level"},
    {"[rack.looper]\nfolders = \"/a\"", "invalid type: string \"/a\", expected a sequence",
     "invalid type: string \"/a\", expected a sequence", "rack.looper.folders"},
    {"[rack.looper]\nfolders = [1]", "invalid type: integer `1`, expected path string",
     "invalid type: integer `1`, expected path string", "rack.looper.folders"},
    {"[rack]\nlooper = [0.8, 4, [], [], [], [], [], false, 4, [], {}, 1]",
     "invalid length 12, expected fewer elements in array", "", "rack.looper"},

    // ------------------------------------------------------------ loop slots
    {"[rack.looper]\nslots = [1]", "invalid type: integer `1`, expected struct LoopSlotSettings",
     "invalid type: integer `1`, expected struct LoopSlotSettings", "rack.looper.slots"},
    {"[rack.looper]\nslots = [1979-05-27]",
     "invalid type: string \"1979-05-27\", expected struct LoopSlotSettings", "",
     "rack.looper.slots"},
    {"[[rack.looper.slots]]\npath = 1", "invalid type: integer `1`, expected path string",
     "invalid type: integer `1`, expected path string", "rack.looper.slots.path"},
    {"[[rack.looper.slots]]\npath = 1979-05-27", "", "invalid type: map, expected path string",
     "rack.looper.slots.path"},
    {"[[rack.looper.slots]]\nreverse = 1", "invalid type: integer `1`, expected a boolean",
     "invalid type: integer `1`, expected a boolean", "rack.looper.slots.reverse"},
    {"[[rack.looper.slots]]\nbeats = \"8\"", "invalid type: string \"8\", expected f64",
     "invalid type: string \"8\", expected f64", "rack.looper.slots.beats"},
    {"[[rack.looper.slots]]\ngain = false", "invalid type: boolean `false`, expected f32",
     "invalid type: boolean `false`, expected f32", "rack.looper.slots.gain"},
    {"[rack.looper]\nslots = [[\"a.wav\", 1, 1, 0, false, false, 7]]",
     "invalid length 7, expected fewer elements in array", "", "rack.looper.slots"},

    // ---------------------------------------------------------- loop presets
    {"[rack.looper]\npresets = [{}]", "invalid type: sequence, expected a map",
     "invalid type: sequence, expected a map", "rack.looper.presets"},
    {"[rack.looper.presets]\nA1 = 1", "invalid type: integer `1`, expected struct LoopPreset",
     "invalid type: integer `1`, expected struct LoopPreset", "rack.looper.presets.A1"},
    {"[rack.looper.presets.A1]\nquantize = \"x\"", "invalid type: string \"x\", expected f32",
     "invalid type: string \"x\", expected f32", "rack.looper.presets.A1.quantize"},
    {"[rack.looper.presets.A1]\ncol_mute = [1]", "invalid type: integer `1`, expected a boolean",
     "invalid type: integer `1`, expected a boolean", "rack.looper.presets.A1.col_mute"},
    {"[rack.looper.presets]\nA1 = [[], [], [], 4, 5]",
     "invalid length 5, expected fewer elements in array", "", "rack.looper.presets.A1"},
    {"[[rack.looper.presets.A1.slots]]\noffset = true",
     "invalid type: boolean `true`, expected f64", "invalid type: boolean `true`, expected f64",
     "rack.looper.presets.A1.slots.offset"},

    // ---------------------------------------------------------------- parts
    {"parts = 1", "invalid type: integer `1`, expected struct PartsSettings",
     "invalid type: integer `1`, expected struct PartsSettings", "parts"},
    {"parts = 1979-05-27", "invalid type: string \"1979-05-27\", expected struct PartsSettings", "",
     "parts"},
    {"[parts]\non = \"true\"", "invalid type: string \"true\", expected a boolean",
     "invalid type: string \"true\", expected a boolean", "parts.on"},
    {"[parts]\nlanes = []", "invalid length 0, expected an array of length 8",
     "invalid length 0, expected an array of length 8", "parts.lanes"},
    {"[parts]\nlanes = [{}, {}, {}, {}, {}, {}, {}]",
     "invalid length 7, expected an array of length 8",
     "invalid length 7, expected an array of length 8", "parts.lanes"},
    {"[parts]\nlanes = {}", "invalid type: map, expected an array of length 8",
     "invalid type: map, expected an array of length 8", "parts.lanes"},
    {"[parts]\nlanes = [{}, {}, {}, {}, {}, {}, {}, {}, {}]",
     "invalid length 9, expected fewer elements in array", "", "parts.lanes"},
    // a bad third lane is reported before the surplus ninth
    {"[parts]\nlanes = [{}, {}, { volume = \"x\" }, {}, {}, {}, {}, {}, {}]",
     "invalid type: string \"x\", expected f32", "invalid type: string \"x\", expected f32",
     "parts.lanes.volume"},
    {"[parts]\nlanes = [{}, 5, {}, {}, {}, {}, {}, {}]",
     "invalid type: integer `5`, expected struct LaneSettings",
     "invalid type: integer `5`, expected struct LaneSettings", "parts.lanes"},
    {"[parts]\nlanes = [{ part = 1 }, {}, {}, {}, {}, {}, {}, {}]",
     "invalid type: integer `1`, expected a string", "invalid type: integer `1`, expected a string",
     "parts.lanes.part"},
    {"[parts]\nlanes = [{ chain = {} }, {}, {}, {}, {}, {}, {}, {}]",
     "invalid type: map, expected a sequence", "invalid type: map, expected a sequence",
     "parts.lanes.chain"},
    {"[parts]\nlanes = [{ input = \"any\" }, {}, {}, {}, {}, {}, {}, {}]",
     "invalid type: string \"any\", expected struct MidiInput",
     "invalid type: string \"any\", expected struct MidiInput", "parts.lanes.input"},
    {"[parts]\nlanes = [{ mute = 0 }, {}, {}, {}, {}, {}, {}, {}]",
     "invalid type: integer `0`, expected a boolean",
     "invalid type: integer `0`, expected a boolean", "parts.lanes.mute"},
    {"[parts]\nlanes = [[\"a\", 1, false, false, [], {}, 1], {}, {}, {}, {}, {}, {}, {}]",
     "invalid length 7, expected fewer elements in array", "", "parts.lanes"},
    {"parts = [false, [{}, {}, {}, {}, {}, {}, {}, {}], 3]",
     "invalid length 3, expected fewer elements in array", "", "parts"},
};

}  // namespace

// Runs each row on both routes and compares the message and the key path exactly. An empty message
// turns the check round, so the same table also records where one route is more lenient than the
// other.
TEST(SettingsRack, ErrorTableOnBothRoutes) {
    for (const auto& row : ERRORS) {
        for (Route route : {Route::Value, Route::Document}) {
            const std::string want =
                route == Route::Value ? row.value_message : row.document_message;
            auto r = read_settings(route, row.toml);
            // A row with an empty message must read without an error. The path is not looked at in
            // that case, and the values that come out are checked in the value tests further down.
            if (want.empty()) {
                EXPECT_TRUE(r.has_value()) << route_name(route) << ": " << row.toml << "\n -> "
                                           << (r ? "" : r.error().display());
                continue;
            }
            // This has to be an ASSERT, because the next two lines call error(), which needs a
            // result that holds one. The price is that a row which reads unexpectedly ends the
            // test, and the rows after it are not run.
            ASSERT_FALSE(r.has_value()) << route_name(route) << ": " << row.toml;
            EXPECT_EQ(r.error().message, want) << route_name(route) << ": " << row.toml;
            EXPECT_EQ(r.error().dotted_path(), row.path) << route_name(route) << ": " << row.toml;
        }
    }
}

// ------------------------------------------------------------ values read

TEST(SettingsRack, RackValues) {
    // The same expectations run on both routes, and the trace adds the route's name to any failure
    // inside the loop. Input on which the routes differ stands after the loop and is read on one
    // route alone.
    for (Route route : {Route::Value, Route::Document}) {
        SCOPED_TRACE(route_name(route));
        // An empty section and a missing one must be indistinguishable: both leave the record at
        // its defaults.
        EXPECT_EQ(read_ok(route, "[rack]\n").rack, ks::RackSettings{});
        EXPECT_EQ(read_ok(route, "").rack, ks::RackSettings{});

        // `tempo` is not a field of the rack, so this also shows that an unknown key is skipped
        // without an error. The whole numbers 128 and 300 are accepted for f32 fields, unlike the
        // reverse case of a float given to an integer field.
        ks::Settings s = read_ok(route,
                                 "[rack]\nbpm = 128\ninternal = true\nexternal = true\n"
                                 "tempo = 100\n[rack.drum_view]\nwidth = 300\n");
        EXPECT_EQ(s.rack.bpm, 128.0f);
        EXPECT_TRUE(s.rack.internal);
        EXPECT_TRUE(s.rack.external);
        // The braces follow the field order open, place, width, then the three flags left out
        // here. A view is open and placed in the rack by default, so naming the width alone must
        // not disturb those two.
        EXPECT_EQ(s.rack.drum_view, (ks::MachineView{true, ks::PanelPlace::Rack, 300.0f}));
        // Comparing with a whole record built from the defaults catches a key that was stored in
        // the wrong field, which the single checks above could miss.
        ks::RackSettings want;
        want.bpm = 128.0f;
        want.internal = want.external = true;
        want.drum_view.width = 300.0f;
        EXPECT_EQ(s.rack, want);

        // the sanitiser bounds bpm and view widths
        for (auto [text, bpm] :
             {std::pair{"2000", 999.0f}, {"-5.0", 20.0f}, {"nan", 120.0f}, {"90", 90.0f}}) {
            // Reading applies no bounds, so the text has to go through sanitize before the check.
            // 2000 is brought down to 999 and -5 up to 20. NaN has no nearest bound and becomes
            // the default 120, while 90 lies inside the range and stays.
            ks::Settings b = read_ok(route, std::string("[rack]\nbpm = ") + text);
            ks::sanitize(b);
            EXPECT_EQ(b.rack.bpm, bpm) << text;
        }
        ks::Settings w = read_ok(route,
                                 "[rack.drum_view]\nwidth = 10.0\n[rack.seq_view]\nwidth = "
                                 "inf\n[rack.bass_view]\nwidth = 9000\n");
        // Still 10 after reading: it is the sanitiser, not the reader, that raises it to 40 below.
        EXPECT_EQ(w.rack.drum_view.width, 10.0f);
        ks::sanitize(w);
        EXPECT_EQ(w.rack.drum_view.width, 40.0f);
        // Infinity is replaced by the default width 760 and not cut to the upper bound, whereas
        // the finite 9000 is cut to 8000. The test for non-finite values therefore has to come
        // before the bounds.
        EXPECT_EQ(w.rack.seq_view.width, 760.0f);
        EXPECT_EQ(w.rack.bass_view.width, 8000.0f);

        ks::Settings place = read_ok(route, "[rack.seq_view]\nplace = { side = {} }\n");
        // A variant may be written as a table with its name as the single key and an empty table
        // as the content. `{ side = {} }` means the same as the string "side".
        EXPECT_EQ(place.rack.seq_view.place, ks::PanelPlace::Side);

        // a machine given alone leaves the others at their defaults
        ks::Settings bass = read_ok(route, "[rack.bass]\non = true\n");
        EXPECT_TRUE(bass.rack.bass.on);
        EXPECT_EQ(bass.rack.synth, ks::NoteMachineSettings{});
        EXPECT_EQ(bass.rack.seq, ks::NoteMachineSettings{});

        // array forms
        ks::Settings arr = read_ok(route, "rack = [true]");
        // In the array form the elements fill the fields by position, starting with `open`. Fields
        // past the end of the array keep their defaults, so `[true]` differs from a default rack
        // in that one flag. Reordering the fields of the record would change what such an array
        // means.
        ks::RackSettings open;
        open.open = true;
        EXPECT_EQ(arr.rack, open);
        ks::Settings three = read_ok(route, "rack = [true, { width = 100 }, [false]]");
        EXPECT_TRUE(three.rack.open);
        EXPECT_EQ(three.rack.drum_view.width, 100.0f);
        // Array forms nest: `[false]` is a looper view of which just the first field, `open`, is
        // given. The bass view lies past the end of the outer array and stays at its defaults.
        EXPECT_FALSE(three.rack.looper_view.open);
        EXPECT_EQ(three.rack.bass_view, ks::MachineView{});
    }
    // surplus elements and date-times: read on the document route
    ks::Settings doc =
        read_ok(Route::Document,
                "rack = [true, {}, {}, {}, {}, [], true, false, false, false, 99, {},"
                " {}, {}, {}, {}, {}, true, 7]");
    // Counting positions in the array: 0 is open, 1 to 4 are four views, 5 is the chain, 6 is
    // chain_open, 7 to 9 are flags, 10 is bpm, 11 to 15 are the five machines, 16 is seq_view and
    // 17 is all_steps. The 7 at position 18 is one too many and is dropped. The checks pick fields
    // along the whole length, so a shift by one place would be noticed.
    EXPECT_TRUE(doc.rack.open);
    EXPECT_TRUE(doc.rack.chain_open);
    EXPECT_EQ(doc.rack.bpm, 99.0f);
    EXPECT_TRUE(doc.rack.all_steps);
    // On this route a date-time stands in for an empty record and yields the defaults. The value
    // route refuses the same text, as the error table has it, because there it arrives as a
    // string.
    EXPECT_EQ(read_ok(Route::Document, "rack = 1979-05-27").rack, ks::RackSettings{});
    EXPECT_EQ(read_ok(Route::Document, "[rack]\nbass = 1979-05-27").rack.bass,
              ks::NoteMachineSettings{});
}

// Covers the record shared by the bass, synth and seq machines: its defaults, the widest integers
// it takes, its array form, and what the sanitiser changes or leaves alone.
TEST(SettingsRack, NoteMachineValues) {
    for (Route route : {Route::Value, Route::Document}) {
        SCOPED_TRACE(route_name(route));
        ks::Settings s = read_ok(route, "[rack.bass]\non = true\n");
        ks::NoteMachineSettings want;
        want.on = true;
        EXPECT_EQ(s.rack.bass, want);
        // Pins the default numbers themselves. The comparison with a default record above would
        // still pass if a default were changed by accident.
        EXPECT_EQ(s.rack.bass.level, 0.7f);
        EXPECT_EQ(s.rack.bass.scale_root, 9);
        EXPECT_EQ(s.rack.bass.scale, 2);
        EXPECT_EQ(s.rack.bass.input, ks::MidiInput{});

        // `volume` is not a key of this record and is skipped. The sound 4294967295 is the largest
        // u32, one less than the value the error table refuses, and 200 fits a u8 although the
        // sanitiser will not keep it as a scale root.
        ks::Settings v = read_ok(route,
                                 "[rack.bass]\nlevel = 1\npattern = 5\npatterns = [{}, {}]\n"
                                 "scale_root = 200\nscale = 12\nvolume = 3\n"
                                 "sound = 4294967295\nknobs = [0, 0.5]\n");
        EXPECT_EQ(v.rack.bass.level, 1.0f);
        // The selected pattern is 5 while the list has two entries. The reader does not compare
        // the index with the list, and neither does the sanitiser, so code that uses the index has
        // to cope with one past the end.
        EXPECT_EQ(v.rack.bass.pattern, 5u);
        EXPECT_EQ(v.rack.bass.patterns.size(), 2u);
        EXPECT_EQ(v.rack.bass.scale_root, 200);
        EXPECT_EQ(v.rack.bass.scale, 12);
        EXPECT_EQ(v.rack.bass.sound, 4294967295u);
        EXPECT_EQ(v.rack.bass.knobs, (std::vector<float>{0.0f, 0.5f}));
        ks::sanitize(v);
        // The root is clamped and not wrapped round: 200 becomes 11, where a remainder by 12 would
        // have given 8.
        EXPECT_EQ(v.rack.bass.scale_root, 11);  // scale and pattern stay as read
        EXPECT_EQ(v.rack.bass.scale, 12);
        EXPECT_EQ(v.rack.bass.pattern, 5u);

        std::string many = "[rack.synth]\nknobs = [";
        // Builds `0.5, 1.5, ...` up to 499.5, with a comma after the last element, which TOML
        // allows in arrays. All 500 numbers have to arrive, so the reader sets no smaller limit on
        // the length of this list.
        for (int i = 0; i < 500; ++i) many += std::to_string(i) + ".5, ";
        many += "]\n";
        EXPECT_EQ(read_ok(route, many).rack.synth.knobs.size(), 500u);

        ks::Settings arr = read_ok(route, "[rack]\nseq = [true, 0.5]\n");
        // `want` still has `on = true` from the top of the loop, so changing the level makes it
        // match the array `[true, 0.5]`.
        want.level = 0.5f;
        EXPECT_EQ(arr.rack.seq, want);

        // the same table read for the three machines gives three equal records
        const std::string body =
            "on = true\nlevel = 0.25\nknobs = [1, 2]\n[rack.X.presets]\n"
            "A1 = [0.5, 0.25]\n";
        std::string three;
        for (const char* m : {"bass", "synth", "seq"}) {
            std::string b = body;
            // The body holds one X, in the header of the presets table, and it is replaced by the
            // machine's name. That header has to come last in the body, since keys after it would
            // belong to the presets and not to the machine.
            b.replace(b.find("X"), 1, m);
            three += std::string("[rack.") + m + "]\n" + b;
        }
        ks::Settings same = read_ok(route, three);
        // Two comparisons against the bass are enough to show that the three are equal. This would
        // fail if one of the machines were read with other rules or other defaults than the rest.
        EXPECT_EQ(same.rack.bass, same.rack.synth);
        EXPECT_EQ(same.rack.bass, same.rack.seq);
        EXPECT_EQ(same.rack.bass.presets.size(), 1u);
        EXPECT_TRUE(same.rack.bass.preset_meta.empty());

        // non-finite values become their stated values
        ks::Settings nf = read_ok(route,
                                  "[rack.bass]\nlevel = nan\nknobs = [inf, 1]\n"
                                  "patterns = [{ shuffle = -inf }]\n"
                                  "[rack.bass.presets]\nA1 = [nan]\n");
        ks::sanitize(nf);
        // Each field has its own replacement for a non-finite number: the level goes back to its
        // default 0.7, while knobs, shuffle and preset values become 0. Finite neighbours in the
        // same list are untouched, and the list keeps its length, as `[inf, 1]` turning into `[0,
        // 1]` shows.
        EXPECT_EQ(nf.rack.bass.level, 0.7f);
        EXPECT_EQ(nf.rack.bass.knobs, (std::vector<float>{0.0f, 1.0f}));
        EXPECT_EQ(nf.rack.bass.patterns[0].shuffle, 0.0f);
        EXPECT_EQ(nf.rack.bass.presets["A1"], std::vector<float>{0.0f});
    }
}

TEST(SettingsRack, NotePatternsStepsAndPolyNotes) {
    for (Route route : {Route::Value, Route::Document}) {
        SCOPED_TRACE(route_name(route));
        // The bass list mixes the ways to write a pattern: `{}` and `[]` are both a default
        // pattern, `[8, 2]` fills steps and per_beat by position, and keys may come in any order.
        // Names are case-sensitive, so `Per_Beat = 9` is an unknown key and per_beat stays 3.
        ks::Settings s =
            read_ok(route,
                    "[rack.bass]\npatterns = [{}, [], { steps = 32 }, [8, 2], "
                    "{ then = 0, per_beat = 3, repeats = 0, shuffle = 1, Per_Beat = 9 }]\n"
                    "[[rack.synth.patterns]]\nnotes = [{}, { on = true }, [61, true]]\n"
                    "poly = [{}, [1, 2, 3, 4], { chord = 5, channels = 2, vel = 255 }]\n");
        const auto& p = s.rack.bass.patterns;
        // Must be an ASSERT, since the lines below index the list up to 4.
        ASSERT_EQ(p.size(), 5u);
        EXPECT_EQ(p[0], ks::NotePatternSettings{});
        EXPECT_EQ(p[0].steps, 16);
        EXPECT_EQ(p[0].per_beat, 4);
        EXPECT_EQ(p[0].repeats, 1);
        EXPECT_FALSE(p[0].then.has_value());
        EXPECT_EQ(p[1], ks::NotePatternSettings{});
        EXPECT_EQ(p[2].steps, 32);
        EXPECT_FALSE(p[2].then.has_value());
        EXPECT_EQ(p[3].steps, 8);
        EXPECT_EQ(p[3].per_beat, 2);
        // `then` is optional, and 0 is a real value for it. It must not be folded into the absent
        // state that p[0] and p[2] show.
        EXPECT_EQ(p[4].then, std::optional<std::uint8_t>(0));
        EXPECT_EQ(p[4].per_beat, 3);
        EXPECT_EQ(p[4].repeats, 0);
        EXPECT_EQ(p[4].shuffle, 1.0f);

        const auto& q = s.rack.synth.patterns.at(0);
        ASSERT_EQ(q.notes.size(), 3u);
        // The defaults of a step are not all zero: note 48, length 1 and velocity 100. A step that
        // names one field must still get these for the rest, as q.notes[1] shows, and the array
        // `[61, true]` sets just the first two.
        EXPECT_EQ(q.notes[0], (ks::NoteStepSettings{48, false, false, false, 0, 1, 100}));
        EXPECT_EQ(q.notes[1], (ks::NoteStepSettings{48, true, false, false, 0, 1, 100}));
        EXPECT_EQ(q.notes[2], (ks::NoteStepSettings{61, true, false, false, 0, 1, 100}));
        ASSERT_EQ(q.poly.size(), 3u);
        // A poly note, unlike a step, has zero as the default for all four of its fields, length
        // and velocity included.
        EXPECT_EQ(q.poly[0], (ks::PolyNoteSettings{0, 0, 0, 0}));
        EXPECT_EQ(q.poly[1], (ks::PolyNoteSettings{1, 2, 3, 4}));
        // `chord` and `channels` are not fields of a poly note and are skipped, so velocity is the
        // one value that changes.
        EXPECT_EQ(q.poly[2], (ks::PolyNoteSettings{0, 0, 0, 255}));
        EXPECT_TRUE(read_ok(route, "[rack.bass]\npatterns = []\n").rack.bass.patterns.empty());
    }
    // surplus elements of the array forms are dropped on the document route
    ks::Settings doc = read_ok(Route::Document,
                               "[rack.synth]\npatterns = [[8, 2, 0.0, [[60, true, false, false, 0, "
                               "1, 100, 7]], [[1, 2, 3, 4, 5]], 1, 1, 9]]\n");
    // There is one surplus element at three depths here: the 7 in the note, the 5 in the poly note
    // and the 9 in the pattern. Dropping them must not shift the elements before them, hence the
    // check of `then`, which sits at position 5 of the pattern, after both lists.
    const auto& d = doc.rack.synth.patterns.at(0);
    EXPECT_EQ(d.notes.at(0).note, 60);
    EXPECT_EQ(d.poly.at(0), (ks::PolyNoteSettings{1, 2, 3, 4}));
    EXPECT_EQ(d.then, std::optional<std::uint8_t>(1));
}

TEST(SettingsRack, SoundIdentityAndPresetIdentities) {
    for (Route route : {Route::Value, Route::Document}) {
        SCOPED_TRACE(route_name(route));
        // The preset entries are written in the order E8, A1, B3, A10 so that the order of the
        // keys below can only come from the map. A1 and A10 are bare headers, which must still
        // create an entry each.
        ks::Settings s = read_ok(route,
                                 "[rack.bass.meta]\nauthor = \"me\"\nmacros = [\"\"]\n"
                                 "tables = [\"a\", \"b\", \"c\"]\nsample = \"/no/such.wav\"\n"
                                 "[rack.bass.preset_meta.E8]\nname = \"e\"\n"
                                 "[rack.bass.preset_meta.A1]\n[rack.bass.preset_meta.B3]\n"
                                 "category = \"Pad\"\n[rack.bass.preset_meta.A10]\n");
        const ks::SoundMeta& m = s.rack.bass.meta;
        // A list holding one empty string is not an empty list: the blank entry keeps its place.
        EXPECT_EQ(m.macros, std::vector<std::string>{""});
        EXPECT_EQ(m.tables.size(), 3u);
        EXPECT_EQ(m.sample, "/no/such.wav");
        EXPECT_TRUE(m.name.empty());
        std::vector<std::string> keys;
        for (const auto& [k, v] : s.rack.bass.preset_meta) keys.push_back(k);
        // Keys are in byte order and not in number order, so A10 comes before B3 and directly
        // after A1. The writer tests expect the same order in the text.
        EXPECT_EQ(keys, (std::vector<std::string>{"A1", "A10", "B3", "E8"}));
        // An entry created by a bare header holds a default record. The subscript would add such
        // an entry if it were missing, so it is the key list above that proves the entry was read.
        EXPECT_EQ(s.rack.bass.preset_meta["A1"], ks::SoundMeta{});
        EXPECT_EQ(s.rack.bass.preset_meta["B3"].category, "Pad");
        EXPECT_TRUE(read_ok(route, "[rack.bass.meta]\n").rack.bass.meta == ks::SoundMeta{});
        EXPECT_TRUE(read_ok(route, "[rack.bass.preset_meta]\n").rack.bass.preset_meta.empty());
        ks::Settings arr = read_ok(route, "[rack.seq]\nmeta = [\"n\", \"c\", [\"m\"]]\n");
        // The positions are name, category, macros, tables, sample. The array stops after the
        // third, and the last two stay empty.
        EXPECT_EQ(arr.rack.seq.meta, (ks::SoundMeta{"n", "c", {"m"}, {}, ""}));
    }
}

TEST(SettingsRack, DrumMachineValues) {
    for (Route route : {Route::Value, Route::Document}) {
        SCOPED_TRACE(route_name(route));
        EXPECT_EQ(read_ok(route, "[rack.drum]\n").rack.drum, ks::DrumSettings{});
        const ks::DrumSettings d = ks::DrumSettings{};
        EXPECT_FALSE(d.on);
        // The drum machine's default level is 0.8, where the note machines have 0.7.
        EXPECT_EQ(d.level, 0.8f);

        // `On` and `LEVEL` carry values of the wrong type on purpose. If names were matched
        // without regard to case the read would fail, so its success shows that they are skipped
        // as unknown keys.
        ks::Settings s = read_ok(route,
                                 "[rack.drum]\nlevel = 1\npattern = 45\nkit = 12\non = true\n"
                                 "On = 5\nLEVEL = \"x\"\n");
        EXPECT_EQ(s.rack.drum.level, 1.0f);
        EXPECT_EQ(s.rack.drum.pattern, 45u);
        EXPECT_EQ(s.rack.drum.kit, 12u);
        EXPECT_TRUE(s.rack.drum.on);

        ks::Settings only = read_ok(route, "[rack.drum.presets.C4]\nkit = 7\n");
        ks::DrumSettings want;
        // The subscript inserts a default preset, of which the kit is then set. Comparing the
        // whole drum record also shows that giving a preset changes nothing on the machine itself.
        want.presets["C4"].kit = 7;
        EXPECT_EQ(only.rack.drum, want);

        ks::Settings arr = read_ok(route, "[rack]\ndrum = [true, 0.5]\n");
        ks::DrumSettings want_arr;
        want_arr.on = true;
        want_arr.level = 0.5f;
        EXPECT_EQ(arr.rack.drum, want_arr);
    }
    ks::Settings doc =
        read_ok(Route::Document, "[rack]\ndrum = [true, 0.5, 0, 0, [], [], [], {}, {}, 1]\n");
    // The array has ten elements for nine fields: on, level, pattern, kit, channels, patterns,
    // chain, presets and input. The trailing 1 is dropped.
    EXPECT_TRUE(doc.rack.drum.on);
}

TEST(SettingsRack, DrumChannelsAndPatterns) {
    for (Route route : {Route::Value, Route::Document}) {
        SCOPED_TRACE(route_name(route));
        // The text is chosen to separate reading from sanitising. It holds a pan out of range, a
        // NaN pitch and a decay of 1e39, which is beyond the largest f32 and so becomes infinity.
        // All of them must read without an error. `Level = 5` and `resolution = 3` are unknown
        // keys and are skipped.
        ks::Settings s =
            read_ok(route,
                    "[rack.drum]\nchannels = [{}, [], { sample = \"k.wav\" }, "
                    "{ level = 1, pan = -3, pitch = nan, decay = 1e39, Level = 5 }, "
                    "{ synth = \"909 HAT OP\", sample = \"\" }, [\"a.wav\", \"808 KICK\", 0.5]]\n"
                    "patterns = [{}, [], { then = 0 }, { steps = 255, rows = [\"x1é9\", \"\"] }, "
                    "{ steps = 0, resolution = 3, shuffle = 1 }, [8, 2]]\n");
        const auto& c = s.rack.drum.channels;
        ASSERT_EQ(c.size(), 6u);
        EXPECT_EQ(c[0], ks::DrumChannelSettings{});
        EXPECT_EQ(c[1], ks::DrumChannelSettings{});
        EXPECT_EQ(c[0].decay, 1.0f);
        // A channel has two optional sources, a sample path and a synth name. Setting one leaves
        // the other absent.
        EXPECT_EQ(c[2].sample, std::optional<std::string>("k.wav"));
        EXPECT_FALSE(c[2].synth.has_value());
        EXPECT_EQ(c[3].level, 1.0f);
        EXPECT_EQ(c[3].pan, -3.0f);
        EXPECT_TRUE(std::isnan(c[3].pitch));
        EXPECT_TRUE(std::isinf(c[3].decay));
        // An empty path is kept as a present, empty string. Whoever uses the field has to tell
        // that apart from an absent one.
        EXPECT_EQ(c[4].sample, std::optional<std::string>(""));
        EXPECT_EQ(c[4].synth, std::optional<std::string>("909 HAT OP"));
        EXPECT_EQ(c[5].sample, std::optional<std::string>("a.wav"));
        EXPECT_EQ(c[5].synth, std::optional<std::string>("808 KICK"));
        EXPECT_EQ(c[5].level, 0.5f);

        const auto& p = s.rack.drum.patterns;
        ASSERT_EQ(p.size(), 6u);
        EXPECT_EQ(p[0], ks::PatternSettings{});
        EXPECT_EQ(p[1], ks::PatternSettings{});
        EXPECT_EQ(p[2].then, std::optional<std::uint8_t>(0));
        EXPECT_EQ(p[3].steps, 255);
        // The reader takes any strings as rows, with foreign characters and of any length. They
        // are put in order by the sanitiser further down.
        EXPECT_EQ(p[3].rows, (std::vector<std::string>{"x1é9", ""}));
        EXPECT_EQ(p[4].steps, 0);
        // `resolution` does not stand for per_beat, which therefore keeps its default 4.
        EXPECT_EQ(p[4].per_beat, 4);
        EXPECT_EQ(p[4].shuffle, 1.0f);
        EXPECT_EQ(p[5].steps, 8);
        EXPECT_EQ(p[5].per_beat, 2);

        ks::sanitize(s);
        // A finite pan is moved to the nearest bound, -3 to -1. The NaN pitch and the infinite
        // decay go to their defaults instead, 0 and 1.
        EXPECT_EQ(s.rack.drum.channels[3].pan, -1.0f);
        EXPECT_EQ(s.rack.drum.channels[3].pitch, 0.0f);
        EXPECT_EQ(s.rack.drum.channels[3].decay, 1.0f);
        // Characters that are not digits become 0 one for one: x gives 0, 1 stays, é gives 0 and 9
        // stays, so "x1é9" turns into "0109". The é is two bytes in UTF-8 but must count as one
        // step, or the digits after it would move. The empty row is not padded.
        EXPECT_EQ(s.rack.drum.patterns[3].rows, (std::vector<std::string>{"0109", ""}));
        EXPECT_EQ(s.rack.drum.patterns[0].rows, std::vector<std::string>{});
    }
    ks::Settings doc =
        read_ok(Route::Document,
                "[rack.drum]\nchannels = [[\"a.wav\", \"808 KICK\", 0.5, 0, 0, 1, "
                "false, true, 9]]\npatterns = [[16, 4, 0.0, [], 1, 2, 7], 1979-05-27]\n");
    // `solo` is the eighth and last field of a channel, so a true here shows that the seven before
    // it were counted correctly and that the 9 was dropped.
    EXPECT_TRUE(doc.rack.drum.channels.at(0).solo);
    EXPECT_EQ(doc.rack.drum.patterns.at(0).repeats, 2);
    // The date-time as a list element yields a default pattern on this route, and the pattern
    // before it in the list is unaffected.
    EXPECT_EQ(doc.rack.drum.patterns.at(1), ks::PatternSettings{});
    ks::Settings dt = read_ok(Route::Value, "[[rack.drum.patterns]]\nrows = [1979-05-27]\n");
    // The other way round from a struct: where a string is wanted, the value route accepts a
    // date-time as its text, and the document route refuses it.
    EXPECT_EQ(dt.rack.drum.patterns.at(0).rows, std::vector<std::string>{"1979-05-27"});
}

TEST(SettingsRack, DrumPresets) {
    for (Route route : {Route::Value, Route::Document}) {
        SCOPED_TRACE(route_name(route));
        // Three ways of writing a preset stand side by side: an array, an inline table and a table
        // of its own. The key and the name inside are independent: the preset stored under A2
        // calls itself "A1". `color` is an unknown key.
        ks::Settings s = read_ok(route,
                                 "[rack.drum.presets]\nA2 = [\"A1\", 2]\nmine = { level = 1 }\n"
                                 "F1 = { level = 0, color = 2, kit = 9 }\n[rack.drum.presets.B3]\n"
                                 "[[rack.drum.presets.A1.channels]]\nsample = \"s.wav\"\n");
        const auto& p = s.rack.drum.presets;
        std::vector<std::string> keys;
        for (const auto& [k, v] : p) keys.push_back(k);
        // Byte order puts capitals before small letters, so "mine" comes last.
        EXPECT_EQ(keys, (std::vector<std::string>{"A1", "A2", "B3", "F1", "mine"}));
        // A preset that gives no level has 0.0, not the machine's default of 0.8.
        EXPECT_EQ(p.at("B3"), (ks::DrumPreset{"", 0, 0.0f, {}}));
        EXPECT_EQ(p.at("A2"), (ks::DrumPreset{"A1", 2, 0.0f, {}}));
        EXPECT_EQ(p.at("mine").level, 1.0f);
        EXPECT_EQ(p.at("F1"), (ks::DrumPreset{"", 9, 0.0f, {}}));
        ASSERT_EQ(p.at("A1").channels.size(), 1u);
        EXPECT_EQ(p.at("A1").channels[0].sample, std::optional<std::string>("s.wav"));
        EXPECT_TRUE(read_ok(route, "[rack.drum.presets]\n").rack.drum.presets.empty());

        ks::Settings nf = read_ok(route,
                                  "[rack.drum.presets.A1]\nlevel = nan\n"
                                  "channels = [{ pan = 4 }]\n");
        ks::sanitize(nf);
        // A NaN level becomes 0.8, which is not the 0.0 a preset gets when the key is missing.
        // Sanitising thus does not mean going back to the record's own default here.
        EXPECT_EQ(nf.rack.drum.presets["A1"].level, 0.8f);
        EXPECT_EQ(nf.rack.drum.presets["A1"].channels[0].pan, 1.0f);
    }
    ks::Settings doc =
        read_ok(Route::Document, "[rack.drum.presets]\nA1 = [\"A1\", 2, 0.5, [], 1]\n");
    // The positions are name, kit, level, channels, and the fifth element is dropped.
    EXPECT_EQ(doc.rack.drum.presets.at("A1"), (ks::DrumPreset{"A1", 2, 0.5f, {}}));
}

// Covers the looper with its slots and its presets: defaults, array forms, optional paths, and
// which odd values the sanitiser replaces and which it lets through.
TEST(SettingsRack, LooperSlotsAndPresets) {
    for (Route route : {Route::Value, Route::Document}) {
        SCOPED_TRACE(route_name(route));
        ks::Settings e = read_ok(route, "[rack.looper]\n");
        EXPECT_EQ(e.rack.looper, ks::LooperSettings{});
        EXPECT_EQ(e.rack.looper.level, 0.8f);
        EXPECT_EQ(e.rack.looper.quantize, 4.0f);
        EXPECT_EQ(e.rack.looper.cols, 4u);

        // `pages` is an unknown key, and `cols = 0` is read as it stands. The slots are chosen so
        // that absent, empty and given paths occur, as well as zero, negative and non-finite
        // numbers.
        ks::Settings s =
            read_ok(route,
                    "[rack.looper]\nquantize = 16\ncols = 0\nlegato = true\npages = 3\n"
                    "col_level = [1, 0.5, 0.25]\n"
                    "slots = [{}, { path = \"a.wav\" }, { path = \"\" }, "
                    "{ beats = 8, gain = 2, offset = -1 }, { gain = 0 }, [\"b.wav\"], "
                    "{ gain = nan, beats = inf, offset = nan }]\n");
        const ks::LooperSettings& l = s.rack.looper;
        EXPECT_EQ(l.quantize, 16.0f);
        EXPECT_EQ(l.cols, 0u);
        EXPECT_TRUE(l.legato);
        EXPECT_EQ(l.col_level, (std::vector<float>{1.0f, 0.5f, 0.25f}));
        ASSERT_EQ(l.slots.size(), 7u);
        EXPECT_EQ(l.slots[0], ks::LoopSlotSettings{});
        EXPECT_FALSE(l.slots[0].path.has_value());
        EXPECT_EQ(l.slots[0].gain, 1.0f);
        // The braces give the path alone, and the other fields take their defaults. A slot that
        // names nothing but a path must therefore have a gain of 1 and not 0, or the loop would be
        // silent.
        EXPECT_EQ(l.slots[1], (ks::LoopSlotSettings{"a.wav"}));
        EXPECT_EQ(l.slots[2].path, std::optional<std::string>(""));
        EXPECT_EQ(l.slots[3].beats, 8.0);
        EXPECT_EQ(l.slots[3].gain, 2.0f);
        EXPECT_EQ(l.slots[3].offset, -1.0);
        EXPECT_EQ(l.slots[4].gain, 0.0f);
        // The array `["b.wav"]` fills the first field, the path, and equals the table form with
        // that one key.
        EXPECT_EQ(l.slots[5], (ks::LoopSlotSettings{"b.wav"}));
        EXPECT_TRUE(std::isnan(l.slots[6].gain));
        ks::sanitize(s);
        // A gain of 0 is a finite number in range and must survive. The replacement by 1 is for
        // NaN, not for zero.
        EXPECT_EQ(s.rack.looper.slots[4].gain, 0.0f);
        EXPECT_EQ(s.rack.looper.slots[6].gain, 1.0f);
        // For beats and offset the replacement is 0, the value an empty slot has as well.
        EXPECT_EQ(s.rack.looper.slots[6].beats, 0.0);
        EXPECT_EQ(s.rack.looper.slots[6].offset, 0.0);
        EXPECT_EQ(s.rack.looper.col_level.size(), 3u);  // the sanitiser sets no lengths
        // A column count of 0 passes the sanitiser too. It is fit_looper_grid, tested further
        // down, that treats 0 as one column and then sets the count to 8.
        EXPECT_EQ(s.rack.looper.cols, 0u);

        ks::Settings nf = read_ok(route,
                                  "[rack.looper]\nlevel = nan\nquantize = inf\n"
                                  "col_level = [nan, 2]\n");
        ks::sanitize(nf);
        EXPECT_EQ(nf.rack.looper.level, 0.8f);
        EXPECT_EQ(nf.rack.looper.quantize, 4.0f);
        // A NaN level becomes 0.8, the value that fit_looper_grid uses to fill up missing columns.
        // The 2 stays, so column levels are not cut at 1.
        EXPECT_EQ(nf.rack.looper.col_level, (std::vector<float>{0.8f, 2.0f}));

        ks::Settings two = read_ok(route, "[rack]\nlooper = [0.5, 2.5]\n");
        ks::LooperSettings want;
        want.level = 0.5f;
        want.quantize = 2.5f;
        EXPECT_EQ(two.rack.looper, want);

        // The positions of a loop preset are slots, column levels, column mutes, quantize.
        // `col_solo` is a field of the looper but not of a preset, so in C1 it is skipped as
        // unknown, and no error arises.
        ks::Settings p = read_ok(route,
                                 "[rack.looper.presets]\nZ9 = {}\nA1 = {}\n"
                                 "B1 = [[{ path = \"x.wav\" }], [0.5, 1], [true], 8]\n"
                                 "B2 = [[], [0.5]]\nC1 = { quantize = 8, col_solo = [true] }\n"
                                 "[rack.looper.presets.C2]\nslots = [{}, {}]\nquantize = nan\n"
                                 "col_level = [inf]\n");
        const auto& pr = p.rack.looper.presets;
        std::vector<std::string> keys;
        for (const auto& [k, v] : pr) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"A1", "B1", "B2", "C1", "C2", "Z9"}));
        // A preset without a quantize has 0.0, where the looper itself defaults to 4.0.
        EXPECT_EQ(pr.at("A1"), (ks::LoopPreset{{}, {}, {}, 0.0f}));
        EXPECT_EQ(pr.at("B1"),
                  (ks::LoopPreset{{ks::LoopSlotSettings{"x.wav"}}, {0.5f, 1.0f}, {true}, 8.0f}));
        EXPECT_EQ(pr.at("B2"), (ks::LoopPreset{{}, {0.5f}, {}, 0.0f}));
        EXPECT_EQ(pr.at("C1"), (ks::LoopPreset{{}, {}, {}, 8.0f}));
        ks::sanitize(p);
        EXPECT_EQ(p.rack.looper.presets["C2"].quantize, 4.0f);
        EXPECT_EQ(p.rack.looper.presets["C2"].col_level, std::vector<float>{0.8f});
        // The 0 of a preset that gave no quantize is left alone, while the NaN in C2 was replaced
        // by 4. The sanitiser acts on values that are not finite and does not fill in missing
        // ones.
        EXPECT_EQ(p.rack.looper.presets["A1"].quantize, 0.0f);
    }
    ks::Settings doc = read_ok(Route::Document,
                               "[rack.looper]\nslots = [[\"a.wav\", 1, 1, 0, false, true, 7]]\n"
                               "[rack.looper.presets]\nA1 = [[], [], [true], 4, 5]\n");
    // `one_shot` is the last of the six slot fields, so it shows that the surplus 7 was dropped
    // without a shift. The preset line does the same for quantize, at position 3 of 4.
    EXPECT_TRUE(doc.rack.looper.slots.at(0).one_shot);
    EXPECT_EQ(doc.rack.looper.presets.at("A1").quantize, 4.0f);
}

// Covers the parts section, whose lanes are a fixed set of eight. An empty section, an empty array
// and eight empty lanes must all come out as the defaults.
TEST(SettingsRack, PartsValues) {
    for (Route route : {Route::Value, Route::Document}) {
        SCOPED_TRACE(route_name(route));
        EXPECT_EQ(read_ok(route, "").parts, ks::PartsSettings{});
        EXPECT_EQ(read_ok(route, "[parts]\n").parts, ks::PartsSettings{});
        const ks::PartsSettings def;
        EXPECT_TRUE(def.on);
        // The braces are part, volume, mute, solo, chain, input. A lane starts at full volume,
        // with no name and no MIDI input.
        for (const auto& lane : def.lanes)
            EXPECT_EQ(lane, (ks::LaneSettings{"", 1.0f, false, false, {}, ks::MidiInput{}}));

        ks::PartsSettings off;
        off.on = false;
        // The parts are on by default, so `false` is the value that shows the key is really read.
        EXPECT_EQ(read_ok(route, "[parts]\non = false\n").parts, off);
        EXPECT_EQ(read_ok(route, "parts = [false]").parts, off);
        EXPECT_EQ(read_ok(route, "parts = []").parts, ks::PartsSettings{});
        EXPECT_EQ(read_ok(route, "[parts]\nlanes = [{}, {}, {}, {}, {}, {}, {}, {}]\n").parts,
                  ks::PartsSettings{});

        // The unknown `tempo` holds a nested table with a mixed array, and the reader must skip
        // all of it. The lanes list has exactly eight entries because a shorter one is refused on
        // both routes.
        ks::Settings s = read_ok(route,
                                 "[parts]\ntempo = { x = [1, \"y\"] }\n"
                                 "lanes = [{ volume = 0.5 }, { volume = 1 }, [\"Bass\", 0.5], [], "
                                 "{ input = {} }, { name = \"x\", part = \"Keys\" }, "
                                 "{ volume = 2.5, input = { source = \"any\", channel = 10 } }, "
                                 "{ volume = -1, input = { source = { port = \"Piano\" } } }]\n");
        const auto& l = s.parts.lanes;
        ks::LaneSettings half;
        half.volume = 0.5f;
        EXPECT_EQ(l[0], half);
        EXPECT_EQ(l[1].volume, 1.0f);
        // `half` has the volume 0.5 from above, and with the part added it is what the array
        // `["Bass", 0.5]` has to give.
        half.part = "Bass";
        EXPECT_EQ(l[2], half);
        EXPECT_EQ(l[3], ks::LaneSettings{});
        // An empty `input` table counts as a default input, so this lane equals an untouched one.
        EXPECT_EQ(l[4], ks::LaneSettings{});
        // `name` is not a key of a lane and must not end up in `part`.
        EXPECT_EQ(l[5].part, "Keys");
        EXPECT_EQ(l[5].volume, 1.0f);
        EXPECT_EQ(l[6].input, (ks::MidiInput{{ks::MidiInputSourceKind::Any, ""}, 10}));
        EXPECT_EQ(l[7].input, (ks::MidiInput{{ks::MidiInputSourceKind::Port, "Piano"}, 0}));
        // The reader keeps 2.5 and -1. The sanitiser then limits volumes to between 0 and 1, which
        // gives 1 for the first and 0 for the second.
        EXPECT_EQ(l[6].volume, 2.5f);
        ks::sanitize(s);
        EXPECT_EQ(s.parts.lanes[6].volume, 1.0f);
        EXPECT_EQ(s.parts.lanes[7].volume, 0.0f);
        EXPECT_EQ(s.parts.lanes[0].volume, 0.5f);
    }
    ks::Settings doc = read_ok(Route::Document,
                               "[parts]\nlanes = [{}, {}, {}, {}, {}, {}, {}, { part = \"8\" }, "
                               "{ part = \"nine\" }]\n");
    // The ninth lane is dropped and does not push out the eighth. Too few lanes would still be an
    // error on this route, so it is lenient about a surplus alone.
    EXPECT_EQ(doc.parts.lanes[7].part, "8");
    EXPECT_EQ(
        read_ok(Route::Document, "parts = [false, [{}, {}, {}, {}, {}, {}, {}, {}], 3]").parts.on,
        false);
    EXPECT_EQ(read_ok(Route::Document, "parts = 1979-05-27").parts, ks::PartsSettings{});
}

// The source is an enum in which `port` carries a string and the other three carry nothing. The
// rows cover the accepted ways to write it, and the refused ones are in the error table.
TEST(SettingsRack, MidiInputSources) {
    for (Route route : {Route::Value, Route::Document}) {
        SCOPED_TRACE(route_name(route));
        struct Row {
            const char* toml;
            ks::MidiInput want;
        };
        // A variant without content can be written as a plain string or as a one-key table holding
        // an empty table or an empty array. `port` needs its name, so it has the table form with a
        // string. In the expected values the inner braces are the kind and the port, and the
        // number after them is the channel.
        const Row rows[] = {
            {"", {}},
            {"source = \"sequencer\"\nchannel = 2", {{ks::MidiInputSourceKind::Sequencer, ""}, 2}},
            {"source = { any = {} }", {{ks::MidiInputSourceKind::Any, ""}, 0}},
            {"source = { none = [] }", {}},
            {"source = { port = \"Keys 1\" }", {{ks::MidiInputSourceKind::Port, "Keys 1"}, 0}},
        };
        for (const Row& r : rows)
            EXPECT_EQ(read_ok(route, std::string("[rack.drum.input]\n") + r.toml).rack.drum.input,
                      r.want)
                << r.toml;
        // As an array the input is source, then channel. A missing channel is 0.
        EXPECT_EQ(read_ok(route, "[rack.drum]\ninput = [\"sequencer\", 2]").rack.drum.input,
                  (ks::MidiInput{{ks::MidiInputSourceKind::Sequencer, ""}, 2}));
        EXPECT_EQ(read_ok(route, "[rack.drum]\ninput = [\"any\"]").rack.drum.input,
                  (ks::MidiInput{{ks::MidiInputSourceKind::Any, ""}, 0}));
    }
}

// ---------------------------------------------------------- written text

namespace {

// The text of the sections from `[first]` up to the next top-level section.
std::string section_text(const ks::Settings& s, const std::string& first, const std::string& next) {
    // Serialising can fail, which is reported here with a non-fatal check. The empty string
    // returned in that case makes the caller's comparison fail too, without a crash.
    auto text = ks::serialize_settings(s);
    EXPECT_TRUE(text.has_value());
    if (!text) return {};
    // The leading newline and the closing bracket make this match a complete header line, so that
    // `[rack]` is not found in `[rack.drum]` or inside a value. It also means that the wanted
    // section cannot be the very first line of the text.
    const auto from = text->find("\n[" + first + "]\n");
    const auto to = text->find("\n[" + next + "]\n");
    EXPECT_NE(from, std::string::npos);
    EXPECT_NE(to, std::string::npos);
    if (from == std::string::npos || to == std::string::npos) return {};
    // Starts one past the newline that was matched and runs up to and including the newline before
    // the next header. If the matches are at 10 and 50, characters 11 to 50 are taken. The result
    // therefore ends in the blank line between sections, and the expected texts have to end in
    // "\n\n".
    return text->substr(from + 1, to - from);
}

// One lane at its defaults. The input is a table of its own and comes after the plain keys, since
// in TOML a key line after that header would belong to the input. The blank line at the end lets
// several lanes be joined as they are.
const char* const DEFAULT_LANE =
    "[[parts.lanes]]\npart = \"\"\nvolume = 1.0\nmute = false\nsolo = false\nchain = []\n\n"
    "[parts.lanes.input]\nsource = \"none\"\nchannel = 0\n\n";

}  // namespace

TEST(SettingsRackWriter, DefaultPartsText) {
    // The layout of every key, those at their default value too.
    const ks::WritingDefaults every_key;
    std::string want = "[parts]\non = true\n\n";
    // The number of lanes is fixed, so eight blocks are expected even when none of them was
    // touched.
    for (int i = 0; i < 8; ++i) want += DEFAULT_LANE;
    // Also fixes the order of the sections in the text: `parts` has to stand before `rack` and run
    // right up to it.
    EXPECT_EQ(section_text(ks::Settings{}, "parts", "rack"), want);
}

TEST(SettingsRackWriter, DefaultRackText) {
    // The layout of every key, those at their default value too.
    const ks::WritingDefaults every_key;
    // The text of one view without its header, used for all five views, which share the same
    // defaults.
    const std::string view =
        "open = true\nplace = \"rack\"\nwidth = 760.0\nchain = false\nchain_below = false\n"
        "folded = false\n\n";
    // The plain keys of a note machine. An empty list is written as a key line here, while a
    // filled list of records becomes separate `[[...]]` blocks, as the item tests below show.
    const std::string machine =
        "on = false\nlevel = 0.7\npattern = 0\npatterns = []\nknobs = []\nchain = []\n"
        "sound = 0\nscale_root = 9\nscale = 2\n\n";
    // Builds a whole machine under the given name. The sub-tables presets, input, meta and
    // preset_meta follow the plain keys, and an empty map still gets its header.
    auto note = [&](const std::string& k) {
        return "[rack." + k + "]\n" + machine + "[rack." + k + ".presets]\n\n[rack." + k +
               ".input]\nsource = \"none\"\nchannel = 0\n\n[rack." + k +
               ".meta]\nname = \"\"\ncategory = \"\"\nmacros = []\ntables = []\nsample = \"\"\n\n"
               "[rack." +
               k + ".preset_meta]\n\n";
    };
    // The text is not simply in field order. `all_steps` is the last field of the rack in its
    // array form but is written among the plain keys at the top, because a key after the first
    // sub-table header would belong to that table. The tables themselves do keep field order,
    // which puts `seq_view` at the very end.
    const std::string want =
        "[rack]\nopen = false\nchain = []\nchain_open = false\nchain_below = false\n"
        "internal = false\nexternal = false\nbpm = 120.0\nall_steps = false\n\n"
        "[rack.drum_view]\n" +
        view + "[rack.looper_view]\n" + view + "[rack.bass_view]\n" + view + "[rack.synth_view]\n" +
        view +
        "[rack.drum]\non = false\nlevel = 0.8\npattern = 0\nkit = 0\nchannels = []\npatterns = []\n"
        "chain = []\n\n[rack.drum.presets]\n\n[rack.drum.input]\nsource = \"none\"\nchannel = 0\n\n"
        "[rack.looper]\nlevel = 0.8\nquantize = 4.0\nfolders = []\nslots = []\ncol_level = []\n"
        "col_mute = []\ncol_solo = []\nlegato = false\ncols = 4\nchain = []\n\n"
        "[rack.looper.presets]\n\n" +
        note("bass") + note("synth") + note("seq") + "[rack.seq_view]\n" + view;
    // `chat` is the section that follows the rack in the written text and serves as the end mark.
    EXPECT_EQ(section_text(ks::Settings{}, "rack", "chat"), want);
}

TEST(SettingsRackWriter, DrumMachineItems) {
    // The layout of every key, those at their default value too.
    const ks::WritingDefaults every_key;
    ks::Settings s;
    ks::DrumSettings& d = s.rack.drum;
    // The quotation marks in the port name check that strings are escaped: the expected text has a
    // backslash before each of them.
    d.input = ks::MidiInput{{ks::MidiInputSourceKind::Port, "Pads \"A\""}, 3};
    // With a synth and no sample, the `sample` key must be left out altogether, because TOML has
    // no null to write for an absent value. The second channel has neither of the two.
    ks::DrumChannelSettings synth_only;
    synth_only.synth = "808 TOM LO";
    ks::DrumChannelSettings plain;
    plain.level = 0.5f;
    d.channels = {synth_only, plain};
    ks::PatternSettings followed;
    followed.rows = {"1000", "0200"};
    // One pattern with a follower and one without, so that the `then` line is seen both written
    // and omitted.
    followed.then = 2;
    ks::PatternSettings alone;
    alone.shuffle = 0.25f;
    d.patterns = {followed, alone};
    // Inserted out of order and with a mix of cases. The text must have Zebra, alpha and then the
    // name with a space, which needs quotation marks as a TOML key.
    d.presets["alpha"] = ks::DrumPreset{"alpha", 1, 0.5f, {}};
    d.presets["Zebra"] = ks::DrumPreset{"Zebra", 2, 0.75f, {plain}};
    d.presets["my kit"] = ks::DrumPreset{"x", 0, 0.0f, {}};
    const std::string text = section_text(s, "rack", "chat");
    // Lists of two or more values are broken into one line an element, and shorter ones stay on
    // one line. The channels and patterns have become blocks, so their key lines are gone from the
    // head of `[rack.drum]`, while the empty `chain = []` is still there. Inside a preset with no
    // channels, the empty list is a key line again.
    const std::string want =
        "[rack.drum]\non = false\nlevel = 0.8\npattern = 0\nkit = 0\nchain = []\n\n"
        "[[rack.drum.channels]]\nsynth = \"808 TOM LO\"\nlevel = 0.8\npan = 0.0\npitch = 0.0\n"
        "decay = 1.0\nmute = false\nsolo = false\n\n"
        "[[rack.drum.channels]]\nlevel = 0.5\npan = 0.0\npitch = 0.0\ndecay = 1.0\nmute = false\n"
        "solo = false\n\n"
        "[[rack.drum.patterns]]\nsteps = 16\nper_beat = 4\nshuffle = 0.0\nrows = [\n"
        "    \"1000\",\n    \"0200\",\n]\nthen = 2\nrepeats = 1\n\n"
        "[[rack.drum.patterns]]\nsteps = 16\nper_beat = 4\nshuffle = 0.25\nrows = []\nrepeats = "
        "1\n\n"
        "[rack.drum.presets.Zebra]\nname = \"Zebra\"\nkit = 2\nlevel = 0.75\n\n"
        "[[rack.drum.presets.Zebra.channels]]\nlevel = 0.5\npan = 0.0\npitch = 0.0\ndecay = 1.0\n"
        "mute = false\nsolo = false\n\n"
        "[rack.drum.presets.alpha]\nname = \"alpha\"\nkit = 1\nlevel = 0.5\nchannels = []\n\n"
        "[rack.drum.presets.\"my kit\"]\nname = \"x\"\nkit = 0\nlevel = 0.0\nchannels = []\n\n"
        "[rack.drum.input]\nchannel = 3\n\n[rack.drum.input.source]\nport = \"Pads \\\"A\\\"\"\n\n";
    // The expected text is one unbroken stretch, so a find is enough to check the order and the
    // blank lines within it as well. The streamed text shows what was really written.
    EXPECT_NE(text.find(want), std::string::npos) << text;
    // a source without a port is a key line, and no `source` table follows
    s.rack.drum.input = ks::MidiInput{{ks::MidiInputSourceKind::Any, ""}, 0};
    // The header of the looper directly after the input is what proves that no `source` table was
    // written in between. Compare the port case above, where `channel` had to come first and the
    // source became its own table.
    EXPECT_NE(section_text(s, "rack", "chat")
                  .find("[rack.drum.input]\nsource = \"any\"\nchannel = 0\n\n[rack.looper]\n"),
              std::string::npos);
}

TEST(SettingsRackWriter, LooperItems) {
    // The layout of every key, those at their default value too.
    const ks::WritingDefaults every_key;
    ks::Settings s;
    ks::LooperSettings& l = s.rack.looper;
    l.folders = {"/loops"};
    l.col_level = {1.0f, 0.5f, 0.25f};
    l.col_mute = {false, true, false};
    l.col_solo = {true, false, false};
    // The order is path, beats, gain, offset, reverse, one_shot. All the numbers are exact in
    // binary, so their decimal text is short and certain.
    ks::LoopSlotSettings full{"/loops/a.wav", 8.0, 0.5f, 0.25, true, false};
    // The first slot has no path and must still be written, without the `path` line. The position
    // of a slot in the list is its place in the grid, so leaving it out would move the loops after
    // it.
    l.slots = {ks::LoopSlotSettings{}, full};
    l.presets["B1"] = ks::LoopPreset{{full}, {0.8f}, {true}, 8.0f};
    l.presets["A1"] = ks::LoopPreset{};
    // The single folder stays on one line, and the three-element lists are spread out. The text
    // ends with the header of the bass machine, which shows that nothing else is written after the
    // presets.
    const std::string want =
        "[rack.looper]\nlevel = 0.8\nquantize = 4.0\nfolders = [\"/loops\"]\ncol_level = [\n"
        "    1.0,\n    0.5,\n    0.25,\n]\ncol_mute = [\n    false,\n    true,\n    false,\n]\n"
        "col_solo = [\n    true,\n    false,\n    false,\n]\nlegato = false\ncols = 4\nchain = "
        "[]\n\n"
        "[[rack.looper.slots]]\nbeats = 0.0\ngain = 1.0\noffset = 0.0\nreverse = false\n"
        "one_shot = false\n\n"
        "[[rack.looper.slots]]\npath = \"/loops/a.wav\"\nbeats = 8.0\ngain = 0.5\noffset = 0.25\n"
        "reverse = true\none_shot = false\n\n"
        "[rack.looper.presets.A1]\nslots = []\ncol_level = []\ncol_mute = []\nquantize = 0.0\n\n"
        "[rack.looper.presets.B1]\ncol_level = [0.8]\ncol_mute = [true]\nquantize = 8.0\n\n"
        "[[rack.looper.presets.B1.slots]]\npath = \"/loops/a.wav\"\nbeats = 8.0\ngain = 0.5\n"
        "offset = 0.25\nreverse = true\none_shot = false\n\n[rack.bass]\n";
    const std::string text = section_text(s, "rack", "chat");
    EXPECT_NE(text.find(want), std::string::npos) << text;
    // Searches from the first preset onwards to the end of the rack. The looper's own `col_solo`
    // stands before that point and is not found, so a hit would mean that a preset had written
    // one.
    EXPECT_EQ(text.find("col_solo", text.find("[rack.looper.presets")), std::string::npos);
}

TEST(SettingsRackWriter, NoteMachineItems) {
    // The layout of every key, those at their default value too.
    const ks::WritingDefaults every_key;
    ks::Settings s;
    ks::NoteMachineSettings& m = s.rack.synth;
    ks::NotePatternSettings mono;
    // Both steps are written, the untouched first one too, with its defaults 48, 1 and 100. As
    // with loop slots, the position in the list carries meaning.
    mono.notes.resize(2);
    mono.notes[1] = ks::NoteStepSettings{60, true, true, false, 1, 2, 99};
    mono.then = 3;
    ks::NotePatternSettings poly;
    // The second pattern has poly notes and no steps, the first the reverse. In either case the
    // empty list is a key line and the filled one comes after the plain keys as blocks.
    poly.poly = {ks::PolyNoteSettings{0, 64, 2, 90}};
    m.patterns = {mono, poly};
    m.knobs = {0.5f};
    // Preset values are plain lists of numbers, so they are key lines in a single table. The
    // records in `preset_meta` further down get a header each instead. Both maps are filled out of
    // order to show that the text is sorted.
    m.presets = {{"alpha", {1.0f}}, {"Zebra", {0.25f, 0.5f}}, {"my sound", {}}};
    m.sound = 7;
    m.meta = ks::SoundMeta{"Pad", "Pads", {"A", "B"}, {"t.wav"}, "s.wav"};
    m.preset_meta = {{"E8", ks::SoundMeta{"e", "", {}, {}, ""}}, {"A1", ks::SoundMeta{}}};
    // The blocks of notes must directly follow the pattern they belong to: in TOML
    // `[[rack.synth.patterns.notes]]` adds to the most recent `[[rack.synth.patterns]]`. Writing
    // both patterns first and their notes afterwards would give all the notes to the second one.
    const std::string want =
        "[rack.synth]\non = false\nlevel = 0.7\npattern = 0\nknobs = [0.5]\nchain = []\nsound = 7\n"
        "scale_root = 9\nscale = 2\n\n"
        "[[rack.synth.patterns]]\nsteps = 16\nper_beat = 4\nshuffle = 0.0\npoly = []\nthen = 3\n"
        "repeats = 1\n\n"
        "[[rack.synth.patterns.notes]]\nnote = 48\non = false\naccent = false\nslide = false\n"
        "chord = 0\nlen = 1\nvel = 100\n\n"
        "[[rack.synth.patterns.notes]]\nnote = 60\non = true\naccent = true\nslide = false\n"
        "chord = 1\nlen = 2\nvel = 99\n\n"
        "[[rack.synth.patterns]]\nsteps = 16\nper_beat = 4\nshuffle = 0.0\nnotes = []\nrepeats = "
        "1\n\n"
        "[[rack.synth.patterns.poly]]\nstep = 0\nnote = 64\nlen = 2\nvel = 90\n\n"
        "[rack.synth.presets]\nZebra = [\n    0.25,\n    0.5,\n]\nalpha = [1.0]\n\"my sound\" = "
        "[]\n\n"
        "[rack.synth.input]\nsource = \"none\"\nchannel = 0\n\n"
        "[rack.synth.meta]\nname = \"Pad\"\ncategory = \"Pads\"\nmacros = [\n    \"A\",\n    "
        "\"B\",\n]\n"
        "tables = [\"t.wav\"]\nsample = \"s.wav\"\n\n"
        "[rack.synth.preset_meta.A1]\nname = \"\"\ncategory = \"\"\nmacros = []\ntables = []\n"
        "sample = \"\"\n\n"
        "[rack.synth.preset_meta.E8]\nname = \"e\"\ncategory = \"\"\nmacros = []\ntables = []\n"
        "sample = \"\"\n\n[rack.seq]\n";
    const std::string text = section_text(s, "rack", "chat");
    EXPECT_NE(text.find(want), std::string::npos) << text;
    // the three machines in the order bass, synth, seq, and seq_view after seq
    const auto bass = text.find("\n[rack.bass]\n"), synth = text.find("\n[rack.synth]\n"),
               seq = text.find("\n[rack.seq]\n"), seq_view = text.find("\n[rack.seq_view]\n"),
               synth_view = text.find("\n[rack.synth_view]\n");
    // The searches include the closing bracket and the newline, so the header of `rack.synth` is
    // not confused with `rack.synth_view` or `rack.synth.presets`.
    EXPECT_LT(synth_view, bass);
    EXPECT_LT(bass, synth);
    EXPECT_LT(synth, seq);
    EXPECT_LT(seq, seq_view);
}

TEST(SettingsRackWriter, RackChainAndLanes) {
    // The layout of every key, those at their default value too.
    const ks::WritingDefaults every_key;
    ks::Settings s;
    ks::FxSlotSettings a;
    a.path = "/a.vst3";
    a.state_file = "a.state";
    s.rack.chain = {a, ks::FxSlotSettings{}};
    s.parts.lanes[2].part = "Keys";
    s.parts.lanes[2].chain = {a};
    s.parts.lanes[2].input = ks::MidiInput{{ks::MidiInputSourceKind::Port, "K"}, 1};
    const std::string rack = section_text(s, "rack", "chat");
    // The first empty chain in the text must be the one at or after `[rack.drum]`. The rack's own
    // chain is filled, so a `chain = []` line in the head of the section would contradict the
    // blocks written later.
    EXPECT_EQ(rack.find("\nchain = []\n"), rack.find("\nchain = []\n", rack.find("[rack.drum]")));
    // The chain blocks come after the four views, which precede the chain in field order. The
    // optional `class_name` and `own_process` are not set, and no line may appear for them. The
    // second slot is all default and still gets its block.
    EXPECT_NE(
        rack.find("[rack.synth_view]\n"
                  "open = true\nplace = \"rack\"\nwidth = 760.0\nchain = false\n"
                  "chain_below = false\nfolded = false\n\n[[rack.chain]]\npath = \"/a.vst3\"\n"
                  "format = \"\"\nname = \"\"\nbypass = false\nstate_file = \"a.state\"\n\n"
                  "[[rack.chain]]\npath = \"\"\n"),
        std::string::npos)
        << rack;
    const std::string parts = section_text(s, "parts", "rack");
    // The default lane on either side pins lane 2 between untouched neighbours, so a filled lane
    // changes neither their text nor the order. With a port as the source, `channel` is written
    // before the source's table.
    EXPECT_NE(
        parts.find(std::string(DEFAULT_LANE) +
                   "[[parts.lanes]]\npart = \"Keys\"\nvolume = 1.0\nmute = false\n"
                   "solo = false\n\n[[parts.lanes.chain]]\npath = \"/a.vst3\"\nformat = \"\"\n"
                   "name = \"\"\nbypass = false\nstate_file = \"a.state\"\n\n"
                   "[parts.lanes.input]\nchannel = 1\n\n[parts.lanes.input.source]\n"
                   "port = \"K\"\n\n" +
                   DEFAULT_LANE),
        std::string::npos)
        << parts;
}

// ------------------------------------------------------------ round trips

namespace {

// Makes random records for the round trip. The methods lower down build whole records out of the
// small ones above them, and all draw from the one generator. The order of the calls therefore
// decides the result: adding or moving a draw changes each value that comes after it for the same
// seed.
struct Gen {
    std::mt19937_64 rng;
    explicit Gen(std::uint64_t seed) : rng(seed) {}

    // A number from 0 to n - 1. n must be at least 1, since for 0 the subtraction would wrap round
    // to the largest 64-bit value. The sequence of the engine is fixed by the C++ standard but
    // that of the distribution is not, so another standard library may give other records for the
    // same seed.
    std::uint64_t below(std::uint64_t n) {
        return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng);
    }
    bool coin() { return below(2) == 1; }
    // Keeps the low bits of one draw, so the whole range of a narrow type is covered, extremes
    // such as 0 and 255 included. Those are often values the sanitiser would change, which does
    // not matter here because the round trip does not call it.
    template <class I>
    I any_int() {
        return static_cast<I>(rng());
    }
    // The shift is between 1 and 63, so that small and large numbers both turn up: a shift of 63
    // leaves 0 or 1, a shift of 1 leaves nearly the full width. The top bit is always cleared
    // because TOML integers are signed 64-bit numbers.
    std::uint64_t usize() { return rng() >> (1 + below(63)); }  // up to 2^63 - 1
    // A quarter of the draws are eighths from -125 to 125, which have a short exact decimal form,
    // and a quarter are infinities. The other half are arbitrary bit patterns, from the tiniest to
    // the largest numbers, which need full precision in the text to come back the same.
    float f32() {
        switch (below(4)) {
            case 0:
                return static_cast<float>(below(2001)) / 8.0f - 125.0f;
            case 1:
                return std::numeric_limits<float>::infinity() * (coin() ? 1.0f : -1.0f);
            default: {
                float f;
                // NaN is drawn again because it is unequal to itself: a record holding one would
                // not compare equal even after a perfect round trip.
                do {
                    const std::uint32_t b = static_cast<std::uint32_t>(rng());
                    // Copying the bytes is the defined way to view an integer's bits as a float,
                    // where a pointer cast would break the aliasing rules.
                    std::memcpy(&f, &b, sizeof f);
                } while (std::isnan(f));
                return f;
            }
        }
    }
    // Half of the draws are sixteenths from -3000 to 3250, and the rest are any bit pattern except
    // NaN, infinities included.
    double f64() {
        if (coin()) return static_cast<double>(below(100001)) / 16.0 - 3000.0;
        double d;
        do {
            const std::uint64_t b = rng();
            std::memcpy(&d, &b, sizeof d);
        } while (std::isnan(d));
        return d;
    }
    // Joins up to seven pieces, or none. They are the characters that a TOML writer has to escape
    // or quote: quotation marks, backslash, line breaks, control characters, and dots or brackets
    // in keys. Each piece is a complete run of UTF-8, so the joined string is valid UTF-8 as well.
    std::string text() {
        static const char* const pieces[] = {"a",    "Z", " ",  "\"",  "\\",   "\t",   "\n",
                                             ".",    "=", "[",  "]",   "#",    "'",    "é",
                                             "日本", "🎵", "A1", "808", "\x01", "\x7f", "x y"};
        std::string s;
        const auto n = below(8);
        for (std::uint64_t i = 0; i < n; ++i) s += pieces[below(std::size(pieces))];
        return s;
    }
    // A list of 0 to `most` elements, `most` included. The element type comes from what `make`
    // returns.
    template <class F>
    auto list(F make, std::uint64_t most = 4) {
        std::vector<decltype(make())> v;
        const auto n = below(most + 1);
        for (std::uint64_t i = 0; i < n; ++i) v.push_back(make());
        return v;
    }
    template <class F>
    auto map(F make) {
        std::map<std::string, decltype(make())> m;
        const auto n = below(4);
        // Keys are random text, so an empty key is possible, and a key drawn twice overwrites the
        // earlier entry. The map may then hold fewer than n entries.
        for (std::uint64_t i = 0; i < n; ++i) m[text()] = make();
        return m;
    }
    // Empty about half of the time, so that optional keys are tested both written and left out.
    template <class F>
    auto maybe(F make) {
        return coin() ? std::optional(make()) : std::nullopt;
    }

    ks::FxSlotSettings slot() {
        ks::FxSlotSettings s;
        s.path = text();
        s.format = text();
        s.class_name = maybe([&] { return text(); });
        s.name = text();
        s.bypass = coin();
        s.state_file = text();
        s.own_process = maybe([&] { return coin(); });
        return s;
    }
    // At most two slots, to keep the text small: a chain occurs in the rack, in the five machines
    // and in each of the eight lanes.
    std::vector<ks::FxSlotSettings> chain() {
        return list([&] { return slot(); }, 2);
    }
    ks::MidiInput input() {
        const auto kind = static_cast<ks::MidiInputSourceKind>(below(4));
        // Only a port source is given a text. The other kinds are written as a bare name, so a
        // text stored with them would be lost and the records would differ after reading. Braces
        // evaluate their elements from left to right, which keeps the order of the draws fixed.
        return ks::MidiInput{{kind, kind == ks::MidiInputSourceKind::Port ? text() : ""},
                             any_int<std::uint8_t>()};
    }
    ks::MachineView view() {
        // The 3 is the number of places: rack, main and side. It has to follow the enum if a place
        // is added, just as the 4 in input() has to follow the source kinds.
        return ks::MachineView{coin(), static_cast<ks::PanelPlace>(below(3)), f32(), coin(), coin(),
                               coin()};
    }
    ks::DrumChannelSettings channel() {
        // The braces follow the field order: sample, synth, level, pan, pitch, decay, mute, solo.
        // The four numbers share one type, so the compiler would not notice if two of those fields
        // changed places.
        return ks::DrumChannelSettings{maybe([&] { return text(); }),
                                       maybe([&] { return text(); }),
                                       f32(),
                                       f32(),
                                       f32(),
                                       f32(),
                                       coin(),
                                       coin()};
    }
    ks::LoopSlotSettings loop() {
        return ks::LoopSlotSettings{
            maybe([&] { return text(); }), f64(), f32(), f64(), coin(), coin()};
    }
    ks::SoundMeta meta() {
        return ks::SoundMeta{text(), text(), list([&] { return text(); }),
                             list([&] { return text(); }), text()};
    }
    // Fills the fields one by one and not in a single brace list, so it depends on their names and
    // not on their order. A field added to the record but not here stays at its default, and the
    // round trip then says little about it.
    ks::NoteMachineSettings machine() {
        ks::NoteMachineSettings m;
        m.on = coin();
        m.level = f32();
        m.pattern = usize();
        m.patterns = list(
            [&] {
                ks::NotePatternSettings p;
                p.steps = any_int<std::uint8_t>();
                p.per_beat = any_int<std::uint8_t>();
                p.shuffle = f32();
                p.notes = list([&] {
                    return ks::NoteStepSettings{any_int<std::uint8_t>(),
                                                coin(),
                                                coin(),
                                                coin(),
                                                any_int<std::uint8_t>(),
                                                any_int<std::uint8_t>(),
                                                any_int<std::uint8_t>()};
                });
                p.poly = list([&] {
                    return ks::PolyNoteSettings{any_int<std::uint8_t>(), any_int<std::uint8_t>(),
                                                any_int<std::uint8_t>(), any_int<std::uint8_t>()};
                });
                p.then = maybe([&] { return any_int<std::uint8_t>(); });
                p.repeats = any_int<std::uint8_t>();
                return p;
            },
            3);
        m.knobs = list([&] { return f32(); });
        m.chain = chain();
        m.presets = map([&] { return list([&] { return f32(); }); });
        m.input = input();
        m.sound = any_int<std::uint32_t>();
        m.meta = meta();
        m.preset_meta = map([&] { return meta(); });
        m.scale_root = any_int<std::uint8_t>();
        m.scale = any_int<std::uint8_t>();
        return m;
    }
    // Fills the whole rack with values that are often out of range. That is deliberate for the
    // round trip: reading returns what was written, and it is the sanitiser, not called there,
    // that applies the bounds.
    ks::RackSettings rack() {
        ks::RackSettings r;
        r.open = coin();
        r.drum_view = view();
        r.looper_view = view();
        r.bass_view = view();
        r.synth_view = view();
        r.chain = chain();
        r.chain_open = coin();
        r.chain_below = coin();
        r.internal = coin();
        r.external = coin();
        r.bpm = f32();
        r.drum.on = coin();
        r.drum.level = f32();
        r.drum.pattern = usize();
        r.drum.kit = usize();
        r.drum.channels = list([&] { return channel(); });
        r.drum.patterns = list([&] {
            // The order is steps, per_beat, shuffle, rows, then, repeats. Rows are arbitrary text
            // here, not digits, because they too must come back unchanged as long as nothing
            // sanitises them.
            return ks::PatternSettings{any_int<std::uint8_t>(),
                                       any_int<std::uint8_t>(),
                                       f32(),
                                       list([&] { return text(); }),
                                       maybe([&] { return any_int<std::uint8_t>(); }),
                                       any_int<std::uint8_t>()};
        });
        r.drum.chain = chain();
        r.drum.presets = map([&] {
            return ks::DrumPreset{text(), usize(), f32(), list([&] { return channel(); })};
        });
        r.drum.input = input();
        r.looper.level = f32();
        r.looper.quantize = f32();
        r.looper.folders = list([&] { return text(); });
        r.looper.slots = list([&] { return loop(); });
        r.looper.col_level = list([&] { return f32(); });
        r.looper.col_mute = list([&] { return coin(); });
        r.looper.col_solo = list([&] { return coin(); });
        r.looper.legato = coin();
        r.looper.cols = usize();
        r.looper.chain = chain();
        r.looper.presets = map([&] {
            return ks::LoopPreset{list([&] { return loop(); }), list([&] { return f32(); }),
                                  list([&] { return coin(); }), f32()};
        });
        r.bass = machine();
        r.synth = machine();
        r.seq = machine();
        r.seq_view = view();
        r.all_steps = coin();
        return r;
    }
    ks::PartsSettings parts() {
        ks::PartsSettings p;
        p.on = coin();
        // The lanes are a fixed array, so they are assigned in place, and their number is not
        // random.
        for (auto& lane : p.lanes)
            lane = ks::LaneSettings{text(), f32(), coin(), coin(), chain(), input()};
        return p;
    }
};

}  // namespace

TEST(SettingsRackRoundTrip, RandomRecordsReadBackEqual) {
    // A fixed seed makes the run repeatable, so the index i in a failure message points to the
    // same record the next time with the same standard library.
    Gen gen(20261216);
    for (int i = 0; i < 300; ++i) {
        ks::Settings s;
        s.rack = gen.rack();
        s.parts = gen.parts();
        auto text = ks::serialize_settings(s);
        ASSERT_TRUE(text) << i;
        // Parsed once and then read on both routes, so a difference between them cannot come from
        // the parser. The ASSERTs are needed because the lines after them use the results.
        auto parsed = ks::toml::parse(*text);
        ASSERT_TRUE(parsed) << i << ": " << parsed.error().display(*text) << "\n" << *text;
        for (Route route : {Route::Value, Route::Document}) {
            auto back = route == Route::Value ? ks::deserialize_value(*parsed)
                                              : ks::deserialize_document(*parsed);
            ASSERT_TRUE(back) << i << " " << route_name(route) << ": " << back.error().display();
            // Just the two random sections are compared. The text is printed with the rack because
            // a failing record is hard to picture without it.
            ASSERT_EQ(back->rack, s.rack) << i << " " << route_name(route) << "\n" << *text;
            ASSERT_EQ(back->parts, s.parts) << i << " " << route_name(route);
        }
    }
}

namespace {

// A whole settings object in which the rack and the parts are the away records and the other
// sections keep their defaults.
ks::Settings away_settings() {
    ks::Settings s;
    s.rack = ks_test::away_rack();
    s.parts = ks_test::away_parts();
    return s;
}

// Every field, down to the nested records, differs from `def`.
void expect_all_away(const ks::NoteMachineSettings& m, const ks::NoteMachineSettings& def) {
    // Checks field by field. A single comparison of the two records would already pass if one
    // field differed.
    EXPECT_NE(m.on, def.on);
    EXPECT_NE(m.level, def.level);
    EXPECT_NE(m.pattern, def.pattern);
    EXPECT_NE(m.patterns, def.patterns);
    EXPECT_NE(m.knobs, def.knobs);
    EXPECT_NE(m.chain, def.chain);
    EXPECT_NE(m.presets, def.presets);
    EXPECT_NE(m.input.source, def.input.source);
    EXPECT_NE(m.input.channel, def.input.channel);
    EXPECT_NE(m.sound, def.sound);
    EXPECT_NE(m.meta.name, def.meta.name);
    EXPECT_NE(m.meta.category, def.meta.category);
    EXPECT_NE(m.meta.macros, def.meta.macros);
    EXPECT_NE(m.meta.tables, def.meta.tables);
    EXPECT_NE(m.meta.sample, def.meta.sample);
    EXPECT_NE(m.preset_meta, def.preset_meta);
    EXPECT_NE(m.scale_root, def.scale_root);
    EXPECT_NE(m.scale, def.scale);
    // That the lists differ says nothing about the fields inside, so the first element is compared
    // with a default one. at(0) throws if the list is empty, which fails the test. `dp` on the
    // same line is a default-constructed pattern.
    const ks::NotePatternSettings p = m.patterns.at(0), dp;
    EXPECT_NE(p.steps, dp.steps);
    EXPECT_NE(p.per_beat, dp.per_beat);
    EXPECT_NE(p.shuffle, dp.shuffle);
    EXPECT_NE(p.then, dp.then);
    EXPECT_NE(p.repeats, dp.repeats);
    const ks::NoteStepSettings n = p.notes.at(0), dn;
    // The fields are joined into one condition, so a failure does not name the field: look for the
    // one in the away record that equals its default.
    EXPECT_TRUE(n.note != dn.note && n.on != dn.on && n.accent != dn.accent &&
                n.slide != dn.slide && n.chord != dn.chord && n.len != dn.len && n.vel != dn.vel);
    const ks::PolyNoteSettings q = p.poly.at(0), dq;
    EXPECT_TRUE(q.step != dq.step && q.note != dq.note && q.len != dq.len && q.vel != dq.vel);
}

// The first overload takes the defaults as an argument, while this one and the next make their
// own. An optional field passes if it is set at all, since its default is to be absent.
void expect_all_away(const ks::FxSlotSettings& f) {
    const ks::FxSlotSettings d;
    EXPECT_TRUE(f.path != d.path && f.format != d.format && f.class_name != d.class_name &&
                f.name != d.name && f.bypass != d.bypass && f.state_file != d.state_file &&
                f.own_process != d.own_process);
}

void expect_all_away(const ks::MachineView& v) {
    const ks::MachineView d;
    EXPECT_TRUE(v.open != d.open && v.place != d.place && v.width != d.width &&
                v.chain != d.chain && v.chain_below != d.chain_below && v.folded != d.folded);
}

}  // namespace

// Guards the tests that follow. If a field of the away record had its default value, a writer or
// reader that lost the field would still give an equal record, and the loss would go unseen. A
// field added to one of these structs needs a value in the away record and a check here.
TEST(SettingsRackRoundTrip, AwayRecordsDifferFromDefaultsEverywhere) {
    const ks::RackSettings r = ks_test::away_rack(), d;
    EXPECT_NE(r.open, d.open);
    for (const auto* v : {&r.drum_view, &r.looper_view, &r.bass_view, &r.synth_view, &r.seq_view})
        expect_all_away(*v);
    expect_all_away(r.chain.at(0));
    EXPECT_TRUE(r.chain_open != d.chain_open && r.chain_below != d.chain_below &&
                r.internal != d.internal && r.external != d.external && r.bpm != d.bpm &&
                r.all_steps != d.all_steps);
    EXPECT_TRUE(r.drum.on != d.drum.on && r.drum.level != d.drum.level &&
                r.drum.pattern != d.drum.pattern && r.drum.kit != d.drum.kit &&
                r.drum.input.source != d.drum.input.source &&
                r.drum.input.channel != d.drum.input.channel);
    expect_all_away(r.drum.chain.at(0));
    const ks::DrumChannelSettings c = r.drum.channels.at(0), dc;
    EXPECT_TRUE(c.sample != dc.sample && c.synth != dc.synth && c.level != dc.level &&
                c.pan != dc.pan && c.pitch != dc.pitch && c.decay != dc.decay &&
                c.mute != dc.mute && c.solo != dc.solo);
    const ks::PatternSettings p = r.drum.patterns.at(0), dp;
    EXPECT_TRUE(p.steps != dp.steps && p.per_beat != dp.per_beat && p.shuffle != dp.shuffle &&
                p.rows != dp.rows && p.then != dp.then && p.repeats != dp.repeats);
    const ks::DrumPreset dpre;
    // Looks at each preset in turn, with its key in the message, while the channels are required
    // of A1 alone.
    for (const auto& [name, pre] : r.drum.presets)
        EXPECT_TRUE(pre.name != dpre.name && pre.kit != dpre.kit && pre.level != dpre.level)
            << name;
    EXPECT_FALSE(r.drum.presets.at("A1").channels.empty());
    const ks::LooperSettings& l = r.looper;
    EXPECT_TRUE(l.level != d.looper.level && l.quantize != d.looper.quantize &&
                l.folders != d.looper.folders && l.col_level != d.looper.col_level &&
                l.col_mute != d.looper.col_mute && l.col_solo != d.looper.col_solo &&
                l.legato != d.looper.legato && l.cols != d.looper.cols);
    expect_all_away(l.chain.at(0));
    const ks::LoopSlotSettings s = l.slots.at(0), ds;
    EXPECT_TRUE(s.path != ds.path && s.beats != ds.beats && s.gain != ds.gain &&
                s.offset != ds.offset && s.reverse != ds.reverse && s.one_shot != ds.one_shot);
    const ks::LoopPreset lp = l.presets.at("C4"), dlp;
    EXPECT_TRUE(lp.slots != dlp.slots && lp.col_level != dlp.col_level &&
                lp.col_mute != dlp.col_mute && lp.quantize != dlp.quantize);
    // The defaults of the bass serve for all three, because the machines share one type and start
    // out equal.
    for (const auto* m : {&r.bass, &r.synth, &r.seq}) expect_all_away(*m, d.bass);

    const ks::PartsSettings parts = ks_test::away_parts(), dparts;
    EXPECT_NE(parts.on, dparts.on);
    for (std::size_t i = 0; i < parts.lanes.size(); ++i) {
        const ks::LaneSettings &a = parts.lanes[i], &b = dparts.lanes[i];
        // Checked for each of the lanes and not just the first, so that mixing up two lanes or
        // skipping one has less chance to go unnoticed.
        EXPECT_TRUE(a.part != b.part && a.volume != b.volume && a.mute != b.mute &&
                    a.solo != b.solo && a.input.source != b.input.source &&
                    a.input.channel != b.input.channel)
            << i;
        expect_all_away(a.chain.at(0));
    }
    // sanitising changes nothing in them
    ks::Settings sane = away_settings();
    ks::sanitize(sane);
    EXPECT_EQ(sane, away_settings());
}

// Goes a step further than equal records: writing what was read must give the same bytes. This
// catches differences that equality of records does not show, such as a number or an order of keys
// that is written in another way the second time.
TEST(SettingsRackRoundTrip, AwayRecordsWriteReadWriteByteIdentical) {
    const ks::Settings s = away_settings();
    auto first = ks::serialize_settings(s);
    ASSERT_TRUE(first);
    auto parsed = ks::toml::parse(*first);
    ASSERT_TRUE(parsed) << parsed.error().display(*first);
    for (Route route : {Route::Value, Route::Document}) {
        // Both routes start from the same parsed text, and each result is written again, so the
        // two second texts are also equal to each other.
        auto back = route == Route::Value ? ks::deserialize_value(*parsed)
                                          : ks::deserialize_document(*parsed);
        ASSERT_TRUE(back) << back.error().display();
        EXPECT_EQ(back->rack, s.rack);
        EXPECT_EQ(back->parts, s.parts);
        auto second = ks::serialize_settings(*back);
        ASSERT_TRUE(second);
        EXPECT_EQ(*second, *first);
    }
}

namespace {


}  // namespace

// A reader that shares no code with this project checks the text. A writer and a reader with the
// same mistake would agree with each other in the round trips above, but not with Python's
// tomllib.
TEST(SettingsRackRoundTrip, PythonTomllibReadsTheSameValues) {
    auto text = ks::serialize_settings(away_settings());
    ASSERT_TRUE(text);
    const auto read = ks_test::tomllib_json(*text);
    // Stops here if the outside reader failed, with its output in the message, because there is no
    // value to compare in that case.
    ASSERT_TRUE(read.ok) << read.output;
    const nlohmann::json& theirs = read.value;
    const nlohmann::json mine = ks_test::our_toml_json(*text);
    // The two sections under test are compared first to give a shorter message, and then the whole
    // document, with the sections left at their defaults. The subscripts on a const JSON value
    // need the key to exist, which it does because both sections are far from their defaults.
    EXPECT_EQ(theirs["rack"], mine["rack"]);
    EXPECT_EQ(theirs["parts"], mine["parts"]);
    EXPECT_EQ(theirs, mine);
}

// ------------------------------------------------------------ looper grid

namespace {

// The number in the name lets a loop be followed to its new place. picture() depends on this exact
// form, four characters before the number and four after it.
ks::LoopSlotSettings loop(int n) {
    return ks::LoopSlotSettings{"loop" + std::to_string(n) + ".wav"};
}

// The grid as text: one line a row, each place the loop's number or '.'.
std::string picture(const std::vector<ks::LoopSlotSettings>& slots) {
    std::string out;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // A bar goes before the first place of each row except row 0. Places past the end of the
        // grid continue in the same way, so they appear as a further row.
        if (i && i % ks::LOOPER_COLS == 0) out += "|";
        const auto& p = slots[i].path;
        // Cuts "loop" from the front and ".wav" from the back: "loop12.wav" has 10 characters, so
        // 2 are taken from position 4, which gives "12". An absent path is a dot.
        out += p ? p->substr(4, p->size() - 8) : std::string(".");
        out += " ";
    }
    return out;
}

}  // namespace

// A loop keeps its row and column when the width changes. In a grid of 4 columns, loop 5 is in row
// 1, column 1, so it moves from index 5 to 1 * 8 + 1 = 9. The empty places around it are filled so
// that the grid is complete.
TEST(SettingsLooperGrid, RowsOfOtherWidthsMoveToRowsOfEight) {
    ks::LooperSettings l;
    l.cols = 4;
    for (int i = 0; i < 8; ++i) l.slots.push_back(loop(i));
    l.col_level = {0.5f, 0.25f, 1.0f};
    l.col_mute = {true};
    l.col_solo = std::vector<bool>(10, true);
    ks::fit_looper_grid(l);
    EXPECT_EQ(l.cols, 8u);
    EXPECT_EQ(picture(l.slots),
              "0 1 2 3 . . . . |4 5 6 7 . . . . |. . . . . . . . |. . . . . . . . ");
    // Per-column lists are brought to eight entries: levels are filled up with 0.8, mutes and
    // solos with false, and the ten solos are cut to eight.
    EXPECT_EQ(l.col_level, (std::vector<float>{0.5f, 0.25f, 1.0f, 0.8f, 0.8f, 0.8f, 0.8f, 0.8f}));
    EXPECT_EQ(l.col_mute,
              (std::vector<bool>{true, false, false, false, false, false, false, false}));
    EXPECT_EQ(l.col_solo, std::vector<bool>(8, true));
    // a second pass changes nothing
    const ks::LooperSettings once = l;
    ks::fit_looper_grid(l);
    // The first pass sets the column count to 8, so a second one finds nothing to move. Were the
    // count left at 4, the loops would be spread out again each time.
    EXPECT_EQ(l, once);
}

TEST(SettingsLooperGrid, NoLoopIsLost) {
    struct Row {
        // The width the slots were stored with. 0 is included because the sanitiser lets it
        // through.
        std::uint64_t cols;
        // The number of loops, which fill the old grid from the start with no gaps.
        int count;
        const char* grid;
    };
    const Row rows[] = {
        // 32 loops in 4 columns: rows 4 to 7 take the free columns 4 to 7
        {4, 32,
         "0 1 2 3 16 17 18 19 |4 5 6 7 20 21 22 23 |8 9 10 11 24 25 26 27 |"
         "12 13 14 15 28 29 30 31 "},
        // 0 columns count as one
        {0, 6, "0 4 5 . . . . . |1 . . . . . . . |2 . . . . . . . |3 . . . . . . . "},
        // columns 8 and 9 of a 10-wide grid go to the first free places
        {10, 12, "0 1 2 3 4 5 6 7 |10 11 8 9 . . . . |. . . . . . . . |. . . . . . . . "},
        // more loops than places: the rest stay after the grid, in order
        {8, 34,
         "0 1 2 3 4 5 6 7 |8 9 10 11 12 13 14 15 |16 17 18 19 20 21 22 23 |"
         "24 25 26 27 28 29 30 31 |32 33 "},
        {2, 3, "0 1 . . . . . . |2 . . . . . . . |. . . . . . . . |. . . . . . . . "},
    };
    for (const Row& r : rows) {
        ks::LooperSettings l;
        l.cols = r.cols;
        for (int i = 0; i < r.count; ++i) l.slots.push_back(loop(i));
        // Loops that fit keep their row and column, and the rest then take the free places in
        // reading order. In the 10-wide case, loops 10 and 11 are in row 1, columns 0 and 1, and
        // are placed first. Loops 8 and 9 have no column of their own and land behind them.
        // Placing 8 and 9 at once would have put them where 10 and 11 belong.
        ks::fit_looper_grid(l);
        EXPECT_EQ(picture(l.slots), r.grid) << r.cols << " x " << r.count;
    }
    // empty slots outside the grid are dropped; the loops among them kept
    ks::LooperSettings gaps;
    gaps.cols = 8;
    // Forty slots are more than the grid holds, with a loop at each end. Loop 39 lies outside and
    // goes to the first free place, right after loop 0. Although the width is 8 already, the list
    // still has to be cut to size.
    gaps.slots.resize(40);
    gaps.slots[39] = loop(39);
    gaps.slots[0] = loop(0);
    ks::fit_looper_grid(gaps);
    EXPECT_EQ(picture(gaps.slots),
              "0 39 . . . . . . |. . . . . . . . |. . . . . . . . |. . . . . . . . ");
}

TEST(SettingsLooperGrid, PresetsMoveWithTheLooper) {
    ks::LooperSettings l;
    l.cols = 2;
    // Presets store no column count of their own. Their slots are laid out with the width of the
    // looper, so they have to be moved in the same pass, before the looper's count is set to 8.
    l.presets["A1"].slots = {loop(0), loop(1), loop(2)};
    l.presets["A2"].slots = {};
    ks::fit_looper_grid(l);
    EXPECT_EQ(picture(l.presets["A1"].slots),
              "0 1 . . . . . . |2 . . . . . . . |. . . . . . . . |. . . . . . . . ");
    // A preset without slots is filled up to the full grid as well when the width changes.
    EXPECT_EQ(l.presets["A2"].slots.size(), ks::LOOPER_SLOTS);
    // with 8 columns already, presets stay as they are
    ks::LooperSettings eight;
    eight.cols = 8;
    eight.presets["A1"].slots = {loop(0)};
    ks::fit_looper_grid(eight);
    // The looper's own slots are filled up whatever the width was, but a preset is touched only
    // when the width changes. Code that reads a preset must therefore accept a list shorter than
    // the grid.
    EXPECT_EQ(eight.presets["A1"].slots.size(), 1u);
    EXPECT_EQ(eight.slots.size(), ks::LOOPER_SLOTS);
}

// ------------------------------------------------------- plug-in state files

TEST(SettingsRack, StateFileKeepsOnlyBareNames) {
    struct Row {
        const char* name;
        // What is left after sanitising. It is either the name unchanged or an empty string:
        // "../a" is cleared and not shortened to "a".
        const char* kept;
    };
    // A name is cleared if it holds a slash or a backslash, wherever that stands, or if it is just
    // one or two dots. Dots within a longer name are fine, so "..a" stays, and so do spaces. The
    // backslash counts on platforms where it is no separator too.
    const Row rows[] = {
        {"a.state", "a.state"},
        {"", ""},
        {"x y.fxp", "x y.fxp"},
        {"..a", "..a"},
        {"../a", ""},
        {"/etc/x", ""},
        {"a\\b", ""},
        {".", ""},
        {"..", ""},
        {"d/", ""},
    };
    for (const Row& r : rows) {
        // The same slot goes into chains all over the settings, in the rack, its machines, a lane,
        // the effects and a voice, and also into a unit's single plug-in. Each place has to be
        // sanitised in its own right, so a new holder of such slots should be added to this list.
        ks::Settings s;
        ks::FxSlotSettings slot;
        slot.state_file = r.name;
        s.rack.chain = {slot};
        s.rack.drum.chain = {slot};
        s.rack.looper.chain = {slot};
        s.rack.bass.chain = s.rack.synth.chain = s.rack.seq.chain = {slot};
        s.parts.lanes[4].chain = {slot};
        s.fx.chain = {slot};
        s.inputs.voices[2].chain = {slot};
        // The unit has to exist before its plug-in can be set, so the list is given one element.
        s.dj.units.resize(1);
        s.dj.units[0].plugin = slot;
        ks::sanitize(s);
        for (const auto* chain : {&s.rack.chain, &s.rack.drum.chain, &s.rack.looper.chain,
                                  &s.rack.bass.chain, &s.rack.synth.chain, &s.rack.seq.chain,
                                  &s.parts.lanes[4].chain, &s.fx.chain, &s.inputs.voices[2].chain})
            EXPECT_EQ(chain->at(0).state_file, r.kept) << r.name;
        // The plug-in of a unit is a single optional slot and not a chain, so it cannot be part of
        // the loop above.
        EXPECT_EQ(s.dj.units[0].plugin->state_file, r.kept) << r.name;
    }
    ks::Settings nul;
    ks::FxSlotSettings slot;
    // The length has to be given. Built from the literal alone, the string would end at the zero
    // byte and be "a", a name that is kept, and the test would check nothing.
    slot.state_file = std::string("a\0b", 3);
    nul.rack.chain = {slot};
    ks::sanitize(nul);
    // A zero byte in the middle clears the whole name. C file functions stop at that byte, so the
    // file opened would not be the one the full string names.
    EXPECT_EQ(nul.rack.chain[0].state_file, "");
}
