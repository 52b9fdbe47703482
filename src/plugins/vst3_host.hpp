#pragma once
// The objects a VST3 host hands to its plugins: the host application, the
// component handler that receives the controller's edits, the parameter
// changes with their value queues and the event lists of a process call, the
// memory stream of plugin states, and the message and attribute list that
// component and controller exchange. Each is reference-counted through its
// FUnknown count and answers only FUnknown and its own interface.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "plugins/edit_ring.hpp"
#include "plugins/instance.hpp"
#include "plugins/vst3_abi.hpp"

namespace ks_plugins::vst3 {

using ks_plugins::EditRing;

inline constexpr std::size_t EDIT_RING = 4096;
inline constexpr std::size_t OUTPUT_RING = 1024;
inline constexpr std::size_t EDIT_LIST = 256;
inline constexpr std::size_t QUEUES = 64;
inline constexpr std::size_t POINTS = 16;
inline constexpr std::size_t EVENTS = 512;

// The base every host object starts with: its table and its count.
template <typename Vtbl>
struct HostObject {
    const Vtbl* vtbl;
    std::atomic<uint32_t> refs{1};
    explicit HostObject(const Vtbl* table) : vtbl(table) {}
};

class HostApplication : public HostObject<abi::IHostApplicationVtbl> {
  public:
    HostApplication();
    static HostApplication* create() { return new HostApplication(); }
};

class ComponentHandler : public HostObject<abi::IComponentHandlerVtbl> {
  public:
    ComponentHandler();
    static ComponentHandler* create() { return new ComponentHandler(); }

    EditRing ring{EDIT_RING};
    std::mutex list_lock;
    std::vector<std::pair<uint32_t, double>> list;  // at most EDIT_LIST
    std::atomic<int32_t> restart_flags{0};
    std::atomic<bool> changed{false};

    // The edit list, emptied.
    std::vector<std::pair<uint32_t, double>> take_list();
};

class ParamValueQueue : public HostObject<abi::IParamValueQueueVtbl> {
  public:
    ParamValueQueue();
    uint32_t id = 0;
    std::array<std::pair<int32_t, double>, POINTS> points{};
    std::size_t count = 0;
};

class ParameterChanges : public HostObject<abi::IParameterChangesVtbl> {
  public:
    ParameterChanges();
    static ParameterChanges* create() { return new ParameterChanges(); }
    std::array<ParamValueQueue, QUEUES> queues;
    std::size_t used = 0;
    // The queue of `id` (a new one from the pool when needed), or null when all are taken.
    ParamValueQueue* queue_for(uint32_t id, int32_t* index) noexcept;
};

class EventList : public HostObject<abi::IEventListVtbl> {
  public:
    explicit EventList(std::size_t capacity);
    static EventList* create(std::size_t capacity) { return new EventList(capacity); }
    std::vector<abi::Event> events;
    std::size_t count = 0;
};

class MemoryStream : public HostObject<abi::IBStreamVtbl> {
  public:
    MemoryStream();
    static MemoryStream* create() { return new MemoryStream(); }
    static MemoryStream* holding(std::span<const uint8_t> bytes);
    std::vector<uint8_t> copy_out() const;
    void rewind();

    mutable std::mutex lock;
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
};

class AttributeList : public HostObject<abi::IAttributeListVtbl> {
  public:
    AttributeList();
    static AttributeList* create() { return new AttributeList(); }
    using Value = std::variant<int64_t, double, std::u16string, std::vector<uint8_t>>;
    std::mutex lock;
    std::map<std::string, Value, std::less<>> values;
};

class Message : public HostObject<abi::IMessageVtbl> {
  public:
    Message();
    ~Message();
    static Message* create() { return new Message(); }
    std::mutex lock;
    std::optional<std::string> id;
    AttributeList* attributes;
};

// Drops the caller's reference to any host object or plugin interface.
template <typename T>
void release_object(T* p) {
    if (p != nullptr) reinterpret_cast<const abi::FUnknownVtbl*>(p->vtbl)->release(p);
}

// The host objects as the plugin sees them.
template <typename Vtbl>
abi::Iface<Vtbl>* as_iface(HostObject<Vtbl>* p) {
    return reinterpret_cast<abi::Iface<Vtbl>*>(p);
}

}  // namespace ks_plugins::vst3
