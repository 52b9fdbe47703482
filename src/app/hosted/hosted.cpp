/*
 * Gives the program one plugin object, whether the plugin runs in this process (live_.instance) or
 * in a host process behind RemotePlugin (live_.remote); most methods branch on which of the two is
 * set. Values, texts and lists of a remote plugin come from a cache: a getter posts a question
 * with ask() and returns what it has, tick() files the replies through take_answers(), and a later
 * call sees them. tick() also sets now_, the clock by which that cache ages, so it has to be
 * called regularly. A plugin replaced by reopen() while its processor still runs waits in old_
 * until it is idle.
 */
#include "app/hosted/hosted.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "app/plughost_file/plughost_file.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "devices/plugin_instance.hpp"
#include "plugins/bridge/remote.hpp"
#include "plugins/editor.hpp"
#include "plugins/instance.hpp"

namespace kestruneplayer::hosted {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::hosted">();
}

using ks_plugins::bridge::RemotePlugin;
namespace rep = ks_plugins::bridge::rep;
namespace req = ks_plugins::bridge::req;

// The program's own devices open like plugins once their opener is in.
void install_own_devices() {
    // Each open_plugin() call comes through here; the opener is installed on the first one alone.
    static std::once_flag once;
    std::call_once(once, [] { ks_devices::install_own_device_opener(); });
}

void close_instance_editor(ks_plugins::Instance& instance) {
    if (instance.editor_open()) instance.close_editor();
}

void close_remote_editor(RemotePlugin& remote) {
    // A host that does not answer is not waited for (it closes its editor
    // with its end).
    if (remote.editor_open() && !remote.dead() && remote.answering()) {
        (void)remote.request(req::CloseEditor{});
        remote.poll_events();
    }
}

}  // namespace

// Whether a processor of this plugin may still be at work. An empty Live is not busy, so tick()
// drops it from old_.
bool Hosted::Live::busy() const {
    if (instance) return instance->backend().running();
    if (remote) return remote->processor_alive();
    return false;
}

Hosted::Hosted() = default;
// The instance must not be null: its ref is read at once.
Hosted::Hosted(std::unique_ptr<ks_plugins::Instance> instance) {
    live_.instance = std::move(instance);
    ref_ = live_.instance->info().ref;
}
// ref_ stays default here. open_plugin() sets it with set_plugin() afterwards, since plugin() has
// little else to go by for a remote plugin.
Hosted::Hosted(std::unique_ptr<RemotePlugin> remote) { live_.remote = std::move(remote); }
Hosted::~Hosted() {
    // An editor is closed before its plugin goes (a hosted one on its own end).
    if (live_.instance) close_instance_editor(*live_.instance);
    for (Live& old : old_)
        if (old.instance) close_instance_editor(*old.instance);
}
Hosted::Hosted(Hosted&&) noexcept = default;
// An open in-process editor of the plugin being replaced has to close before live_ is overwritten,
// which a defaulted move would not do. Each member must be listed by hand: one left out would keep
// the replaced plugin's value.
Hosted& Hosted::operator=(Hosted&& other) noexcept {
    if (this != &other) {
        if (live_.instance) close_instance_editor(*live_.instance);
        host_check_ = std::move(other.host_check_);
        live_ = std::move(other.live_);
        old_ = std::move(other.old_);
        ref_ = std::move(other.ref_);
        own_process_wish_ = other.own_process_wish_;
        instruments_allowed_ = other.instruments_allowed_;
        crash_seen = other.crash_seen;
        silence_seen = other.silence_seen;
        state_asked_at_ = other.state_asked_at_;
        copy_serial_ = other.copy_serial_;
        saved_serial_ = other.saved_serial_;
        copy_ping_ = other.copy_ping_;
        window_ = std::move(other.window_);
        editor_apart_ = other.editor_apart_;
        now_ = other.now_;
        params_ = std::move(other.params_);
        list_ = std::move(other.list_);
        asked_ = std::move(other.asked_);
        changes_ = std::move(other.changes_);
    }
    return *this;
}

