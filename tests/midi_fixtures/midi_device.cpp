// A MIDI controller for the tests, as a program of its own on the JACK
// server the test points it at: a client named by the first argument with
// an output port "pad", and one named after it with "-lights" with an
// input port "lights" (JACK gives each of them a client of its own). It prints "ready"
// once both exist; each line read from standard input is a message of hex
// bytes it plays on "pad"; each message heard on "lights" is printed as hex
// bytes on a line. The end of standard input ends it, as does a kill (the
// controller unplugged).

#include <RtMidi.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::mutex out_lock;

void heard(double, std::vector<unsigned char>* message, void*) {
    if (message == nullptr || message->empty()) return;
    const std::lock_guard lock(out_lock);
    for (std::size_t i = 0; i < message->size(); ++i)
        std::printf(i == 0 ? "%02X" : " %02X", static_cast<unsigned>((*message)[i]));
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CLIENT\n", argv[0]);
        return 2;
    }
    try {
        RtMidiOut pad(RtMidi::UNIX_JACK, argv[1]);
        pad.openVirtualPort("pad");
        RtMidiIn lights(RtMidi::UNIX_JACK, std::string(argv[1]) + "-lights");
        lights.ignoreTypes(false, true, true);
        lights.setCallback(&heard);
        lights.openVirtualPort("lights");
        {
            const std::lock_guard lock(out_lock);
            std::printf("ready\n");
            std::fflush(stdout);
        }
        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream words(line);
            std::vector<unsigned char> message;
            unsigned byte = 0;
            while (words >> std::hex >> byte) message.push_back(static_cast<unsigned char>(byte));
            if (!message.empty()) pad.sendMessage(&message);
        }
    } catch (const RtMidiError& e) {
        std::fprintf(stderr, "%s\n", e.getMessage().c_str());
        return 1;
    }
    return 0;
}
