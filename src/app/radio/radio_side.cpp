/*
 * Runs both directions of the radio: the player's mix goes out through a host, for a station or
 * for the phone remote's listeners, and another station comes in through a listener. Sample rings
 * join them to the engine, which holds one end as a tap or source while the host or listener holds
 * the other. Slow work runs on tasks that return a UiStep, and the step checks that its station,
 * server or cover is still the wanted one before it stores a result. Those tasks refer to the
 * RadioSide itself, so it has to outlive them. pump sends the station what differs from what was
 * sent last.
 */
#include "app/radio/radio_side.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "app/radio/profile_text.hpp"
#include "app/radio/server_address.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/web/web.hpp"
#include "core/white_space.hpp"
#include "engine/engine.hpp"
#include "stream/rtc/io.hpp"

namespace kestruneplayer::radio {

namespace {

namespace host = ks_stream::host;
namespace listener = ks_stream::listener;
namespace sr = ks_stream::radio;
using ks_core::text::tr;

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::radio">();
}

// The largest cover file the station sends: its data URL stays within the
// host's 61,440 characters.
constexpr std::uintmax_t LONGEST_COVER_FILE = 45000;

using RateHolder = std::shared_ptr<const std::atomic<std::uint32_t>>;

// The engine's output rate as the stream's threads read it.
RateHolder rate_holder(ks_engine::EngineHandle* engine) {
    if (engine) {
        const auto& shared = engine->shared();
        // The pointer aims at output_rate but shares ownership of the whole shared state, so a
        // stream thread can go on reading the rate after the engine's handle is gone.
        return RateHolder(shared, &shared->output_rate);
    }
    // Without an engine, callers share one holder with a fixed 48,000.
    static const auto fixed = std::make_shared<const std::atomic<std::uint32_t>>(48000);
    return fixed;
}

std::uint32_t rate_now(ks_engine::EngineHandle* engine) {
    // A lower rate, such as 0, counts as LOWEST_RATE here, so a ring sized from it keeps a usable
    // length. The holder itself passes the rate on unchanged.
    return std::max(rate_holder(engine)->load(), LOWEST_RATE);
}

// Lets a handle go on a task: its end waits for its thread.
template <typename T>
void end_off_the_ui_thread(RadioPorts& ports, const char* name, T handle) {
    // The shared pointer lets the lambda be copied even when T can only be moved.
    auto held = std::make_shared<T>(std::move(handle));
    // When no task starts, the handle ends as this function returns, and the caller waits for its
    // thread.
    if (!app::spawn_task(ports.tasks, name, [held]() mutable { held.reset(); }))
        log().warn("{}: no thread to end it on; it ends here", name);
}

// The cover is left out: pump adds it, once it has been read. clean_show comes last, so it sees
// the whole description.
sr::Description description_of(const ks_core::settings::RadioSettings& s) {
    sr::Description d;
    d.show_name = s.show_name;
    d.show_description = s.show_description;
    d.profile.bio = s.profile_bio;
    d.profile.genres = parse_genres(s.profile_genres);
    d.profile.location = s.profile_location;
    for (auto& link : parse_profile_links(s.profile_links))
        d.profile.links.push_back({std::move(link.label), std::move(link.address)});
    d.is_public = s.is_public;
    return sr::clean_show(std::move(d));
}

RadioSide::Described described_from(const ks_core::settings::RadioSettings& s, sr::Picture cover) {
    // The values go in by position, and most are strings, so a changed order of Described's fields
    // would still compile and mix them up. The texts are kept as the settings hold them, before
    // parsing and cleaning, so that described_so can compare them directly.
    return {s.show_name,       s.show_description, s.profile_bio, s.profile_genres,
            s.profile_location, s.profile_links,    s.is_public,   std::move(cover)};
}

// Whether the description was made from these settings and this cover.
bool described_so(const RadioSide::Described& d, const ks_core::settings::RadioSettings& s,
                  const sr::Picture& cover) {
    // Covers are compared by pointer, not by content: the same picture read again counts as a new
    // one.
    return d.cover == cover && d.is_public == s.is_public && d.show_name == s.show_name &&
           d.show_description == s.show_description && d.profile_bio == s.profile_bio &&
           d.profile_genres == s.profile_genres && d.profile_location == s.profile_location &&
           d.profile_links == s.profile_links;
}

// Reads the cover on a task and hands it to the station; its description,
// which carries it, goes with the next pump.
void send_cover(RadioSide& side, RadioPorts& ports, const std::filesystem::path& path) {
    // Noted before the read, not after it: otherwise each pump until the file is read would start
    // another task. The step below also uses it to tell whether this path is still the wanted one.
    side.cover_sent = path;
    app::run_in_background(
        ports.tasks, "ks-radio-cover",
        [&side, path]() mutable {
            std::error_code ec;
            const auto size = std::filesystem::file_size(path, ec);
            std::optional<std::vector<std::uint8_t>> bytes;
            // The size is tested before anything is read. At exactly 45,000 bytes the cover still
            // goes: base64 makes 60,000 characters of it, which leaves 1,440 of the host's limit
            // for the start of the data URL.
            if (!ec && size <= LONGEST_COVER_FILE) {
                std::ifstream in(path, std::ios::binary);
                std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)),
                                            std::istreambuf_iterator<char>());
                if (in.good() || in.eof()) bytes = std::move(b);
            } else {
                log().info(
                    "radio: the cover {} isn't sent (over {} bytes, or "
                    "not there)",
                    path.string(), LONGEST_COVER_FILE);
            }
            // The result is stored by the step and not by the task, so the task's thread never
            // touches `side`.
            return app::UiStep([&side, path, bytes = std::move(bytes)]() mutable {
                // Off the air, or another cover asked for meanwhile.
                if (!side.host || !side.radio || side.cover_sent != path) return;
                // The host comes first, because the next statement moves the bytes away. Empty
                // `bytes`, from a file that is too large or can't be read, take the former cover
                // off.
                side.host->set_cover(bytes);
                // The new pointer differs from the one in side.described, which is what makes the
                // next pump send the description again.
                side.cover_bytes =
                    bytes ? std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)) : nullptr;
            });
        });
}

