/*
 * Declares record types and constants through which C++ code can call a plugin's tables of
 * function pointers, and lay out tables of its own for the plugin to call back. An interface
 * pointer is an Iface whose table starts, directly or through a nested base table, with the
 * FUnknown methods, so the helpers at the end can count references and query on any table declared
 * here. Control typically starts at the module's factory, which creates a component; querying that
 * gives the processor, and a controller supplies parameters and the editor view. Streams, event
 * lists, parameter changes and the run loop are tables the host fills in. Member order and padding
 * are the contract, so moving a field or method breaks calls even where everything still compiles.
 */
#pragma once
// The binary interface of VST3 plugins on Linux as this program speaks it,
// written from the published description of the interfaces and checked
// against the VST3 plugins Debian ships. Every interface is an object whose
// first word points at a table of functions; the tables are declared here as
// plain records of function pointers, so that the slot of every method is an
// offset that the assertions below pin. On Linux an interface id is the
// four 32-bit words of its published form, each written high byte first
// (the COM byte order is used on Windows only), and the methods use the
// platform's ordinary calling convention.

#include <cstddef>
#include <cstdint>

namespace ks_plugins::vst3::abi {

using tresult = int32_t;
using TBool = uint8_t;
using ParamID = uint32_t;
using ParamValue = double;
using TChar = char16_t;
using String128 = TChar[128];
using FIDString = const char*;
using SpeakerArrangement = uint64_t;

// Success is zero, so a tresult must be compared with kResultOk and not tested as a bool:
// kResultFalse is 1 and would read as true. kResultOk and kResultTrue are the same value and
// cannot be told apart.
inline constexpr tresult kNoInterface = -1;
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = 0;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;

// A 16-byte interface or class id.
struct Uid {
    // Plain bytes need no alignment, so an id can be compared with or copied from any 16-byte
    // field, such as the cid of a class info.
    uint8_t bytes[16];
    constexpr bool operator==(const Uid&) const = default;
};

// Builds an id from its four published words without depending on the byte order of the machine:
// 0x22888DDB as the first word becomes the bytes 22 88 8D DB. Being constexpr, it lets the ids be
// checked while compiling.
constexpr Uid make_uid(uint32_t l1, uint32_t l2, uint32_t l3, uint32_t l4) {
    Uid u{};
    const uint32_t words[4] = {l1, l2, l3, l4};
    // For b = 0 the shift is 24 and takes the high byte, for b = 3 it is 0 and takes the low one;
    // word w fills bytes 4w to 4w + 3.
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b)
            u.bytes[w * 4 + b] = static_cast<uint8_t>(words[w] >> (24 - 8 * b));
    return u;
}

// Compares an id received as a bare pointer, as queryInterface and the host's createInstance
// receive theirs. Null matches nothing; any other pointer must have 16 readable bytes behind it.
inline bool same_uid(const void* a, const Uid& b) {
    if (a == nullptr) return false;
    const auto* p = static_cast<const uint8_t*>(a);
    for (int i = 0; i < 16; ++i)
        if (p[i] != b.bytes[i]) return false;
    return true;
}

// These words are matched byte for byte by the other side of the interface, so one wrong digit
// makes a query for that interface fail at run time, with no compile error. The assertions below
// check the byte order and a few sample bytes, not every id.
inline constexpr Uid IID_FUnknown = make_uid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
inline constexpr Uid IID_IPluginBase = make_uid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
inline constexpr Uid IID_IPluginFactory = make_uid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
inline constexpr Uid IID_IPluginFactory2 = make_uid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
inline constexpr Uid IID_IComponent = make_uid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
inline constexpr Uid IID_IAudioProcessor = make_uid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
inline constexpr Uid IID_IEditController = make_uid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
inline constexpr Uid IID_IConnectionPoint =
    make_uid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
inline constexpr Uid IID_IBStream = make_uid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
inline constexpr Uid IID_IComponentHandler =
    make_uid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
inline constexpr Uid IID_IHostApplication =
    make_uid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
inline constexpr Uid IID_IMessage = make_uid(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);
inline constexpr Uid IID_IAttributeList = make_uid(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);
inline constexpr Uid IID_IParameterChanges =
    make_uid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
inline constexpr Uid IID_IParamValueQueue =
    make_uid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
