/*
 * Calls the objects the host hands to VST3 plugins through their function tables, the way a plugin
 * would. Each create() starts with one reference that belongs to the test, a successful
 * queryInterface adds one, and the test gives its own back with release_object at the end. Most
 * tests fill an object, read it back and then push it past a limit or pass bad arguments to pin
 * the result code. Where the interface can't show an effect, they look at the host's side of the
 * object, such as its reference count or its ring.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "plugins/vst3_abi.hpp"
#include "plugins/vst3_host.hpp"

namespace {

using namespace ks_plugins::vst3;
using namespace ks_plugins::vst3::abi;

// The interface ids in the byte order Linux plugins compare them in.
static_assert(IID_FUnknown.bytes[0] == 0x00 && IID_FUnknown.bytes[8] == 0xC0);
static_assert(IID_IAudioProcessor == make_uid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D));
// The first bytes and the last one are checked singly, so swapped bytes within a word would fail
// here at compile time.
static_assert(IID_IBStream.bytes[0] == 0xC3 && IID_IBStream.bytes[1] == 0xBF &&
              IID_IBStream.bytes[15] == 0x9B);
// A plugin calls by position in the table, counted from 0. The three functions of FUnknown come
// first, so an interface's own begin at slot 3, as getName shows. An entry added, dropped or moved
// would send calls to the wrong function.
static_assert(KS_VST3_SLOT(IComponentVtbl, setState) == 12);
static_assert(KS_VST3_SLOT(IEditControllerVtbl, setParamNormalized) == 15);
static_assert(KS_VST3_SLOT(IAudioProcessorVtbl, canProcessSampleSize) == 5);
static_assert(KS_VST3_SLOT(IPlugViewVtbl, removed) == 5);
static_assert(KS_VST3_SLOT(IHostApplicationVtbl, getName) == 3);

// Reads the count directly, because asking through addRef or release would change it.
template <typename T>
uint32_t refs_of(T* object) {
    return object->refs.load();
}

TEST(Vst3HostObjects, EachObjectAnswersFUnknownAndItsOwnInterfaceOnly) {
    HostApplication* app = HostApplication::create();
    MemoryStream* stream = MemoryStream::create();
    auto* app_if = as_iface(app);
    void* obj = nullptr;
    EXPECT_EQ(app_if->vtbl->unknown.queryInterface(app_if, IID_FUnknown.bytes, &obj), kResultOk);
    // The interface pointer is the address of the object itself, so both queries lead to the same
    // place.
    EXPECT_EQ(obj, app);
    EXPECT_EQ(refs_of(app), 2u);
    EXPECT_EQ(app_if->vtbl->unknown.queryInterface(app_if, IID_IHostApplication.bytes, &obj),
              kResultOk);
    EXPECT_EQ(refs_of(app), 3u);
    // A refused query clears the pointer and takes no reference. The releases that follow prove
    // it, going from 3 to 2 and then 1.
    EXPECT_EQ(app_if->vtbl->unknown.queryInterface(app_if, IID_IBStream.bytes, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(app_if->vtbl->unknown.release(app_if), 2u);
    EXPECT_EQ(app_if->vtbl->unknown.release(app_if), 1u);
    auto* s = as_iface(stream);
    EXPECT_EQ(s->vtbl->unknown.queryInterface(s, IID_IBStream.bytes, &obj), kResultOk);
    EXPECT_EQ(s->vtbl->unknown.queryInterface(s, IID_IHostApplication.bytes, &obj), kNoInterface);
    EXPECT_EQ(s->vtbl->unknown.release(s), 1u);
    release_object(stream);
    release_object(app);
}

TEST(Vst3HostObjects, TheHostIsNamedAndMakesMessagesAndAttributeLists) {
    HostApplication* app = HostApplication::create();
    auto* a = as_iface(app);
    String128 name{};
    EXPECT_EQ(a->vtbl->getName(a, name), kResultOk);
    EXPECT_EQ(std::u16string(name), u"KestrunePlayer");
    // Starts as something other than null, to show that a refusal overwrites the pointer.
    void* obj = reinterpret_cast<void*>(1);
    // The class and the interface must fit: a message can't be asked for as an attribute list.
    EXPECT_EQ(a->vtbl->createInstance(a, IID_IMessage.bytes, IID_IAttributeList.bytes, &obj),
              kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(a->vtbl->createInstance(a, nullptr, IID_IMessage.bytes, &obj), kInvalidArgument);
    ASSERT_EQ(a->vtbl->createInstance(a, IID_IMessage.bytes, IID_IMessage.bytes, &obj), kResultOk);
    auto* m = static_cast<IMessage*>(obj);
    EXPECT_EQ(m->vtbl->getMessageID(m), nullptr);
    m->vtbl->setMessageID(m, "hello");
    EXPECT_STREQ(m->vtbl->getMessageID(m), "hello");
    // The list belongs to the message. Only the message is released below, and the list must not
    // be used after that.
    IAttributeList* attrs = m->vtbl->getAttributes(m);
    ASSERT_NE(attrs, nullptr);
    EXPECT_EQ(attrs->vtbl->setInt(attrs, "n", 42), kResultOk);
    int64_t n = 0;
    EXPECT_EQ(attrs->vtbl->getInt(attrs, "n", &n), kResultOk);
    EXPECT_EQ(n, 42);
    release(m);
    ASSERT_EQ(a->vtbl->createInstance(a, IID_IAttributeList.bytes, IID_IAttributeList.bytes, &obj),
              kResultOk);
    release(static_cast<IAttributeList*>(obj));
    release_object(app);
}

TEST(Vst3HostObjects, AttributeListsKeepEachKindApart) {
    AttributeList* list = AttributeList::create();
    auto* l = as_iface(list);
    EXPECT_EQ(l->vtbl->setInt(l, nullptr, 1), kInvalidArgument);
    EXPECT_EQ(l->vtbl->setFloat(l, "f", 0.5), kResultOk);
    int64_t i = 0;
    // The key exists but holds a float, which counts as not found and is not converted.
    EXPECT_EQ(l->vtbl->getInt(l, "f", &i), kResultFalse);  // another kind
    double f = 0;
    EXPECT_EQ(l->vtbl->getFloat(l, "f", &f), kResultOk);
    EXPECT_EQ(f, 0.5);
    EXPECT_EQ(l->vtbl->getFloat(l, "missing", &f), kResultFalse);
    // A string of 10 units into 8 bytes: 3 units and a zero.
    EXPECT_EQ(l->vtbl->setString(l, "s", u"abcdefghij"), kResultOk);
    // The size is given in bytes, not units. The buffer has room for 8 units, so buf[4] shows that
    // nothing is written beyond the 8 bytes allowed.
    TChar buf[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(l->vtbl->getString(l, "s", buf, 8), kResultOk);
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_EQ(buf[4], u'x');
    EXPECT_EQ(l->vtbl->getString(l, "s", nullptr, 8), kInvalidArgument);
    EXPECT_EQ(l->vtbl->getString(l, "f", buf, 8), kResultFalse);
    EXPECT_EQ(l->vtbl->setString(l, "s", nullptr), kInvalidArgument);
    const uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(l->vtbl->setBinary(l, "b", bytes, 3), kResultOk);
    const void* data = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(l->vtbl->getBinary(l, "b", &data, &size), kResultOk);
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(std::memcmp(data, bytes, 3), 0);
    EXPECT_EQ(l->vtbl->getBinary(l, "b", &data, nullptr), kInvalidArgument);
    // Without data the size of 5 is not believed: the entry is stored empty and reads back with
    // size 0.
    EXPECT_EQ(l->vtbl->setBinary(l, "e", nullptr, 5), kResultOk);
    EXPECT_EQ(l->vtbl->getBinary(l, "e", &data, &size), kResultOk);
    EXPECT_EQ(size, 0u);
    release_object(list);
}

TEST(Vst3HostObjects, TheMemoryStreamSeeksPastItsEndAndReadsWhatIsLeft) {
    MemoryStream* stream = MemoryStream::create();
    auto* s = as_iface(stream);
    uint8_t four[4] = {1, 2, 3, 4};
    int32_t done = 0;
    EXPECT_EQ(s->vtbl->write(s, four, 4, &done), kResultOk);
    EXPECT_EQ(done, 4);
    int64_t at = 0;
    // Seeking alone may go beyond the end: 4 + 10 = 14. Only the write that follows makes the
    // stream longer, to 16 bytes, with ten zeros in the gap.
    EXPECT_EQ(s->vtbl->seek(s, 10, kIBSeekEnd, &at), kResultOk);
    EXPECT_EQ(at, 14);
    uint8_t two[2] = {9, 9};
    EXPECT_EQ(s->vtbl->write(s, two, 2, nullptr), kResultOk);
    EXPECT_EQ(stream->copy_out(),
              (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 9}));
    EXPECT_EQ(s->vtbl->write(s, nullptr, 2, nullptr), kInvalidArgument);
    EXPECT_EQ(s->vtbl->write(s, two, -1, nullptr), kInvalidArgument);
    EXPECT_EQ(s->vtbl->seek(s, 0, 7, nullptr), kInvalidArgument);
    // From 16 this would lead to -84. The position stops at 0, and the call still succeeds.
    EXPECT_EQ(s->vtbl->seek(s, -100, kIBSeekCur, &at), kResultOk);
    EXPECT_EQ(at, 0);
    EXPECT_EQ(s->vtbl->tell(s, nullptr), kInvalidArgument);

    // 100 bytes asked with 40 left: 40 come, the position is the end.
    std::vector<uint8_t> forty(40, 7);
    MemoryStream* other = MemoryStream::holding(forty);
    auto* o = as_iface(other);
    std::vector<uint8_t> buf(100, 0);
    // A short read is not an error, so the caller has to look at the count and not at the result
    // code.
    EXPECT_EQ(o->vtbl->read(o, buf.data(), 100, &done), kResultOk);
    EXPECT_EQ(done, 40);
    EXPECT_EQ(buf[39], 7);
    EXPECT_EQ(buf[40], 0);
    EXPECT_EQ(o->vtbl->tell(o, &at), kResultOk);
    EXPECT_EQ(at, 40);
    // Without a buffer the position still moves.
    o->vtbl->seek(o, 0, kIBSeekSet, nullptr);
    EXPECT_EQ(o->vtbl->read(o, nullptr, 30, &done), kResultOk);
    EXPECT_EQ(done, 30);
    o->vtbl->tell(o, &at);
    EXPECT_EQ(at, 30);
    // A negative length reads nothing and succeeds, whereas the same length in a write is refused.
    EXPECT_EQ(o->vtbl->read(o, buf.data(), -5, &done), kResultOk);
    EXPECT_EQ(done, 0);
    release_object(other);
    release_object(stream);
}

TEST(Vst3HostObjects, ValueQueuesMergeAPointAtOneOffsetAndHoldSixteen) {
    ParameterChanges* changes = ParameterChanges::create();
    auto* c = as_iface(changes);
    int32_t index = -1;
    const ParamID id = 5;
    IParamValueQueue* q = c->vtbl->addParameterData(c, &id, &index);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(index, 0);
    // Asking for a parameter again returns its existing queue, so one parameter never takes up two
    // of the 64.
    EXPECT_EQ(c->vtbl->addParameterData(c, &id, &index), q);
    EXPECT_EQ(q->vtbl->addPoint(q, 3, 0.1, &index), kResultOk);
    // The second point at offset 3 replaces the value of the first, so the count stays at 1.
    EXPECT_EQ(q->vtbl->addPoint(q, 3, 0.2, &index), kResultOk);
    EXPECT_EQ(q->vtbl->getPointCount(q), 1);
    int32_t offset = 0;
    double v = 0;
    EXPECT_EQ(q->vtbl->getPoint(q, 0, &offset, &v), kResultOk);
    EXPECT_EQ(v, 0.2);
    EXPECT_EQ(q->vtbl->getPoint(q, 1, &offset, &v), kResultFalse);
    // Offsets 4 to 18 add 15 points to the one at offset 3, which makes the full 16.
    for (int32_t i = 4; i < 19; ++i) EXPECT_EQ(q->vtbl->addPoint(q, i, 0.5, nullptr), kResultOk);
    EXPECT_EQ(q->vtbl->getPointCount(q), 16);
    EXPECT_EQ(q->vtbl->addPoint(q, 100, 0.5, nullptr), kResultFalse);
    // 64 queues, then none.
    for (ParamID p = 100; p < 163; ++p)
        EXPECT_NE(c->vtbl->addParameterData(c, &p, &index), nullptr);
    // The 63 ids from 100 to 162 join the queue for id 5.
    EXPECT_EQ(c->vtbl->getParameterCount(c), 64);
    const ParamID extra = 999;
    EXPECT_EQ(c->vtbl->addParameterData(c, &extra, &index), nullptr);
    EXPECT_EQ(c->vtbl->getParameterData(c, 64), nullptr);
    release_object(changes);
}

TEST(Vst3HostObjects, EventListsStopWhenFull) {
    EventList* list = EventList::create(2);
    auto* l = as_iface(list);
    Event e{};
    e.type = kNoteOnEvent;
    EXPECT_EQ(l->vtbl->addEvent(l, nullptr), kInvalidArgument);
    EXPECT_EQ(l->vtbl->addEvent(l, &e), kResultOk);
    EXPECT_EQ(l->vtbl->addEvent(l, &e), kResultOk);
    EXPECT_EQ(l->vtbl->addEvent(l, &e), kResultFalse);
    EXPECT_EQ(l->vtbl->getEventCount(l), 2);
    Event out{};
    // With two events held, index 2 is the first one out of range.
    EXPECT_EQ(l->vtbl->getEvent(l, 2, &out), kInvalidArgument);
    EXPECT_EQ(l->vtbl->getEvent(l, 1, nullptr), kInvalidArgument);
    EXPECT_EQ(l->vtbl->getEvent(l, 1, &out), kResultOk);
    release_object(list);
}

TEST(Vst3HostObjects, ThreeHundredEditsFillTheListTo256AndTheRingWithAll) {
    ComponentHandler* handler = ComponentHandler::create();
    auto* h = as_iface(handler);
    for (ParamID i = 0; i < 300; ++i) EXPECT_EQ(h->vtbl->performEdit(h, i, 0.5), kResultOk);
    EXPECT_TRUE(handler->changed.load());
    // The list drops the last 44 of the 300 edits, while the ring keeps them all. The two are
    // filled and emptied independently.
    EXPECT_EQ(handler->take_list().size(), 256u);
    std::size_t in_ring = 0;
    uint32_t id;
    double v;
    while (handler->ring.pop(id, v)) ++in_ring;
    EXPECT_EQ(in_ring, 300u);
    h->vtbl->restartComponent(h, 4);
    h->vtbl->restartComponent(h, 1);
    // Flags from separate calls are gathered until they are read: 4 and 1 make 5.
    EXPECT_EQ(handler->restart_flags.load(), 5);
    // With its list held elsewhere an edit still reaches the ring.
    {
        std::lock_guard hold(handler->list_lock);
        // The edit must come from another thread, since this one holds the lock. If performEdit
        // waited for it, the join would never return; it gives up the list entry and goes on to
        // the ring.
        std::thread other([&] { h->vtbl->performEdit(h, 77, 0.25); });
        other.join();
    }
    EXPECT_TRUE(handler->take_list().empty());
    ASSERT_TRUE(handler->ring.pop(id, v));
    EXPECT_EQ(id, 77u);
    release_object(handler);
}

}  // namespace
