#pragma once
// The UI side of the library's writer: every write the UI wants stored goes
// to the writer thread ("ks-persist") and comes back as an outcome that the
// pump settles on the UI thread. The UI's memory takes a new value at once;
// a write that fails shows a notice and puts the memory back to what the
// library holds.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/channel.hpp"
#include "library/db/persist.hpp"
#include "library/db/track.hpp"

namespace kestruneplayer::writes {

using ks_library::persist::WriteFn;
using WriteError = ks_library::db::LibraryError;

// What a write's outcome does on the UI thread: called once, with the error
// when the write failed (nothing of it was stored then), else null.
using Settle = std::function<void(const WriteError* error)>;

// Where the UI side sends its writes.
class LibraryWriter {
  public:
    virtual ~LibraryWriter() = default;
    // Queues `write` for the writer thread; `settle` runs on the UI thread
    // once it has run. False when no writer takes it (a library kept only
    // for this run): nothing is stored and `settle` never runs.
    virtual bool write(WriteFn write, Settle settle) = 0;
};

// The writes of one kind of value the UI keeps in memory, by key. Memory
// takes each new value when its write is sent; the value last stored is kept
// while writes of the key are on their way, and when the last of them fails
// memory goes back to it. Writes of one key settle in the order sent (one
// writer thread runs them in order).
template <typename Key, typename Value, typename Hash = std::hash<Key>>
class Pending {
  public:
    // A write of `value` for `key` is sent; memory held `before`.
    void sent(const Key& key, const Value& before, Value value) {
        auto [at, fresh] = entries_.try_emplace(key, Entry{before, {}});
        at->second.sent.push_back(std::move(value));
    }
    // The oldest write of `key` has settled (`stored`: it succeeded). The
    // value memory must go back to, when it must: after the last write of
    // the key on its way failed.
    std::optional<Value> settled(const Key& key, bool stored) {
        const auto at = entries_.find(key);
        if (at == entries_.end() || at->second.sent.empty()) return std::nullopt;
        Entry& entry = at->second;
        if (stored) entry.stored = std::move(entry.sent.front());
        entry.sent.pop_front();
        if (!entry.sent.empty()) return std::nullopt;
        std::optional<Value> back;
        if (!stored) back = std::move(entry.stored);
        entries_.erase(at);
        return back;
    }
    // Whether writes of `key` are on their way.
    bool on_the_way(const Key& key) const { return entries_.contains(key); }
    bool empty() const { return entries_.empty(); }

  private:
    struct Entry {
        Value stored;
        std::deque<Value> sent;
    };
    std::unordered_map<Key, Entry, Hash> entries_;
};

// The rating, intensity and whether they still wait to be written into the
// file, as the loaded track holds them.
struct MarksValue {
    std::optional<std::uint8_t> rating;
    std::optional<std::int8_t> intensity;
    bool dirty = false;
    bool operator==(const MarksValue&) const = default;
};

// A tag field of a track.
struct FieldKey {
    std::int64_t track = 0;
    ks_library::meta::TagField field{};
    bool operator==(const FieldKey&) const = default;
};
struct FieldKeyHash {
    std::size_t operator()(const FieldKey& k) const noexcept {
        return std::hash<std::int64_t>()(k.track) * 31 + static_cast<std::size_t>(k.field);
    }
};

// The values of loaded tracks whose writes are on their way, by kind. The
// playlist side, the tag writer's results and the marks share them, so that
// a track's value goes back only after its last write.
struct TrackWrites {
    Pending<std::int64_t, std::uint8_t> meta_state;
    Pending<std::int64_t, ks_library::TagState> tag_state;
    Pending<std::int64_t, MarksValue> marks;
    Pending<FieldKey, std::string, FieldKeyHash> fields;
    Pending<std::int64_t, std::optional<ks_library::TimeSig>> time_sig;
};

// The application's writer: numbers each write, sends it through `send`
// (to the persistence writer) and keeps its settle until its outcome comes
// back on the channel whose sender it hands to the writer.
class WriteQueue final : public LibraryWriter {
  public:
    using Send = std::function<bool(ks_library::persist::PersistMsg)>;
    explicit WriteQueue(Send send);

    bool write(WriteFn write, Settle settle) override;

    // The sender the writer thread reports outcomes on.
    ks_core::Sender<ks_library::persist::WriteOutcome> outcome_sender() const { return sender_; }
    // Runs the settle of every outcome waiting, in order; the number run.
    std::size_t settle_outcomes();
    // Writes sent whose outcome has not been settled.
    std::size_t waiting() const { return settles_.size(); }

  private:
    Send send_;
    std::uint64_t next_ticket_ = 1;
    std::unordered_map<std::uint64_t, Settle> settles_;
    ks_core::Sender<ks_library::persist::WriteOutcome> sender_;
    ks_core::Receiver<ks_library::persist::WriteOutcome> outcomes_;
};

}  // namespace kestruneplayer::writes