inline constexpr Uid IID_IEventList = make_uid(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
inline constexpr Uid IID_IPlugView = make_uid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
inline constexpr Uid IID_IPlugFrame = make_uid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
inline constexpr Uid IID_IPlugViewContentScaleSupport =
    make_uid(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);
inline constexpr Uid IID_IRunLoop = make_uid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
inline constexpr Uid IID_IEventHandler = make_uid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
inline constexpr Uid IID_ITimerHandler = make_uid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);

// The Linux byte order: the first word's high byte first.
static_assert(IID_FUnknown.bytes[8] == 0xC0 && IID_FUnknown.bytes[15] == 0x46);
// Checks both sides of a word boundary: byte 3 is the low byte of the first word, byte 4 the high
// byte of the second. The COM order would put 0x31 in byte 0.
static_assert(IID_IComponent.bytes[0] == 0xE8 && IID_IComponent.bytes[3] == 0x31 &&
              IID_IComponent.bytes[4] == 0xF2 && IID_IComponent.bytes[15] == 0x02);
// Byte 7 is the low byte of the second word, 0x7742448D; the COM order, which swaps that word in
// 16-bit halves, would put 0x44 there.
static_assert(IID_IEditController.bytes[0] == 0xDC && IID_IEditController.bytes[7] == 0x8D);

// Every table begins with the three methods of FUnknown; `self` is the
// interface pointer the method was called through.
struct FUnknownVtbl {
    // `iid` points at 16 raw bytes. On success the object written to `obj` carries a reference
    // that the caller has to release.
    tresult (*queryInterface)(void* self, const uint8_t* iid, void** obj);
    uint32_t (*addRef)(void* self);
    uint32_t (*release)(void* self);
};

// An interface pointer: an object whose first word is its table.
template <typename Vtbl>
struct Iface {
    // Must stay the first and sole member: a host object that begins with this word can be passed
    // as an interface pointer, and the same address comes back as `self` in each call.
    const Vtbl* vtbl;
};
using FUnknown = Iface<FUnknownVtbl>;

// The slot of a method: its offset in words from the start of the table.
#define KS_VST3_SLOT(Vtbl, method) (offsetof(Vtbl, method) / sizeof(void*))

// ---------------------------------------------------------------- factory

struct PFactoryInfo {
    char vendor[64];
    char url[256];
    char email[128];
    int32_t flags;
};
// 64 + 256 + 128 + 4 = 452, with no padding. The plugin writes the whole record into the caller's
// memory, so a smaller one would be overrun.
static_assert(sizeof(PFactoryInfo) == 452);

struct PClassInfo {
    uint8_t cid[16];
    int32_t cardinality;
    char category[32];
    char name[64];
};
static_assert(sizeof(PClassInfo) == 116);

// Repeats the fields of PClassInfo in the same order, so the first 116 bytes agree; classFlags
// follows at 116 and the longer texts from 120 on.
struct PClassInfo2 {
    uint8_t cid[16];
    int32_t cardinality;
    char category[32];
    char name[64];
    uint32_t classFlags;
    char subCategories[128];
    char vendor[64];
    char version[64];
    char sdkVersion[64];
};
static_assert(offsetof(PClassInfo2, subCategories) == 120);
static_assert(offsetof(PClassInfo2, vendor) == 248);
static_assert(sizeof(PClassInfo2) == 440);

inline constexpr int32_t kManyInstances = 0x7FFFFFFF;
// Despite the constant's name, instruments carry this category too, so telling them from effects
// takes further class information. The category arrives in a char array and has to be compared by
// content, not by pointer.
inline constexpr const char* kVstAudioEffectClass = "Audio Module Class";
inline constexpr const char* kVstComponentControllerClass = "Component Controller Class";

