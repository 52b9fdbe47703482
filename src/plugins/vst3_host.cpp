/*
 * Implements the host-side objects as plain functions gathered into per-interface function tables.
 * A plugin calls through a table and passes the object back as an untyped self pointer, which each
 * function that needs its object casts to the concrete class. Constructors at the end install the
 * matching table, and a shared set of templates supplies interface queries and reference counting.
 * Edits enter through the component handler and are collected with take_list, while streams,
 * attribute lists and message ids guard their contents with a mutex per object. Parameter changes
 * and event lists use fixed capacities and no lock.
 */
#include "plugins/vst3_host.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

namespace ks_plugins::vst3 {

using namespace abi;

namespace {

// ----------------------------------------------------------- host application

tresult host_get_name(void*, TChar* name) {
    // The text is ASCII, so widening each char gives the right UTF-16 unit. The caller's buffer
    // must hold 15 units: 14 letters and the terminating zero.
    if (name == nullptr) return kInvalidArgument;
    const char* text = "KestrunePlayer";
    std::size_t i = 0;
    for (; text[i] != 0; ++i) name[i] = static_cast<TChar>(text[i]);
    name[i] = 0;
    return kResultOk;
}

// Makes an object only when class id and interface id name the same supported type. The new object
// starts with a count of 1, which belongs to the caller; for any other pair obj is left null.
tresult host_create_instance(void*, const uint8_t* cid, const uint8_t* iid, void** obj) {
    if (cid == nullptr || iid == nullptr || obj == nullptr) return kInvalidArgument;
    *obj = nullptr;
    if (same_uid(cid, IID_IAttributeList) && same_uid(iid, IID_IAttributeList)) {
        *obj = AttributeList::create();
        return kResultOk;
    }
    if (same_uid(cid, IID_IMessage) && same_uid(iid, IID_IMessage)) {
        *obj = Message::create();
        return kResultOk;
    }
    return kNoInterface;
}

// ---------------------------------------------------------- component handler

tresult handler_begin(void*, ParamID) {
    return kResultOk;
}
tresult handler_end(void*, ParamID) {
    return kResultOk;
}
// Records one edit twice: in the ring, and in the list that take_list empties. The list is only
// tried, never waited for, so a concurrent take_list can't block this call. When the lock is taken
// or the list already holds EDIT_LIST entries, the edit goes to the ring alone.
tresult handler_perform(void* self, ParamID id, ParamValue value) {
    auto* h = static_cast<ComponentHandler*>(self);
    (void)h->ring.push(id, value);
    std::unique_lock hold(h->list_lock, std::try_to_lock);
    // The size check keeps emplace_back within the capacity reserved beforehand, so it does not
    // allocate here.
    if (hold.owns_lock() && h->list.size() < EDIT_LIST) h->list.emplace_back(id, value);
    if (hold.owns_lock()) hold.unlock();
    // Raised after the edit is stored and the lock given up, so a thread that sees the flag
    // doesn't find list_lock still held by this call.
    h->changed.store(true);
    return kResultOk;
}
tresult handler_restart(void* self, int32_t flags) {
    auto* h = static_cast<ComponentHandler*>(self);
    // Flags accumulate until someone clears them: a request with 1 followed by one with 4 leaves
    // 5, so neither is lost.
    h->restart_flags.fetch_or(flags);
    h->changed.store(true);
    return kResultOk;
}

// ------------------------------------------------------------ value queues

ParamID queue_id(void* self) {
    return static_cast<ParamValueQueue*>(self)->id;
}
int32_t queue_count(void* self) {
    return static_cast<int32_t>(static_cast<ParamValueQueue*>(self)->count);
}
tresult queue_get(void* self, int32_t index, int32_t* offset, ParamValue* value) {
    auto* q = static_cast<ParamValueQueue*>(self);
    if (index < 0 || static_cast<std::size_t>(index) >= q->count) return kResultFalse;
    if (offset != nullptr) *offset = q->points[static_cast<std::size_t>(index)].first;
    if (value != nullptr) *value = q->points[static_cast<std::size_t>(index)].second;
    return kResultOk;
}
// Appends a point, or overwrites the last one when it has the same offset. With points (0, 0.2)
// and (32, 0.5), adding (32, 0.7) keeps the count at 2 and reports index 1. This test comes before
// the capacity check, so a full queue still accepts a new value for its last offset.
tresult queue_add(void* self, int32_t offset, ParamValue value, int32_t* index) {
    auto* q = static_cast<ParamValueQueue*>(self);
    if (q->count > 0 && q->points[q->count - 1].first == offset) {
        q->points[q->count - 1].second = value;
        if (index != nullptr) *index = static_cast<int32_t>(q->count - 1);
        return kResultOk;
    }
    if (q->count >= POINTS) return kResultFalse;
    q->points[q->count] = {offset, value};
    if (index != nullptr) *index = static_cast<int32_t>(q->count);
    ++q->count;
    return kResultOk;
}

int32_t changes_count(void* self) {
    return static_cast<int32_t>(static_cast<ParameterChanges*>(self)->used);
}
IParamValueQueue* changes_get(void* self, int32_t index) {
    auto* c = static_cast<ParameterChanges*>(self);
    if (index < 0 || static_cast<std::size_t>(index) >= c->used) return nullptr;
    return as_iface(&c->queues[static_cast<std::size_t>(index)]);
}
// Hands out the existing queue of a parameter or takes the next one from the pool; null means no
// id was given or all QUEUES entries are in use. The queue stays part of the ParameterChanges
// object.
IParamValueQueue* changes_add(void* self, const ParamID* id, int32_t* index) {
    if (id == nullptr) return nullptr;
    auto* q = static_cast<ParameterChanges*>(self)->queue_for(*id, index);
    return q != nullptr ? as_iface(q) : nullptr;
}

// ------------------------------------------------------------- event lists

int32_t events_count(void* self) {
    return static_cast<int32_t>(static_cast<EventList*>(self)->count);
}
tresult events_get(void* self, int32_t index, Event* e) {
    auto* l = static_cast<EventList*>(self);
    if (e == nullptr || index < 0 || static_cast<std::size_t>(index) >= l->count)
        return kInvalidArgument;
    *e = l->events[static_cast<std::size_t>(index)];
    return kResultOk;
}
tresult events_add(void* self, Event* e) {
    auto* l = static_cast<EventList*>(self);
    if (e == nullptr) return kInvalidArgument;
    // The vector is sized to its capacity at construction, so size() is the limit and count the
    // number of events in use. Adding never allocates; a full list refuses the event.
    if (l->count >= l->events.size()) return kResultFalse;
    l->events[l->count++] = *e;
    return kResultOk;
}

// ---------------------------------------------------------------- streams

tresult stream_read(void* self, void* buffer, int32_t n, int32_t* read) {
    auto* s = static_cast<MemoryStream*>(self);
    std::lock_guard hold(s->lock);
    const uint64_t size = s->bytes.size();
    // A seek may leave the position beyond the end; treating that as zero bytes left avoids an
    // unsigned wrap in the subtraction.
    const uint64_t left = s->position < size ? size - s->position : 0;
    // A negative n counts as 0, and a short read still succeeds: asking for 100 bytes at position
    // 4 of a 10-byte stream copies 6 and reports 6.
    const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(std::max(n, 0)), left);
    if (buffer != nullptr && count > 0) std::memcpy(buffer, s->bytes.data() + s->position, count);
    s->position += count;
    if (read != nullptr) *read = static_cast<int32_t>(count);
    return kResultOk;
}
tresult stream_write(void* self, void* buffer, int32_t n, int32_t* written) {
    auto* s = static_cast<MemoryStream*>(self);
    if (buffer == nullptr || n < 0) return kInvalidArgument;
    std::lock_guard hold(s->lock);
    const uint64_t end = s->position + static_cast<uint64_t>(n);
    // Writing after a seek past the end fills the gap with zeros. Writing inside the existing
    // bytes overwrites them and never shortens the stream.
    if (end > s->bytes.size()) s->bytes.resize(end, 0);
    if (n > 0) std::memcpy(s->bytes.data() + s->position, buffer, static_cast<std::size_t>(n));
    s->position = end;
    if (written != nullptr) *written = n;
    return kResultOk;
}
tresult stream_seek(void* self, int64_t pos, int32_t mode, int64_t* result) {
    auto* s = static_cast<MemoryStream*>(self);
    std::lock_guard hold(s->lock);
    int64_t base;
    switch (mode) {
        case kIBSeekSet:
            base = 0;
            break;
        case kIBSeekCur:
            base = static_cast<int64_t>(s->position);
            break;
        case kIBSeekEnd:
            base = static_cast<int64_t>(s->bytes.size());
            break;
        default:
            return kInvalidArgument;
    }
    int64_t target;
    // Saturates instead of overflowing, since signed overflow would be undefined.
    if (__builtin_add_overflow(base, pos, &target)) target = pos < 0 ? 0 : INT64_MAX;
    // A target before the start becomes 0: from position 10, a relative seek of -20 gives -10 and
    // lands at 0. There is no upper clamp to the stream's size.
    s->position = static_cast<uint64_t>(std::max<int64_t>(target, 0));
    if (result != nullptr) *result = static_cast<int64_t>(s->position);
    return kResultOk;
}
tresult stream_tell(void* self, int64_t* pos) {
    auto* s = static_cast<MemoryStream*>(self);
    if (pos == nullptr) return kInvalidArgument;
    std::lock_guard hold(s->lock);
    *pos = static_cast<int64_t>(s->position);
    return kResultOk;
}

// -------------------------------------------------------- attribute lists

constexpr std::size_t MAX_STRING_UNITS = 1'048'576;

// Stores a value under its id, replacing an earlier one even if it had another type. After a float
// is set over an integer, reading that id as an integer gives kResultFalse.
template <typename T>
tresult attr_set(void* self, const char* id, T value) {
    if (id == nullptr) return kInvalidArgument;
    auto* a = static_cast<AttributeList*>(self);
    std::lock_guard hold(a->lock);
    a->values.insert_or_assign(std::string(id), AttributeList::Value(std::move(value)));
    return kResultOk;
}
template <typename T>
tresult attr_get(void* self, const char* id, T* out) {
    if (id == nullptr || out == nullptr) return kResultFalse;
    auto* a = static_cast<AttributeList*>(self);
    std::lock_guard hold(a->lock);
    // The map's transparent comparator lets a string_view be looked up without building a
    // std::string.
    const auto it = a->values.find(std::string_view(id));
    if (it == a->values.end()) return kResultFalse;
    // get_if yields null when the variant holds another type, so values are never converted
    // between types.
    const T* v = std::get_if<T>(&it->second);
    if (v == nullptr) return kResultFalse;
    *out = *v;
    return kResultOk;
}
tresult attr_set_int(void* self, const char* id, int64_t v) {
    return attr_set<int64_t>(self, id, v);
}
tresult attr_get_int(void* self, const char* id, int64_t* v) {
    return attr_get<int64_t>(self, id, v);
}
tresult attr_set_float(void* self, const char* id, double v) {
    return attr_set<double>(self, id, v);
}
tresult attr_get_float(void* self, const char* id, double* v) {
    return attr_get<double>(self, id, v);
}
// Copies the text up to its zero or MAX_STRING_UNITS units, whichever comes first; longer text is
// cut there.
tresult attr_set_string(void* self, const char* id, const TChar* text) {
    if (id == nullptr || text == nullptr) return kInvalidArgument;
    std::size_t n = 0;
    while (n < MAX_STRING_UNITS && text[n] != 0) ++n;
    return attr_set<std::u16string>(self, id, std::u16string(text, n));
}
// Copies as much of the string as fits and always terminates it on success. Truncation isn't
// reported: the result is still kResultOk. A missing id or a value of another type is answered
// before the buffer is looked at.
tresult attr_get_string(void* self, const char* id, TChar* buffer, uint32_t size_bytes) {
    if (id == nullptr) return kInvalidArgument;
    auto* a = static_cast<AttributeList*>(self);
    std::lock_guard hold(a->lock);
    const auto it = a->values.find(std::string_view(id));
    if (it == a->values.end()) return kResultFalse;
    const auto* s = std::get_if<std::u16string>(&it->second);
    if (s == nullptr) return kResultFalse;
    if (buffer == nullptr) return kInvalidArgument;
    // A buffer without room for the terminating zero gets nothing.
    if (size_bytes < 2) return kInvalidArgument;
    // The size is in bytes while units take two, and one unit is kept for the zero: 10 bytes give
    // room for 4, so "Volume" comes back as "Volu".
    const std::size_t room = size_bytes / 2 - 1;
    const std::size_t n = std::min(room, s->size());
    std::copy_n(s->data(), n, buffer);
    buffer[n] = 0;
    return kResultOk;
}
tresult attr_set_binary(void* self, const char* id, const void* data, uint32_t size) {
    if (id == nullptr) return kInvalidArgument;
    // Null data or a zero size stores an empty blob, so the id still exists afterwards.
    std::vector<uint8_t> bytes;
    if (data != nullptr && size > 0) {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.assign(p, p + size);
    }
    return attr_set<std::vector<uint8_t>>(self, id, std::move(bytes));
}
// Lends a pointer into the stored vector instead of copying. It stays valid only until the same id
// is set again or the list is destroyed; the lock covers the lookup, not the caller's later use.
tresult attr_get_binary(void* self, const char* id, const void** data, uint32_t* size) {
    if (id == nullptr) return kInvalidArgument;
    auto* a = static_cast<AttributeList*>(self);
    std::lock_guard hold(a->lock);
    const auto it = a->values.find(std::string_view(id));
    if (it == a->values.end()) return kResultFalse;
    const auto* b = std::get_if<std::vector<uint8_t>>(&it->second);
    if (b == nullptr) return kResultFalse;
    if (data == nullptr || size == nullptr) return kInvalidArgument;
    *data = b->data();
    *size = static_cast<uint32_t>(b->size());
    return kResultOk;
}

// ---------------------------------------------------------------- messages

FIDString message_get_id(void* self) {
    auto* m = static_cast<Message*>(self);
    std::lock_guard hold(m->lock);
    return m->id ? m->id->c_str() : nullptr;
}
void message_set_id(void* self, FIDString id) {
    auto* m = static_cast<Message*>(self);
    std::lock_guard hold(m->lock);
    if (id == nullptr)
        m->id.reset();
    else
        m->id = std::string(id);
}
// Returns the message's own list without adding a reference. A caller that wants it to outlive the
// message must add one itself.
IAttributeList* message_attributes(void* self) {
    return as_iface(static_cast<Message*>(self)->attributes);
}

}  // namespace

