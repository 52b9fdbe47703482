/*
 * Lays out the memory and numbers that host and plugin must agree on, since the two are built
 * separately and share no other declarations. The entry point takes a HostCallback and returns an
 * AEffect; the host then calls through that record's function pointers, and the plugin calls back
 * through the pointer it was given. Both directions pass an opcode, which decides what index,
 * value, ptr and opt mean. Time info, event lists and editor rectangles cross as addresses inside
 * those generic arguments and results.
 */
#pragma once
// The binary interface of VST 2.4 plugins as this program speaks it: the
// effect record a plugin's entry point returns, the two call-back shapes,
// the opcodes, flags and records the host and the plugin exchange. Written
// from the published description of the interface and checked against the
// Linux plugins Debian ships; the layout assertions below pin every offset
// that a 64-bit plugin reads.

#include <cstddef>
#include <cstdint>

namespace ks_plugins::vst2::abi {

struct AEffect;

using HostCallback = intptr_t (*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                  void* ptr, float opt);
using DispatcherProc = intptr_t (*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                    void* ptr, float opt);
using ProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs, int32_t frames);
using ProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs,
                                   int32_t frames);
using SetParameterProc = void (*)(AEffect* effect, int32_t index, float value);
using GetParameterProc = float (*)(AEffect* effect, int32_t index);
using EntryProc = AEffect* (*)(HostCallback host);

// 'VstP'
inline constexpr int32_t EFFECT_MAGIC = ('V' << 24) | ('s' << 16) | ('t' << 8) | 'P';

// Field order and widths are the contract. Natural alignment leaves four bytes of padding after
// magic and after flags, so packing the struct would move the pointers.
struct AEffect {
    int32_t magic;
    DispatcherProc dispatcher;
    ProcessProc process;  // the old accumulating entry
    SetParameterProc setParameter;
    GetParameterProc getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;
    intptr_t resvd1;
    intptr_t resvd2;
    int32_t initialDelay;
    int32_t realQualities;
    int32_t offQualities;
    float ioRatio;
    void* object;
    // The host's own slot, while object belongs to the plugin. The entry point receives the
    // callback before it returns this record, so a callback can arrive before the host has filled
    // this in.
    void* user;
    int32_t uniqueID;
    int32_t version;
    // Overwrites the outputs, where process adds to what they already hold.
    ProcessProc processReplacing;
    ProcessDoubleProc processDoubleReplacing;
    char future[56];
};

// With 4-byte pointers this offset would be 4, so a 32-bit build stops here.
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, process) == 16);
static_assert(offsetof(AEffect, setParameter) == 24);
static_assert(offsetof(AEffect, getParameter) == 32);
static_assert(offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, numParams) == 44);
static_assert(offsetof(AEffect, numInputs) == 48);
static_assert(offsetof(AEffect, numOutputs) == 52);
static_assert(offsetof(AEffect, flags) == 56);
static_assert(offsetof(AEffect, resvd1) == 64);
static_assert(offsetof(AEffect, initialDelay) == 80);
static_assert(offsetof(AEffect, ioRatio) == 92);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, user) == 104);
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(offsetof(AEffect, processDoubleReplacing) == 128);
static_assert(sizeof(AEffect) == 192);

// Effect flags.
inline constexpr int32_t effFlagsHasEditor = 1 << 0;
inline constexpr int32_t effFlagsCanReplacing = 1 << 4;
// The plugin saves its state as one opaque block through effGetChunk and effSetChunk, not just as
// parameter values.
inline constexpr int32_t effFlagsProgramChunks = 1 << 5;
inline constexpr int32_t effFlagsIsSynth = 1 << 8;
inline constexpr int32_t effFlagsNoSoundInStop = 1 << 9;
inline constexpr int32_t effFlagsCanDoubleReplacing = 1 << 12;

// Opcodes of the effect's dispatcher.
enum EffectOpcode : int32_t {
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditIdle = 19,
    // The plugin writes the address of its own buffer through ptr and returns the byte count; the
    // host copies the data and does not free it.
    effGetChunk = 23,
    effSetChunk = 24,
    // Sent before the process call for the block whose frames the events' deltaFrames count from.
    effProcessEvents = 25,
    effGetPlugCategory = 35,
    effGetEffectName = 45,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effCanDo = 51,
    effGetVstVersion = 58,
    effStartProcess = 71,
    effStopProcess = 72,
};

// Opcodes of the host callback.
enum HostOpcode : int32_t {
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    // The result is the address of a VstTimeInfo cast to intptr_t, so the record must outlive the
    // callback.
    audioMasterGetTime = 7,
    audioMasterProcessEvents = 8,
    audioMasterIOChanged = 13,
    audioMasterSizeWindow = 15,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetCurrentProcessLevel = 23,
    audioMasterGetAutomationState = 24,
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterGetVendorVersion = 34,
    audioMasterCanDo = 37,
    audioMasterGetLanguage = 38,
    audioMasterGetDirectory = 41,
    audioMasterUpdateDisplay = 42,
    audioMasterBeginEdit = 43,
    audioMasterEndEdit = 44,
};

inline constexpr intptr_t kPlugCategSynth = 2;
inline constexpr intptr_t kVstProcessLevelUser = 1;
inline constexpr intptr_t kVstProcessLevelRealtime = 2;

// The transport as the host tells it.
struct VstTimeInfo {
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    // Counted in quarter notes: 96000 samples at 48000 Hz and a steady tempo of 120 is 2 seconds,
    // or 4.0.
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    int32_t smpteOffset;
    int32_t smpteFrameRate;
    int32_t samplesToNextClock;
    int32_t flags;
};
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64);
static_assert(offsetof(VstTimeInfo, flags) == 84);
// Eight doubles and six 32-bit integers: 64 + 24 = 88 bytes, which HostContext publishes as 11
// words.
static_assert(sizeof(VstTimeInfo) == 88);

inline constexpr int32_t kVstTransportChanged = 1;
inline constexpr int32_t kVstTransportPlaying = 1 << 1;
inline constexpr int32_t kVstPpqPosValid = 1 << 9;
inline constexpr int32_t kVstTempoValid = 1 << 10;
inline constexpr int32_t kVstBarsValid = 1 << 11;
inline constexpr int32_t kVstTimeSigValid = 1 << 13;
// 0x200 + 0x400 + 0x800 + 0x2000; the transport bits are left out because they report state, not
// which fields are filled.
static_assert((kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid) == 0x2E00);

// The general shape of an event: its first four fields match VstMidiEvent's, so type can be read
// before choosing the cast.
struct VstEvent {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    char data[16];
};

struct VstMidiEvent {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    int32_t noteLength;
    int32_t noteOffset;
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};
static_assert(sizeof(VstMidiEvent) == 32);
static_assert(offsetof(VstMidiEvent, midiData) == 24);

// A list of events: the record is declared with two places and handed on
// with as many as it holds.
struct VstEvents {
    int32_t numEvents;
    intptr_t reserved;
    // More than two events need a larger allocation, 16 + 8 * n bytes: 512 events take 4112, while
    // sizeof gives 32.
    VstEvent* events[2];
};
static_assert(offsetof(VstEvents, events) == 16);

inline constexpr int32_t kVstMidiType = 1;
inline constexpr int32_t kVstMidiEventIsRealtime = 1;

// An editor's rectangle.
struct ERect {
    // Edges, not a size: left 0, right 600, top 0, bottom 400 is 600 wide and 400 high.
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};
static_assert(sizeof(ERect) == 8);

}  // namespace ks_plugins::vst2::abi