// The nested FUnknown table takes slots 0 to 2, so a table's own methods begin at 3. New methods
// cannot be inserted or reordered here, since a plugin's table is laid out already.
struct IPluginFactoryVtbl {
    FUnknownVtbl unknown;
    tresult (*getFactoryInfo)(void* self, PFactoryInfo* info);
    int32_t (*countClasses)(void* self);
    // `index` runs from 0 to countClasses() - 1; it is a position in the factory's list, while
    // createInstance wants the class id found in the record.
    tresult (*getClassInfo)(void* self, int32_t index, PClassInfo* info);
    // Both ids are 16 raw bytes in spite of the string type. They may contain zeros, as
    // IID_FUnknown does from its first byte, so string functions must not be used on them.
    tresult (*createInstance)(void* self, FIDString cid, FIDString iid, void** obj);
};
// A factory pointer may be used as this type after a query for IID_IPluginFactory2 has succeeded.
// The plain factory table ends at slot 6, and calling slot 7 on it would jump through whatever
// lies behind.
struct IPluginFactory2Vtbl {
    IPluginFactoryVtbl factory;
    tresult (*getClassInfo2)(void* self, int32_t index, PClassInfo2* info);
};
static_assert(KS_VST3_SLOT(IPluginFactoryVtbl, getFactoryInfo) == 3);
static_assert(KS_VST3_SLOT(IPluginFactoryVtbl, createInstance) == 6);
static_assert(KS_VST3_SLOT(IPluginFactory2Vtbl, getClassInfo2) == 7);
using IPluginFactory = Iface<IPluginFactoryVtbl>;
using IPluginFactory2 = Iface<IPluginFactory2Vtbl>;

// ---------------------------------------------------------------- streams

inline constexpr int32_t kIBSeekSet = 0;
inline constexpr int32_t kIBSeekCur = 1;
inline constexpr int32_t kIBSeekEnd = 2;

// Counts are int32_t, so larger data has to go in several calls; the number of bytes actually
// moved comes back through the last pointer, separately from the result code.
struct IBStreamVtbl {
    FUnknownVtbl unknown;
    tresult (*read)(void* self, void* buffer, int32_t bytes, int32_t* read);
    tresult (*write)(void* self, void* buffer, int32_t bytes, int32_t* written);
    tresult (*seek)(void* self, int64_t pos, int32_t mode, int64_t* result);
    tresult (*tell)(void* self, int64_t* pos);
};
static_assert(KS_VST3_SLOT(IBStreamVtbl, read) == 3);
static_assert(KS_VST3_SLOT(IBStreamVtbl, tell) == 6);
using IBStream = Iface<IBStreamVtbl>;

// ------------------------------------------------------ component and bus

inline constexpr int32_t kAudio = 0;
// Media types and directions share the values 0 and 1 and the type int32_t, so swapped arguments
// compile silently: (kEvent, kInput) asks for event inputs, (kInput, kEvent) is 0, 1 and asks for
// audio outputs.
inline constexpr int32_t kEvent = 1;
inline constexpr int32_t kInput = 0;
inline constexpr int32_t kOutput = 1;

struct BusInfo {
    int32_t mediaType;
    int32_t direction;
    int32_t channelCount;
    String128 name;
    int32_t busType;
    uint32_t flags;
};
// Three words make 12 bytes, the name takes 128 units of 2 bytes, and two more words end at 12 +
// 256 + 8 = 276.
static_assert(sizeof(BusInfo) == 276);

struct RoutingInfo {
    int32_t mediaType;
    int32_t busIndex;
    int32_t channel;
};

// Shared start of the component and controller tables, taking slots 0 to 4. initialize comes
// before other use of the object, and a successful one is paired with terminate before the last
// release.
struct IPluginBaseVtbl {
    FUnknownVtbl unknown;
    tresult (*initialize)(void* self, FUnknown* context);
    tresult (*terminate)(void* self);
};
static_assert(KS_VST3_SLOT(IPluginBaseVtbl, initialize) == 3);
static_assert(KS_VST3_SLOT(IPluginBaseVtbl, terminate) == 4);

struct IComponentVtbl {
    IPluginBaseVtbl base;
    // The caller supplies 16 bytes for the id. It names the class to create through the factory
    // when the controller is an object separate from the component.
    tresult (*getControllerClassId)(void* self, uint8_t* cid);
    tresult (*setIoMode)(void* self, int32_t mode);
    int32_t (*getBusCount)(void* self, int32_t type, int32_t dir);
    tresult (*getBusInfo)(void* self, int32_t type, int32_t dir, int32_t index, BusInfo* bus);
    tresult (*getRoutingInfo)(void* self, RoutingInfo* in, RoutingInfo* out);
    tresult (*activateBus)(void* self, int32_t type, int32_t dir, int32_t index, TBool state);
    // Buses are arranged and activated and setupProcessing is called while the component is
    // inactive; a change of sample rate or largest block therefore means deactivating first.
    tresult (*setActive)(void* self, TBool state);
    tresult (*setState)(void* self, IBStream* state);
    tresult (*getState)(void* self, IBStream* state);
};
static_assert(KS_VST3_SLOT(IComponentVtbl, getControllerClassId) == 5);
static_assert(KS_VST3_SLOT(IComponentVtbl, getBusCount) == 7);
static_assert(KS_VST3_SLOT(IComponentVtbl, activateBus) == 10);
static_assert(KS_VST3_SLOT(IComponentVtbl, setActive) == 11);
static_assert(KS_VST3_SLOT(IComponentVtbl, getState) == 13);
using IComponent = Iface<IComponentVtbl>;