std::string trimmed(std::string_view s) {
    return std::string(ks_core::trim_white_space(s));
}

}  // namespace

std::vector<std::string> default_stun_servers() {
    return {"stun.l.google.com:19302", "stun.cloudflare.com:3478"};
}

GuestRings make_guest_rings(std::uint32_t engine_rate) {
    // Each ring runs one way. The guest's voice goes from the host to the engine, the mix from the
    // engine to the host, so each side gets one writing and one reading end.
    auto [voice_in, voice_out] = ks_core::sample_ring_new(VOICE_RING_VALUES);
    auto [mix_in, mix_out] = ks_core::sample_ring_new(std::max(engine_rate, LOWEST_RATE));
    return GuestRings{host::GuestRings{std::move(voice_in), std::move(mix_out)},
                      std::move(voice_out), std::move(mix_in)};
}

sr::Http web_http() {
    // Held by a shared pointer, so that tasks and stream threads can keep a copy for as long as
    // they need it.
    return std::make_shared<sr::HttpFunction>(
        [](const std::string& address, const std::string& body, bool credentials) {
            return ks_core::web::post_json(address, body, credentials);
        });
}

std::string new_station_code() {
    static constexpr char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string code;
    for (int i = 0; i < 10; ++i) {
        // The dash goes in before the sixth character: five characters, a dash, five more.
        if (i == 5) code += '-';
        code += LETTERS[ks_stream::rtc::random_u32() % 36];
    }
    return code;
}

std::string new_station_secret() {
    std::array<std::uint8_t, 24> bytes{};
    ks_stream::rtc::random_bytes(bytes);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    // Two digits for each byte, the high half first: 0x3f becomes "3f", and 24 bytes give 48
    // digits.
    for (const auto b : bytes) {
        out += HEX[b >> 4];
        out += HEX[b & 15];
    }
    return out;
}

std::string default_host_nick() {
    return std::string(ks_core::text::translate_sense("Host ‹your name in the chat›"));
}

bool is_default_host_nick(std::string_view nick) {
    const std::string_view name = ks_core::trim_white_space(nick);
    // A blank name or the English word counts as the default and is shown in the user's language.
    // A translated default that was stored as the nick is kept as it stands.
    return name.empty() || name == "Host";
}