// A device is found by its in-process instance: open_plugin() does not send the Native format to a
// host, so a remote plugin answers no.
bool Hosted::is_device() const noexcept {
    return live_.instance && live_.instance->info().ref.format == ks_plugins::PluginFormat::Native;
}

std::string Hosted::name() const {
    if (live_.instance) return live_.instance->name();
    if (live_.remote) return live_.remote->name();
    return {};
}

std::string Hosted::vendor() const {
    if (live_.instance) return live_.instance->vendor();
    if (live_.remote) return live_.remote->vendor();
    return {};
}

bool Hosted::is_instrument() const {
    if (live_.instance) return live_.instance->instrument();
    if (live_.remote) return live_.remote->instrument();
    return false;
}

// What to open to get the same plugin again, as reopen() does. An instance knows its own ref; for
// a remote plugin it is the ref it was opened with, plus the class id once the remote has one.
ks_plugins::PluginRef Hosted::plugin() const {
    ks_plugins::PluginRef ref = ref_;
    if (live_.instance) ref = live_.instance->info().ref;
    if (live_.remote && live_.remote->class_id()) ref.class_id = live_.remote->class_id();
    return ref;
}

// now_ is set first because ask() and param() date their entries by it. An in-process plugin is
// read directly and needs none of the later steps.
void Hosted::tick(Clock::time_point now) {
    now_ = now;
    // Frees what reopen() put aside, but not before its processor has stopped.
    std::erase_if(old_, [](const Live& l) { return !l.busy(); });
    if (live_.instance) {
        live_.instance->tick();
        return;
    }
    RemotePlugin* remote = live_.remote.get();
    if (!remote || remote->dead()) {
        window_.reset();
        return;
    }
    // The host can be dead after this call though it was alive before it, hence the second check:
    // the steps below need a living host.
    remote->watchdog(now);
    if (remote->dead()) {
        window_.reset();
        return;
    }
    keep_window();
    // Answers are filed before host_changed() is asked: a state that has just come in moves
    // copy_ping_ on, and the same change is not requested twice.
    take_answers();
    // A changed state is asked for without waiting; its answer becomes the copy.
    if (host_changed() && (!state_asked_at_ || now < *state_asked_at_ ||
                           now - *state_asked_at_ >= STATE_COPY_EVERY)) {
        // Dated when asked, so a plugin that changes all the time is copied about once per
        // STATE_COPY_EVERY and not on each tick. No date yet, or one later than now, counts as
        // due.
        state_asked_at_ = now;
        ask({Asked::Kind::State, 0});
    }
}

// Keeps window_ in step with the host's editor, whichever side closes first. Needs a remote
// plugin.
void Hosted::keep_window() {
    RemotePlugin& remote = *live_.remote;
    // Without a window there is nothing to resize; the reported size is still taken and dropped,
    // so that an old one does not wait for a later window.
    if (!window_) {
        (void)remote.take_editor_size();
        if (!remote.editor_open()) editor_apart_ = false;
        return;
    }
    // The editor closed on the host's side: the window has nothing left to show.
    if (!remote.editor_open()) {
        window_.reset();
        return;
    }
    // The window was closed on this side: the host is asked to close its editor before the window
    // goes.
    if (window_->closed()) {
        close_remote_editor(remote);
        window_.reset();
        return;
    }
    if (auto size = remote.take_editor_size()) window_->resize_client(size->first, size->second);
}

// Counts the plugins in old_ too. The fx tick waits for this to turn false before it sets a
// pending slot's rate and makes its new processor, and before it lets go of a retired plugin.
bool Hosted::any_running() const {
    return live_.busy() ||
           std::any_of(old_.begin(), old_.end(), [](const Live& l) { return l.busy(); });
}

bool Hosted::crashed() const { return live_.remote && live_.remote->dead(); }