// ------------------------------------------------------ audio processing

inline constexpr int32_t kRealtime = 0;
inline constexpr int32_t kSample32 = 0;
// An arrangement is a mask with one bit per speaker, not a channel count: 3 is bits 0 and 1, hence
// two channels, while mono is the single bit 19. The number of set bits gives the channels.
inline constexpr SpeakerArrangement kStereo = 3;
inline constexpr SpeakerArrangement kMono = 1 << 19;  // the centre speaker

struct ProcessSetup {
    int32_t processMode;
    int32_t symbolicSampleSize;
    int32_t maxSamplesPerBlock;
    double sampleRate;
};
// The three int32_t fields end at 12 and the double needs 8-byte alignment, so 4 bytes of padding
// precede it.
static_assert(offsetof(ProcessSetup, sampleRate) == 16 && sizeof(ProcessSetup) == 24);

// One record per bus. channelBuffers32 points at numChannels pointers, each to the samples of one
// channel, and silenceFlags holds one bit per channel, bit 0 for the first.
struct AudioBusBuffers {
    int32_t numChannels;
    uint64_t silenceFlags;
    float** channelBuffers32;
};
static_assert(offsetof(AudioBusBuffers, silenceFlags) == 8 && sizeof(AudioBusBuffers) == 24);

struct Chord {
    uint8_t keyNote;
    uint8_t rootNote;
    int16_t chordMask;
};
struct FrameRate {
    uint32_t framesPerSecond;
    uint32_t flags;
};

// Filled by the host for a block. Optional fields count when their bit is set in `state`, so
// filling in a tempo without kTempoValid leaves the plugin free to ignore it.
struct ProcessContext {
    uint32_t state;
    double sampleRate;
    int64_t projectTimeSamples;
    int64_t systemTime;
    int64_t continousTimeSamples;
    double projectTimeMusic;
    double barPositionMusic;
    double cycleStartMusic;
    double cycleEndMusic;
    double tempo;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    Chord chord;
    int32_t smpteOffsetSubframes;
    FrameRate frameRate;
    int32_t samplesToNextClock;
};
static_assert(offsetof(ProcessContext, sampleRate) == 8);
static_assert(offsetof(ProcessContext, tempo) == 72);
static_assert(offsetof(ProcessContext, timeSigNumerator) == 80);
static_assert(offsetof(ProcessContext, chord) == 88);
// samplesToNextClock ends at 108, and the 8-byte alignment of the doubles rounds the size up to
// 112.
static_assert(sizeof(ProcessContext) == 112);

inline constexpr uint32_t kPlaying = 1 << 1;
inline constexpr uint32_t kProjectTimeMusicValid = 1 << 9;
inline constexpr uint32_t kTempoValid = 1 << 10;
inline constexpr uint32_t kBarPositionValid = 1 << 11;
inline constexpr uint32_t kTimeSigValid = 1 << 13;
inline constexpr uint32_t kContTimeValid = 1 << 17;
// 0x200 + 0x400 + 0x800 + 0x2000 = 0x2E00; bit 12 is not part of the set, which is why the sum
// skips 0x1000.
static_assert((kProjectTimeMusicValid | kTempoValid | kBarPositionValid | kTimeSigValid) == 0x2E00);

// Declared ahead because ProcessData holds pointers to these interfaces while their tables come
// further down; pointers do not need the full type.
struct IParameterChangesVtbl;
struct IEventListVtbl;