// The phone remote's host doesn't count: it streams without a station.
bool on_the_air(const RadioSide& side) {
    return side.host != nullptr;
}

// Returns nothing on success, which includes being on the air already, and otherwise the reason,
// which the notice port has been given as well. The server is checked before any setting or stream
// is touched.
std::optional<std::string> go_on_air(RadioSide& side, RadioPorts& ports) {
    if (on_the_air(side)) return std::nullopt;
    auto& s = ports.settings;
    const std::string server = sr::server_base(s.server);
    const auto fail = [&](std::string why) {
        if (ports.error_notice) ports.error_notice(why);
        return std::optional<std::string>(std::move(why));
    };
    if (server.empty())
        return fail(tr("Name a radio server in Settings → Radio to go on the air."));
    if (auto problem = server_address_problem(s.server)) return fail(std::move(*problem));
    // A code that can't be normalized, an empty one included, is replaced for good: the new one is
    // written into the settings.
    if (!sr::normalize_code(s.code)) {
        s.code = new_station_code();
        ports.settings_changed = true;
    }
    // A secret that is still unopened has no usable text, so it is replaced like an empty one. Its
    // sealed form is cleared along with it, as it would no longer match the new text.
    if (s.secret.text.empty() || s.secret.unopened) {
        s.secret.text = new_station_secret();
        s.secret.unopened = false;
        s.secret.sealed.clear();
        ports.settings_changed = true;
    }

    // The station's host takes over the mix from the phone's.
    if (side.phone_host) end_off_the_ui_thread(ports, "ks-phone-host-end", std::move(side.phone_host));
    // The move above left side.phone_host null, so a later start_streaming makes a new host
    // instead of returning the ended one.
    auto [producer, consumer] = ks_core::sample_ring_new(2 * std::size_t{rate_now(ports.engine)});
    if (ports.engine) ports.engine->set_air_tap(std::move(producer));
    host::HostConfig config;
    config.stun_servers = default_stun_servers();
    // The setting is forced into the range: 0 becomes 48,000 and 500,000 becomes 320,000.
    config.bitrate = std::clamp<std::uint32_t>(s.bitrate, 48000, 320000);
    auto started = host::Host::start(config, std::move(consumer), rate_holder(ports.engine),
                                     ports.repaint, ports.loopback_only);
    if (!started) {
        // The engine was given its end before the host started. With no host to read the ring, the
        // tap is taken back.
        if (ports.engine) ports.engine->set_air_tap(std::nullopt);
        return fail(tr("Could not go on air: {why}", {{"why", started.error()}}));
    }
    side.host = std::make_shared<host::Host>(std::move(*started));
    host::HubSettings chat;
    chat.chat_on = s.chat_on;
    chat.slow = s.chat_slow;
    chat.host.nick = is_default_host_nick(s.chat_nick) ? default_host_nick() : s.chat_nick;
    chat.host.avatar = s.chat_avatar;
    side.host->send(host::command::ApplyChatSettings{std::move(chat)});

    sr::StationConfig station;
    station.server = server;
    station.code = s.code;
    station.secret = s.secret.text;
    station.name = trimmed(s.name);
    station.description = description_of(s);
    if (ports.now_playing) station.now = ports.now_playing();
    // Copied now, because `station` is moved into the client below; pump compares with this copy.
    const sr::NowPlaying first = station.now;
    side.cover_bytes.reset();
    // The station starts without a cover, so the null cover matches what it was told and the first
    // pump doesn't describe it a second time.
    side.described = described_from(s, nullptr);
    auto repaint = ports.repaint;
    side.radio.emplace(sr::Radio::start(std::move(station), side.host, ports.http,
                                        std::make_shared<std::function<void()>>(repaint)));
    side.now_sent = first;
    // Forgetting the cover makes the first pump send it to this new host, even when an earlier
    // time on the air had sent the same file.
    side.cover_sent.reset();
    log().info("radio: going on the air as {} on {}", s.code, server);
    return std::nullopt;
}