// A dead host is left out, so this and crashed() are not true together and the fx tick can report
// them apart.
bool Hosted::not_answering() const {
    return live_.remote && !live_.remote->dead() && !live_.remote->answering();
}

// crashed() comes first: it makes sure that there is a remote plugin to ask.
bool Hosted::ended_hung() const {
    return crashed() && live_.remote->ended_hung();
}

// Starts a remote plugin's host again; without a remote plugin there is nothing to do, and that
// counts as success. On failure crash_seen stays as it was, so the same crash is not announced
// again.
std::expected<void, std::string> Hosted::restart() {
    if (!live_.remote) return {};
    // A host that does not answer is not asked to end: it would not.
    if (not_answering()) live_.remote->kill();
    // Open questions, cached values and untaken changes belong to the host that is going; an
    // answer from it must not be taken for one of the new host's.
    state_asked_at_.reset();
    window_.reset();
    editor_apart_ = false;
    params_.clear();
    list_.reset();
    asked_.clear();
    changes_.clear();
    // The copy is started only while its bytes are the build's.
    if (host_check_)
        if (auto host = host_check_(); !host) return std::unexpected(host.error());
    auto restarted = live_.remote->restart();
    // Lets the fx tick announce a later crash of the new host.
    if (restarted) crash_seen = false;
    return restarted;
}

// Moves the plugin into or out of a process of its own by opening it a second time and handing its
// state over. When the second opening fails, the present plugin stays in place with its editor as
// it was.
std::expected<void, std::string> Hosted::reopen(bool own_process, double rate,
                                                const HostPathSource& host_path) {
    if (empty()) return std::unexpected(std::string("no plugin"));
    // Taken while the old plugin is still the live one. A failure here does not stop the move.
    auto blob = save_state();
    OpenRequest request{plugin(), rate, instruments_allowed_, own_process};
    // The host's copy is what the move needs: no notice when it is missing.
    auto opened = open_plugin(request, host_path, {});
    if (!opened) return std::unexpected(opened.error());
    // The editor closes only now that the replacement is open.
    close_editor();
    window_.reset();
    // Only live_ is taken from the new object: old_ stays as it is, so plugins put aside by an
    // earlier move are still held.
    Live old = std::move(live_);
    live_ = std::move(opened->live_);
    // An in-process plugin has no host to check: restart() returns before it would look at
    // host_check_.
    if (live_.remote) host_check_ = opened->host_check_;
    // Without a blob the new plugin keeps the state it opened with. A blob it refuses is only
    // logged, as the move has already been made.
    if (blob)
        if (auto loaded = load_state(*blob); !loaded) log().warn("{}: {}", name(), loaded.error());
    // An idle old plugin is freed when this method returns. A busy one goes to old_, where
    // any_running() still counts it and tick() frees it later.
    if (old.busy()) old_.push_back(std::move(old));
    // This is the wish, not the outcome: if no host could be had, open_plugin() opened the plugin
    // in process and the wish stays true.
    own_process_wish_ = own_process && !is_device();
    crash_seen = false;
    state_asked_at_.reset();
    editor_apart_ = false;
    params_.clear();
    list_.reset();
    asked_.clear();
    changes_.clear();
    return {};
}

std::expected<void, std::string> Hosted::set_rate(double rate) {
    if (live_.instance) {
        if (auto set = live_.instance->set_rate(rate); !set)
            return std::unexpected(set.error().display());
        return {};
    }
    if (live_.remote) return live_.remote->set_rate(rate);
    return {};
}

// Null without a plugin. The fx tick leaves the slot pending on null and tries again on its next
// run.
std::unique_ptr<ks_plugins::Processor> Hosted::make_processor() {
    if (live_.instance) return live_.instance->make_processor();
    if (live_.remote) return live_.remote->make_processor();
    return nullptr;
}

