// The thread "ks-radio": the station's side of the talk with the radio
// server, and the handle the program holds while on the air.

#include <algorithm>

#include "core/json/writer.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "stream/base64.hpp"
#include "stream/radio/radio.hpp"

namespace ks_stream::radio {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"ks_stream::radio">();
}

using ks_core::json::member;
using ks_core::json::Value;
using ks_core::json::Writer;

inline constexpr auto FINISH_WAIT = std::chrono::milliseconds(500);

// The picture's type for the server: "png", "jpeg", or none.
std::optional<std::string_view> picture_type(const std::vector<std::uint8_t>& b) {
    // The sizes are checked first so that the indexes stay in range; an empty or shorter picture
    // has no type.
    if (b.size() >= 8 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') return "png";
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "jpeg";
    return std::nullopt;
}

// Lives on one thread inside `run`: each pass announces and asks for offers when these are due,
// then sleeps on the command queue until the next of them. Requests block that thread, so
// commands, Stop included, are seen only at the end of a pass; in return the fields need no lock.
// Other threads see only what is in `shared_`. The first successful announce opens the rest: ICE
// servers, cover, offers and the closing request.
class Client {
  public:
    Client(StationConfig config, std::string code, std::weak_ptr<host::Host> host, Http http,
           ks_core::Receiver<RadioCommand> commands, std::shared_ptr<RadioShared> shared,
           Notify notify, ClientTiming timing)
        : config_(std::move(config)),
          code_(std::move(code)),
          host_(std::move(host)),
          http_(std::move(http)),
          commands_(std::move(commands)),
          shared_(std::move(shared)),
          notify_(std::move(notify)),
          timing_(std::move(timing)) {
        // Marks a cover given at the start as unsent, so the first successful announce uploads it.
        cover_pending_ = config_.description.cover != nullptr;
        now_playing_ = config_.now;
    }

    void run() {
        const Instant start = timing_.now();
        reporter_.since = start;
        // Both are due at once: the first pass announces and, if that succeeds, asks for offers in
        // the same pass.
        next_announce_ = start;
        next_offers_ = start;
        for (;;) {
            const Instant now = timing_.now();
            if (now >= next_announce_) announce(now);
            if (announced_ && timing_.now() >= next_offers_) offers();
            // Until the first success next_offers_ stays at the start instant; counting it here
            // would make each wait 0 and the loop spin.
            const Instant wake =
                announced_ ? std::min(next_announce_, next_offers_) : next_announce_;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(wake - timing_.now());
            if (!take_commands(std::max(left, std::chrono::milliseconds(0)))) break;
        }
        close();
    }

  private:
    // Waits up to `limit` for the first command, then takes all; false on
    // Stop or when the handle is gone.
    bool take_commands(std::chrono::milliseconds limit) {
        std::optional<RadioCommand> c;
        auto status = commands_.recv_for(c, limit);
        while (status == ks_core::RecvStatus::Message) {
            if (std::holds_alternative<command::Stop>(*c)) return false;
            if (auto* n = std::get_if<command::SetNowPlaying>(&*c)) {
                if (n->now_playing != now_playing_) {
                    now_playing_ = std::move(n->now_playing);
                    changed();
                }
            } else if (auto* d = std::get_if<command::Describe>(&*c)) {
                Description next = clean_show(std::move(d->description));
                // Compares pointers, not pictures: the same bytes in a new allocation are uploaded
                // again, while an unchanged pointer leaves a pending upload pending. A description
                // without a cover cancels it.
                if (next.cover != config_.description.cover) cover_pending_ = next.cover != nullptr;
                config_.description = std::move(next);
                changed();
            }
            c.reset();
            status = commands_.try_recv(c);
        }
        // A timeout or an emptied queue lets the run go on; a closed channel ends it as Stop does.
        return status != ks_core::RecvStatus::Closed;
    }

    // Only ever moves the announce nearer, so a stream of changes can't push it off. If
    // change_within were 2 s and the announce due in 20 s, a change would move it to 2 s from now;
    // another change one second later would ask for the 3 s mark and alter nothing.
    void changed() {
        next_announce_ = std::min(next_announce_, timing_.now() + timing_.change_within);
    }

    void succeeded() { reporter_.reset(timing_.now()); }
    void failed(const RadioError& e, std::chrono::seconds grace) {
        reporter_.report(e, grace, timing_.now(), *shared_, notify_);
    }

    // Sends op, code and secret, then whatever `fields` adds to the same open object, so the
    // callback must write whole key and value pairs and close what it opens. An empty function
    // adds nothing, as with "ice" and "close".
    std::expected<Value, RadioError> call(std::string_view op,
                                          const std::function<void(Writer&)>& fields) {
        Writer w(Writer::Layout::Compact);
        w.begin_object();
        w.key("op");
        w.string(op);
        w.key("code");
        w.string(code_);
        w.key("secret");
        w.string(config_.secret);
        if (fields) fields(w);
        w.end_object();
        return post(*http_, config_.server, w.text(), true);
    }

    std::size_t listener_count() const {
        const auto host = host_.lock();
        return host ? host->listeners().size() : 0;
    }

    // `now` was taken before the request, so the next announce is counted from the request's
    // start, not from its answer. It is set on success and failure alike; left alone it would stay
    // due and the loop would announce without pause.
    void announce(Instant now) {
        const auto& d = config_.description;
        auto answer = call("announce", [&](Writer& w) {
            w.key("name");
            w.string(config_.name);
            w.key("show");
            w.begin_object();
            w.key("name");
            w.string(d.show_name);
            w.key("description");
            w.string(d.show_description);
            w.end_object();
            w.key("profile");
            w.begin_object();
            w.key("bio");
            w.string(d.profile.bio);
            w.key("genres");
            w.begin_array();
            for (const auto& g : d.profile.genres) w.string(g);
            w.end_array();
            w.key("location");
            w.string(d.profile.location);
            w.key("links");
            w.begin_array();
            for (const auto& l : d.profile.links) {
                w.begin_object();
                w.key("label");
                w.string(l.label);
                w.key("address");
                w.string(l.address);
                w.end_object();
            }
            w.end_array();
            w.end_object();
            w.key("public");
            w.boolean(d.is_public);
            w.key("now");
            w.begin_object();
            w.key("title");
            w.string(now_playing_.title);
            w.key("artist");
            w.string(now_playing_.artist);
            w.end_object();
            w.key("listeners");
            w.unsigned_number(listener_count());
        });
        if (!answer) {
            next_announce_ = now + timing_.retry_after;
            const auto& e = answer.error();
            // A code this run has announced already that the server now
            // calls taken is still this station's: the server lost its
            // claims (a restart) and a stranger holds the code for now. The
            // station keeps announcing with its own secret, as after any
            // other failure.
            const bool refused =
                e.kind == RadioError::Kind::Server &&
                (e.text == "banned" || (e.text == "taken" && !announced_));
            // Refused or not, the thread goes on and announces again after retry_after, so a later
            // success can still put the station on the air.
            if (refused) {
                log().warn("radio: {}", e.message());
                set_state(*shared_, notify_, state::OffAir{e.message()});
                return;
            }
            // No grace is given until one announce has succeeded.
            failed(e, announced_ ? timing_.grace : std::chrono::seconds(0));
            return;
        }
        succeeded();
        next_announce_ = now + timing_.announce_every;
        const bool first = !announced_;
        announced_ = true;
        set_state(*shared_, notify_, state::OnAir{});
        // The stream host has each now-playing from the handle as it is
        // set (Radio::set_now_playing), the first one too: the one this
        // announce carries may be older by now.
        if (first) log().info("radio: on the air as {}", code_);
        // Once; a list that didn't come is asked for again at each announce.
        if (!ice_fetched_) fetch_ice();
        // Tried after each successful announce until the cover is sent or found unusable; after a
        // Describe, `changed` brings that announce nearer.
        if (cover_pending_) send_cover();
    }

    void fetch_ice() {
        auto answer = call("ice", {});
        if (!answer) return failed(answer.error(), timing_.grace);
        succeeded();
        // Set before the answer is looked at: one without "ice" is read as an empty value and not
        // asked for again.
        ice_fetched_ = true;
        const Value* ice = member(*answer, "ice");
        IceConfig config = read_ice_servers(ice ? *ice : Value{});
        if (const auto host = host_.lock())
            host->send(host::command::SetTurnServers{std::move(config.turn)});
    }

    void send_cover() {
        const auto& cover = config_.description.cover;
        if (!cover) {
            cover_pending_ = false;
            return;
        }
        const auto type = picture_type(*cover);
        if (!type) {
            log().warn("radio: the cover is neither a PNG nor a JPEG picture");
            // Another try with the same bytes would end here again, so the cover is given up until
            // a Describe brings a different one.
            cover_pending_ = false;
            return;
        }
        auto answer = call("cover", [&](Writer& w) {
            w.key("type");
            w.string(*type);
            w.key("data");
            w.string(base64_encode(*cover));
        });
        if (!answer) return failed(answer.error(), timing_.grace);
        succeeded();
        cover_pending_ = false;
    }

    void offers() {
        // Moved on before the request, so a failed one waits the full interval too.
        next_offers_ = timing_.now() + timing_.offers_every;
        auto answer = call("offers", {});
        if (!answer) return failed(answer.error(), timing_.grace);
        succeeded();
        const Value* list = member(*answer, "offers");
        if (!list || !list->is_array()) return;
        for (const Value& o : list->items) {
            if (!o.is_object()) continue;
            const Value* ticket = member(o, "ticket");
            const Value* offer = member(o, "offer");
            if (!ticket || !ticket->is_string() || !offer || !offer->is_string()) continue;
            // Locked anew for each offer, so the thread holds the host for one answer at a time;
            // once the host is gone, the remaining offers are left.
            const auto host = host_.lock();
            if (!host) return;
            const std::string sdp = host->answer_offer(offer->text);
            auto posted = call("answer", [&](Writer& w) {
                w.key("ticket");
                w.string(ticket->text);
                w.key("answer");
                w.string(sdp);
            });
            if (!posted)
                failed(posted.error(), timing_.grace);
            else
                succeeded();
        }
    }

    // A station that was never announced has nothing to close. The request is made once, and a
    // failure is only logged.
    void close() {
        if (!announced_) return;
        if (auto answer = call("close", {}); !answer)
            log().info("radio: closing the station: {}", answer.error().message());
        else
            log().info("radio: off the air");
    }

    StationConfig config_;
    std::string code_;
    std::weak_ptr<host::Host> host_;
    Http http_;
    ks_core::Receiver<RadioCommand> commands_;
    std::shared_ptr<RadioShared> shared_;
    Notify notify_;
    ClientTiming timing_;
    ProblemReporter reporter_;
    NowPlaying now_playing_;
    Instant next_announce_;
    Instant next_offers_;
    bool announced_ = false;
    bool ice_fetched_ = false;
    bool cover_pending_ = false;
};

void run_client(StationConfig config, std::weak_ptr<host::Host> host, Http http,
                ks_core::Receiver<RadioCommand> commands, std::shared_ptr<RadioShared> shared,
                Notify notify, ClientTiming timing) {
    auto code = normalize_code(config.code);
    // Without a usable code no request is made: the host's station name is emptied, and the thread
    // stays only to take commands until Stop or a closed channel.
    if (!code) {
        set_state(*shared, notify, state::OffAir{not_a_code_message()});
        if (const auto h = host.lock()) h->send(host::command::SetStationName{""});
        std::optional<RadioCommand> c;
        while (commands.recv(c) == ks_core::RecvStatus::Message) {
            if (std::holds_alternative<command::Stop>(*c)) return;
            c.reset();
        }
        return;
    }
    Client(std::move(config), std::move(*code), std::move(host), std::move(http),
           std::move(commands), std::move(shared), std::move(notify), std::move(timing))
        .run();
}

}  // namespace

