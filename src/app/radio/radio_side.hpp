#pragma once
// The radio's application side: going on the air (the stream host and the
// radio directory client), tuning in to a station (the stream listener),
// the four guest voice slots, the radio's per-frame work and its status
// line. It holds the handles; the stream's threads do the work.
//
// A handle's end waits for its thread (the goodbyes take up to half a
// second each), so handles are let go of on a background task, never on
// the UI thread.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/chat/pictures.hpp"
#include "app/ports/tasks.hpp"
#include "core/settings/records/dj_settings.hpp"
#include "core/settings/records/midi_settings.hpp"
#include "stream/host/host.hpp"
#include "stream/listener/listener.hpp"
#include "stream/radio/radio.hpp"

namespace ks_engine {
class EngineHandle;
}

namespace kestruneplayer::radio {

inline constexpr std::size_t GUEST_SLOTS = 4;
inline constexpr std::size_t VOICE_RING_VALUES = 96000;
// The rate of a guest's decoded voice.
inline constexpr std::uint32_t VOICE_RATE = 48000;
// A guest's voice arrives over the network in 20 ms packets: its strip
// takes it as a capture of 1920-frame blocks, so that it holds twice that
// before it plays (and again after a gap) and bunched packets are kept.
inline constexpr std::uint32_t VOICE_BLOCK_FRAMES = 1920;
inline constexpr std::uint32_t LOWEST_RATE = 8000;

// The two public STUN servers a station and a listener ask for their
// public address.
std::vector<std::string> default_stun_servers();

// One of the four guest voice slots; slot k feeds the console's strip 4 + k.
struct GuestSlot {
    std::string name;
    std::uint64_t peer = 0;
    bool live = false;  // accepted and on the air; false while only asked
};

// The rings of a guest on the air: the guest's voice (96,000 values, read
// by the engine as the voice strip at 48 kHz) and the mix without the guest
// (as many values as the engine's rate, at least 8,000), whose producer end
// the engine fills.
struct GuestRings {
    ks_stream::host::GuestRings host_ends;
    ks_core::SampleConsumer voice_for_engine;
    ks_core::SampleProducer mix_for_engine;
};
GuestRings make_guest_rings(std::uint32_t engine_rate);

struct RadioSide {
    std::shared_ptr<ks_stream::host::Host> host;
    // The host a phone listens to while the station is not on the air
    // (started for the local network, without outside STUN servers).
    std::shared_ptr<ks_stream::host::Host> phone_host;
    std::optional<ks_stream::radio::Radio> radio;
    std::optional<ks_stream::listener::Listener> listener;
    std::string listening_to;      // the station code of the listener
    std::string listening_server;  // and its radio server
    // The notice that the station could not be listened to was shown.
    bool failure_told = false;
    std::string typed_code;        // the Radio menu's code or link field
    std::array<std::optional<GuestSlot>, GUEST_SLOTS> guests;
    // What the pump last gave the station.
    std::optional<ks_stream::radio::NowPlaying> now_sent;
    std::optional<std::filesystem::path> cover_sent;
    // The bytes of that cover, once read, which the station's description
    // carries.
    ks_stream::radio::Picture cover_bytes;
    // What the station's description was last made from: the show, the
    // profile, the public flag (as the settings hold them) and the cover.
    // Changed while on the air, the description goes to the radio server
    // again.
    struct Described {
        std::string show_name;
        std::string show_description;
        std::string profile_bio;
        std::string profile_genres;
        std::string profile_location;
        std::string profile_links;
        bool is_public = false;
        ks_stream::radio::Picture cover;
    };
    std::optional<Described> described;
    // What the station lookup found of the station listened to (its record
    // on the radio server and its picture), and the title it was made for:
    // it is made again when the title changes.
    std::optional<ks_stream::radio::StationInfo> tuned;
    chat::pictures::PictureHandle tuned_picture;
    std::optional<std::string> looked_up_for;
    bool looking_up = false;
    // The public stations, as last listed, and why the list failed; the
    // radio server they were asked of (none until they are).
    std::vector<ks_stream::radio::StationInfo> stations;
    std::optional<std::string> stations_error;
    bool stations_loading = false;
    std::optional<std::string> stations_server;
};

// What the radio reaches of the rest of the program.
struct RadioPorts {
    ks_engine::EngineHandle* engine = nullptr;  // none with no engine
    ks_core::settings::RadioSettings& settings;
    bool& settings_changed;
    std::function<void(std::string)> error_notice;
    app::TaskPort tasks;
    std::function<void()> repaint;
    bool loopback_only = false;  // KS_REMOTE_LOOPBACK
    ks_stream::radio::Http http;
    // Hands the console's strip of guest slot k the guest's voice (read at
    // 48,000 Hz), or silence with none; empty: there are no live inputs.
    std::function<void(std::size_t slot, std::optional<ks_core::SampleConsumer> voice)>
        guest_voice{};
    // What is playing now (the station's first announce carries it); empty:
    // nothing is known.
    std::function<ks_stream::radio::NowPlaying()> now_playing{};
};

// The program's request function: a JSON POST through the web client.
ks_stream::radio::Http web_http();

bool on_the_air(const RadioSide& side);

// The host's own name in the chat while none is given: the program's word
// for the host in the language shown.
std::string default_host_nick();
// A chat name the host never gave: a blank one, or "Host" as a settings
// file written before may hold it (the English of the default above).
bool is_default_host_nick(std::string_view nick);
// Starts the stream host, then the directory client; the station's code
// and secret are made the first time and kept in the settings. The
// failure's sentence ("Could not go on air: …", or the hint to name a
// radio server first), also shown as a notice.
std::optional<std::string> go_on_air(RadioSide& side, RadioPorts& ports);
// The running stream host, else one started for the local network only
// (no STUN servers) that the phone remote's listeners connect to; the
// failure's sentence. With `for_radio`, only the station's host counts.
std::expected<std::shared_ptr<ks_stream::host::Host>, std::string> start_streaming(
    RadioSide& side, RadioPorts& ports, bool for_radio);

// Closes the station on the server and stops the host (on a task); the
// guests' slots are freed, and with `inputs` their strips too.
void go_off_air(RadioSide& side, RadioPorts& ports,
                ks_core::settings::InputsSettings* inputs = nullptr);

// Tunes in to a station by its code or listen link; the refusal's
// sentence when the text or the settings can't be used.
std::optional<std::string> listen(RadioSide& side, RadioPorts& ports,
                                  std::string_view code_or_link);
void stop_listening(RadioSide& side, RadioPorts& ports);

// Lists the public stations of the radio server on a task.
void refresh_stations(RadioSide& side, RadioPorts& ports);
// Once the stations were listed: when the radio server named in the
// settings is another than theirs, the list is dropped and that server's
// asked for.
void follow_server(RadioSide& side, RadioPorts& ports);

// The largest station picture fetched, and the side it is shown in.
inline constexpr std::uint64_t LONGEST_STATION_PICTURE = 200000;
inline constexpr std::uint32_t STATION_PICTURE_SIDE = 160;
// A station's picture from `address`, a station record's cover on radio
// server `server`: fetched following redirects, each address checked
// against the radio server (picture_address_check), and decoded to fit
// 160 pixels; none on any failure. It blocks: a task's work.
std::optional<chat::pictures::Rgba> fetch_station_picture(std::string_view server,
                                                          std::string_view address);
// The station lookup of the station listened to, on a task: its record and
// its picture. Made at the start and whenever the station's title changes.
void look_up_tuned(RadioSide& side, RadioPorts& ports);

// Once, when tuning in failed (the listener stopped before it connected):
// the error notice "Couldn't listen to {code}: {why}".
void tell_listening_failure(RadioSide& side, RadioPorts& ports);
// Once a frame: the failure of tuning in, and the now playing, the cover and the station's description
// (when the show, the profile or the public flag changed) to the station
// while on the air.
void pump(RadioSide& side, const ks_stream::radio::NowPlaying& now,
          const std::optional<std::filesystem::path>& cover, RadioPorts& ports);

// What the status line is made of, read from the handles once.
struct StatusInputs {
    std::optional<ks_stream::radio::RadioState> station;  // while on the air
    ks_stream::host::RelayStatus relay = ks_stream::host::RelayStatus::None;
    std::size_t listeners = 0;
    std::optional<ks_stream::listener::ListenerState> listening;
    std::string station_name;  // as the station's meta gives it; may be empty
    std::string code;          // of the station listened to
};
std::optional<std::string> status_line(const StatusInputs& in);
// The radio's status line; none when the radio is idle.
std::optional<std::string> status_text(const RadioSide& side);
// Its halves: the own station's (on the air, the relay), and the station
// listened to's.
enum class StatusPart { Station, Listening, Both };
std::optional<std::string> status_text(const RadioSide& side, StatusPart part);

// The listener lost its connection after it had been made: tuning in again
// to the same station on the same radio server may bring it back.
bool can_tune_in_again(const RadioSide& side);
std::optional<std::string> tune_in_again(RadioSide& side, RadioPorts& ports);

// Puts listener `peer`, called `name`, on the air as a guest: the slot
// already holding it, else the first free one, takes it (asked, not yet on
// the air); the host gets its voice and return-mix rings, the voice goes
// to the slot's console strip and the engine fills the mix without it; the
// strip is in use under the guest's name. The slot, or none when the
// station is not on the air or all four slots are taken.
std::optional<std::size_t> put_on_air(RadioSide& side, RadioPorts& ports, std::uint64_t peer,
                                      std::string name, ks_core::settings::InputsSettings& inputs);
// Frees a guest's slot: the engine drops the guest's input and mix, the
// voice strip is unused and named "Voice {n}" again.
void clear_guest_slot(RadioSide& side, RadioPorts& ports, std::size_t slot,
                      ks_core::settings::InputsSettings& inputs);
// Takes the guest with peer id `peer` off the air (telling the host) and
// frees its slot; nothing when no slot holds it.
void drop_guest(RadioSide& side, RadioPorts& ports, std::uint64_t peer,
                ks_core::settings::InputsSettings& inputs);

// Lets go of every handle (the program's end; waits for their threads).
void end_radio(RadioSide& side, ks_engine::EngineHandle* engine);

// A new station code ("G3F8X-1IA8G") and secret.
std::string new_station_code();
std::string new_station_secret();

}  // namespace kestruneplayer::radio