// For a remote plugin the changes arrive a round late: the first call asks and returns nothing,
// tick() files a reply such as {3, 0.5}, and the next call returns it and asks again. The exchange
// empties the store, so a change is handed out once.
std::vector<std::pair<uint32_t, float>> Hosted::take_param_changes() {
    if (live_.instance) return live_.instance->take_param_changes();
    if (!live_.remote) return {};
    if (!live_.remote->dead()) ask({Asked::Kind::Changes, 0});
    return std::exchange(changes_, {});
}

std::vector<std::pair<uint32_t, std::string>> Hosted::params() {
    if (live_.instance) {
        std::vector<std::pair<uint32_t, std::string>> out;
        // The instance lists name before number; callers get number before name.
        for (auto& [name, number] : live_.instance->params()) out.emplace_back(number, std::move(name));
        return out;
    }
    if (!live_.remote) return {};
    // The list does not change while the plugin runs: asked again once a second.
    if (!live_.remote->dead() && (!list_ || now_ < list_->first || now_ - list_->first >= std::chrono::seconds(1)))
        ask({Asked::Kind::List, 0});
    // Empty until the first answer is filed; after that the last list stays readable while a newer
    // one is on its way.
    return list_ ? list_->second : std::vector<std::pair<uint32_t, std::string>>{};
}

std::string Hosted::param_name(uint32_t number) {
    if (live_.instance) return live_.instance->param_name(number);
    if (live_.remote) return live_.remote->param_name(number);
    return {};
}

// A new entry is dated PARAM_FRESH back, so its first reader asks the host instead of taking the
// default value for a reading.
Hosted::Param& Hosted::param(uint32_t number) {
    auto [it, made] = params_.try_emplace(number);
    if (made) it->second.at = now_ - PARAM_FRESH;
    return it->second;
}

// For a remote plugin this is the last known value, which may be a little old; a question goes out
// when it is no longer fresh.
float Hosted::param_value(uint32_t number) {
    if (live_.instance) return live_.instance->backend().param_value(number);
    if (!live_.remote) return 0.0f;
    Param& p = param(number);
    // ask() looks up the same entry again, which already exists, so p stays valid across the call.
    if (!live_.remote->dead() && !fresh(p.at)) ask({Asked::Kind::Value, number});
    return p.value;
}

std::string Hosted::param_text(uint32_t number) {
    if (live_.instance) return live_.instance->param_text(number);
    if (!live_.remote) return {};
    Param& p = param(number);
    // The value is asked with the text, so that both are as old.
    if (!live_.remote->dead() && (!p.text || !fresh(p.at))) {
        ask({Asked::Kind::Text, number});
        // Asking for the value dates the entry, asking for the text does not. With the text alone,
        // a stale entry would be asked for again after each answer.
        ask({Asked::Kind::Value, number});
    }
    // Empty until the text has arrived, also for a moment after set_param() has dropped the old
    // one.
    return p.text.value_or(std::string());
}

// Posts a question to the host and returns; take_answers() files the reply. Needs a remote plugin.
void Hosted::ask(Asked what) {
    // One open question of a kind and number is enough: param_value(5) called on ten frames before
    // the answer comes sends a single ParamValue.
    for (const auto& [id, a] : asked_)
        if (a.kind == what.kind && a.number == what.number) return;
    std::optional<uint32_t> id;
    switch (what.kind) {
        case Asked::Kind::List:
            id = live_.remote->ask(req::ParamList{});
            // Dated at the asking, so an unanswered question is not put again on each call; the
            // old list is kept meanwhile.
            if (list_)
                list_->first = now_;
            else
                list_ = std::pair{now_, std::vector<std::pair<uint32_t, std::string>>{}};
            break;
        case Asked::Kind::Value:
            id = live_.remote->ask(req::ParamValue{what.number});
            param(what.number).at = now_;
            break;
        case Asked::Kind::Text:
            id = live_.remote->ask(req::ParamText{what.number});
            break;
        case Asked::Kind::Changes:
            id = live_.remote->ask(req::TakeParamChanges{});
            break;
        case Asked::Kind::State:
            id = live_.remote->ask(req::GetState{});
            break;
    }
    // Without an id no answer could be matched, so nothing is noted and the question may be put
    // again.
    if (id) asked_[*id] = what;
}