// The tables, one per class, and each class's own interface.
namespace {
// The general template has no body, so a class used in unknown_of without a specialization fails
// to link. The specializations must stand before the tables that instantiate query_of.
template <typename T>
const Uid& iid_of();
template <>
const Uid& iid_of<HostApplication>() {
    return IID_IHostApplication;
}
template <>
const Uid& iid_of<ComponentHandler>() {
    return IID_IComponentHandler;
}
template <>
const Uid& iid_of<ParamValueQueue>() {
    return IID_IParamValueQueue;
}
template <>
const Uid& iid_of<ParameterChanges>() {
    return IID_IParameterChanges;
}
template <>
const Uid& iid_of<EventList>() {
    return IID_IEventList;
}
template <>
const Uid& iid_of<MemoryStream>() {
    return IID_IBStream;
}
template <>
const Uid& iid_of<AttributeList>() {
    return IID_IAttributeList;
}
template <>
const Uid& iid_of<Message>() {
    return IID_IMessage;
}

// Answers for the base interface and the class's own one, adding a reference for the caller.
// Returning self unchanged works because the table pointer is the object's first member; a virtual
// function in a host class could put another pointer in front of it and break this.
template <typename T>
tresult query_of(void* self, const uint8_t* iid, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    if (same_uid(iid, IID_FUnknown) || same_uid(iid, iid_of<T>())) {
        static_cast<T*>(self)->refs.fetch_add(1);
        *obj = self;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}
template <typename T>
uint32_t add_of(void* self) {
    return static_cast<T*>(self)->refs.fetch_add(1) + 1;
}
// fetch_sub returns the count before the subtraction, so a count of 1 gives 0 and deletes the
// object. The delete must go through the concrete type T, because HostObject has no virtual
// destructor and Message has cleanup of its own to run.
template <typename T>
uint32_t release_of(void* self) {
    auto* t = static_cast<T*>(self);
    const uint32_t left = t->refs.fetch_sub(1) - 1;
    if (left == 0) delete t;
    return left;
}
template <typename T>
constexpr FUnknownVtbl unknown_of() {
    return FUnknownVtbl{&query_of<T>, &add_of<T>, &release_of<T>};
}
// Release for queues that are array elements of a ParameterChanges and so must never be deleted on
// their own. The count stops at 1: from 3 it stores and returns 2, while at 1 it changes nothing
// and returns 1.
uint32_t pooled_release(void* self) {
    auto* q = static_cast<ParamValueQueue*>(self);
    uint32_t now = q->refs.load();
    // A failed exchange reloads now with the current count, so each retry checks again that it is
    // above 1.
    while (now > 1 && !q->refs.compare_exchange_weak(now, now - 1)) {
    }
    return now > 1 ? now - 1 : 1;
}

const IHostApplicationVtbl HOST_APP_VTBL{unknown_of<HostApplication>(), &host_get_name,
                                         &host_create_instance};
const IComponentHandlerVtbl HANDLER_VTBL{unknown_of<ComponentHandler>(), &handler_begin,
                                         &handler_perform, &handler_end, &handler_restart};
// Uses pooled_release where the other tables use release_of, since deleting an element of the pool
// would corrupt its owner.
const IParamValueQueueVtbl QUEUE_VTBL{
    FUnknownVtbl{&query_of<ParamValueQueue>, &add_of<ParamValueQueue>, &pooled_release}, &queue_id,
    &queue_count, &queue_get, &queue_add};
const IParameterChangesVtbl CHANGES_VTBL{unknown_of<ParameterChanges>(), &changes_count,
                                         &changes_get, &changes_add};
const IEventListVtbl EVENTS_VTBL{unknown_of<EventList>(), &events_count, &events_get, &events_add};
const IBStreamVtbl STREAM_VTBL{unknown_of<MemoryStream>(), &stream_read, &stream_write,
                               &stream_seek, &stream_tell};
const IAttributeListVtbl ATTR_VTBL{unknown_of<AttributeList>(),
                                   &attr_set_int,
                                   &attr_get_int,
                                   &attr_set_float,
                                   &attr_get_float,
                                   &attr_set_string,
                                   &attr_get_string,
                                   &attr_set_binary,
                                   &attr_get_binary};
const IMessageVtbl MESSAGE_VTBL{unknown_of<Message>(), &message_get_id, &message_set_id,
                                &message_attributes};
}  // namespace

// ------------------------------------------------------------------ rings

// ---------------------------------------------------------------- objects

HostApplication::HostApplication() : HostObject(&HOST_APP_VTBL) {}

ComponentHandler::ComponentHandler() : HostObject(&HANDLER_VTBL) {
    // handler_perform relies on this reservation to append without allocating.
    list.reserve(EDIT_LIST);
}

// Swaps the whole list out under the lock, so each listed edit is returned exactly once. The swap
// leaves the list without storage, hence the new reservation before the lock is released.
std::vector<std::pair<uint32_t, double>> ComponentHandler::take_list() {
    std::lock_guard hold(list_lock);
    std::vector<std::pair<uint32_t, double>> out;
    out.swap(list);
    list.reserve(EDIT_LIST);
    return out;
}

ParamValueQueue::ParamValueQueue() : HostObject(&QUEUE_VTBL) {}

ParameterChanges::ParameterChanges() : HostObject(&CHANGES_VTBL) {}

// Searches the used entries first, so a parameter has one queue at most. The search is linear,
// bounded by QUEUES.
ParamValueQueue* ParameterChanges::queue_for(uint32_t id, int32_t* index) noexcept {
    for (std::size_t i = 0; i < used; ++i)
        if (queues[i].id == id) {
            if (index != nullptr) *index = static_cast<int32_t>(i);
            return &queues[i];
        }
    if (used >= QUEUES) return nullptr;
    ParamValueQueue& q = queues[used];
    q.id = id;
    // Resetting the count is enough to make the queue empty, whatever its points still contain,
    // because readers check against count.
    q.count = 0;
    if (index != nullptr) *index = static_cast<int32_t>(used);
    ++used;
    return &q;
}

// Creates all event slots up front; count, still 0, tells how many are filled.
EventList::EventList(std::size_t capacity) : HostObject(&EVENTS_VTBL), events(capacity) {}

MemoryStream::MemoryStream() : HostObject(&STREAM_VTBL) {}

// Starts at position 0, ready to be read, with its own copy of the data. The caller owns the one
// reference.
MemoryStream* MemoryStream::holding(std::span<const uint8_t> data) {
    auto* s = new MemoryStream();
    s->bytes.assign(data.begin(), data.end());
    return s;
}

std::vector<uint8_t> MemoryStream::copy_out() const {
    std::lock_guard hold(lock);
    return bytes;
}

// Reads and writes share one position, so after writing, a reader needs this to start from the
// first byte.
void MemoryStream::rewind() {
    std::lock_guard hold(lock);
    position = 0;
}

AttributeList::AttributeList() : HostObject(&ATTR_VTBL) {}

Message::Message() : HostObject(&MESSAGE_VTBL), attributes(AttributeList::create()) {}
Message::~Message() {
    // Gives up only the message's own reference; the list lives on if a plugin has added another.
    release_object(attributes);
}

}  // namespace ks_plugins::vst3