// Describes one block: `inputs` and `outputs` are arrays of numInputs and numOutputs buses, and
// numSamples may not exceed the maxSamplesPerBlock given in ProcessSetup.
struct ProcessData {
    int32_t processMode;
    int32_t symbolicSampleSize;
    int32_t numSamples;
    int32_t numInputs;
    int32_t numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    Iface<IParameterChangesVtbl>* inputParameterChanges;
    Iface<IParameterChangesVtbl>* outputParameterChanges;
    Iface<IEventListVtbl>* inputEvents;
    Iface<IEventListVtbl>* outputEvents;
    ProcessContext* processContext;
};
// Five int32_t fields end at 20, padding takes them to 24, and seven pointers of 8 bytes follow,
// giving 80. These figures hold for 64-bit builds.
static_assert(offsetof(ProcessData, inputs) == 24);
static_assert(offsetof(ProcessData, processContext) == 72);
static_assert(sizeof(ProcessData) == 80);

// Usually obtained by querying the component. The calls run in order: setupProcessing, the
// component's setActive(1), setProcessing(1), then process; stopping undoes the last two switches
// in reverse.
struct IAudioProcessorVtbl {
    FUnknownVtbl unknown;
    // Each array has one entry per bus of its direction. A plugin may refuse the proposal, after
    // which getBusArrangement tells what it uses.
    tresult (*setBusArrangements)(void* self, SpeakerArrangement* inputs, int32_t num_ins,
                                  SpeakerArrangement* outputs, int32_t num_outs);
    tresult (*getBusArrangement)(void* self, int32_t dir, int32_t index, SpeakerArrangement* arr);
    tresult (*canProcessSampleSize)(void* self, int32_t size);
    uint32_t (*getLatencySamples)(void* self);
    tresult (*setupProcessing)(void* self, ProcessSetup* setup);
    tresult (*setProcessing)(void* self, TBool state);
    tresult (*process)(void* self, ProcessData* data);
    uint32_t (*getTailSamples)(void* self);
};
static_assert(KS_VST3_SLOT(IAudioProcessorVtbl, setBusArrangements) == 3);
static_assert(KS_VST3_SLOT(IAudioProcessorVtbl, setupProcessing) == 7);
static_assert(KS_VST3_SLOT(IAudioProcessorVtbl, process) == 9);
static_assert(KS_VST3_SLOT(IAudioProcessorVtbl, getTailSamples) == 10);
using IAudioProcessor = Iface<IAudioProcessorVtbl>;

// -------------------------------------------------- parameters and events

struct IParamValueQueueVtbl {
    FUnknownVtbl unknown;
    ParamID (*getParameterId)(void* self);
    int32_t (*getPointCount)(void* self);
    tresult (*getPoint)(void* self, int32_t index, int32_t* offset, ParamValue* value);
    tresult (*addPoint)(void* self, int32_t offset, ParamValue value, int32_t* index);
};
static_assert(KS_VST3_SLOT(IParamValueQueueVtbl, addPoint) == 6);
using IParamValueQueue = Iface<IParamValueQueueVtbl>;

struct IParameterChangesVtbl {
    FUnknownVtbl unknown;
    int32_t (*getParameterCount)(void* self);
    IParamValueQueue* (*getParameterData)(void* self, int32_t index);
    // Takes the id by pointer, unlike the controller's methods, which take it by value. It returns
    // the queue for that parameter and writes the queue's position to `index`.
    IParamValueQueue* (*addParameterData)(void* self, const ParamID* id, int32_t* index);
};
static_assert(KS_VST3_SLOT(IParameterChangesVtbl, addParameterData) == 5);
using IParameterChanges = Iface<IParameterChangesVtbl>;

inline constexpr uint16_t kNoteOnEvent = 0;
// Goes into Event::type, whereas kIsLive, also 1, goes into Event::flags; the two fields are
// neighbours of the same type, so a mix-up is not caught when compiling.
inline constexpr uint16_t kNoteOffEvent = 1;
inline constexpr uint16_t kIsLive = 1;

struct NoteOnEvent {
    int16_t channel;
    int16_t pitch;
    float tuning;
    float velocity;
    int32_t length;
    int32_t noteId;
};
// Not the same order as NoteOnEvent: velocity lies at byte 4 here but at byte 8 there, where byte
// 4 is the tuning. Choose the union member by Event::type, or the two get mixed up.
struct NoteOffEvent {
    int16_t channel;
    int16_t pitch;
    float velocity;
    int32_t noteId;
    float tuning;
};

