// A small VST2 plugin for the host's tests, built on the program's own
// declarations of the interface. What it is (an effect or an instrument),
// its names, its flags and what it does when asked are set through the
// kstest_* functions before its entry point runs; it keeps a log of the
// calls it receives that the tests read back.

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "plugins/vst2_abi.hpp"

using namespace ks_plugins::vst2::abi;

namespace {

// Plays a plugin whose behaviour is looked up by key in two maps, mostly at the moment it is
// needed, while the shape of the effect is fixed once in VSTPluginMain. The entry point stores the
// host's callback and creates a State and an AEffect; the callbacks then reach the State through
// the effect's object pointer, and effClose frees both. Options must therefore be set before the
// entry point if they concern channels, flags or the parameter count. Results travel back to the
// tests through the same integer map, the log and the globals, which follow the effect created
// last.
std::map<std::string, int> g_ints;
std::map<std::string, std::string> g_texts;
std::string g_log;
HostCallback g_host = nullptr;
AEffect* g_effect = nullptr;

// The fallback applies to a missing key only: "inputs" set to 0 gives 0, while "inputs" never set
// gives the 2 its caller passes.
int opt(const char* key, int fallback = 0) {
    auto it = g_ints.find(key);
    return it == g_ints.end() ? fallback : it->second;
}
std::string text(const char* key, const char* fallback = "") {
    auto it = g_texts.find(key);
    return it == g_texts.end() ? std::string(fallback) : it->second;
}
void note(const std::string& what) {
    g_log += what + ";";
}

// Created by VSTPluginMain and owned by the effect through its object pointer until effClose. The
// chunk and the rectangle live here because the host is handed pointers to them that must stay
// valid after the call returns.
struct State {
    std::vector<float> params;
    double rate = 0;
    double phase = 0;
    int note = -1;
    float velocity = 0;
    std::vector<uint8_t> chunk;
    ERect rect{};
    int edit_rect_calls = 0;
    Display* display = nullptr;
    Window child = 0;
    // notes received in the last block, sent back an octave up
    std::vector<VstMidiEvent> echo;
    VstTimeInfo last_time{};
    int last_frames = 0;
};
State* g_state = nullptr;

// Cuts the text to fit: a room of 8 keeps seven characters and the terminator. The room must not
// exceed the buffer the host passed.
void put(char* dst, const std::string& s, std::size_t room = 64) {
    std::snprintf(dst, room, "%s", s.c_str());
}

intptr_t dispatcher(AEffect* e, int32_t op, int32_t index, intptr_t value, void* ptr, float o) {
    State& s = *static_cast<State*>(e->object);
    switch (op) {
        case effOpen:
            note("open");
            return 0;
        case effClose:
            note("close");
            // Covers a host that closes the effect without sending effEditClose. Closing the X
            // connection also destroys the window that was created on it.
            if (s.display != nullptr) {
                XCloseDisplay(s.display);
                s.display = nullptr;
            }
            // After this the host may not use the effect again. Clearing the globals makes
            // kstest_last_time answer null and kstest_last_frames answer -1 instead of reading
            // freed memory.
            delete &s;
            g_state = nullptr;
            delete e;
            g_effect = nullptr;
            return 0;
        case effSetSampleRate:
            s.rate = o;
            note("rate " + std::to_string(static_cast<int>(o)));
            return 0;
        case effSetBlockSize:
            note("block " + std::to_string(value));
            return 0;
        case effMainsChanged:
            note("mains " + std::to_string(value));
            return 0;
        case effStartProcess:
            note("start");
            return 0;
        case effStopProcess:
            note("stop");
            return 0;
        case effGetPlugCategory:
            return opt("category");
        case effGetEffectName:
            put(static_cast<char*>(ptr), text("effect_name", "KsTest Gain"));
            return 1;
        case effGetProductString:
            put(static_cast<char*>(ptr), text("product"));
            return 1;
        case effGetVendorString:
            put(static_cast<char*>(ptr), text("vendor", "Kestrune Tests"));
            return 1;
        case effGetParamName: {
            // Index 4, the last of the default five parameters, has an empty name on purpose;
            // indices beyond the table are called "Extra".
            static const char* names[] = {"Gain", "Level", "Tone", "Drive", ""};
            put(static_cast<char*>(ptr), index >= 0 && index < 5 ? names[index] : "Extra", 8);
            return 0;
        }
        case effGetParamDisplay:
            // Parameter 2 leaves the buffer untouched, so the host sees whatever it had put there
            // itself.
            if (index == 2) return 0;
            put(
                static_cast<char*>(ptr),
                [&] {
                    char b[32];
                    std::snprintf(b, sizeof b, "%.2f",
                                  static_cast<double>(s.params[static_cast<std::size_t>(index)]));
                    return std::string(b);
                }(),
                8);
            return 0;
        case effGetParamLabel:
            put(static_cast<char*>(ptr), index == 1 ? "dB" : "", 8);
            return 0;
        case effCanDo: {
            const std::string what = static_cast<const char*>(ptr);
            if (opt("sends_notes") && what == "sendVstMidiEvent") return 1;
            if (what == "receiveVstMidiEvent") return 1;
            return 0;
        }
        case effGetChunk: {
            note("getchunk");
            // Reports a size of zero and does not write the host's pointer, as a plugin with
            // nothing to save would.
            if (opt("chunk_zero")) return 0;
            // The chunk is the raw floats followed by three marker bytes: five parameters give 5 *
            // 4 + 3 = 23 bytes. The memory belongs to the State and holds until the next
            // effGetChunk or effClose.
            s.chunk.assign(reinterpret_cast<const uint8_t*>(s.params.data()),
                           reinterpret_cast<const uint8_t*>(s.params.data() + s.params.size()));
            s.chunk.insert(s.chunk.end(), {'k', 's', 't'});
            *static_cast<void**>(ptr) = s.chunk.data();
            return static_cast<intptr_t>(s.chunk.size());
        }
        case effSetChunk: {
            note("setchunk " + std::to_string(value) + " index " + std::to_string(index));
            // Whole floats only, and no more than there are parameters: 23 bytes give 23 / 4 = 5
            // floats, so the three marker bytes drop out.
            const std::size_t n =
                std::min<std::size_t>(static_cast<std::size_t>(value) / 4, s.params.size());
            // Also stops a negative size, which the cast above turns into a huge count that the
            // minimum then cuts to all parameters.
            if (value >= 3) std::memcpy(s.params.data(), ptr, n * 4);
            return 0;
        }
        case effProcessEvents: {
            const auto* list = static_cast<const VstEvents*>(ptr);
            note("events " + std::to_string(list->numEvents));
            // Each list replaces the previous one, so run sends back only what arrived with the
            // latest call.
            s.echo.clear();
            for (int i = 0; i < list->numEvents; ++i) {
                const auto* m = reinterpret_cast<const VstMidiEvent*>(list->events[i]);
                s.echo.push_back(*m);
                // Masks off the MIDI channel: 0x93, a note-on on the fourth channel, becomes 0x90.
                // The cast comes first because char may be signed.
                const auto status = static_cast<uint8_t>(m->midiData[0]) & 0xF0;
                // By the MIDI convention a note-on with velocity 0 is a note-off, so it falls
                // through to the branch below.
                if (status == 0x90 && m->midiData[2] != 0) {
                    s.note = m->midiData[1];
                    s.velocity = static_cast<float>(m->midiData[2]) / 127.0f;
                } else if (status == 0x80 || status == 0x90) {
                    // Only the held note can be ended: after 60 and then 64 are pressed, releasing
                    // 60 leaves 64 sounding.
                    if (m->midiData[1] == s.note) s.note = -1;
                }
            }
            return 1;
        }
        case effEditGetRect: {
            ++s.edit_rect_calls;
            // With "rect_zero_first" the first question is answered with an empty rectangle and
            // later ones with the real size, so a host has to ask again.
            const bool real = !opt("rect_zero_first") || s.edit_rect_calls > 1;
            s.rect = ERect{0, 0, static_cast<int16_t>(real ? opt("editor_h", 300) : 0),
                           static_cast<int16_t>(real ? opt("editor_w", 500) : 0)};
            *static_cast<ERect**>(ptr) = &s.rect;
            return 1;
        }
        case effEditOpen: {
            note("editopen");
            // The editor uses a connection of its own, separate from the host's. If it can't be
            // opened, the editor answers 0 and s.display stays null, which the closing code
            // checks.
            s.display = XOpenDisplay(nullptr);
            if (s.display == nullptr) return 0;
            const auto parent = static_cast<Window>(reinterpret_cast<uintptr_t>(ptr));
            s.child = XCreateSimpleWindow(
                s.display, parent, 0, 0, static_cast<unsigned>(std::max(opt("editor_w", 500), 100)),
                static_cast<unsigned>(std::max(opt("editor_h", 300), 60)), 0, 0, 0x00FF8800);
            XMapWindow(s.display, s.child);
            // Waits until the server has handled the requests, so the child window exists by the
            // time the host gets its answer.
            XSync(s.display, False);
            // The option changes the answer alone; the window has been created and mapped either
            // way.
            return opt("edit_open_answers_zero") ? 0 : 1;
        }
        case effEditIdle:
            // Counted instead of noted, since idle calls repeat and would flood the log; tests
            // read it with kstest_get.
            g_ints["idle_calls"] += 1;
            return 0;
        case effEditClose:
            note("editclose");
            if (s.display != nullptr) {
                XDestroyWindow(s.display, s.child);
                XCloseDisplay(s.display);
                // Null marks the editor as closed, so a following effClose does not close the
                // connection a second time.
                s.display = nullptr;
            }
            return 0;
        default:
            return 0;
    }
}

void set_parameter(AEffect* e, int32_t index, float value) {
    // The call is logged even when the index is out of range and nothing is stored; index 1 at
    // 0.25 logs "set 1 0.250".
    State& s = *static_cast<State*>(e->object);
    char b[64];
    std::snprintf(b, sizeof b, "set %d %.3f", index, static_cast<double>(value));
    note(b);
    if (index >= 0 && static_cast<std::size_t>(index) < s.params.size())
        s.params[static_cast<std::size_t>(index)] = value;
}

float get_parameter(AEffect* e, int32_t index) {
    State& s = *static_cast<State*>(e->object);
    return index >= 0 && static_cast<std::size_t>(index) < s.params.size()
               ? s.params[static_cast<std::size_t>(index)]
               : 0.0f;
}

// Serves as both the replacing and the accumulating callback, so the options, not the entry the
// host picked, decide whether output is overwritten or added to.
void run(AEffect* e, float** in, float** out, int32_t frames) {
    State& s = *static_cast<State*>(e->object);
    if (opt("crash_in_process")) std::raise(SIGSEGV);
    // pause returns once a signal handler has run, hence the loop around it.
    if (opt("hang_in_process"))
        for (;;) pause();
    // A plugin too slow for its blocks, as one on a loaded machine is.
    if (const int ms = opt("process_sleep_ms"); ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    s.last_frames = frames;
    // The host may answer null, which keeps the previous time. The data is copied so that
    // kstest_last_time can show it after the call.
    if (auto* t = reinterpret_cast<VstTimeInfo*>(g_host(e, audioMasterGetTime, 0, 0, nullptr, 0)))
        s.last_time = *t;
    if (opt("synth")) {
        // A sine at the held note's pitch, at half the velocity.
        for (int i = 0; i < frames; ++i) {
            float v = 0.0f;
            if (s.note >= 0) {
                // Equal temperament around A4: note 69 gives 440 Hz and note 81 gives 440 *
                // 2^(12/12) = 880 Hz.
                const double f = 440.0 * std::pow(2.0, (s.note - 69) / 12.0);
                v = 0.5f * s.velocity * static_cast<float>(std::sin(s.phase));
                // The phase is kept in the State so the sine runs on smoothly from one block to
                // the next. The host must have sent effSetSampleRate first, as the rate starts at
                // 0.
                s.phase += 2.0 * M_PI * f / s.rate;
            }
            for (int c = 0; c < e->numOutputs; ++c) out[c][i] = v;
        }
        return;
    }
    // The default parameter value of 0.5 gives a gain of 1, so an untouched effect passes its
    // input through unchanged.
    const float gain = s.params[0] * 2.0f;
    const bool accumulate = opt("accumulating") != 0;
    for (int c = 0; c < e->numOutputs; ++c) {
        // When there are fewer inputs than outputs the last input feeds the rest: with one input
        // and two outputs, both read in[0].
        const float* src = in[std::min(c, e->numInputs - 1)];
        float* dst = out[c];
        if (accumulate)
            for (int i = 0; i < frames; ++i) dst[i] += src[i] * gain;
        else
            for (int i = 0; i < frames; ++i) dst[i] = src[i] * gain;
    }
    // Reached by the effect only, because the synth branch has already returned.
    if (opt("sends_notes") && !s.echo.empty()) {
        // Begins like the event list that effProcessEvents reads, with room for eight pointers.
        struct {
            int32_t numEvents;
            intptr_t reserved;
            VstEvent* events[8];
        } list{};
        // The list points into this copy, so it has to live until the host's callback returns.
        // Note 60 goes out as 72.
        std::vector<VstMidiEvent> up = s.echo;
        for (auto& m : up) m.midiData[1] = static_cast<char>(m.midiData[1] + 12);
        // At most eight events fit. Of ten received, the first eight are sent and the clear below
        // drops the rest.
        list.numEvents = static_cast<int32_t>(std::min<std::size_t>(up.size(), 8));
        for (int i = 0; i < list.numEvents; ++i)
            list.events[i] = reinterpret_cast<VstEvent*>(&up[static_cast<std::size_t>(i)]);
        g_host(e, audioMasterProcessEvents, 0, 0, &list, 0);
        s.echo.clear();
    }
}

}  // namespace

extern "C" {

// Clears options, results and log alike, but leaves the host callback, the effect and its State in
// place.
__attribute__((visibility("default"))) void kstest_reset() {
    g_ints.clear();
    g_texts.clear();
    g_log.clear();
}
__attribute__((visibility("default"))) void kstest_set(const char* key, int value) {
    g_ints[key] = value;
}
__attribute__((visibility("default"))) int kstest_get(const char* key) {
    return opt(key);
}
__attribute__((visibility("default"))) void kstest_set_text(const char* key, const char* value) {
    g_texts[key] = value;
}
// The pointer holds only until the log next changes, so a caller should copy the text before
// calling the plugin again.
__attribute__((visibility("default"))) const char* kstest_log() {
    return g_log.c_str();
}
// Calls back into the host as the plugin would.
__attribute__((visibility("default"))) intptr_t kstest_host(int32_t opcode, int32_t index,
                                                            intptr_t value, void* ptr, float o) {
    // Needs VSTPluginMain to have run, since that stores the callback. The effect passed along is
    // null before creation and after effClose.
    return g_host(g_effect, opcode, index, value, ptr, o);
}
__attribute__((visibility("default"))) const VstTimeInfo* kstest_last_time() {
    return g_state != nullptr ? &g_state->last_time : nullptr;
}
__attribute__((visibility("default"))) int kstest_last_frames() {
    return g_state != nullptr ? g_state->last_frames : -1;
}

__attribute__((visibility("default"))) AEffect* VSTPluginMain(HostCallback host) {
    g_host = host;
    note("main");
    // In a plug-in host process the tests set their options through the
    // environment: KSTEST_OPTIONS="crash_in_process,hang_in_process=1".
    if (const char* options = std::getenv("KSTEST_OPTIONS")) {
        // Cuts off one item per round. "crash_in_process" has no '=' and becomes 1, while
        // "delay=64" stores 64. These values replace ones set earlier under the same key.
        std::string rest = options;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            std::string item = rest.substr(0, comma);
            rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
            const auto eq = item.find('=');
            // Skips the empty item that a doubled comma leaves.
            if (!item.empty())
                g_ints[item.substr(0, eq)] = eq == std::string::npos ? 1 : std::atoi(item.c_str() + eq + 1);
        }
    }
    // A copy whose file name holds "crashes" crashes as it is opened, as
    // does any copy with the option "crash_on_open".
    Dl_info self{};
    if (opt("crash_on_open") ||
        (dladdr(reinterpret_cast<void*>(&VSTPluginMain), &self) != 0 && self.dli_fname != nullptr &&
         std::strstr(self.dli_fname, "crashes") != nullptr))
        std::raise(SIGSEGV);
    // Comes after the callback is stored and "main" is logged, but before any State or effect is
    // allocated.
    if (opt("entry_returns_null")) return nullptr;
    // A call before the effect exists reaches the context being opened.
    g_ints["host_version"] = static_cast<int>(host(nullptr, audioMasterVersion, 0, 0, nullptr, 0));
    g_ints["rate_during_entry"] =
        static_cast<int>(host(nullptr, audioMasterGetSampleRate, 0, 0, nullptr, 0));
    auto* s = new State();
    g_state = s;
    auto* e = new AEffect{};
    g_effect = e;
    e->magic = opt("bad_magic") ? 0 : EFFECT_MAGIC;
    e->dispatcher = &dispatcher;
    e->setParameter = &set_parameter;
    e->getParameter = &get_parameter;
    e->numParams = opt("num_params", 5);
    // Every parameter starts at 0.5. A negative "num_params" is handed to the host as it is, while
    // the vector is merely left empty.
    s->params.assign(static_cast<std::size_t>(std::max(e->numParams, 0)), 0.5f);
    const bool synth = opt("synth") != 0;
    e->numInputs = synth ? 0 : opt("inputs", 2);
    e->numOutputs = opt("outputs", 2);
    // "is_synth_flag" sets the instrument flag alone: the plugin still has inputs and processes
    // audio as an effect does.
    e->flags = (opt("no_replacing") ? 0 : effFlagsCanReplacing) |
               (opt("chunks") ? effFlagsProgramChunks : 0) |
               (synth || opt("is_synth_flag") ? effFlagsIsSynth : 0) |
               (opt("no_editor") ? 0 : effFlagsHasEditor);
    e->processReplacing = &run;
    // Null shows the host a plugin without the accumulating callback; processReplacing remains.
    e->process = opt("no_accumulating") ? nullptr : &run;
    e->initialDelay = opt("delay");
    e->object = s;
    e->uniqueID = 0x4B735432;
    e->version = 1;
    return e;
}

}  // extern "C"