// One host serves both purposes: a running station's host is returned to the phone remote too,
// while asking for the radio replaces a phone host by way of go_on_air. The two are therefore not
// started side by side.
std::expected<std::shared_ptr<host::Host>, std::string> start_streaming(RadioSide& side,
                                                                       RadioPorts& ports, bool for_radio) {
    if (side.host) return side.host;
    if (for_radio) {
        if (auto failed = go_on_air(side, ports)) return std::unexpected(std::move(*failed));
        return side.host;
    }
    if (side.phone_host) return side.phone_host;
    auto [producer, consumer] = ks_core::sample_ring_new(2 * std::size_t{rate_now(ports.engine)});
    if (ports.engine) ports.engine->set_air_tap(std::move(producer));
    // The default configuration is used: the station's STUN servers and bitrate setting aren't
    // applied to the phone's stream.
    auto started = host::Host::start(host::HostConfig{}, std::move(consumer), rate_holder(ports.engine),
                                     ports.repaint, ports.loopback_only);
    if (!started) {
        if (ports.engine) ports.engine->set_air_tap(std::nullopt);
        return std::unexpected(std::move(started.error()));
    }
    side.phone_host = std::make_shared<host::Host>(std::move(*started));
    log().info("radio: streaming to the phone remote's listeners");
    return side.phone_host;
}

// With `inputs` the guests' voices are also freed in the settings; without it the engine's ends
// alone are taken away and the settings stay as they are.
void go_off_air(RadioSide& side, RadioPorts& ports, ks_core::settings::InputsSettings* inputs) {
    if (!on_the_air(side)) return;
    for (std::size_t k = 0; k < GUEST_SLOTS; ++k) {
        if (!side.guests[k]) continue;
        if (inputs) {
            clear_guest_slot(side, ports, k, *inputs);
            continue;
        }
        if (ports.engine) ports.engine->set_guest_tap(static_cast<unsigned>(k), std::nullopt);
        if (ports.guest_voice) ports.guest_voice(k, std::nullopt);
    }
    side.guests = {};
    // The engine lets go of its end before the host, which reads the other one, is handed over to
    // end.
    if (ports.engine) ports.engine->set_air_tap(std::nullopt);
    // The client closes the station on the server, then the host says its
    // goodbyes, on a task of their own.
    // (Members end in the reverse order: the client first.)
    struct Ends {
        std::shared_ptr<host::Host> host;
        std::optional<sr::Radio> radio;
    };
    end_off_the_ui_thread(ports, "ks-radio-end", Ends{std::move(side.host), std::move(side.radio)});
    // An optional that was moved from still holds a value. Without this reset status_text would
    // ask an emptied client for its status.
    side.radio.reset();
    side.host.reset();
    log().info("radio: off the air");
}

std::optional<std::string> listen(RadioSide& side, RadioPorts& ports,
                                  std::string_view code_or_link) {
    const auto parsed = sr::parse_listen_link(code_or_link);
    if (!parsed) return tr("That isn't a station code: it looks like G3F8X-1IA8G.");
    // A server named in the link goes before the one in the settings; a bare code needs the
    // latter.
    const std::string server =
        parsed->server ? *parsed->server : sr::server_base(ports.settings.server);
    if (server.empty())
        return tr(
            "To find a station by its code, name a radio server (Settings → Radio), or paste "
            "the station's listen link.");
    if (auto problem = server_address_problem(server)) return problem;
    // Done after the checks, so a mistyped code or an unusable server leaves the present station
    // playing.
    stop_listening(side, ports);

    // Twice the length of the ring that carries the mix to a host.
    auto [producer, consumer] = ks_core::sample_ring_new(4 * std::size_t{rate_now(ports.engine)});
    if (ports.engine) ports.engine->set_listen_source(std::move(consumer));
    listener::ListenerOptions options;
    options.stun_servers = default_stun_servers();
    const std::string code = parsed->code;
    // The lambdas own copies of the server, the code and the shared HTTP function, because the
    // listener may call them after this function has returned.
    options.ice_source = [http = ports.http, server, code]() {
        return sr::fetch_ice_servers(*http, server, code);
    };
    // Trades the listener's offer for the station's answer by way of the radio server; an error
    // comes back as text.
    listener::Signaller signaller =
        [http = ports.http, server,
         code](const std::string& offer) -> std::expected<std::string, std::string> {
        auto joined = sr::join_through_server(*http, server, code, offer);
        if (!joined) return std::unexpected(joined.error());
        return std::move(joined->answer);
    };
    side.listener.emplace(listener::Listener::start(std::move(options), std::move(producer),
                                                    rate_holder(ports.engine), std::move(signaller),
                                                    ports.repaint, ports.loopback_only));
    side.listening_to = code;
    side.listening_server = server;
    // A new attempt may report its own failure, once.
    side.failure_told = false;
    log().info("radio: tuning in to {} on {}", code, server);
    return std::nullopt;
}