struct Event {
    int32_t busIndex;
    int32_t sampleOffset;
    double ppqPosition;
    uint16_t flags;
    uint16_t type;
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        // the largest of the other kinds: two words and a text pointer
        struct {
            // Fixes the layout of the union even when just notes are used: the pointer gives it
            // 8-byte alignment and a size of 24. Without it the notes would start at byte 20 and
            // an Event would take 40 bytes instead of 48.
            uint32_t a;
            int32_t b;
            uint32_t c;
            const void* d;
        } other;
    };
};
static_assert(offsetof(Event, type) == 18);
static_assert(offsetof(Event, noteOn) == 24);
static_assert(sizeof(Event) == 48);

struct IEventListVtbl {
    FUnknownVtbl unknown;
    int32_t (*getEventCount)(void* self);
    tresult (*getEvent)(void* self, int32_t index, Event* e);
    tresult (*addEvent)(void* self, Event* e);
};
static_assert(KS_VST3_SLOT(IEventListVtbl, addEvent) == 5);
using IEventList = Iface<IEventListVtbl>;

// ------------------------------------------------------------- controller

inline constexpr int32_t kCanAutomate = 1 << 0;
// Bits of ParameterInfo::flags, to be tested with a mask because several can be set at once.
inline constexpr int32_t kIsReadOnly = 1 << 1;
inline constexpr int32_t kIsHidden = 1 << 4;
inline constexpr int32_t kIsProgramChange = 1 << 15;
inline constexpr int32_t kIsBypass = 1 << 16;

// `id` is the plugin's own number for the parameter and need not equal the index it was listed
// under. A stepCount of 0 means a continuous parameter, 1 one with two states.
struct ParameterInfo {
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    int32_t stepCount;
    ParamValue defaultNormalizedValue;
    int32_t unitId;
    int32_t flags;
};
static_assert(offsetof(ParameterInfo, units) == 516);
// 4 + 3 * 256 = 772 for the id and texts, then stepCount ends at 776, already a multiple of 8, so
// no padding comes before the double.
static_assert(offsetof(ParameterInfo, defaultNormalizedValue) == 776);
static_assert(sizeof(ParameterInfo) == 792);

// Implemented by the host and called by the controller. A user's gesture is beginEdit, any number
// of performEdit calls and endEdit, all with the same id.
struct IComponentHandlerVtbl {
    FUnknownVtbl unknown;
    tresult (*beginEdit)(void* self, ParamID id);
    tresult (*performEdit)(void* self, ParamID id, ParamValue value);
    tresult (*endEdit)(void* self, ParamID id);
    tresult (*restartComponent)(void* self, int32_t flags);
};
static_assert(KS_VST3_SLOT(IComponentHandlerVtbl, restartComponent) == 6);
using IComponentHandler = Iface<IComponentHandlerVtbl>;

struct IPlugFrameVtbl;
struct IPlugViewVtbl;
using IPlugView = Iface<IPlugViewVtbl>;

struct IEditControllerVtbl {
    IPluginBaseVtbl base;
    // Takes the state the component wrote with its getState, so the controller can show the same
    // values; the controller's own state goes through setState and getState below. A stream just
    // written has to be rewound before it is read here.
    tresult (*setComponentState)(void* self, IBStream* state);
    tresult (*setState)(void* self, IBStream* state);
    tresult (*getState)(void* self, IBStream* state);
    int32_t (*getParameterCount)(void* self);
    tresult (*getParameterInfo)(void* self, int32_t index, ParameterInfo* info);
    // No size is passed, so `string` must have room for a whole String128.
    tresult (*getParamStringByValue)(void* self, ParamID id, ParamValue value, TChar* string);
    tresult (*getParamValueByString)(void* self, ParamID id, TChar* string, ParamValue* value);
    ParamValue (*normalizedParamToPlain)(void* self, ParamID id, ParamValue value);
    ParamValue (*plainParamToNormalized)(void* self, ParamID id, ParamValue value);
    ParamValue (*getParamNormalized)(void* self, ParamID id);
    tresult (*setParamNormalized)(void* self, ParamID id, ParamValue value);
    tresult (*setComponentHandler)(void* self, IComponentHandler* handler);
    // Gives null when there is no editor. A view that is returned carries a reference for the
    // caller to release.
    IPlugView* (*createView)(void* self, FIDString name);
};
static_assert(KS_VST3_SLOT(IEditControllerVtbl, setComponentState) == 5);
static_assert(KS_VST3_SLOT(IEditControllerVtbl, getParameterCount) == 8);
static_assert(KS_VST3_SLOT(IEditControllerVtbl, getParamNormalized) == 14);
static_assert(KS_VST3_SLOT(IEditControllerVtbl, createView) == 17);
using IEditController = Iface<IEditControllerVtbl>;