void Hosted::take_answers() {
    RemotePlugin& remote = *live_.remote;
    remote.poll_answers();
    for (ks_plugins::bridge::Answer& answer : remote.take_asked()) {
        const auto it = asked_.find(answer.id);
        // An answer nobody waits for any more: save_state() forgets open state questions,
        // restart() and reopen() forget all of them.
        if (it == asked_.end()) continue;
        const Asked what = it->second;
        // Removed whatever the reply turns out to be: a reply of another type than expected leaves
        // the cache as it is, and the question can be put again.
        asked_.erase(it);
        switch (what.kind) {
            case Asked::Kind::List:
                if (auto* list = std::get_if<rep::Params>(&answer.reply)) list_ = std::pair{now_, std::move(list->params)};
                break;
            case Asked::Kind::Value:
                if (auto* v = std::get_if<rep::Value>(&answer.reply)) param(what.number).value = v->value;
                break;
            case Asked::Kind::Text:
                if (auto* t = std::get_if<rep::Text>(&answer.reply)) param(what.number).text = std::move(t->text);
                break;
            case Asked::Kind::Changes:
                if (auto* changes = std::get_if<rep::ParamChanges>(&answer.reply)) {
                    // What the plugin reports is its value now.
                    for (const auto& [number, value] : changes->changes) {
                        Param& p = params_[number];
                        p.value = value;
                        // The text belonged to the old value; without one, param_text() asks for
                        // it again.
                        p.text.reset();
                        p.at = now_;
                    }
                    changes_.insert(changes_.end(), changes->changes.begin(), changes->changes.end());
                }
                break;
            case Asked::Kind::State:
                if (auto* state = std::get_if<rep::State>(&answer.reply);
                    state && !state->blob.empty()) {
                    // The new copy raises copy_serial_, so state_changed() stays true until a save
                    // takes it. copy_ping_ notes the pings sent by now, for host_changed() to
                    // compare with.
                    remote.keep_state(std::move(state->blob));
                    ++copy_serial_;
                    copy_ping_ = remote.pings_sent();
                }
                break;
        }
    }
}

void Hosted::set_param(uint32_t number, float value) {
    if (live_.instance) {
        live_.instance->set_param(number, value);
        return;
    }
    // A dead host gets nothing, and the cache keeps its last values.
    if (!live_.remote || live_.remote->dead()) return;
    (void)live_.remote->request(req::SetParam{number, value});
    // Written as if just read, so that param_value() gives the new value at once and does not ask
    // for it while it is fresh.
    Param& p = params_[number];
    p.value = value;
    p.text.reset();
    p.at = now_;
}

// Differs from set_param() only in the way to the plugin: a remote one gets it through a call of
// its own instead of a SetParam request. The cache is kept the same way.
void Hosted::set_param_automated(uint32_t number, float value) {
    if (live_.instance) {
        live_.instance->set_param_automated(number, value);
        return;
    }
    if (!live_.remote || live_.remote->dead()) return;
    live_.remote->set_param_automated(number, value);
    Param& p = params_[number];
    p.value = value;
    p.text.reset();
    p.at = now_;
}

// Counted for in-process plugins; a remote one gives 0 here.
int32_t Hosted::failed_blocks() const {
    if (live_.instance) return live_.instance->backend().failed_blocks();
    return 0;
}

// Whether the host reports a change that the last state taken may not hold. Only a pong later than
// that state counts: with copy_ping_ at 7, a change reported with pong 7 may already be in it,
// while one still reported at pong 8 is new. Needs a remote plugin.
bool Hosted::host_changed() const {
    const RemotePlugin& remote = *live_.remote;
    return !remote.dead() && remote.reported_changed() && remote.ponged() > copy_ping_;
}