void stop_listening(RadioSide& side, RadioPorts& ports) {
    if (!side.listener) return;
    log().info("radio: no longer listening to {}", side.listening_to);
    // The engine stops reading the ring before the listener that fills it is handed over to end.
    if (ports.engine) ports.engine->set_listen_source(std::nullopt);
    end_off_the_ui_thread(ports, "ks-listen-end", std::move(*side.listener));
    // The move above leaves the optional filled, and the other functions take a filled one for a
    // listener that is running.
    side.listener.reset();
    side.listening_to.clear();
    side.listening_server.clear();
    side.tuned.reset();
    side.tuned_picture.reset();
    // Cleared to "nothing looked up", which differs from an empty title, so that the next station
    // is looked up even before it has sent one.
    side.looked_up_for.reset();
}

void refresh_stations(RadioSide& side, RadioPorts& ports) {
    const std::string server = sr::server_base(ports.settings.server);
    // Noted before the checks, so that follow_server can tell a later change of server even when
    // this one gave an error and no list.
    side.stations_server = server;
    if (server.empty()) {
        side.stations_error =
            tr("To find a station by its code, name a radio server (Settings → Radio), or paste "
               "the station's listen link.");
        return;
    }
    if (auto problem = server_address_problem(server)) {
        side.stations_error = std::move(*problem);
        return;
    }
    // One listing at a time; the step below opens the way for the next.
    if (side.stations_loading) return;
    side.stations_loading = true;
    app::run_in_background(ports.tasks, "ks-radio-list", [&side, http = ports.http, server] {
        auto listed = sr::list_stations(*http, server);
        return app::UiStep([&side, server, listed = std::move(listed)]() mutable {
            // Cleared before the server is compared: a list that is dropped must not leave the
            // menu loading for good.
            side.stations_loading = false;
            // The radio server named meanwhile is another: its list is made
            // when the menu shows it.
            if (side.stations_server != server) return;
            if (listed) {
                side.stations = std::move(*listed);
                side.stations_error.reset();
            } else {
                // The stations listed earlier stay in place beside the error.
                side.stations_error = listed.error();
            }
        });
    });
}

std::optional<chat::pictures::Rgba> fetch_station_picture(std::string_view server,
                                                          std::string_view address) {
    // The check keeps its own copy of the server's name and is given the hop and the addresses it
    // resolved to, so a redirect is judged as well as the first address.
    const ks_core::web::HopCheck check = [server = std::string(server)](
                                             std::string_view hop,
                                             std::span<const ks_core::net::IpAddress> resolved) {
        return picture_address_check(server, hop, resolved);
    };
    auto bytes = ks_core::web::fetch_following(address, LONGEST_STATION_PICTURE, check);
    if (!bytes) {
        log().debug("radio: the station's picture: {}", bytes.error());
        return std::nullopt;
    }
    return chat::pictures::decode_scaled(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()),
        STATION_PICTURE_SIDE);
}

