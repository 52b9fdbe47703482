// KestrunePlayer's entry point: the arguments after the program's name go to
// the start-up sequence, whose result is the exit code.

#include <string>
#include <vector>

#include "app/shell/entry.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return kestruneplayer::shell::run_entry(args, kestruneplayer::shell::program_hooks());
}