// ---------------------------------------------------- messages and host

struct IAttributeListVtbl {
    FUnknownVtbl unknown;
    tresult (*setInt)(void* self, const char* id, int64_t value);
    tresult (*getInt)(void* self, const char* id, int64_t* value);
    tresult (*setFloat)(void* self, const char* id, double value);
    tresult (*getFloat)(void* self, const char* id, double* value);
    tresult (*setString)(void* self, const char* id, const TChar* string);
    // The size counts bytes, not units: a String128 buffer is 256 here, and passing 128 would
    // offer half of it.
    tresult (*getString)(void* self, const char* id, TChar* string, uint32_t size_bytes);
    tresult (*setBinary)(void* self, const char* id, const void* data, uint32_t size_bytes);
    // Hands out a pointer to the data instead of filling a buffer as getString does, so the bytes
    // have to be copied if they must outlive the list's value.
    tresult (*getBinary)(void* self, const char* id, const void** data, uint32_t* size_bytes);
};
static_assert(KS_VST3_SLOT(IAttributeListVtbl, setString) == 7);
static_assert(KS_VST3_SLOT(IAttributeListVtbl, getBinary) == 10);
using IAttributeList = Iface<IAttributeListVtbl>;

struct IMessageVtbl {
    FUnknownVtbl unknown;
    FIDString (*getMessageID)(void* self);
    void (*setMessageID)(void* self, FIDString id);
    IAttributeList* (*getAttributes)(void* self);
};
static_assert(KS_VST3_SLOT(IMessageVtbl, getAttributes) == 5);
using IMessage = Iface<IMessageVtbl>;

// Links a component with a separate controller. Each side is given the other through connect, so
// the link takes two calls, and likewise two disconnect calls before the objects are terminated.
struct IConnectionPointVtbl {
    FUnknownVtbl unknown;
    tresult (*connect)(void* self, void* other);
    tresult (*disconnect)(void* self, void* other);
    tresult (*notify)(void* self, IMessage* message);
};
static_assert(KS_VST3_SLOT(IConnectionPointVtbl, notify) == 5);
using IConnectionPoint = Iface<IConnectionPointVtbl>;

struct IHostApplicationVtbl {
    FUnknownVtbl unknown;
    tresult (*getName)(void* self, TChar* name);
    // Lets the plugin ask the host for objects such as an IMessage. Slot 4 here, unlike the
    // factory's method of the same name in slot 6.
    tresult (*createInstance)(void* self, const uint8_t* cid, const uint8_t* iid, void** obj);
};
static_assert(KS_VST3_SLOT(IHostApplicationVtbl, createInstance) == 4);
using IHostApplication = Iface<IHostApplicationVtbl>;

// ------------------------------------------------------------------ views

struct ViewRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

inline constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";

struct IPlugViewVtbl {
    FUnknownVtbl unknown;
    tresult (*isPlatformTypeSupported)(void* self, FIDString type);
    // With the X11 type, `parent` is the window id itself carried in the pointer value, not the
    // address of an id. The view gets its frame through setFrame beforehand, and removed must come
    // before the parent window goes away.
    tresult (*attached)(void* self, void* parent, FIDString type);
    tresult (*removed)(void* self);
    tresult (*onWheel)(void* self, float distance);
    tresult (*onKeyDown)(void* self, char16_t key, int16_t code, int16_t modifiers);
    tresult (*onKeyUp)(void* self, char16_t key, int16_t code, int16_t modifiers);
    tresult (*getSize)(void* self, ViewRect* size);
    tresult (*onSize)(void* self, ViewRect* size);
    tresult (*onFocus)(void* self, TBool state);
    tresult (*setFrame)(void* self, void* frame);
    tresult (*canResize)(void* self);
    // Changes the proposed rectangle in place to one the view accepts, so the caller reads `rect`
    // again afterwards.
    tresult (*checkSizeConstraint)(void* self, ViewRect* rect);
};
static_assert(KS_VST3_SLOT(IPlugViewVtbl, attached) == 4);
static_assert(KS_VST3_SLOT(IPlugViewVtbl, getSize) == 9);
static_assert(KS_VST3_SLOT(IPlugViewVtbl, setFrame) == 12);
static_assert(KS_VST3_SLOT(IPlugViewVtbl, checkSizeConstraint) == 14);