// Looks the station up once after tuning in and again when its title changes. With nothing looked
// up, then the title "", then "A", there are two look-ups; further pumps with "A" start none.
void look_up_tuned(RadioSide& side, RadioPorts& ports) {
    if (!side.listener || side.looking_up) return;
    const auto state = side.listener->status();
    const auto* listening = std::get_if<listener::state::Listening>(&state);
    // While the listener is tuning in or has stopped, the title counts as empty.
    const std::string title = listening ? listening->title : std::string();
    if (side.looked_up_for == title) return;
    side.looked_up_for = title;
    side.looking_up = true;
    const std::string server = side.listening_server;
    const std::string code = side.listening_to;
    const bool started = app::run_in_background(
        ports.tasks, "ks-radio-lookup", [&side, http = ports.http, server, code] {
            auto found = sr::look_up_station(*http, server, code);
            std::optional<sr::StationInfo> info;
            std::optional<chat::pictures::Rgba> picture;
            // There are three outcomes: a station, an answer without one, and an error. Only the
            // error is logged; the last two both leave `info` empty.
            if (found && *found) {
                info = std::move(**found);
                if (!info->cover.empty()) picture = fetch_station_picture(server, info->cover);
            } else if (!found) {
                log().info("radio: looking up {}: {}", code, found.error());
            }
            return app::UiStep(
                [&side, code, info = std::move(info), picture = std::move(picture)]() mutable {
                    // Cleared before the code is compared, so that the station tuned in to
                    // meanwhile can be looked up by the next pump.
                    side.looking_up = false;
                    // Tuned to another station meanwhile: not this one's.
                    if (side.listening_to != code) return;
                    side.tuned = std::move(info);
                    // A station without a usable picture gets null, which also removes the picture
                    // of the look-up before.
                    side.tuned_picture =
                        picture ? chat::pictures::ChatPicture::with_pixels(std::move(*picture))
                                : nullptr;
                });
        });
    // Without a task no step will come to clear the mark, and it would block all later look-ups.
    if (!started) side.looking_up = false;
}

void follow_server(RadioSide& side, RadioPorts& ports) {
    // Before the first refresh_stations there is no list to follow the server with.
    if (!side.stations_server || *side.stations_server == sr::server_base(ports.settings.server)) return;
    side.stations.clear();
    side.stations_error.reset();
    // While a listing runs, stations_server keeps the old name. A later call, once that listing
    // has ended, finds the difference again and starts the new list.
    if (!side.stations_loading) refresh_stations(side, ports);
}

void tell_listening_failure(RadioSide& side, RadioPorts& ports) {
    if (!side.listener || side.failure_told) return;
    const auto state = side.listener->status();
    const auto* stopped = std::get_if<listener::state::Stopped>(&state);
    // A connection lost after it was made says so on the status line and
    // can be tuned in again; this is a station that could not be reached.
    if (!stopped || stopped->lost) return;
    // Set before the notice, as pump comes here again and again while the listener stays stopped.
    side.failure_told = true;
    if (ports.error_notice)
        ports.error_notice(tr("Couldn't listen to {code}: {why}", {{"code", side.listening_to}, {"why", stopped->reason}}));
}

void pump(RadioSide& side, const sr::NowPlaying& now,
          const std::optional<std::filesystem::path>& cover, RadioPorts& ports) {
    // These two serve the listener, so they come before the return that ends the pump when no
    // station of our own is on the air.
    look_up_tuned(side, ports);
    tell_listening_failure(side, ports);
    if (!side.radio || !side.host) return;
    if (side.now_sent != now) {
        side.radio->set_now_playing(now);
        side.now_sent = now;
    }
    // When one cover follows another, cover_bytes keeps the old picture until the new file is
    // read, so the description isn't sent without a cover in between.
    if (cover != side.cover_sent) {
        if (cover) {
            send_cover(side, ports, *cover);
        } else {
            side.cover_sent.reset();
            // The null pointer no longer matches side.described, so the description without a
            // cover goes out in this same pump.
            side.cover_bytes.reset();
            side.host->set_cover(std::nullopt);
        }
    }
    if (!side.described || !described_so(*side.described, ports.settings, side.cover_bytes)) {
        sr::Description description = description_of(ports.settings);
        description.cover = side.cover_bytes;
        side.radio->describe(std::move(description));
        // Recorded from the same settings and cover as were just sent; without it the description
        // would go out with every pump.
        side.described = described_from(ports.settings, side.cover_bytes);
    }
}