// For a remote plugin either the copy is newer than the last save (copy_serial_ 4, saved_serial_
// 3) or the host reports a change that has not been copied yet.
bool Hosted::state_changed() {
    if (live_.instance) return live_.instance->state_changed();
    if (!live_.remote) return false;
    return copy_serial_ != saved_serial_ || host_changed();
}

std::expected<std::vector<uint8_t>, std::string> Hosted::save_state() {
    // The plugin's state, or its last good one when it cannot give one now;
    // without either there is nothing, so that no saved state is ever
    // replaced by an empty one.
    if (live_.instance) {
        auto state = live_.instance->save_state();
        if (state.empty()) return std::unexpected(std::string("no state to keep"));
        return state;
    }
    if (live_.remote && !live_.remote->dead() && live_.remote->answering()) {
        auto state = live_.remote->state();
        // A state asked for before is older than this one: its answer is not kept.
        std::erase_if(asked_, [](const auto& a) { return a.second.kind == Asked::Kind::State; });
        // The state just read is newer than the copy, so both marks move up: the copy counts as
        // saved, and only a pong to a later ping can report a change.
        saved_serial_ = copy_serial_;
        copy_ping_ = live_.remote->pings_sent();
        if (state.empty()) return std::unexpected(std::string("no state to keep"));
        return state;
    }
    // The host is dead or silent: the last copy has to do.
    if (live_.remote) return kept_state();
    return std::unexpected(std::string("no plugin"));
}

// The last copy of a remote plugin's state, given without waiting for the host, so it may lack the
// latest changes.
std::expected<std::vector<uint8_t>, std::string> Hosted::kept_state() {
    // This cannot go round in circles: save_state() calls back here only when there is a remote
    // plugin.
    if (!live_.remote) return save_state();
    RemotePlugin& remote = *live_.remote;
    // The copy counts as saved from here on; state_changed() turns true again with a newer copy or
    // a new report from the host.
    saved_serial_ = copy_serial_;
    // What changed since the copy comes with the next answer.
    if (host_changed()) ask({Asked::Kind::State, 0});
    const std::vector<uint8_t>& state = remote.last_state();
    // A crash alone is no error: a dead host's last copy is still given out, and only without one
    // does the save fail.
    if (remote.dead() && state.empty())
        return std::unexpected(ks_core::text::tr("the plugin has crashed"));
    if (state.empty()) return std::unexpected(std::string("no state to keep"));
    return state;
}

std::expected<void, std::string> Hosted::load_state(std::span<const uint8_t> blob) {
    // A new state can change any parameter, so cached values and texts are dropped and asked for
    // again.
    params_.clear();
    if (live_.instance) {
        if (auto loaded = live_.instance->load_state(blob); !loaded)
            return std::unexpected(loaded.error().display());
        return {};
    }
    if (live_.remote) return live_.remote->set_state(blob);
    return {};
}

bool Hosted::has_editor() const {
    if (live_.instance) return live_.instance->backend().has_editor();
    if (live_.remote) return live_.remote->has_editor();
    return false;
}

bool Hosted::editor_open() const {
    if (live_.instance) return live_.instance->editor_open();
    if (live_.remote) return live_.remote->editor_open();
    return false;
}

// Whether the host shows the editor in a window of its own, not embedded. The flag is cleared in
// tick(), so the editor itself is asked as well.
bool Hosted::editor_apart() const { return live_.remote && editor_apart_ && live_.remote->editor_open(); }

// An editor that is already open is not opened twice: a window held here is shown again, and one
// the host shows is left alone.
std::expected<void, std::string> Hosted::open_editor(unsigned long owner) {
    if (live_.instance) {
        auto opened = live_.instance->open_editor(owner);
        if (!opened) return std::unexpected(opened.error().display());
        return {};
    }
    RemotePlugin* remote = live_.remote.get();
    if (!remote) return {};
    if (window_) {
        // Cleared before showing, or the next keep_window() would still see the window as closed
        // and take it down.
        window_->clear_closed();
        window_->show();
        return {};
    }
    if (remote->editor_open()) return {};
    if (not_answering())
        return std::unexpected(ks_core::text::tr("the plugin host is not responding"));
    auto opened = remote->editor(0, owner);
    if (!opened) return std::unexpected(opened.error());
    editor_apart_ = !opened->embedded;
    return {};
}