struct IPlugFrameVtbl {
    FUnknownVtbl unknown;
    // Called by the view to ask for a new size; the host resizes the window and answers with the
    // view's onSize.
    tresult (*resizeView)(void* self, IPlugView* view, ViewRect* size);
};
static_assert(KS_VST3_SLOT(IPlugFrameVtbl, resizeView) == 3);
using IPlugFrame = Iface<IPlugFrameVtbl>;

// Optional for a view, so it is reached by query and may be absent. A factor of 1.0 is the
// unscaled size, 2.0 twice that.
struct IPlugViewContentScaleSupportVtbl {
    FUnknownVtbl unknown;
    tresult (*setContentScaleFactor)(void* self, float factor);
};
using IPlugViewContentScaleSupport = Iface<IPlugViewContentScaleSupportVtbl>;

// The run loop a Linux view asks its frame for: it hands the host the file
// descriptors it wants watched and the timers it wants run.
struct IEventHandlerVtbl {
    FUnknownVtbl unknown;
    void (*onFDIsSet)(void* self, int fd);
};
using IEventHandler = Iface<IEventHandlerVtbl>;
struct ITimerHandlerVtbl {
    FUnknownVtbl unknown;
    void (*onTimer)(void* self);
};
using ITimerHandler = Iface<ITimerHandlerVtbl>;
// Implemented by the host. Unregistering names the handler alone, without descriptor or interval,
// so the host has to find its entries by the handler pointer.
struct IRunLoopVtbl {
    FUnknownVtbl unknown;
    tresult (*registerEventHandler)(void* self, IEventHandler* handler, int fd);
    tresult (*unregisterEventHandler)(void* self, IEventHandler* handler);
    // The interval is in milliseconds and the timer repeats until unregistered: 20 asks for about
    // 50 calls a second.
    tresult (*registerTimer)(void* self, ITimerHandler* handler, uint64_t milliseconds);
    tresult (*unregisterTimer)(void* self, ITimerHandler* handler);
};
static_assert(KS_VST3_SLOT(IRunLoopVtbl, unregisterTimer) == 6);
using IRunLoop = Iface<IRunLoopVtbl>;

// Module entry points.
using ModuleEntryProc = bool (*)(void* library);
using ModuleExitProc = bool (*)();
using GetPluginFactoryProc = IPluginFactory* (*)();

// Calls through an interface pointer.
template <typename Vtbl>
inline uint32_t add_ref(Iface<Vtbl>* p) {
    // The cast relies on each table starting with FUnknownVtbl. `p` must not be null, as there is
    // no check here or in release, unlike in query.
    return reinterpret_cast<const FUnknownVtbl*>(p->vtbl)->addRef(p);
}
template <typename Vtbl>
inline uint32_t release(Iface<Vtbl>* p) {
    // This may destroy the object, so `p` must not be used afterwards unless another reference is
    // held.
    return reinterpret_cast<const FUnknownVtbl*>(p->vtbl)->release(p);
}
// The interface `iid` of `p` (with a reference of its own), or null.
template <typename Out, typename Vtbl>
inline Iface<Out>* query(Iface<Vtbl>* p, const Uid& iid) {
    // A null input gives null, so the result of one query can be passed straight to another.
    if (p == nullptr) return nullptr;
    void* obj = nullptr;
    // Requires both a success code and a non-null object. Nothing ties `Out` to `iid`: the caller
    // has to pair them, for example IAudioProcessorVtbl with IID_IAudioProcessor, or later calls
    // go through the wrong slots.
    if (reinterpret_cast<const FUnknownVtbl*>(p->vtbl)->queryInterface(p, iid.bytes, &obj) !=
            kResultOk ||
        obj == nullptr)
        return nullptr;
    return static_cast<Iface<Out>*>(obj);
}

}  // namespace ks_plugins::vst3::abi