// Builds the line from up to three parts, in this order: the station, its relay, the station
// listened to. It works from its inputs alone and asks no stream for anything.
std::optional<std::string> status_line(const StatusInputs& in) {
    std::vector<std::string> parts;
    if (in.station) {
        const auto& state = *in.station;
        if (std::holds_alternative<sr::state::GoingOnAir>(state)) {
            parts.push_back(tr("Going on the air…"));
        } else if (std::holds_alternative<sr::state::OnAir>(state)) {
            parts.push_back(tr("On the air · {n} listening", {{"n", in.listeners}}));
        } else if (const auto& off = std::get<sr::state::OffAir>(state); !off.unreachable.empty()) {
            // The stream goes on: only the way to it is gone.
            parts.push_back(
                tr("The radio server can't be reached: new listeners can't find the "
                   "station, those listening still hear it. {why}",
                   {{"why", off.unreachable}}));
        } else {
            parts.push_back(tr("Off the air: {why}", {{"why", off.reason}}));
        }
        // The relay is mentioned only along with a station of our own, and not at all when there
        // is none to report.
        switch (in.relay) {
            case host::RelayStatus::None:
                break;
            case host::RelayStatus::SettingUp:
                parts.push_back(tr("Setting up the relay…"));
                break;
            case host::RelayStatus::Ready:
                parts.push_back(
                    tr("Relay ready, for listeners whose networks block direct connections."));
                break;
            case host::RelayStatus::Unreachable:
                parts.push_back(
                    tr("The relay can't be reached: only listeners who can connect "
                       "directly will hear the station."));
                break;
        }
    }
    if (in.listening) {
        const auto& state = *in.listening;
        // Until the station's name is known its code stands in for it.
        const std::string name = in.station_name.empty() ? in.code : in.station_name;
        if (std::holds_alternative<listener::state::TuningIn>(state)) {
            parts.push_back(tr("Tuning in to {code}…", {{"code", in.code}}));
        } else if (const auto* l = std::get_if<listener::state::Listening>(&state)) {
            // With artist and title this reads "Listening to Name · Artist – Title", without an
            // artist "Listening to Name · Title". An artist without a title isn't shown.
            std::string text = tr("Listening to {station}", {{"station", name}});
            if (!l->title.empty())
                text += l->artist.empty() ? " · " + l->title : " · " + l->artist + " – " + l->title;
            parts.push_back(std::move(text));
        } else if (const auto* s = std::get_if<listener::state::Stopped>(&state)) {
            if (s->lost)
                parts.push_back(tr("The connection to {station} was lost.", {{"station", name}}));
            else
                parts.push_back(tr("Not listening: {why}", {{"why", s->reason}}));
        } else if (const auto& ended = std::get<listener::state::Ended>(state); ended.refused) {
            parts.push_back(tr("{station} turned you away: its host removed someone at your address a "
                               "short while ago.",
                               {{"station", name}}));
        } else if (ended.removed) {
            parts.push_back(tr("{station} removed you from its listeners.", {{"station", name}}));
        } else {
            parts.push_back(tr("{station} has ended its stream.", {{"station", name}}));
        }
    }
    if (parts.empty()) return std::nullopt;
    std::string out = parts[0];
    // The wider gaps set the parts off from the dots inside them: "On the air · 3 listening  ·
    // Setting up the relay…".
    for (std::size_t i = 1; i < parts.size(); ++i) out += "  ·  " + parts[i];
    return out;
}

std::optional<std::string> status_text(const RadioSide& side) { return status_text(side, StatusPart::Both); }

// Takes the present states as they are at this call. The part not asked for stays empty in `in`,
// and status_line then passes over it.
std::optional<std::string> status_text(const RadioSide& side, StatusPart part) {
    StatusInputs in;
    if (side.radio && part != StatusPart::Listening) {
        in.station = side.radio->status();
        if (side.host) {
            in.relay = side.host->relay_status();
            in.listeners = side.host->listeners().size();
        }
    }
    if (side.listener && part != StatusPart::Station) {
        in.listening = side.listener->status();
        in.station_name = side.listener->station();
        in.code = side.listening_to;
    }
    return status_line(in);
}

bool can_tune_in_again(const RadioSide& side) {
    if (!side.listener) return false;
    const auto state = side.listener->status();
    const auto* stopped = std::get_if<listener::state::Stopped>(&state);
    // True for a connection that was made and then lost. A station that could not be reached gets
    // the notice of tell_listening_failure instead.
    return stopped && stopped->lost;
}