Radio Radio::start(StationConfig config, const std::shared_ptr<host::Host>& host, Http http,
                   Notify notify, ClientTiming timing) {
    config.name = trim_cut(config.name, LONGEST_NAME);
    config.description = clean_show(std::move(config.description));
    Radio r;
    auto [commands, receiver] = ks_core::make_channel<RadioCommand>();
    auto [finished, finished_rx] = ks_core::make_channel<bool>();
    r.commands_ = std::move(commands);
    r.finished_.emplace(std::move(finished_rx));
    r.shared_ = std::make_shared<RadioShared>();
    // Sent before the thread starts, so that the empty name run_client sends for a bad code comes
    // after it. It also has to precede the move of `config` below.
    if (host) host->send(host::command::SetStationName{config.name});
    r.host_ = host;
    struct Start {
        StationConfig config;
        std::weak_ptr<host::Host> host;
        Http http;
        ks_core::Receiver<RadioCommand> commands;
        std::shared_ptr<RadioShared> shared;
        Notify notify;
        ClientTiming timing;
        ks_core::Sender<bool> finished;
    };
    // The lambda holds one shared_ptr, so it can be copied whatever its parts allow. `notify` is
    // copied, not moved, because the failure branch below still uses it.
    auto start =
        std::make_shared<Start>(Start{std::move(config), host, std::move(http), std::move(receiver),
                                      r.shared_, notify, std::move(timing), std::move(finished)});
    auto thread = spawn_thread("ks-radio", [start] {
        run_client(std::move(start->config), std::move(start->host), std::move(start->http),
                   std::move(start->commands), start->shared, std::move(start->notify),
                   std::move(start->timing));
        // Sent last, once the closing request is over: ~Radio takes it as the sign that a join
        // won't wait long.
        start->finished.send(true);
    });
    // The handle is returned even when the thread couldn't start: status() then gives the reason,
    // and the destructor finds nothing to join.
    if (thread)
        r.thread_ = std::move(*thread);
    else
        set_state(*r.shared_, notify,
                  state::OffAir{ks_core::text::fill(
                      ks_core::text::translate("Couldn't start the radio: {why}"),
                      {{"why", thread.error()}})});
    return r;
}

Radio::~Radio() {
    if (!shared_) return;
    commands_.send(command::Stop{});
    if (!thread_.joinable()) return;
    std::optional<bool> done;
    // Waits at most FINISH_WAIT, so a slow server can't hold up the owner. A thread still busy
    // then runs on with what it holds itself, and may use its copy of `notify` after this handle
    // is gone.
    const auto status = finished_->recv_for(done, FINISH_WAIT);
    if (status == ks_core::RecvStatus::Message || status == ks_core::RecvStatus::Closed)
        (void)thread_.join();
    else
        thread_.release();  // it closes the station and ends by itself
}

// Copies the state under the lock; needs a handle that `start` made, as shared_ isn't checked.
RadioState Radio::status() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->state;
}

// The host gets its copy first, since the second line moves the value away. The host is told
// directly, the server only with the next announce.
void Radio::set_now_playing(NowPlaying now_playing) {
    if (const auto host = host_.lock()) host->send(host::command::SetNowPlaying{now_playing});
    commands_.send(command::SetNowPlaying{std::move(now_playing)});
}

void Radio::describe(Description description) {
    commands_.send(command::Describe{clean_show(std::move(description))});
}

}  // namespace ks_stream::radio
