// A small VST3 plugin for the host's tests, built on the program's own
// declarations of the interfaces. Its factory lists an instrument (with a
// controller of its own class, connected through connection points), an
// effect that is its own controller, a second instrument and the
// instrument's controller class. What the classes do when asked is set
// through the kstest_* functions; they count the calls the tests look at.

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "plugins/vst3_abi.hpp"

using namespace ks_plugins::vst3::abi;

namespace {

// Imitates COM-style objects by hand: each object starts with pointers to tables of functions, and
// the functions get back from the interface pointer to the object behind it. The factory creates a
// Plugin, whose kind decides which interfaces it admits to, and a controller creates the View of
// the editor. One map of integers carries the options in and the counters and observed values out,
// so a test sets keys, drives the plugin and reads keys back. Plugins and views are deleted when
// their last reference goes, while the factory is a static object that is never freed.
std::map<std::string, int> g_ints;
int opt(const char* key, int fallback = 0) {
    auto it = g_ints.find(key);
    return it == g_ints.end() ? fallback : it->second;
}
// A key that does not exist yet starts at 0, so its first count gives 1.
void count(const char* key) {
    g_ints[key] += 1;
}

constexpr Uid CID_SYNTH = make_uid(0x4B535459, 0x4E544831, 0x00000000, 0x00000001);
constexpr Uid CID_GAIN = make_uid(0x4B534741, 0x494E0000, 0x00000000, 0x00000002);
constexpr Uid CID_PAD = make_uid(0x4B535041, 0x44000000, 0x00000000, 0x00000003);
constexpr Uid CID_CONTROLLER = make_uid(0x4B534354, 0x524C0000, 0x00000000, 0x00000004);

enum class Kind { Synth, Gain, Controller };

// Points at string literals, so rows can be copied freely and stay valid after the list they came
// from is gone.
struct Param {
    ParamID id;
    const char16_t* title;
    const char16_t* units;
    int32_t flags;
};

// The effect lists 4 + 100 = 104 parameters. Their ids (100, 7, 200, 300, then 1000 to 1099)
// differ from their indices and aren't sorted, so a host that mixes up id and index is noticed.
std::vector<Param> params_of(Kind kind) {
    if (kind == Kind::Gain) {
        std::vector<Param> p = {{100, u"Gain", u"dB", kCanAutomate},
                                {7, u"Secret", u"", kIsHidden},
                                {200, u"Bypass", u"", kIsBypass},
                                {300, u"", u"", kCanAutomate}};
        static const char16_t* names[] = {u"P"};
        // All hundred share the title "P"; controller_get_info writes the numbered one from the
        // id.
        for (ParamID i = 0; i < 100; ++i) p.push_back({1000 + i, names[0], u"", kCanAutomate});
        return p;
    }
    // The instrument and its separate controller both land here, so the two objects agree on id 1.
    return {{1, u"Volume", u"", kCanAutomate}};
}

struct View;

// The four tables the object answers through, at the start of the object.
struct Heads {
    // An interface pointer given to the host is the address of one of these fields, so what it
    // points at is the table pointer the host expects to find first.
    const IComponentVtbl* component_vtbl;
    const IAudioProcessorVtbl* audio_vtbl;
    const IEditControllerVtbl* controller_vtbl;
    const IConnectionPointVtbl* point_vtbl;
};

struct Plugin {
    // Has to stay the first member: from_component casts the pointer straight to Plugin, and the
    // other conversions subtract an offset measured within Heads alone.
    Heads heads;
    std::atomic<uint32_t> refs{1};
    Kind kind = Kind::Gain;
    std::map<ParamID, double> values;
    IComponentHandler* handler = nullptr;
    IConnectionPoint* peer = nullptr;
    double rate = 0;
    double phase = 0;
    int note = -1;
    float velocity = 0;
    SpeakerArrangement out_arr = kStereo;
    SpeakerArrangement in_arr = kStereo;
};

Plugin* from_component(void* s) {
    return static_cast<Plugin*>(s);
}
// Steps back from the field to the start of the object: with 8-byte pointers audio_vtbl lies 8
// bytes in, so 8 is subtracted.
Plugin* from_audio(void* s) {
    return reinterpret_cast<Plugin*>(static_cast<char*>(s) - offsetof(Heads, audio_vtbl));
}
Plugin* from_controller(void* s) {
    return reinterpret_cast<Plugin*>(static_cast<char*>(s) - offsetof(Heads, controller_vtbl));
}
Plugin* from_point(void* s) {
    return reinterpret_cast<Plugin*>(static_cast<char*>(s) - offsetof(Heads, point_vtbl));
}

// The kind decides what is admitted: the instrument has no edit controller, the controller no
// component or processor, and the effect has both but no connection point.
tresult plugin_query(Plugin* p, const uint8_t* iid, void** obj) {
    *obj = nullptr;
    const bool has_component = p->kind != Kind::Controller;
    const bool has_controller = p->kind != Kind::Synth;
    const bool has_point = p->kind != Kind::Gain;
    // The base interfaces are answered through one fixed field per kind, so repeated queries for
    // them on one object give the same pointer.
    if (same_uid(iid, IID_FUnknown) || same_uid(iid, IID_IPluginBase))
        *obj = has_component ? static_cast<void*>(&p->heads.component_vtbl)
                             : static_cast<void*>(&p->heads.controller_vtbl);
    else if (has_component && same_uid(iid, IID_IComponent))
        *obj = &p->heads.component_vtbl;
    else if (has_component && same_uid(iid, IID_IAudioProcessor))
        *obj = &p->heads.audio_vtbl;
    else if (has_controller && same_uid(iid, IID_IEditController))
        *obj = &p->heads.controller_vtbl;
    else if (has_point && same_uid(iid, IID_IConnectionPoint))
        *obj = &p->heads.point_vtbl;
    if (*obj == nullptr) return kNoInterface;
    // A reference is added only when an interface was found; the caller has to release it.
    p->refs.fetch_add(1);
    return kResultOk;
}
uint32_t plugin_add(Plugin* p) {
    return p->refs.fetch_add(1) + 1;
}
uint32_t plugin_release(Plugin* p) {
    // fetch_sub returns the count before the subtraction, so exactly one caller sees 1 and deletes
    // the object, even when releases run in parallel.
    const uint32_t left = p->refs.fetch_sub(1) - 1;
    if (left == 0) {
        count("destroyed");
        delete p;
    }
    return left;
}

// A lambda that is to become a plain function pointer can't capture anything, so the conversion
// comes in as a template argument. Each of the four tables thus gets three functions of its own
// that lead to the same reference count.
template <Plugin* (*From)(void*)>
constexpr FUnknownVtbl unknown_through() {
    return FUnknownVtbl{
        [](void* s, const uint8_t* iid, void** obj) { return plugin_query(From(s), iid, obj); },
        [](void* s) { return plugin_add(From(s)); },
        [](void* s) { return plugin_release(From(s)); }};
}

// ------------------------------------------------------------- component

tresult initialize(Plugin*, FUnknown* context) {
    // Shared by the component and controller tables, so an effect initialized through both counts
    // twice. It is counted before the failure option, so refused calls show as well.
    count("initialize");
    if (opt("initialize_fails")) return kResultFalse;
    // The host's name, as a plugin asks for it.
    if (auto* app = query<IHostApplicationVtbl>(context, IID_IHostApplication)) {
        String128 name{};
        app->vtbl->getName(app, name);
        // Checks only the first two characters, enough to show that a name arrived as UTF-16; the
        // comparison stores 1 or 0.
        g_ints["host_name_ok"] = name[0] == u'K' && name[1] == u'e';
        release(app);
    }
    return kResultOk;
}

bool write_values(Plugin* p, IBStream* s) {
    // Fails before anything is written, so the stream stays as the host passed it.
    if (opt("get_state_fails")) return false;
    const char magic[4] = {'K', 'S', 'T', p->kind == Kind::Controller ? 'C' : '3'};
    s->vtbl->write(s, const_cast<char*>(magic), 4, nullptr);
    // The map writes its ids in ascending order, 12 bytes each (4 for the id, 8 for the value).
    // The instrument's single parameter makes a state of 4 + 12 = 16 bytes.
    for (auto& [id, v] : p->values) {
        // Copied because write takes a pointer to non-const data and the map's keys are const.
        ParamID i = id;
        double value = v;
        s->vtbl->write(s, &i, 4, nullptr);
        s->vtbl->write(s, &value, 8, nullptr);
    }
    return true;
}

void read_values(Plugin* p, IBStream* s) {
    char magic[4];
    int32_t got = 0;
    s->vtbl->read(s, magic, 4, &got);
    // Only the length of the marker is checked, not its text, so a controller can read the state
    // that its component wrote. A shorter stream leaves the values as they were.
    if (got != 4) return;
    for (;;) {
        ParamID id;
        double v;
        int32_t a = 0, b = 0;
        s->vtbl->read(s, &id, 4, &a);
        s->vtbl->read(s, &v, 8, &b);
        // The stream's end shows as a short read; an incomplete pair at the end is dropped.
        if (a != 4 || b != 8) break;
        p->values[id] = v;
    }
}

// The entries are matched to the interface's functions by position, so their order has to follow
// the declaration of the table exactly.
const IComponentVtbl COMPONENT_VTBL{
    IPluginBaseVtbl{unknown_through<from_component>(),
                    [](void* s, FUnknown* c) { return initialize(from_component(s), c); },
                    [](void*) -> tresult {
                        count("terminate_component");
                        return kResultOk;
                    }},
    [](void* s, uint8_t* cid) -> tresult {
        // Only the instrument names a separate controller class. The effect refuses, as it answers
        // the controller interface itself.
        if (from_component(s)->kind != Kind::Synth) return kResultFalse;
        std::memcpy(cid, CID_CONTROLLER.bytes, 16);
        return kResultOk;
    },
    [](void*, int32_t) -> tresult { return kResultOk; },
    [](void* s, int32_t type, int32_t dir) -> int32_t {
        Plugin* p = from_component(s);
        if (type == kAudio) {
            // The instrument has no audio input. The effect has one, or two with "sidechain", and
            // both kinds have a single output.
            if (dir == kInput) return p->kind == Kind::Synth ? 0 : (opt("sidechain") ? 2 : 1);
            return 1;
        }
        return p->kind == Kind::Synth ? 1 : 0;  // event input and output on the instrument
    },
    [](void*, int32_t, int32_t, int32_t, BusInfo*) -> tresult { return kResultFalse; },
    [](void*, RoutingInfo*, RoutingInfo*) -> tresult { return kResultFalse; },
    [](void*, int32_t type, int32_t dir, int32_t index, TBool) -> tresult {
        // Each bus gets a key of its own: type 0, direction 1, index 0 counts under
        // "activate_bus_0_1_0". Switching on and switching off count alike.
        char key[64];
        std::snprintf(key, sizeof key, "activate_bus_%d_%d_%d", type, dir, index);
        count(key);
        return kResultOk;
    },
    [](void*, TBool state) -> tresult {
        // Counted before the answer, and "activate_fails" refuses switching off just as it refuses
        // switching on.
        count(state ? "set_active_on" : "set_active_off");
        return opt("activate_fails") ? kResultFalse : kResultOk;
    },
    [](void* s, IBStream* state) -> tresult {
        count("component_set_state");
        read_values(from_component(s), state);
        return kResultOk;
    },
    [](void* s, IBStream* state) -> tresult {
        return write_values(from_component(s), state) ? kResultOk : kResultFalse;
    }};

// ------------------------------------------------------------- processor

tresult process(Plugin* p, ProcessData* d) {
    // Counted before the crash and hang options act, so the call shows even if it never returns.
    count("process_calls");
    if (opt("crash_in_process")) std::raise(SIGSEGV);
    // pause comes back after a handled signal, so it is called again without end.
    if (opt("hang_in_process"))
        for (;;) pause();
    g_ints["last_frames"] = d->numSamples;
    if (d->inputParameterChanges != nullptr) {
        auto* changes = d->inputParameterChanges;
        const int32_t n = changes->vtbl->getParameterCount(changes);
        g_ints["last_queue_count"] = n;
        for (int32_t i = 0; i < n; ++i) {
            auto* q = changes->vtbl->getParameterData(changes, i);
            int32_t offset = 0;
            double v = 0;
            const int32_t points = q->vtbl->getPointCount(q);
            // Only the last point of each queue counts, and it applies to the whole block: points
            // of 0.2 at frame 0 and 0.8 at frame 100 give 0.8 from frame 0 on.
            q->vtbl->getPoint(q, points - 1, &offset, &v);
            const ParamID id = q->vtbl->getParameterId(q);
            p->values[id] = v;
            g_ints["last_points"] = points;
            // The map holds integers, so 0.8 is kept as 800. With several queues in a block, the
            // last one read remains here.
            g_ints["last_value_x1000"] = static_cast<int>(std::lround(v * 1000));
        }
    }
    if (d->processContext != nullptr) {
        g_ints["ctx_state"] = static_cast<int>(d->processContext->state);
        g_ints["ctx_bar_x100"] =
            static_cast<int>(std::lround(d->processContext->barPositionMusic * 100));
    }
    // Placed after the parameter changes and the context are recorded, but before any output is
    // written.
    if (opt("process_fails")) return kResultFalse;
    const int32_t frames = d->numSamples;
    AudioBusBuffers& out = d->outputs[0];
    if (p->kind == Kind::Synth) {
        // Notes start and end at their own frames of the block.
        std::vector<Event> events;
        if (d->inputEvents != nullptr) {
            auto* ev = d->inputEvents;
            const int32_t n = ev->vtbl->getEventCount(ev);
            g_ints["events_in"] += n;
            for (int32_t i = 0; i < n; ++i) {
                Event e{};
                ev->vtbl->getEvent(ev, i, &e);
                events.push_back(e);
                // Events are sent back as they are read, notes on and off alike an octave up, so
                // the pairs still match: 60 goes out as 72. The copy keeps the event's frame
                // offset.
                if (d->outputEvents != nullptr) {
                    Event up = e;
                    if (up.type == kNoteOnEvent)
                        up.noteOn.pitch = static_cast<int16_t>(up.noteOn.pitch + 12);
                    if (up.type == kNoteOffEvent)
                        up.noteOff.pitch = static_cast<int16_t>(up.noteOff.pitch + 12);
                    d->outputEvents->vtbl->addEvent(d->outputEvents, &up);
                }
            }
        }
        // One voice: a new note replaces the held one, and a note-off counts only if its pitch is
        // the one held.
        const auto play = [p](const Event& e) {
            if (e.type == kNoteOnEvent) {
                p->note = e.noteOn.pitch;
                p->velocity = e.noteOn.velocity;
            } else if (e.type == kNoteOffEvent && e.noteOff.pitch == p->note) {
                p->note = -1;
            }
        };
        std::size_t next = 0;
        // Read once per block, after the parameter changes above have been stored.
        const double volume = p->values[1];
        for (int32_t i = 0; i < frames; ++i) {
            // An event at offset 64 is played before frame 64 is computed, so frames 0 to 63 still
            // have the old note. The events are taken in list order, so a host has to pass them
            // sorted by offset.
            for (; next < events.size() && events[next].sampleOffset <= i; ++next) play(events[next]);
            float v = 0.0f;
            if (p->note >= 0) {
                const double f = 440.0 * std::pow(2.0, (p->note - 69) / 12.0);
                // Full velocity at the default volume of 0.5 gives a peak of 0.5 * 1 * 0.5 * 2 =
                // 0.5.
                v = static_cast<float>(0.5 * p->velocity * volume * 2.0 * std::sin(p->phase));
                // Needs the sample rate from the processing setup, as it starts at 0. The phase
                // lasts from block to block, which keeps the sine unbroken.
                p->phase += 2.0 * M_PI * f / p->rate;
            }
            for (int32_t c = 0; c < out.numChannels; ++c) out.channelBuffers32[c][i] = v;
        }
        // Events past the block's end count as at its end.
        for (; next < events.size(); ++next) play(events[next]);
        return kResultOk;
    }
    // The default of 0.5 gives a gain of 1, so the input passes unchanged.
    const float gain = static_cast<float>(p->values[100] * 2.0);
    AudioBusBuffers& in = d->inputs[0];
    // The number of input buses is recorded, but only the first bus is heard; the sidechain never
    // reaches the output.
    g_ints["sidechain_seen"] = d->numInputs;
    for (int32_t c = 0; c < out.numChannels; ++c) {
        // With fewer input than output channels, the last input channel feeds the remaining
        // outputs.
        const float* src = in.channelBuffers32[std::min(c, in.numChannels - 1)];
        for (int32_t i = 0; i < frames; ++i) out.channelBuffers32[c][i] = src[i] * gain;
    }
    // Reports a fixed 0.25 for parameter 100 at frame 0, so a test can see whether output changes
    // reach the host. Only the effect gets this far, as the instrument has returned.
    if (opt("echo_out_param") && d->outputParameterChanges != nullptr) {
        int32_t index = 0;
        const ParamID id = 100;
        auto* q = d->outputParameterChanges->vtbl->addParameterData(d->outputParameterChanges, &id,
                                                                    &index);
        if (q != nullptr) q->vtbl->addPoint(q, 0, 0.25, &index);
    }
    return kResultOk;
}

const IAudioProcessorVtbl AUDIO_VTBL{
    unknown_through<from_audio>(),
    [](void* s, SpeakerArrangement* ins, int32_t n_in, SpeakerArrangement* outs,
       int32_t n_out) -> tresult {
        Plugin* p = from_audio(s);
        g_ints["arrangement_calls"] += 1;
        // Refuses and falls back to mono, which the host can learn only by asking for the
        // arrangement afterwards.
        if (opt("refuse_stereo")) {
            p->out_arr = kMono;
            p->in_arr = kMono;
            return kResultFalse;
        }
        // Only the first bus in each direction is remembered; a second input bus is reported as
        // stereo whatever was asked for.
        if (n_out > 0) p->out_arr = outs[0];
        if (n_in > 0) p->in_arr = ins[0];
        return kResultOk;
    },
    [](void* s, int32_t dir, int32_t index, SpeakerArrangement* arr) -> tresult {
        Plugin* p = from_audio(s);
        // Answers success with an arrangement of no speakers, so a host can't rely on the result
        // code alone.
        if (opt("empty_arrangement")) {
            *arr = 0;
            return kResultOk;
        }
        *arr = dir == kOutput ? p->out_arr : (index == 0 ? p->in_arr : kStereo);
        return kResultOk;
    },
    [](void*, int32_t size) -> tresult {
        return size == kSample32 && !opt("no_32bit") ? kResultOk : kResultFalse;
    },
    [](void*) -> uint32_t { return static_cast<uint32_t>(opt("latency")); },
    [](void* s, ProcessSetup* setup) -> tresult {
        count("setup_processing");
        // Stored before the answer, so the rate is taken over even when "setup_fails" refuses the
        // setup.
        from_audio(s)->rate = setup->sampleRate;
        g_ints["setup_rate"] = static_cast<int>(setup->sampleRate);
        g_ints["setup_block"] = setup->maxSamplesPerBlock;
        return opt("setup_fails") ? kResultFalse : kResultOk;
    },
    [](void*, TBool state) -> tresult {
        count(state ? "processing_on" : "processing_off");
        return kResultOk;
    },
    [](void* s, ProcessData* d) { return process(from_audio(s), d); },
    [](void*) -> uint32_t { return 0; }};

// ------------------------------------------------------------ controller

struct View {
    // Has to stay first, since the host is given the address of the View as its interface pointer.
    const IPlugViewVtbl* vtbl = nullptr;
    std::atomic<uint32_t> refs{1};
    Plugin* owner = nullptr;
    IPlugFrame* frame = nullptr;
    IRunLoop* loop = nullptr;
    Display* display = nullptr;
    Window child = 0;
    ViewRect size{0, 0, 400, 250};
    // A small interface object inside the view, whose address goes to the run loop. It must be
    // unregistered before the view is deleted.
    struct Timer {
        const ITimerHandlerVtbl* vtbl = nullptr;
    } timer;
};
// The view created last, through which kstest_request_resize reaches the host; it is not a counted
// reference.
View* g_view = nullptr;

// The timer belongs to its view, so its reference functions return constants and never delete
// anything.
const ITimerHandlerVtbl TIMER_VTBL{
    FUnknownVtbl{[](void*, const uint8_t*, void** obj) -> tresult {
                     *obj = nullptr;
                     return kNoInterface;
                 },
                 [](void*) -> uint32_t { return 2; }, [](void*) -> uint32_t { return 1; }},
    [](void*) { count("view_timer"); }};

View* view_of(void* s) {
    return static_cast<View*>(s);
}

const IPlugViewVtbl VIEW_VTBL{
    FUnknownVtbl{[](void* s, const uint8_t* iid, void** obj) -> tresult {
                     if (same_uid(iid, IID_FUnknown) || same_uid(iid, IID_IPlugView)) {
                         view_of(s)->refs.fetch_add(1);
                         *obj = s;
                         return kResultOk;
                     }
                     *obj = nullptr;
                     return kNoInterface;
                 },
                 [](void* s) -> uint32_t { return view_of(s)->refs.fetch_add(1) + 1; },
                 [](void* s) -> uint32_t {
                     View* v = view_of(s);
                     const uint32_t left = v->refs.fetch_sub(1) - 1;
                     if (left == 0) {
                         count("view_destroyed");
                         // Compared first because a newer view may have taken the global in the
                         // meantime.
                         if (g_view == v) g_view = nullptr;
                         delete v;
                     }
                     return left;
                 }},
    [](void*, FIDString type) -> tresult {
        return std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
    },
    [](void* s, void* parent, FIDString) -> tresult {
        View* v = view_of(s);
        count("view_attached");
        v->display = XOpenDisplay(nullptr);
        if (v->display == nullptr) return kResultFalse;
        v->child = XCreateSimpleWindow(v->display,
                                       static_cast<Window>(reinterpret_cast<uintptr_t>(parent)), 0,
                                       0, static_cast<unsigned>(v->size.right),
                                       static_cast<unsigned>(v->size.bottom), 0, 0, 0x0033AAFF);
        XMapWindow(v->display, v->child);
        XSync(v->display, False);
        // The frame has to be set before the view is attached; otherwise there is no run loop to
        // ask for and no timer is registered.
        if (v->frame != nullptr) {
            // The reference obtained here is kept until the view is removed, so the same loop is
            // there to unregister from.
            v->loop = query<IRunLoopVtbl>(v->frame, IID_IRunLoop);
            if (v->loop != nullptr)
                v->loop->vtbl->registerTimer(v->loop, reinterpret_cast<ITimerHandler*>(&v->timer),
                                             10);
        }
        return kResultOk;
    },
    [](void* s) -> tresult {
        View* v = view_of(s);
        count("view_removed");
        // Unregistering first means no timer call can arrive for a view whose window is already
        // gone. Null then makes a second removal harmless.
        if (v->loop != nullptr) {
            v->loop->vtbl->unregisterTimer(v->loop, reinterpret_cast<ITimerHandler*>(&v->timer));
            release(v->loop);
            v->loop = nullptr;
        }
        if (v->display != nullptr) {
            XDestroyWindow(v->display, v->child);
            XCloseDisplay(v->display);
            v->display = nullptr;
        }
        return kResultOk;
    },
    [](void*, float) -> tresult { return kResultFalse; },
    [](void*, char16_t, int16_t, int16_t) -> tresult { return kResultFalse; },
    [](void*, char16_t, int16_t, int16_t) -> tresult { return kResultFalse; },
    [](void* s, ViewRect* r) -> tresult {
        *r = view_of(s)->size;
        return kResultOk;
    },
    [](void* s, ViewRect* r) -> tresult {
        View* v = view_of(s);
        // Remembers the size and records it for the tests; the X window itself isn't resized.
        v->size = *r;
        g_ints["view_on_size_w"] = r->right - r->left;
        g_ints["view_on_size_h"] = r->bottom - r->top;
        return kResultOk;
    },
    [](void*, TBool) -> tresult { return kResultOk; },
    [](void* s, void* frame) -> tresult {
        // Kept without a reference of its own, so the host's frame has to last as long as the view
        // uses it. Null is accepted and clears it.
        view_of(s)->frame = static_cast<IPlugFrame*>(frame);
        return kResultOk;
    },
    [](void*) -> tresult { return opt("view_fixed") ? kResultFalse : kResultTrue; },
    [](void*, ViewRect*) -> tresult { return kResultOk; }};

tresult controller_get_info(Plugin* p, int32_t index, ParameterInfo* info) {
    const auto list = params_of(p->kind);
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return kInvalidArgument;
    const Param& param = list[static_cast<std::size_t>(index)];
    // Zeroing first supplies the terminators, because the loops below copy titles and units
    // without one.
    std::memset(info, 0, sizeof *info);
    info->id = param.id;
    for (int i = 0; param.title[i] != 0; ++i) info->title[i] = param.title[i];
    // Overwrites the shared title "P" with a numbered one: id 1005 becomes "P5".
    if (param.id >= 1000) {
        char b[16];
        std::snprintf(b, sizeof b, "P%u", param.id - 1000);
        for (int i = 0; b[i] != 0; ++i) info->title[i] = static_cast<char16_t>(b[i]);
    }
    for (int i = 0; param.units[i] != 0; ++i) info->units[i] = param.units[i];
    info->flags = param.flags;
    // Has to match the 0.5 that make_plugin stores, so that a new plugin really stands at its
    // defaults.
    info->defaultNormalizedValue = 0.5;
    return kResultOk;
}

const IEditControllerVtbl CONTROLLER_VTBL{
    IPluginBaseVtbl{unknown_through<from_controller>(),
                    [](void* s, FUnknown* c) { return initialize(from_controller(s), c); },
                    [](void*) -> tresult {
                        count("terminate_controller");
                        return kResultOk;
                    }},
    [](void* s, IBStream* state) -> tresult {
        count("set_component_state");
        Plugin* p = from_controller(s);
        // The separate controller needs the component's values copied in. The effect is both in
        // one object and has them already.
        if (p->kind == Kind::Controller) read_values(p, state);
        return kResultOk;
    },
    [](void* s, IBStream* state) -> tresult {
        count("controller_set_state");
        // Takes back the four bytes that the function below writes; their content isn't looked at.
        if (from_controller(s)->kind == Kind::Controller) {
            char b[4];
            state->vtbl->read(state, b, 4, nullptr);
        }
        return kResultOk;
    },
    [](void* s, IBStream* state) -> tresult {
        // The effect reports success without writing, since its component state already holds the
        // values.
        if (from_controller(s)->kind != Kind::Controller) return kResultOk;
        if (opt("controller_get_state_fails")) return kResultFalse;
        // A controller that keeps no state of its own, as DPF's say.
        if (opt("controller_has_no_state")) return 3;  // kNotImplemented
        state->vtbl->write(state, const_cast<char*>("CTL1"), 4, nullptr);
        return kResultOk;
    },
    [](void* s) -> int32_t {
        return static_cast<int32_t>(params_of(from_controller(s)->kind).size());
    },
    [](void* s, int32_t index, ParameterInfo* info) {
        return controller_get_info(from_controller(s), index, info);
    },
    [](void*, ParamID id, ParamValue v, TChar* out) -> tresult {
        // Parameter 300, the one without a title, has no text for its value either, so the host
        // has to find its own.
        if (id == 300) return kResultFalse;
        char b[32];
        std::snprintf(b, sizeof b, "%.2f", v);
        // Widens the ASCII digits one by one and stops after copying the terminator; 0.5 gives
        // "0.50".
        for (int i = 0;; ++i) {
            out[i] = static_cast<char16_t>(b[i]);
            if (b[i] == 0) break;
        }
        return kResultOk;
    },
    [](void*, ParamID, TChar*, ParamValue*) -> tresult { return kResultFalse; },
    [](void*, ParamID, ParamValue v) -> ParamValue { return v; },
    [](void*, ParamID, ParamValue v) -> ParamValue { return v; },
    [](void* s, ParamID id) -> ParamValue {
        Plugin* p = from_controller(s);
        auto it = p->values.find(id);
        // An id that was never stored reads as 0.5 without being added to the map.
        return it == p->values.end() ? 0.5 : it->second;
    },
    [](void* s, ParamID id, ParamValue v) -> tresult {
        count("set_param_normalized");
        g_ints["controller_value_x1000"] = static_cast<int>(std::lround(v * 1000));
        from_controller(s)->values[id] = v;
        return kResultOk;
    },
    [](void* s, IComponentHandler* h) -> tresult {
        Plugin* p = from_controller(s);
        // The plugin holds one reference to its current handler. Passing null gives it up and
        // counts as "handler_cleared".
        if (p->handler != nullptr) release(p->handler);
        p->handler = h;
        if (h != nullptr) add_ref(h);
        count(h != nullptr ? "handler_set" : "handler_cleared");
        return kResultOk;
    },
    [](void* s, FIDString name) -> IPlugView* {
        Plugin* p = from_controller(s);
        if (opt("no_view") || std::strcmp(name, "editor") != 0) return nullptr;
        // The view starts with one reference, which passes to the caller; releasing it deletes the
        // view.
        auto* v = new View();
        v->vtbl = &VIEW_VTBL;
        v->owner = p;
        v->timer.vtbl = &TIMER_VTBL;
        v->size = ViewRect{0, 0, opt("view_w", 400), opt("view_h", 250)};
        g_view = v;
        return reinterpret_cast<IPlugView*>(v);
    }};

// The other side is remembered without a reference and forgotten on disconnect. Messages are
// accepted and have no effect.
const IConnectionPointVtbl POINT_VTBL{unknown_through<from_point>(),
                                      [](void* s, void* other) -> tresult {
                                          count("connect");
                                          from_point(s)->peer =
                                              static_cast<IConnectionPoint*>(other);
                                          return kResultOk;
                                      },
                                      [](void* s, void*) -> tresult {
                                          count("disconnect");
                                          from_point(s)->peer = nullptr;
                                          return kResultOk;
                                      },
                                      [](void*, IMessage*) -> tresult { return kResultOk; }};

// The new object starts with one reference that belongs to the caller. All four table pointers are
// filled in for every kind; plugin_query decides which can be reached.
Plugin* make_plugin(Kind kind) {
    auto* p = new Plugin();
    p->heads = Heads{&COMPONENT_VTBL, &AUDIO_VTBL, &CONTROLLER_VTBL, &POINT_VTBL};
    p->kind = kind;
    for (const Param& param : params_of(kind)) p->values[param.id] = 0.5;
    count("created");
    return p;
}

// ---------------------------------------------------------------- factory

struct ClassRow {
    // Points at the constants above, so the id in the list and the one compared on creation can't
    // differ.
    const Uid* cid;
    const char* category;
    const char* name;
    const char* sub;
};
// The position is the class index the host uses. The count of 4 in the factory's functions and the
// test for index 2 depend on it, so a new row means changing them too.
const ClassRow CLASSES[] = {
    {&CID_SYNTH, kVstAudioEffectClass, "KsTest Synth", "Instrument|Synth"},
    {&CID_GAIN, kVstAudioEffectClass, "KsTest Gain", "Fx|Dynamics"},
    {&CID_PAD, kVstAudioEffectClass, "KsTest Pad", "Instrument"},
    {&CID_CONTROLLER, kVstComponentControllerClass, "KsTest Synth Controller", ""}};

struct Factory {
    const IPluginFactory2Vtbl* vtbl;
};

// Adds no reference, because the factory is static and its counting functions return constants.
tresult factory_query(void* s, const uint8_t* iid, void** obj) {
    if (same_uid(iid, IID_FUnknown) || same_uid(iid, IID_IPluginFactory) ||
        same_uid(iid, IID_IPluginFactory2)) {
        *obj = s;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

void fill_info(int32_t index, PClassInfo* info) {
    const ClassRow& row = CLASSES[index];
    std::memcpy(info->cid, row.cid->bytes, 16);
    info->cardinality = kManyInstances;
    std::snprintf(info->category, sizeof info->category, "%s", row.category);
    std::snprintf(info->name, sizeof info->name, "%s", row.name);
}

const IPluginFactory2Vtbl FACTORY_VTBL{
    IPluginFactoryVtbl{FUnknownVtbl{&factory_query, [](void*) -> uint32_t { return 1; },
                                    [](void*) -> uint32_t {
                                        count("factory_released");
                                        return 0;
                                    }},
                       [](void*, PFactoryInfo* info) -> tresult {
                           std::memset(info, 0, sizeof *info);
                           std::snprintf(info->vendor, sizeof info->vendor, "Kestrune Tests");
                           return kResultOk;
                       },
                       [](void*) -> int32_t { return 4; },
                       [](void*, int32_t index, PClassInfo* info) -> tresult {
                           // Rejected here because fill_info indexes the table without a check of
                           // its own.
                           if (index < 0 || index >= 4) return kInvalidArgument;
                           fill_info(index, info);
                           return kResultOk;
                       },
                       [](void*, FIDString cid, FIDString iid, void** obj) -> tresult {
                           *obj = nullptr;
                           Kind kind;
                           // The two instruments share one implementation and differ only in what
                           // the class list says about them.
                           if (same_uid(cid, CID_SYNTH) || same_uid(cid, CID_PAD))
                               kind = Kind::Synth;
                           else if (same_uid(cid, CID_GAIN))
                               kind = Kind::Gain;
                           else if (same_uid(cid, CID_CONTROLLER))
                               kind = Kind::Controller;
                           else
                               return kInvalidArgument;
                           // Comes after the class id was recognized, so an unknown class still
                           // gets its own error code.
                           if (opt("create_fails")) return kResultFalse;
                           Plugin* p = make_plugin(kind);
                           const tresult r =
                               plugin_query(p, reinterpret_cast<const uint8_t*>(iid), obj);
                           // Gives up the creation reference: the count goes from 1 to 2 with a
                           // successful query and back to 1, which the host owns. If the interface
                           // was refused, it falls to 0 and the object is deleted here.
                           plugin_release(p);
                           return r;
                       }},
    [](void*, int32_t index, PClassInfo2* info) -> tresult {
        if (index < 0 || index >= 4) return kInvalidArgument;
        std::memset(info, 0, sizeof *info);
        // The extended record is a type of its own, so the shared fields are filled through the
        // basic one and copied across.
        PClassInfo basic{};
        fill_info(index, &basic);
        std::memcpy(info->cid, basic.cid, 16);
        info->cardinality = basic.cardinality;
        std::memcpy(info->category, basic.category, sizeof basic.category);
        std::memcpy(info->name, basic.name, sizeof basic.name);
        std::snprintf(info->subCategories, sizeof info->subCategories, "%s", CLASSES[index].sub);
        // Only the pad names a vendor; for the other classes it stays empty from the zeroing
        // above, leaving the host just the factory's vendor.
        if (index == 2) std::snprintf(info->vendor, sizeof info->vendor, "Pad Makers");
        return kResultOk;
    }};

// The one factory of the module; each call of GetPluginFactory gives the same address.
Factory g_factory{&FACTORY_VTBL};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void kstest_reset() {
    // Options and counters share the map, so both are gone after this. Living plugins and the
    // current view aren't touched.
    g_ints.clear();
}
__attribute__((visibility("default"))) void kstest_set(const char* key, int value) {
    g_ints[key] = value;
}
__attribute__((visibility("default"))) int kstest_get(const char* key) {
    return opt(key);
}
// The open view asks its frame for a new size, as a plugin's editor does.
__attribute__((visibility("default"))) int kstest_request_resize(int w, int h) {
    // Tells a missing view or frame apart from an answer of the host, which is returned as it is.
    if (g_view == nullptr || g_view->frame == nullptr) return -100;
    ViewRect r{0, 0, w, h};
    return g_view->frame->vtbl->resizeView(g_view->frame, reinterpret_cast<IPlugView*>(g_view), &r);
}

__attribute__((visibility("default"))) bool ModuleEntry(void*) {
    // Counted before the checks below, so an entry that fails is seen as well.
    count("module_entry");
    // A copy whose file name holds "crashes" crashes as it is entered, so
    // that whatever lists its classes goes down with it.
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&ModuleEntry), &self) != 0 && self.dli_fname != nullptr &&
        std::strstr(self.dli_fname, "crashes") != nullptr)
        std::raise(SIGSEGV);
    return !opt("module_entry_fails");
}
__attribute__((visibility("default"))) bool ModuleExit() {
    count("module_exit");
    return true;
}
__attribute__((visibility("default"))) IPluginFactory* GetPluginFactory() {
    // Lets the module load and enter normally but offer no classes at all.
    if (opt("no_factory")) return nullptr;
    return reinterpret_cast<IPluginFactory*>(&g_factory);
}

}  // extern "C"