std::optional<std::string> tune_in_again(RadioSide& side, RadioPorts& ports) {
    if (!side.listener) return std::nullopt;
    // Built before listen is called, because listen clears both strings through stop_listening.
    // The link names the server too, so a server changed in the settings meanwhile doesn't matter.
    const std::string link = sr::listen_link(side.listening_server, side.listening_to);
    return listen(side, ports, link);
}

// Returns the slot counted from 0, or nothing when the station is off the air or all slots are
// taken.
std::optional<std::size_t> put_on_air(RadioSide& side, RadioPorts& ports, std::uint64_t peer,
                                      std::string name, ks_core::settings::InputsSettings& inputs) {
    if (!side.radio || !side.host) return std::nullopt;
    // A guest who already has a slot keeps it and gets new rings; otherwise the first free slot is
    // used. Searching for the guest first keeps one peer from taking two slots.
    std::optional<std::size_t> slot;
    for (std::size_t k = 0; k < GUEST_SLOTS && !slot; ++k)
        if (side.guests[k] && side.guests[k]->peer == peer) slot = k;
    for (std::size_t k = 0; k < GUEST_SLOTS && !slot; ++k)
        if (!side.guests[k]) slot = k;
    if (!slot) return std::nullopt;
    const std::size_t k = *slot;
    GuestRings rings = make_guest_rings(rate_now(ports.engine));
    // The four ends of the two rings are handed out here: two to the host, the voice to the inputs
    // and the mix to the engine's tap.
    side.host->set_voice(peer, std::move(rings.host_ends));
    if (ports.guest_voice) ports.guest_voice(k, std::move(rings.voice_for_engine));
    if (ports.engine)
        ports.engine->set_guest_tap(static_cast<unsigned>(k), std::move(rings.mix_for_engine));
    // The name is copied here and moved into the settings below, so these steps can't change
    // places.
    side.guests[k] = GuestSlot{name, peer, false};
    auto& voice = inputs.voices[k];
    voice.used = true;
    voice.name = std::move(name);
    ports.settings_changed = true;
    log().info("radio: guest {} asked on the air in slot {}", peer, k + 1);
    return k;
}

// Frees the slot on this side: the engine's ends, the entry and the voice in the settings. The
// host isn't told, which drop_guest does beforehand and which go_off_air doesn't need, as its host
// ends.
void clear_guest_slot(RadioSide& side, RadioPorts& ports, std::size_t slot,
                      ks_core::settings::InputsSettings& inputs) {
    if (slot >= GUEST_SLOTS) return;
    if (ports.engine) ports.engine->set_guest_tap(static_cast<unsigned>(slot), std::nullopt);
    if (ports.guest_voice) ports.guest_voice(slot, std::nullopt);
    side.guests[slot].reset();
    auto& voice = inputs.voices[slot];
    voice.used = false;
    // Slots count from 0 and names from 1: slot 0 becomes "Voice 1" again.
    voice.name = tr("Voice {n}", {{"n", slot + 1}});
    ports.settings_changed = true;
}

void drop_guest(RadioSide& side, RadioPorts& ports, std::uint64_t peer,
                ks_core::settings::InputsSettings& inputs) {
    for (std::size_t k = 0; k < GUEST_SLOTS; ++k) {
        // A peer without a slot matches nothing, and the call changes nothing.
        if (!side.guests[k] || side.guests[k]->peer != peer) continue;
        if (side.radio && side.host) side.host->set_voice(peer, std::nullopt);
        clear_guest_slot(side, ports, k, inputs);
        return;
    }
}

// Ends everything on the calling thread, which waits for the streams' threads, unlike go_off_air
// and stop_listening, which use tasks. Guests and settings are left as they are.
void end_radio(RadioSide& side, ks_engine::EngineHandle* engine) {
    if (engine) {
        engine->set_air_tap(std::nullopt);
        engine->set_listen_source(std::nullopt);
    }
    // The client goes before the host, the same order as in go_off_air, and after the engine has
    // let go of the rings.
    side.radio.reset();
    side.host.reset();
    side.phone_host.reset();
    side.listener.reset();
}

}  // namespace kestruneplayer::radio