void Hosted::close_editor() {
    if (live_.instance) {
        close_instance_editor(*live_.instance);
        return;
    }
    if (live_.remote) close_remote_editor(*live_.remote);
    // The window goes even when the host was silent or dead and could not be asked to close its
    // editor.
    window_.reset();
}

// Turns a saved entry back into a ref. A format text other than "native" or "vst2" is read as
// VST3, and without a class text the class id stays unset.
ks_plugins::PluginRef saved_plugin_ref(const std::filesystem::path& path, std::string_view format,
                                       const std::optional<std::string>& class_hex) {
    ks_plugins::PluginRef ref;
    ref.path = path;
    ref.format = format == "native" ? ks_plugins::PluginFormat::Native
                 : format == "vst2" ? ks_plugins::PluginFormat::Vst2
                                    : ks_plugins::PluginFormat::Vst3;
    if (class_hex) ref.class_id = ks_plugins::class_id_from_hex(*class_hex);
    return ref;
}

// The function holds a reference to `file`, which must outlive it and any plugin that keeps it as
// its host check. The path is checked anew on each call.
HostPathSource host_path_source(plughost_file::HostFile& file) {
    return [&file]() -> std::expected<std::filesystem::path, std::string> {
        return file.checked_host_path();
    };
}

std::string no_host_notice() {
    return ks_core::text::tr(
        "The plugin host (kestruneplayer-plughost) couldn't be set up, so plugins run inside the "
        "app for now.");
}

// Opens in a host process when asked to, and in the program when no host can be had. Once there is
// a host, a failure to make or launch the plugin is returned as an error: falling back there would
// load into the program a plugin that has just failed outside it.
std::expected<Hosted, std::string> open_plugin(const OpenRequest& request,
                                               const HostPathSource& host_path,
                                               const std::function<void(std::string)>& notice) {
    // Has to come before the opening below, which needs the opener for the program's own devices.
    install_own_devices();
    const bool device = request.ref.format == ks_plugins::PluginFormat::Native;
    // Both ways out pass through here. The wish is kept as it was asked for, even after a fall
    // back into the program; for a device it is false.
    const auto finish = [&](Hosted hosted) {
        hosted.set_own_process_wish(request.own_process && !device);
        hosted.set_instruments_allowed(request.instrument);
        return hosted;
    };
    if (request.own_process && !device) {
        // Without a source for the path the case is treated like a host that could not be set up.
        auto host = host_path ? host_path()
                              : std::expected<std::filesystem::path, std::string>(
                                    std::unexpected(plughost_file::no_host_text()));
        if (host) {
            auto remote = RemotePlugin::make(*host, request.ref, request.sample_rate, request.instrument);
            if (!remote) return std::unexpected(remote.error());
            if (auto launched = (*remote)->launch(); !launched)
                return std::unexpected(launched.error());
            Hosted hosted(std::move(*remote));
            hosted.set_plugin(request.ref);
            // The same source is kept, so that restart() checks the host again before it starts
            // it.
            hosted.set_host_check(host_path);
            return finish(std::move(hosted));
        }
        log().warn("{}", host.error());
        // Optional: reopen() passes none, and the fall back is then only logged.
        if (notice) notice(no_host_notice());
    }
    // Reached by devices, by requests without a process of their own, and when no host could be
    // had.
    auto instance = ks_plugins::open_in_process(request.ref, request.sample_rate, request.instrument);
    if (!instance) return std::unexpected(instance.error().display());
    return finish(Hosted(std::move(*instance)));
}

}  // namespace kestruneplayer::hosted
