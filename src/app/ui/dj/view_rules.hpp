#pragma once
// The DJ view's rules without a window: where its parts go, which controls
// a row of a given width keeps, the texts of its readouts, the steps of its
// pills and the laws of its meters and knobs. The panels draw from these;
// the tests check them alone.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/settings/records/dj_settings.hpp"
#include "platform/gui/geometry.hpp"

namespace kestruneplayer::ui::dj {

using ks_platform::gui::Colour;
using ks_platform::gui::Pos2;
using ks_platform::gui::Rect;

// --- texts ---------------------------------------------------------------------

// Whole seconds (rounded, never below 0) as "3:07" under an hour and
// "1:02:05" from an hour on.
std::string clock_text(double seconds);

// The deck's time: "−3:07" left to play when the length is known, else the
// time played; `warn` while under 30 s are left of a playing deck.
struct DeckTime {
    std::string text;
    bool warn = false;
};
DeckTime deck_time(std::optional<double> length, double position, bool playing);

// The key shift as a whole number of semitones (halves away from zero; a
// value that is not a number reads 0).
int key_shift_steps(float shift);
// "0", "+3" or "-1".
std::string key_shift_text(float shift);

// The loop size of a loop-size index: "1/4", "1/2", "1", "2" … "32".
std::string loop_size_text(std::uint64_t index);

// A level with its sign and one decimal ("+0.0", "-12.0"), or "−∞" at
// −59.9 dB and below.
std::string level_text(float db);

// The preview's time of `seconds`: whole minutes (never split into hours),
// a colon and two digits of seconds ("62:05"); negative reads 0:00.
std::string preview_time_text(double seconds);

// The tempo range pill: "±8%".
std::string tempo_range_text(float range);
// The tempo readout of a rate: "+1.5%"; `dim` under 0.05 % either way.
struct TempoReadout {
    std::string text;
    bool dim = false;
};
TempoReadout tempo_readout(float rate_target);

// The tempo a deck's title row shows: its track's tempo `bpm` times its
// `speed`; but a deck that follows the clock (its SYNC on, a clock tempo)
// and the clock's own deck show the clock's tempo, at the deck's half or
// double where it follows at that, so that decks in sync read the same
// number while the sync trims their speeds. None without a tempo.
std::optional<double> deck_tempo_shown(std::optional<double> bpm, double speed, bool synced,
                                       bool master, double clock_bpm);

// The gain knob's level in dB: −24 dB at 0, 0 dB at 0.5, +12 dB at 1.
float gain_knob_db(float knob);

// --- rows of a deck ------------------------------------------------------------

// What the key row of width `width` shows besides KL, −, the readout and +.
struct KeyRowShows {
    bool grid = false;   // ‹ GRID › at the right, from 216
    bool flux = false;   // from 268
    bool match = false;  // from 324
};
KeyRowShows key_row_shows(float width);

// What the transport row of width `width` shows besides CUE, PLAY and SYNC,
// and where its groups start (offsets from the row's left edge).
struct TransportShows {
    bool jumps = false;   // from 354
    bool in_out = false;  // from 292
    bool loops = false;   // from 226
    float s = 140.0f;     // IN
    float u = 140.0f;     // halve
};
TransportShows transport_shows(float width);
// RELOOP shows when its span, `label_width` wide plus 12, ends within the row.
bool reloop_fits(float width, float u, float label_width);


// --- the header --------------------------------------------------------------

// One row from 296 points on.
bool header_one_row(float width);
// The clock mode as the header reads it: the nearest whole number, AUTO (0)
// for anything not a number, negative or 4 and above.
int header_clock_mode(float stored);

// Where the header's controls go; every one 20 high.
struct HeaderLayout {
    Rect decks, auto_pill, main_pill, ext_pill;
    Rect minus, field, plus, bend_down, bend_up;
};
HeaderLayout header_layout(Rect rect, bool one_row);

// --- pills that step through a list -------------------------------------------

// The entry an index field shows: non-finite or negative reads 0, the
// fraction goes, past the end reads the last entry.
std::size_t shown_index(float value, std::size_t count);
// The index a click stores: the next, or 0 after the last.
float next_index(float value, std::size_t count);

// The gate rates and beat repeat lengths.
inline constexpr std::array<const char*, 5> GATE_RATES{"1/4", "1/8", "1/16", "1/32", "1/64"};
inline constexpr std::array<const char*, 6> REPEAT_LENGTHS{"1/32", "1/16", "1/8", "1/4", "1/2", "1"};

// The crossfader side a click on the chip of `side` stores (0 when already on it).
float clicked_side(float stored, int side);
// The side a stored value shows: rounded, NaN reads 0.
int shown_side(float stored);

// --- levels ------------------------------------------------------------------

// A stem's volume (heard squared) as a level: 40·log10(volume), −60 at
// 0.001 and below.
float stem_level_db(float volume);
// The volume of a level: 10^(L/40) within 0..1, exactly 0 at −60 and below.
float stem_volume_of(float db);

// A held peak: the new one, or the old one decayed, whichever is higher (a
// NaN on either side gives the other).
float held_peak(float fresh, float held, float decay);
// e^(−dt/0.3): how much a held peak keeps over `dt` seconds.
float peak_decay(double dt);

// A channel meter's fill 0..1 of its well for a held peak (−48 dB empty,
// 0 dB full) and its colour: 2 danger above −0.5 dB, 1 accent above −6 dB,
// else 0 ok.
struct MeterFill {
    float fraction = 0.0f;
    int tone = 0;
};
MeterFill meter_fill(float peak);

// The colour of the EQ knob of band `band` (0 low, 1 mid, 2 high).
Colour eq_knob_colour(int band);

// The effect units' colours.
inline constexpr std::array<Colour, 4> UNIT_COLOURS{Colour::hex(0x4FC3F7), Colour::hex(0xBA68C8),
                                                    Colour::hex(0x81C784), Colour::hex(0xFF8A65)};

// --- the view ------------------------------------------------------------------

// The decks in use: `decks` within 1..4 (0 counts as 1).
std::size_t decks_in_use(std::uint8_t decks);

struct DjViewLayout {
    std::size_t decks = 1;
    // Deck index and its panel, left column first.
    std::vector<std::pair<std::size_t, Rect>> deck_panels;
    Rect mixer;
    Rect header;
    bool header_one_row = false;
    float rule_y = 0.0f;  // the rule under the header
    // Deck index and its strip, left to right; the rules between them.
    std::vector<std::pair<std::size_t, Rect>> strips;
    std::vector<float> strip_rules;
    float strips_top = 0.0f;
    float strips_bottom = 0.0f;
    // The crossfader's row (its fader between the A and B letters).
    std::optional<Rect> crossfader;
    // The four units, or the pill that shows them again.
    std::array<Rect, 4> units{};
    std::optional<Rect> units_pill;
};
DjViewLayout dj_view_layout(Rect area, std::uint8_t decks, bool show_units, bool show_crossfader);

// --- a channel strip -----------------------------------------------------------

// Which sections a strip `height` high keeps, in their order.
struct ChannelSections {
    bool gain = false;
    bool eq = false;
    bool filter = false;
    bool fx = false;
    bool volume = false;
};
ChannelSections channel_sections(float height, const ks_core::settings::DjShow& show);

// --- a deck panel ---------------------------------------------------------------

struct DeckLayout {
    Rect inner;
    Rect title;
    Rect phase;
    std::optional<Rect> lane;  // only taller than 12
    Rect overview;
    std::optional<Rect> stems;
    Rect transport;
    Rect key_row;
    Rect range_pill;
    std::optional<Rect> fader;  // only from 24 tall
    Pos2 readout;
    Rect nudge_down;
    Rect nudge_up;
};
DeckLayout deck_layout(Rect rect, bool stems);

// The hold of a pair of nudge buttons (a deck's, the clock's bend pills):
// -1 while the slower one is held, else +1 while the faster one is, else 0.
// The slower one wins when both are held at once.
std::int8_t held_nudge(bool slower_held, bool faster_held);

// --- an effect unit ---------------------------------------------------------------

struct UnitHeader {
    std::optional<Rect> remove, on, learn, edit;
    Rect name_zone;
};
UnitHeader unit_header(Rect rect, bool loaded, bool has_editor);
// The routing pills: SEND, then one per deck shown and "M".
struct UnitRoutes {
    Rect send;
    std::vector<Rect> decks;
    Rect master;
};
UnitRoutes unit_routes(Rect rect, std::size_t decks);

// --- recording devices of an input strip ------------------------------------------

// One entry of a channel chooser: "{n} mono" or "{a}-{b} stereo".
struct ChannelEntry {
    std::uint16_t channel = 0;
    bool stereo = false;
    std::uint16_t a = 0;  // counted from 1
    std::uint16_t b = 0;
};
// The mono entries of `channels` channels, then the pairs 1-2, 3-4, ….
std::vector<ChannelEntry> channel_entries(std::uint16_t channels);

}  // namespace kestruneplayer::ui::dj
